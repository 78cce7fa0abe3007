#!/usr/bin/env bash
# The print endpoints are bounded by how fast this machine starts processes.
# Measures, side by side: the bare spawn limit (two threads of pipe +
# posix_spawn + read + wait of the native stand-in utility, no HTTP), and
# GET /getprinters through the server with the same stand-in as Ravlo.exe;
# then one sequential client's median latency against one bare spawn. Spawn
# cost drifts on a shared machine, so the two are measured in alternating
# rounds and the medians compared. The latency pair is then measured again with
# client, server and utility all on CPU 0: on a virtual machine, waking a
# client whose idle virtual CPU has halted costs more than anything the
# server does, and pinning shows the server's own share.
# Usage: bench/utility_vs_spawn.sh [seconds per round] [connections] [rounds]
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_PER_RUN=${1:-5}
CONNECTIONS=${2:-16}
ROUNDS=${3:-3}
SPAWN_LIMIT=${SPAWN_LIMIT:-$REPO/$BUILD/bench/spawn_limit}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
to_ms() {  # wrk latency text (e.g. 2.47ms, 850.00us) in milliseconds
  python3 -c "import sys; t=sys.argv[1]; print(float(t[:-2])/1000 if t.endswith('us') else float(t[:-2]) if t.endswith('ms') else float(t[:-1])*1000)" "$1"
}

start_server
url="https://127.0.0.1:$SERVER_PORT/getprinters?version=1"
curl -sk "$url" | grep -q '"status":"1"' || { echo "the endpoint does not answer success" >&2; exit 1; }

limits=() served=() bare=() latency=()
for _ in $(seq "$ROUNDS"); do
  limits+=("$("$SPAWN_LIMIT" "$SECONDS_PER_RUN" "$STAND_IN" 2 | awk '/spawns per second/ {print $4}')")
  served+=("$(wrk_rps "$url" "$CONNECTIONS" "$SECONDS_PER_RUN")")
  bare+=("$("$SPAWN_LIMIT" "$SECONDS_PER_RUN" "$STAND_IN" 1 | awk '/median run/ {print $3}')")
  latency+=("$(to_ms "$(wrk -t1 -c1 -d"$SECONDS_PER_RUN"s --latency "$url" | awk '/^ +50%/ {print $2}')")")
done
echo "spawn limit per round: ${limits[*]}; GET /getprinters (wrk -c$CONNECTIONS) per round: ${served[*]}"
limit=$(median "${limits[@]}")
ours=$(median "${served[@]}")
echo "throughput (medians): spawn limit $limit/s   GET /getprinters $ours/s   ratio $(ratio "$ours" "$limit")"
echo "one bare spawn per round (ms): ${bare[*]}; one sequential request per round (ms): ${latency[*]}"
b=$(median "${bare[@]}")
l=$(median "${latency[@]}")
echo "latency (medians): bare spawn ${b}ms   GET /getprinters ${l}ms   difference $(python3 -c "print(f'{$l - $b:.3f}')")ms"

all_cpus=$(taskset -pc "$SERVER_PID" | awk -F': ' '{print $2}')
taskset -a -pc 0 "$SERVER_PID" >/dev/null
pinned_bare=() pinned_latency=()
for _ in $(seq "$ROUNDS"); do
  pinned_bare+=("$(taskset -c 0 "$SPAWN_LIMIT" "$SECONDS_PER_RUN" "$STAND_IN" 1 | awk '/median run/ {print $3}')")
  pinned_latency+=("$(to_ms "$(taskset -c 0 wrk -t1 -c1 -d"$SECONDS_PER_RUN"s --latency "$url" | awk '/^ +50%/ {print $2}')")")
done
taskset -a -pc "$all_cpus" "$SERVER_PID" >/dev/null
echo "on CPU 0 only, one bare spawn per round (ms): ${pinned_bare[*]}; one sequential request per round (ms): ${pinned_latency[*]}"
b=$(median "${pinned_bare[@]}")
l=$(median "${pinned_latency[@]}")
echo "latency on one CPU (medians): bare spawn ${b}ms   GET /getprinters ${l}ms   difference $(python3 -c "print(f'{$l - $b:.3f}')")ms"
