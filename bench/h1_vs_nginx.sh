#!/usr/bin/env bash
# HTTP/1.1 keep-alive GET / over TLS: our server against nginx serving the
# same 53-byte body with the same certificate and as many workers as we have
# threads, measured side by side with wrk and with h2load's HTTP/1.1 mode.
# Usage: bench/h1_vs_nginx.sh [seconds] [connections]
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_PER_RUN=${1:-10}
CONNECTIONS=${2:-32}

start_server
start_nginx
curl -sk "https://127.0.0.1:$SERVER_PORT/" >/dev/null
curl -sk "https://127.0.0.1:$NGINX_PORT/" >/dev/null

echo "wrk -t2 -c$CONNECTIONS -d${SECONDS_PER_RUN}s, GET / (requests per second)"
ours=$(wrk_rps "https://127.0.0.1:$SERVER_PORT/" "$CONNECTIONS" "$SECONDS_PER_RUN")
theirs=$(wrk_rps "https://127.0.0.1:$NGINX_PORT/" "$CONNECTIONS" "$SECONDS_PER_RUN")
echo "  labelserver $ours   nginx $theirs   ratio $(ratio "$ours" "$theirs")"

echo "h2load --h1 -t2 -c$CONNECTIONS -D $SECONDS_PER_RUN, GET / (requests per second)"
ours=$(h2load_rps --h1 -t2 -c"$CONNECTIONS" -D "$SECONDS_PER_RUN" "https://127.0.0.1:$SERVER_PORT/")
theirs=$(h2load_rps --h1 -t2 -c"$CONNECTIONS" -D "$SECONDS_PER_RUN" "https://127.0.0.1:$NGINX_PORT/")
echo "  labelserver $ours   nginx $theirs   ratio $(ratio "$ours" "$theirs")"
