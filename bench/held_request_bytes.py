#!/usr/bin/python3
"""Resident memory while many large request heads wait for the utility.

Starts the server with a utility that runs until the script lets it go, then
sends N requests whose head carries a 1,000,000-byte field: over HTTP/1.1
(one connection each), over HTTP/1.1 never completed (the head's end never
sent), and over HTTP/2 (ten streams to a connection, the pad in 16 fields, or
in the target itself, one field, as a page sends a label). Reports the
server's resident set before and after each, and how many requests were
refused (503, REFUSED_STREAM, or streams past a GOAWAY). The server holds some 64 MiB
of such heads and refuses the rest; a server without that bound holds them
all.
Usage: bench/held_request_bytes.py [requests (300)] [server binary]
"""

import os
import socket
import ssl
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
import support_path  # noqa: F401  (puts labelserver_testing on the path)
from labelserver_testing.h2_clients import FrameClient  # noqa: E402
from labelserver_testing.harness import RunningServer, WorkingDirectory, client_context, resident_kib  # noqa: E402
from labelserver_testing.held_utility import install_held_utility  # noqa: E402

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 300
SERVER = sys.argv[2] if len(sys.argv) > 2 else os.path.join(REPO, "build/src/labelserver")
PAD = 1_000_000
STREAMS_PER_CONNECTION = 10
REFUSED_STREAM = 0x7


class Server:
    """The server on a fresh working directory whose utility waits to be let go."""

    def __init__(self):
        self.wd = WorkingDirectory()
        install_held_utility(self.wd)
        self.port = self.wd.port
        self.running = RunningServer(self.wd, program=SERVER)
        self.pid = self.running.process.pid

    def stop(self):
        self.wd.write("release", "")
        self.running.stop()
        time.sleep(0.2)  # the utilities let go end on their own
        self.wd.remove()


def over_http1(port, complete, in_target=False):
    held, refused = [], 0
    ctx = client_context()
    end = b"\r\n\r\n" if complete else b""
    for number in range(COUNT):
        s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port)))
        try:
            if in_target:
                s.sendall(f"GET /getprinters?version={number}&settings=".encode() + b"a" * PAD +
                          b" HTTP/1.1\r\nHost: x" + end)
            else:
                s.sendall(f"GET /getprinters?version={number} HTTP/1.1\r\nHost: x\r\nX-Pad: "
                          .encode() + b"a" * PAD + end)
        except OSError:
            pass
        held.append(s)
    time.sleep(1)
    for s in held:
        s.settimeout(0.05)
        try:
            data = s.recv(100)
            refused += data.startswith(b"HTTP/1.1 503") or not data
        except (TimeoutError, ssl.SSLWantReadError):
            pass
        except OSError:
            refused += 1
    return held, refused


def over_http2(port, one_field=False):
    held, refused = [], 0
    pad = [] if one_field else [(f"x-pad-{n}", "a" * (PAD // 16)) for n in range(16)]
    for _ in range(COUNT // STREAMS_PER_CONNECTION):
        client = FrameClient(port, timeout=30)
        for k in range(STREAMS_PER_CONNECTION):
            target = f"/getprinters?version={k}" + ("&settings=" + "a" * PAD if one_field else "")
            try:
                client.request(1 + 2 * k, "GET", target, pad)
            except OSError:
                break  # the connection takes no more
        held.append(client)
    time.sleep(1)
    for client in held:
        client.sock.settimeout(0.2)
        try:
            while True:
                client.read_frame()
        except (OSError, EOFError):
            pass
        refused += sum(1 for s in client.streams.values() if s.reset == REFUSED_STREAM)
        if client.goaway is not None:
            refused += sum(1 for s in client.streams.values() if s.reset is None and not s.ended)
    return held, refused


def main():
    print(f"{SERVER}: {COUNT} requests, each with a {PAD:,}-byte head, waiting for the utility")
    for name, run in (("HTTP/1.1", lambda port: over_http1(port, True)),
                      ("HTTP/1.1, heads never completed", lambda port: over_http1(port, False)),
                      ("HTTP/1.1, in the target", lambda port: over_http1(port, True, True)),
                      ("HTTP/2", over_http2),
                      ("HTTP/2, one field", lambda port: over_http2(port, True))):
        server = Server()
        try:
            before = resident_kib(server.pid)
            held, refused = run(server.port)
            after = resident_kib(server.pid)
            print(f"  {name}: VmRSS {before / 1024:.1f} MiB -> {after / 1024:.1f} MiB, "
                  f"{refused} refused")
            for connection in held:
                connection.close()
        finally:
            server.stop()


if __name__ == "__main__":
    main()
