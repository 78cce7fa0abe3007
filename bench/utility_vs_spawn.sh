#!/usr/bin/env bash
# The print endpoints are bounded by how fast this machine starts processes.
# Measures, side by side: the bare spawn limit (two threads of pipe +
# posix_spawn + read + wait of the native stand-in utility, no HTTP), and
# GET /getprinters through the server with the same stand-in as Ravlo.exe;
# then one sequential client's median latency against one bare spawn.
# Usage: bench/utility_vs_spawn.sh [seconds] [connections]
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_PER_RUN=${1:-10}
CONNECTIONS=${2:-16}
SPAWN_LIMIT=${SPAWN_LIMIT:-$REPO/$BUILD/bench/spawn_limit}

start_server
url="https://127.0.0.1:$SERVER_PORT/getprinters?version=1"
curl -sk "$url" | grep -q '"status":"1"' || { echo "the endpoint does not answer success" >&2; exit 1; }

limit=$("$SPAWN_LIMIT" "$SECONDS_PER_RUN" "$STAND_IN" 2 | awk '/spawns per second/ {print $4}')
ours=$(wrk_rps "$url" "$CONNECTIONS" "$SECONDS_PER_RUN")
echo "throughput: spawn limit $limit/s   GET /getprinters (wrk -c$CONNECTIONS) $ours/s   ratio $(ratio "$ours" "$limit")"

bare=$("$SPAWN_LIMIT" "$SECONDS_PER_RUN" "$STAND_IN" 1 | awk '/median run/ {print $3}')
served=$(wrk -t1 -c1 -d"$SECONDS_PER_RUN"s --latency "$url" | awk '/^ +50%/ {print $2}')
echo "latency, one sequential client: bare spawn median ${bare}ms   GET /getprinters median $served"
