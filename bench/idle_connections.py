#!/usr/bin/python3
"""Resident memory per idle keep-alive TLS connection.

Starts the server, opens N TLS connections that each complete one request and
then stay open and idle, and reports the growth of the server's resident set
per connection. Usage: bench/idle_connections.py [connections] [server binary]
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
COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
SERVER = sys.argv[2] if len(sys.argv) > 2 else os.path.join(REPO, "build/src/labelserver")
LIMIT_KIB = 10


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < COUNT + 100:
        sys.exit(f"open-file limit {hard} is too low for {COUNT} connections")
    wd = tempfile.mkdtemp(prefix="labelserver-idle-")
    port = free_port()
    with open(os.path.join(wd, "configuration.txt"), "w") as f:
        f.write(f"127.0.0.1 {port}\n")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", os.path.join(wd, "2024.key"),
                    "-out", os.path.join(wd, "2024.pem")], check=True, capture_output=True)
    wrapper = os.environ.get("SERVER_WRAPPER", "").split()
    server = subprocess.Popen(wrapper + [SERVER], cwd=wd, stderr=subprocess.DEVNULL)
    try:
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

        deadline = time.monotonic() + 10
        while True:
            try:
                warm = [open_one() for _ in range(20)]
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        time.sleep(0.5)
        before = rss_kib(server.pid)
        started = time.monotonic()
        held = [open_one() for _ in range(COUNT)]
        opened = time.monotonic() - started
        time.sleep(1.0)
        after = rss_kib(server.pid)
        per = (after - before) / COUNT
        print(f"{COUNT} idle keep-alive TLS connections opened in {opened:.1f} s")
        print(f"server resident set: {before} KiB before, {after} KiB after")
        print(f"per connection: {per:.2f} KiB (limit {LIMIT_KIB} KiB)")
        # Still serving on an old connection after the crowd arrived.
        held[0].sendall(request)
        assert b"version 1.5" in held[0].recv(4096)
        for s in held + warm:
            s.close()
        return 0 if per <= LIMIT_KIB else 1
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
