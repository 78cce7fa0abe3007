#!/usr/bin/env bash
# Instructions per kept-alive request: the server under callgrind answers
# h2load -n COUNT -c 1 (GET /, one connection) over HTTP/1.1 and over HTTP/2;
# the whole run's count, start-up included, divided by COUNT, as the figures
# the project has always compared.
# Usage: bench/request_instructions.sh [count]
set -euo pipefail
COUNT=${1:-4000}
source "$(dirname "$0")/common.sh"
SERVER_BIN_REAL=$SERVER_BIN
SERVER_BIN=$BENCH_DIR/grind-server
cat > "$SERVER_BIN" <<SH
#!/bin/sh
exec valgrind --tool=callgrind --callgrind-out-file=$BENCH_DIR/callgrind.out "$SERVER_BIN_REAL"
SH
chmod +x "$SERVER_BIN"
for protocol in h1 h2; do
  start_server
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$SERVER_PORT") 2>/dev/null && break; sleep 0.2; done
  extra=()
  [ "$protocol" = h1 ] && extra=(--h1)
  h2load "${extra[@]}" -n "$COUNT" -c 1 "https://127.0.0.1:$SERVER_PORT/" >/dev/null
  kill "$SERVER_PID"
  wait "$SERVER_PID" 2>/dev/null || true
  total=$(awk '/^summary:/ {print $2}' "$BENCH_DIR/callgrind.out")
  python3 -c "print(f'  $protocol GET /: {$total / $COUNT:,.0f} instructions per request ($COUNT requests)')"
  rm -f "$BENCH_DIR/callgrind.out"
done
