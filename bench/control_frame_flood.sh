#!/usr/bin/env bash
# HTTP/2 connections that flood the server with frames doing no work
# (PRIORITY, WINDOW_UPDATE, unknown types, empty DATA and RST_STREAM on a
# closed stream, PING acknowledgements) and never read: each kind runs for a
# few seconds against a fresh server, from 4 connections reopened as soon as
# the server ends them. Reports the cores the server used and how long it
# kept each connection. Target: at most 1.5 cores, or every connection ended
# within 2 s.
# Usage: bench/control_frame_flood.sh [seconds per kind (5)] [connections (4)] [kinds...]
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_PER_KIND=${1:-5}
CONNECTIONS=${2:-4}
shift $(($# < 2 ? $# : 2))
KINDS=("$@")
[ ${#KINDS[@]} -gt 0 ] || KINDS=(priority window_update unknown empty_data_closed rst_closed ping_ack)
CLIENT=$REPO/bench/control_frame_flood.py

status=0
for kind in "${KINDS[@]}"; do
  start_server
  rc=0
  python3 "$CLIENT" "$SERVER_PORT" "$SERVER_PID" "$kind" "$CONNECTIONS" "$SECONDS_PER_KIND" || rc=$?
  if [ "$rc" -gt "$status" ]; then status=$rc; fi
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
done
exit "$status"
