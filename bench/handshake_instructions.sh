#!/usr/bin/env bash
# Instructions per full TLS handshake (one new connection, GET /, closed),
# counted by callgrind in our server and in one nginx worker process on the
# same certificate: figures that other load on the machine does not move.
# The counters are zeroed after a warm-up and read after COUNT connections.
# Usage: bench/handshake_instructions.sh [count] [tls13-p256|tls12-p256|tls13-rsa2048] [callgrind output dir]
set -euo pipefail
COUNT=${1:-500}
CASE=${2:-tls13-p256}
case $CASE in
  tls13-p256) CERT_KIND=ec VERSION=1.3 ;;
  tls12-p256) CERT_KIND=ec VERSION=1.2 ;;
  tls13-rsa2048) CERT_KIND=rsa VERSION=1.3 ;;
  *) echo "unknown case $CASE" >&2; exit 2 ;;
esac
export CERT_KIND
KEEP=${3:-}
source "$(dirname "$0")/common.sh"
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
  NGINX_PORT=$(free_port)
  local dir=$BENCH_DIR/nginx
  mkdir -p "$dir"
  cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
pid $dir/nginx.pid;
error_log $dir/error.log error;
events { worker_connections 16384; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$NGINX_PORT ssl http2;
    ssl_certificate $BENCH_DIR/server/2024.pem;
    ssl_certificate_key $BENCH_DIR/server/2024.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / {
      default_type "application/json; charset=utf-8";
      return 200 "Welcome to the morvane label print server version 1.5";
    }
  }
}
CONF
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
