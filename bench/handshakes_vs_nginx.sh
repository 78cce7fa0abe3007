#!/usr/bin/env bash
# Full TLS handshakes per second: a new connection per request (GET / with
# "Connection: close", no session resumed), several client threads for a
# fixed time, against our server and against nginx on the same certificate
# and CPUs, side by side in one run. Cases: TLS 1.3 with an ECDSA P-256
# certificate and X25519, TLS 1.2 (ECDHE-ECDSA, X25519), and TLS 1.3 with an
# RSA 2048 certificate. The client offers X25519 and P-256, as browsers do
# (TLS 1.2 takes an ECDSA P-256 certificate only from a client that lists
# P-256); both servers choose X25519.
#
# Both servers run on SERVER_CPUS (default CPU 0), the client on CLIENT_CPUS
# (default CPU 1). Two figures per server: handshakes per second of wall time,
# which a client slower than the server caps, and handshakes per second of the
# server's own CPU time (user + system, all threads or workers), which is the
# server's cost whatever the client manages. The rounds alternate between the
# two servers so that other load on the machine falls on both alike.
# Usage: bench/handshakes_vs_nginx.sh [seconds] [client threads] [rounds] [cases...]
#   cases: tls13-p256 tls12-p256 tls13-rsa2048 (default all three)
set -euo pipefail

if [ "${1:-}" = --one-case ]; then
  # One case in a process of its own: its servers end with it.
  shift
  CASE=$1 SECONDS_PER_RUN=$2 THREADS=$3 ROUNDS=$4
  SERVER_CPUS=${SERVER_CPUS:-0}
  CLIENT_CPUS=${CLIENT_CPUS:-1}
  source "$(dirname "$0")/common.sh"
  handshake_case "$CASE"
  CLIENT=${CLIENT:-$REPO/$BUILD/bench/handshake_client}
  start_server
  start_nginx
  curl -sk "https://127.0.0.1:$SERVER_PORT/" >/dev/null
  curl -sk "https://127.0.0.1:$NGINX_PORT/" >/dev/null

  # Prints "wall-rate cpu-rate failures" for one run against one server.
  measure() {  # port pid
    local before after out count failures elapsed
    before=$(cpu_ticks "$2")
    out=$(taskset -c "$CLIENT_CPUS" "$CLIENT" "$1" "$SECONDS_PER_RUN" "$THREADS" "$VERSION" X25519:P-256)
    after=$(cpu_ticks "$2")
    read -r _ count _ failures _ elapsed <<<"$out"
    python3 -c "
ticks = max(1, $after - $before) / $(getconf CLK_TCK)
print(f'{$count / $elapsed:.0f} {$count / ticks:.0f} $failures')"
  }

  ours_log=$(wc -l <"$BENCH_DIR/server.log")
  theirs_log=$(wc -l <"$BENCH_DIR/nginx/error.log")
  ours_wall=0 ours_cpu=0 theirs_wall=0 theirs_cpu=0 ours_failed=0 theirs_failed=0
  for _ in $(seq "$ROUNDS"); do
    read -r wall cpu failed < <(measure "$SERVER_PORT" "$SERVER_PID")
    ours_wall=$((ours_wall + wall)) ours_cpu=$((ours_cpu + cpu)) ours_failed=$((ours_failed + failed))
    read -r wall cpu failed < <(measure "$NGINX_PORT" "$NGINX_PID")
    theirs_wall=$((theirs_wall + wall)) theirs_cpu=$((theirs_cpu + cpu))
    theirs_failed=$((theirs_failed + failed))
  done
  ours_wall=$((ours_wall / ROUNDS)) ours_cpu=$((ours_cpu / ROUNDS))
  theirs_wall=$((theirs_wall / ROUNDS)) theirs_cpu=$((theirs_cpu / ROUNDS))
  ours_log=$(($(wc -l <"$BENCH_DIR/server.log") - ours_log))
  theirs_log=$(($(wc -l <"$BENCH_DIR/nginx/error.log") - theirs_log))
  printf '  %-14s %8s %8s %6s   %11s %11s %6s   %6s/%-6s %5s/%s\n' "$CASE" \
    "$ours_wall" "$theirs_wall" "$(ratio "$ours_wall" "$theirs_wall")" \
    "$ours_cpu" "$theirs_cpu" "$(ratio "$ours_cpu" "$theirs_cpu")" \
    "$ours_failed" "$theirs_failed" "$ours_log" "$theirs_log"
  exit 0
fi

SECONDS_PER_RUN=${1:-10}
THREADS=${2:-4}
ROUNDS=${3:-2}
shift $(($# < 3 ? $# : 3))
CASES=("$@")
[ ${#CASES[@]} -gt 0 ] || CASES=(tls13-p256 tls12-p256 tls13-rsa2048)

echo "full handshakes, a new connection per GET /: $THREADS client threads on CPU ${CLIENT_CPUS:-1}," \
  "servers on CPU ${SERVER_CPUS:-0}, $ROUNDS x ${SECONDS_PER_RUN}s per server, mean per run"
printf '  %-14s %8s %8s %6s   %11s %11s %6s   %13s %s\n' case "ours/s" "nginx/s" ratio \
  "ours/cpu-s" "nginx/cpu-s" ratio "failed" "log lines"
for c in "${CASES[@]}"; do
  "$0" --one-case "$c" "$SECONDS_PER_RUN" "$THREADS" "$ROUNDS"
done
