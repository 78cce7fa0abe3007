#!/usr/bin/env bash
# HTTP/2 over TLS, measured with h2load: our server against nginx on the same
# certificate with as many workers as we have threads. GET / is the like-for-like
# figure (nginx answers with the same 53-byte welcome text); for GET /getprinters
# our server starts the native stand-in utility per request while nginx still
# answers with its fixed text, so that ratio shows what a utility run costs.
# Usage: bench/h2_vs_nginx.sh [seconds] [connections] [streams per connection]
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_PER_RUN=${1:-10}
CONNECTIONS=${2:-32}
STREAMS=${3:-8}

start_server
start_nginx
for port in "$SERVER_PORT" "$NGINX_PORT"; do
  version=$(curl -sk --http2 -o /dev/null -w '%{http_version}' "https://127.0.0.1:$port/")
  if [ "$version" != 2 ]; then
    echo "port $port does not speak HTTP/2 (got HTTP/$version)" >&2
    exit 1
  fi
done

# Prints "requests-per-second failed-requests" for one h2load run.
h2load_figures() {  # url
  local out
  out=$(h2load -t2 -c"$CONNECTIONS" -m"$STREAMS" -D "$SECONDS_PER_RUN" "$1")
  awk '/^finished in/ {gsub(",", "", $4); rps = $4}
       /^requests:/ {failed = $10 + $12 + $14}
       END {print rps, failed}' <<<"$out"
}

echo "h2load -t2 -c$CONNECTIONS -m$STREAMS -D $SECONDS_PER_RUN (requests per second)"
for path in / /getprinters; do
  read -r ours ours_failed < <(h2load_figures "https://127.0.0.1:$SERVER_PORT$path")
  read -r theirs theirs_failed < <(h2load_figures "https://127.0.0.1:$NGINX_PORT$path")
  printf '  GET %-13s labelserver %s (%s failed)   nginx %s (%s failed)   ratio %s\n' \
    "$path" "$ours" "$ours_failed" "$theirs" "$theirs_failed" "$(ratio "$ours" "$theirs")"
done
