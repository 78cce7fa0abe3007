# Shared by the benchmark scripts: a working directory for the server, an
# nginx beside it on the same certificate, and figures read from load tools.

BUILD=${BUILD:-build}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SERVER_BIN=${SERVER_BIN:-$REPO/$BUILD/src/labelserver}
STAND_IN=${STAND_IN:-$REPO/$BUILD/bench/stand_in_utility}
WORKERS=${WORKERS:-$(nproc)}
BENCH_DIR=$(mktemp -d /tmp/labelserver-bench.XXXXXX)
PIDS=()
# The certificate both servers share: "ec" (ECDSA P-256) or "rsa" (RSA 2048).
CERT_KIND=${CERT_KIND:-ec}
# CPUs the servers run on (taskset's list, e.g. "0"); empty leaves them free.
SERVER_CPUS=${SERVER_CPUS:-}

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$BENCH_DIR"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_for_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

pinned() {  # command...
  if [ -n "$SERVER_CPUS" ]; then exec taskset -c "$SERVER_CPUS" "$@"; else exec "$@"; fi
}

# Starts the server in $BENCH_DIR/server with the native stand-in as Ravlo.exe.
start_server() {
  SERVER_PORT=$(free_port)
  local wd=$BENCH_DIR/server
  mkdir -p "$wd"
  printf '127.0.0.1 %s\n' "$SERVER_PORT" > "$wd/configuration.txt"
  local key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1)
  [ "$CERT_KIND" = rsa ] && key=(-newkey rsa:2048)
  openssl req -x509 "${key[@]}" -nodes -days 2 \
    -subj /CN=localhost -keyout "$wd/2024.key" -out "$wd/2024.pem" 2>/dev/null
  cp "$STAND_IN" "$wd/Ravlo.exe"
  (cd "$wd" && ulimit -n "$(ulimit -Hn)" && pinned "$SERVER_BIN" 2>"$BENCH_DIR/server.log") &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  wait_for_port "$SERVER_PORT"
}

# Writes $BENCH_DIR/nginx/nginx.conf: nginx on a free port ($NGINX_PORT) answering GET / with
# the service's 53-byte welcome text on the servers' certificate. Its argument is how nginx runs
# its processes (a master with workers, or one process alone).
write_nginx_conf() {  # process-directives
  NGINX_PORT=$(free_port)
  NGINX_DIR=$BENCH_DIR/nginx
  mkdir -p "$NGINX_DIR"
  cat > "$NGINX_DIR/nginx.conf" <<CONF
daemon off;
$1
pid $NGINX_DIR/nginx.pid;
error_log $NGINX_DIR/error.log error;
events { worker_connections 16384; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 3600s;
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
}

# Starts nginx with $WORKERS workers.
start_nginx() {
  write_nginx_conf "master_process on; worker_processes $WORKERS;"
  local dir=$NGINX_DIR
  (ulimit -n "$(ulimit -Hn)" && pinned nginx -c "$dir/nginx.conf" -p "$dir") &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
  wait_for_port "$NGINX_PORT"
}

wrk_rps() {  # url connections seconds
  wrk -t2 -c"$2" -d"$3"s "$1" | awk '/Requests\/sec/ {print $2}'
}

h2load_rps() {  # extra-args... url
  h2load "$@" | awk '/^finished in/ {gsub(",", "", $4); print $4}'
}

# CPU time, in clock ticks, that a process and its children still running
# have used: the server's cost of a run whatever the client's speed.
cpu_ticks() {  # pid
  local total=0 pid
  for pid in "$1" $(ps -o pid= --ppid "$1"); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# The handshake benches' cases: the certificate kind and the TLS version of each.
handshake_case() {  # case
  case $1 in
    tls13-p256) CERT_KIND=ec VERSION=1.3 ;;
    tls12-p256) CERT_KIND=ec VERSION=1.2 ;;
    tls13-rsa2048) CERT_KIND=rsa VERSION=1.3 ;;
    *) echo "unknown case $1" >&2; exit 2 ;;
  esac
}

ratio() {
  python3 -c "print(f'{float($1) / float($2):.2f}')"
}
