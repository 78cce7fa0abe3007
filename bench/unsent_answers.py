#!/usr/bin/python3
"""Resident memory while clients hold answers they never take.

Starts the server with a utility that prints a file as fast as it can, then:
- HTTP/2 connections announcing a flow-control window of zero, never
  opened, 250 streams each, with a small and with a 10 KB utility output;
- HTTP/1.1 and HTTP/2 clients that ask for a 50 MB answer and never read.
Reports the server's resident set before and at its highest while the
answers are held (sampled every 50 ms), and how many of the connections the
server closed. A server that bounds what it holds for such clients closes
them past its budget; one that does not holds every answer until the client
goes, which is never.
Usage: bench/unsent_answers.py [server binary] [zero-window connections (40)]
"""

import os
import sys
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
import support_path  # noqa: F401  (puts labelserver_testing on the path)
from labelserver_testing.harness import RunningServer, WorkingDirectory, resident_kib  # noqa: E402
from labelserver_testing.large_answers import (MAX_STREAMS, deaf_http1, deaf_http2,  # noqa: E402
                                               install_cat_utility, server_holds_open,
                                               shut_window_http2)

SERVER = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build/src/labelserver")
ZERO_WINDOW_CONNECTIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 40
# The answers are held until the resident set has not changed by a MiB for
# SETTLE seconds (answers made, connections closed), or for at most HOLD
# seconds.
SETTLE, HOLD = 6, 180


class Peak:
    """The highest resident set of `pid` while it runs, sampled in a thread."""

    def __init__(self, pid):
        self.pid, self.highest, self.running = pid, resident_kib(pid), True
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while self.running:
            try:
                self.highest = max(self.highest, resident_kib(self.pid))
            except (OSError, RuntimeError):
                return
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.highest


def run(name, output, clients):
    wd = WorkingDirectory(utility=False)
    install_cat_utility(wd, output)
    server = RunningServer(wd, program=SERVER)
    try:
        pid = server.process.pid
        before = resident_kib(pid)
        peak = Peak(pid)
        started = time.monotonic()
        opened = clients(wd.port)
        last_change, seen = time.monotonic(), resident_kib(pid)
        while time.monotonic() - last_change < SETTLE and time.monotonic() - started < HOLD:
            time.sleep(0.25)
            if abs(resident_kib(pid) - seen) > 1024:
                last_change, seen = time.monotonic(), resident_kib(pid)
        held_for = time.monotonic() - started
        highest = peak.stop()
        now = resident_kib(pid)
        socks = [getattr(c, "sock", c) for c in opened]
        ended = sum(not server_holds_open(wd.port, s) for s in socks)
        print(f"  {name}: VmRSS {before / 1024:.0f} MiB before, highest {highest / 1024:.0f} MiB, "
              f"{now / 1024:.0f} MiB after {held_for:.0f} s; {ended} of {len(socks)} "
              "connections closed by the server", flush=True)
        for s in socks:
            s.close()
    finally:
        server.stop()
        wd.remove()


def main():
    print(f"{SERVER}: answers held for clients that do not take them")
    for size in (100, 10_000, 100_000):
        run(f"HTTP/2, window 0, {ZERO_WINDOW_CONNECTIONS} x {MAX_STREAMS} streams, "
            f"{size:,}-byte output", b"a" * size,
            lambda port: [shut_window_http2(port) for _ in range(ZERO_WINDOW_CONNECTIONS)])
    large = b"a" * 50_000_000
    run("HTTP/1.1, never read, 10 x 50 MB", large, lambda port: deaf_http1(port, 10))
    run("HTTP/2, never read, 10 x 50 MB", large,
        lambda port: [deaf_http2(port) for _ in range(10)])


if __name__ == "__main__":
    main()
