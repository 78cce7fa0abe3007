#!/usr/bin/env bash
# Instructions per full TLS handshake (one new connection, GET /, closed),
# counted by callgrind in our server and in one nginx worker process on the
# same certificate: figures that other load on the machine does not move.
# The counters are zeroed after a warm-up and read after COUNT connections.
# Usage: bench/handshake_instructions.sh [count] [tls13-p256|tls12-p256|tls13-rsa2048] [callgrind output dir]
set -euo pipefail
COUNT=${1:-500}
CASE=${2:-tls13-p256}
KEEP=${3:-}
source "$(dirname "$0")/common.sh"
handshake_case "$CASE"
CLIENT=${CLIENT:-$REPO/$BUILD/bench/handshake_client}
WORKERS=1
GRIND=(valgrind --tool=callgrind --separate-threads=no)

# Counts one server: pid port name.
count_instructions() {
  local pid=$1 port=$2 name=$3 out=$BENCH_DIR/callgrind.$3
  "$CLIENT" "$port" 60 2 "$VERSION" X25519:P-256 20 >/dev/null
  callgrind_control --zero "$pid" >/dev/null 2>&1
  "$CLIENT" "$port" 600 2 "$VERSION" X25519:P-256 "$COUNT" >/dev/null
  callgrind_control --dump="$name" "$pid" >/dev/null 2>&1
  sleep 0.5
  local total
  total=$(cat "$BENCH_DIR"/callgrind.out.* 2>/dev/null | awk -v n="$name" '
    /^desc: Trigger: / {hit = $NF == n}
    hit && /^summary:/ {print $2; exit}')
  echo "$total"
}

SERVER_BIN_REAL=$SERVER_BIN
SERVER_BIN=$BENCH_DIR/grind-server
cat > "$SERVER_BIN" <<SH
#!/bin/sh
exec ${GRIND[*]} --callgrind-out-file=$BENCH_DIR/callgrind.out.%p "$SERVER_BIN_REAL"
SH
chmod +x "$SERVER_BIN"
start_server
for _ in $(seq 100); do curl -sk "https://127.0.0.1:$SERVER_PORT/" >/dev/null && break; sleep 0.2; done
ours=$(count_instructions "$SERVER_PID" "$SERVER_PORT" labelserver)

# nginx in one process, so that one callgrind sees every handshake.
real_nginx=$(command -v nginx)
start_nginx_single() {
  write_nginx_conf "master_process off;"
  local dir=$NGINX_DIR
  "${GRIND[@]}" --callgrind-out-file="$BENCH_DIR/callgrind.out.%p" \
    "$real_nginx" -c "$dir/nginx.conf" -p "$dir" 2>/dev/null &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
  for _ in $(seq 100); do curl -sk "https://127.0.0.1:$NGINX_PORT/" >/dev/null && break; sleep 0.2; done
}
start_nginx_single
theirs=$(count_instructions "$NGINX_PID" "$NGINX_PORT" nginx)

echo "$CASE: instructions per handshake over $COUNT connections (callgrind, user space only)"
python3 -c "
o, t = $ours / $COUNT, $theirs / $COUNT
print(f'  labelserver {o:,.0f}   nginx {t:,.0f}   nginx/ours {t / o:.2f}')"
if [ -n "$KEEP" ]; then mkdir -p "$KEEP" && cp "$BENCH_DIR"/callgrind.out.* "$KEEP"/; fi
