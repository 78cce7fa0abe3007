#!/usr/bin/python3
"""Resident memory per idle keep-alive TLS connection, ours beside nginx's.

Starts the server, opens N TLS connections that each complete one request and
then stay open and idle, and reports the growth of the server's resident set
per connection; then does the same against nginx (as many workers as we have
threads, the same certificate, TLS 1.3 and the same protocol alike) and prints
both. An idle HTTP/1.1 connection has had one `GET /` answered; an idle
HTTP/2 connection has exchanged the preface and SETTINGS (both acknowledged)
and had one `GET /` answered on stream 1. Each protocol is measured on a
freshly started server, so memory freed by the other's connections does not
hide any growth.
The server holds at most 1,024 connections (closing the one idle longest
for a new one beyond that), so N and the 20 warm-up connections stay below it.
Usage: bench/idle_connections.py [--h1] [--h2] [connections (1000)] [server binary]
  --h1 (the default) measures HTTP/1.1, --h2 HTTP/2; both flags measure both.
  SERVER_WRAPPER="heaptrack" (say) runs the server under a tool; NO_NGINX=1
  measures the server alone.
Under a wrapper the server's resident set includes the tool's own overhead.
What an idle connection holds, by allocation site: with
  SERVER_WRAPPER="heaptrack -o /tmp/idle" NO_NGINX=1 bench/idle_connections.py --h2 500
then heaptrack_print -f /tmp/idle.zst --print-peaks 1 --merge-backtraces 0: the
heap's peak is while every connection is held, so a site with one call per
connection (520 here, the warm-up ones included) is a per-connection cost.
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
import support_path  # noqa: F401  (puts labelserver_testing on the path)
from labelserver_testing.h2_clients import FrameClient  # noqa: E402
from labelserver_testing.harness import Connection, free_port, make_certificate, resident_kib  # noqa: E402

PROTOCOLS = [flag[2:] for flag in sys.argv[1:] if flag in ("--h1", "--h2")] or ["h1"]
ARGS = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
COUNT = int(ARGS[0]) if ARGS else 1000
# The server's cap on connections held at once, and the warm-up connections
# held beside the measured ones.
SERVER_CONNECTION_CAP = 1024
WARM_CONNECTIONS = 20
SERVER = ARGS[1] if len(ARGS) > 1 else os.path.join(REPO, "build/src/labelserver")
WELCOME = b"version 1.5"


def rss_total_kib(pids):
    return sum(resident_kib(pid) for pid in pids)


def child_pids(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(p) for p in f.read().split()]


def server_pid(launched):
    """The server's process: the one launched, or the wrapper's descendant
    running the server binary."""
    binary = os.path.realpath(SERVER)
    deadline = time.monotonic() + 10
    while True:
        pending = [launched]
        while pending:
            pid = pending.pop()
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == binary:
                    return pid
                pending += child_pids(pid)
            except OSError:
                pass
        if time.monotonic() > deadline:
            raise RuntimeError("the server binary did not start")
        time.sleep(0.05)


def wait_until_serving(open_one):
    deadline = time.monotonic() + 10
    while True:
        try:
            return [open_one() for _ in range(WARM_CONNECTIONS)]
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Http1Idle(Connection):
    """One `GET /` answered over HTTP/1.1, then the connection left idle."""
    alpn = "http/1.1"

    def __init__(self, port):
        super().__init__(port, timeout=30)

    def get(self):
        if WELCOME not in self.request("GET", "/").body:
            raise RuntimeError("no welcome text")


class Http2Idle(FrameClient):
    """The preface and SETTINGS both ways, both acknowledged, one `GET /`
    answered on stream 1, then the connection left idle."""
    alpn = "h2"

    def __init__(self, port):
        super().__init__(port, timeout=30)
        self.next_stream = 1

    def get(self):
        stream = self.next_stream
        self.next_stream += 2
        self.request(stream, "GET", "/")
        [answer] = self.wait_for([stream])
        # A PING answered: the acknowledgement of our SETTINGS, sent before
        # it, has been read as well.
        self.round_trip()
        if self.goaway is not None:
            raise RuntimeError("GOAWAY")
        if WELCOME not in answer.data:
            raise RuntimeError(f"unexpected body {answer.data!r}")


IDLE_CONNECTIONS = {"h1": Http1Idle, "h2": Http2Idle}


def hold_idle(port, pids_of, protocol):
    """Opens COUNT idle connections; returns KiB per connection."""
    kind = IDLE_CONNECTIONS[protocol]

    def open_one():
        c = kind(port)
        if c.sock.selected_alpn_protocol() != kind.alpn:
            raise RuntimeError(f"ALPN chose {c.sock.selected_alpn_protocol()}, not {kind.alpn}")
        c.get()
        return c

    warm = wait_until_serving(open_one)
    time.sleep(0.5)
    before = rss_total_kib(pids_of())
    started = time.monotonic()
    held = [open_one() for _ in range(COUNT)]
    opened = time.monotonic() - started
    time.sleep(1.0)
    after = rss_total_kib(pids_of())
    per = (after - before) / COUNT
    print(f"  {COUNT} idle keep-alive TLS connections ({protocol}) opened in {opened:.1f} s")
    print(f"  resident set: {before} KiB before, {after} KiB after: {per:.2f} KiB per connection")
    # Still serving on an old connection after the crowd arrived.
    held[0].get()
    for c in held + warm:
        c.close()
    return per


def measure_ours(wd, protocol):
    port = free_port()
    with open(os.path.join(wd, "configuration.txt"), "w") as f:
        f.write(f"127.0.0.1 {port}\n")
    wrapper = os.environ.get("SERVER_WRAPPER", "").split()
    server = subprocess.Popen(wrapper + [SERVER], cwd=wd, stderr=subprocess.DEVNULL)
    try:
        print(f"labelserver, {protocol}")
        pid = server_pid(server.pid)
        return hold_idle(port, lambda: [pid], protocol)
    finally:
        # The server itself, not a wrapper, which would leave it running (and
        # heaptrack, stopped with it, would write nothing).
        os.kill(server_pid(server.pid), signal.SIGTERM)
        server.wait()


def measure_nginx(wd, protocol):
    port = free_port()
    folder = os.path.join(wd, f"nginx-{protocol}")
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
        print(f"nginx, {os.cpu_count()} workers, {protocol}")
        return hold_idle(port, lambda: [nginx.pid] + child_pids(nginx.pid), protocol)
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
    make_certificate(wd, "ec:prime256v1")
    figures = {}
    for protocol in PROTOCOLS:
        ours = measure_ours(wd, protocol)
        theirs = None if os.environ.get("NO_NGINX") else measure_nginx(wd, protocol)
        figures[protocol] = (ours, theirs)
    for protocol, (ours, theirs) in figures.items():
        if theirs is None:
            print(f"{protocol} per connection: {ours:.2f} KiB")
        else:
            print(f"{protocol} per connection: labelserver {ours:.2f} KiB, nginx {theirs:.2f} KiB, "
                  f"ratio {ours / theirs:.2f}")
    # The target is the HTTP/1.1 figure: at most nginx's in the same run.
    # HTTP/2's is reported beside it.
    ours, theirs = figures.get("h1", (None, None))
    return 1 if theirs is not None and ours > theirs else 0

if __name__ == "__main__":
    sys.exit(main())
