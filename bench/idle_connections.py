#!/usr/bin/python3
"""Resident memory per idle keep-alive TLS connection, ours beside nginx's.

Starts the server, opens N TLS connections that each complete one request and
then stay open and idle, and reports the growth of the server's resident set
per connection; then does the same against nginx (as many workers as we have
threads, the same certificate, TLS 1.3 and HTTP/1.1 alike) and prints both.
The server holds at most 1,024 connections (closing the one idle longest
for a new one beyond that), so N and the 20 warm-up connections stay below it.
Usage: bench/idle_connections.py [connections (1000)] [server binary]
  SERVER_WRAPPER="heaptrack" (say) runs the server under a tool; NO_NGINX=1
  measures the server alone.
"""

import os
import resource
import selectors
import socket
import ssl
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
# The server's cap on connections held at once, and the warm-up connections
# held beside the measured ones.
SERVER_CONNECTION_CAP = 1024
WARM_CONNECTIONS = 20
SERVER = sys.argv[2] if len(sys.argv) > 2 else os.path.join(REPO, "build/src/labelserver")
LIMIT_KIB = 10


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def rss_total_kib(pids):
    return sum(rss_kib(pid) for pid in pids)


def child_pids(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(p) for p in f.read().split()]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_serving(open_one):
    deadline = time.monotonic() + 10
    while True:
        try:
            return [open_one() for _ in range(WARM_CONNECTIONS)]
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def hold_idle(port, pids_of):
    """Opens COUNT idle connections; returns KiB per connection."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_alpn_protocols(["http/1.1"])
    request = b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"

    def open_one():
        raw = socket.create_connection(("127.0.0.1", port), timeout=30)
        s = ctx.wrap_socket(raw, server_hostname="localhost")
        s.sendall(request)
        reply = b""
        while b"version 1.5" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                raise RuntimeError("closed")
            reply += chunk
        return s

    warm = wait_until_serving(open_one)
    time.sleep(0.5)
    before = rss_total_kib(pids_of())
    started = time.monotonic()
    held = [open_one() for _ in range(COUNT)]
    opened = time.monotonic() - started
    time.sleep(1.0)
    after = rss_total_kib(pids_of())
    per = (after - before) / COUNT
    print(f"  {COUNT} idle keep-alive TLS connections opened in {opened:.1f} s")
    print(f"  resident set: {before} KiB before, {after} KiB after: {per:.2f} KiB per connection")
    # Still serving on an old connection after the crowd arrived.
    held[0].sendall(request)
    assert b"version 1.5" in held[0].recv(4096)
    for s in held + warm:
        s.close()
    return per


def make_certificate(wd):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", os.path.join(wd, "2024.key"),
                    "-out", os.path.join(wd, "2024.pem")], check=True, capture_output=True)


def measure_ours(wd):
    port = free_port()
    with open(os.path.join(wd, "configuration.txt"), "w") as f:
        f.write(f"127.0.0.1 {port}\n")
    wrapper = os.environ.get("SERVER_WRAPPER", "").split()
    server = subprocess.Popen(wrapper + [SERVER], cwd=wd, stderr=subprocess.DEVNULL)
    try:
        print("labelserver")
        return hold_idle(port, lambda: [server.pid])
    finally:
        server.terminate()
        server.wait()


def measure_nginx(wd):
    port = free_port()
    folder = os.path.join(wd, "nginx")
    os.makedirs(folder)
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write(f"""daemon off;
master_process on;
worker_processes {os.cpu_count()};
pid {folder}/nginx.pid;
error_log {folder}/error.log error;
events {{ worker_connections {COUNT + 1000}; }}
worker_rlimit_nofile {COUNT + 2000};
http {{
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 3600s;
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {wd}/2024.pem;
    ssl_certificate_key {wd}/2024.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / {{
      default_type "application/json; charset=utf-8";
      return 200 "Welcome to the morvane label print server version 1.5";
    }}
  }}
}}
""")
    nginx = subprocess.Popen(["nginx", "-c", os.path.join(folder, "nginx.conf"), "-p", folder],
                             stderr=subprocess.DEVNULL)
    try:
        print(f"nginx, {os.cpu_count()} workers")
        return hold_idle(port, lambda: [nginx.pid] + child_pids(nginx.pid))
    finally:
        nginx.terminate()
        nginx.wait()


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if COUNT + WARM_CONNECTIONS > SERVER_CONNECTION_CAP:
        sys.exit(f"at most {SERVER_CONNECTION_CAP - WARM_CONNECTIONS} connections: the server "
                 f"holds {SERVER_CONNECTION_CAP} at once")
    if hard < COUNT + 100:
        sys.exit(f"open-file limit {hard} is too low for {COUNT} connections")
    wd = tempfile.mkdtemp(prefix="labelserver-idle-")
    make_certificate(wd)
    ours = measure_ours(wd)
    if os.environ.get("NO_NGINX"):
        print(f"per connection: {ours:.2f} KiB (limit {LIMIT_KIB} KiB)")
        return 0 if ours <= LIMIT_KIB else 1
    theirs = measure_nginx(wd)
    print(f"per connection: labelserver {ours:.2f} KiB, nginx {theirs:.2f} KiB, "
          f"ratio {ours / theirs:.2f} (limit {LIMIT_KIB} KiB)")
    return 0 if ours <= LIMIT_KIB else 1


if __name__ == "__main__":
    sys.exit(main())
