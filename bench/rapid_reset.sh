#!/usr/bin/env bash
# Clients that cancel their utility requests at once must not pile up utility
# processes on the server, nor slow it for everyone else. With a utility that
# sleeps 5 s, two floods run against a fresh server each:
#   - rapid reset: HTTP/2 connections each sending HEADERS for
#     /getprinters?version=1 and RST_STREAM at once, 5,000 times apiece
#     (reconnecting when the server ends a connection);
#   - HTTP/1.1: connections each sending GET /getprinters?version=1 and
#     closing at once.
# Meanwhile the server's children are counted every ~10 ms and a fresh GET /
# is timed every ~100 ms (2 s timeout). Targets: peak children <= 32 (the
# server-wide bound on utility runs), GET / median <= 50 ms. Afterwards it
# waits, bounded, for the children to be gone and says how long that took.
# Should the children ever pass CHILD_CAP (default 12000) the server is
# killed, so a run cannot exhaust the machine's process table.
# Usage: bench/rapid_reset.sh [resets per connection (<= 5000)] [h2 connections] [h1 connections]
set -euo pipefail
source "$(dirname "$0")/common.sh"
RESETS=${1:-5000}
H2_CONNECTIONS=${2:-4}
H1_CONNECTIONS=${3:-4000}
STAND_IN=${SLEEPING_STAND_IN:-$REPO/$BUILD/bench/sleeping_stand_in_utility}
# Passed on by the server to every utility it starts.
export STAND_IN_SLEEP_MS=${STAND_IN_SLEEP_MS:-5000}
CLIENT=$REPO/bench/rapid_reset.py

# Utilities still running outlive the server; they end within their sleep, and
# the next server's copy of the stand-in goes to a new file beside the busy one.
server_running() {  # neither gone nor a zombie
  local state
  state=$(awk '{print $3}' "/proc/$SERVER_PID/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

stop_server() {
  local ended=0
  if server_running; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  else
    wait "$SERVER_PID" 2>/dev/null || ended=$?
    echo "  the server had ended by itself, status $ended; its log ends:"
    tail -n 3 "$BENCH_DIR/server.log" | sed 's/^/    /'
  fi
  rm -f "$BENCH_DIR/server/Ravlo.exe"
  sleep $((STAND_IN_SLEEP_MS / 1000 + 1))
}

status=0
for mode in h2 h1; do
  start_server
  curl -sk --max-time 10 "https://127.0.0.1:$SERVER_PORT/getprinters?version=1" | grep -q '"status":"1"' ||
    { echo "the endpoint does not answer success" >&2; exit 1; }
  if [ "$mode" = h2 ]; then args=("$H2_CONNECTIONS" "$RESETS"); else args=("$H1_CONNECTIONS"); fi
  started=$(date +%s.%N)
  rc=0
  python3 "$CLIENT" "$mode" "$SERVER_PORT" "$SERVER_PID" "${args[@]}" || rc=$?
  if [ "$rc" -gt "$status" ]; then status=$rc; fi
  echo "  run took $(python3 -c "import time; print(f'{time.time() - $started:.1f}')") s"
  stop_server
done
exit "$status"
