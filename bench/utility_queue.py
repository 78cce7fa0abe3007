#!/usr/bin/python3
"""Many HTTP/2 streams waiting for the utility, and what a page's `GET /`
gets meanwhile.

Starts the server with a utility that either runs until the bench ends
("held") or takes SECONDS and answers, then opens CONNECTIONS HTTP/2
connections, each keeping STREAMS requests for /getprinters in flight: a
stream answered is replaced by a new one until the connection has sent
PER_CONNECTION requests or FLOOD_LIMIT_S has passed. Once every connection
has its streams open, 40 `GET /` go one after the other, each over a new
TLS connection (alternately HTTP/1.1 and HTTP/2, 10 s timeout each).

Reports how many `GET /` got the welcome text, how many of the streams were
answered with the utility's output and how many with the failure answer,
the longest wait of each (request sent to answer read), and how many were
still waiting when the bench ended.

With PROBE=print, the probes are another client's prints instead (PROBES of
them, 25 unless said, one after the other, each over a new connection,
alternately HTTP/1.1 and HTTP/2, 60 s timeout each): how many were printed,
how many turned away, and how long each took to be answered. The floods
stop once the probes are done. The line's promise: with 40 connections of
16 and 1 s runs, every such print is printed within 8 s.

Usage: bench/utility_queue.py [held | SECONDS (1)] [connections (48)]
           [streams (250)] [requests per connection (1000)] [server binary]
e.g. PROBE=print bench/utility_queue.py 1 40 16 100000
"""

import multiprocessing
import os
import sys
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
import support_path  # noqa: F401  (puts labelserver_testing on the path)
from labelserver_testing.h2_clients import DATA, END_STREAM, HEADERS, RST_STREAM, FrameClient  # noqa: E402
from labelserver_testing.harness import Connection, RunningServer, WorkingDirectory  # noqa: E402
from labelserver_testing.held_utility import install_held_utility  # noqa: E402
from labelserver_testing.route_table import PRINT_OK, PRINTERS_FAILED, WELCOME  # noqa: E402

MODE = sys.argv[1] if len(sys.argv) > 1 else "1"
CONNECTIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 48
STREAMS = int(sys.argv[3]) if len(sys.argv) > 3 else 250
PER_CONNECTION = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
SERVER = sys.argv[5] if len(sys.argv) > 5 else os.path.join(REPO, "build/src/labelserver")
FLOOD_LIMIT_S = float(os.environ.get("FLOOD_LIMIT_S", "120"))
PROBE = os.environ.get("PROBE", "root")
PROBES = int(os.environ.get("PROBES", "25" if PROBE == "print" else "40"))
PROBE_TIMEOUT_S = 10.0
PRINT_TIMEOUT_S = 60.0


def install_utility(wd, mode):
    if mode == "held":
        install_held_utility(wd)
    else:
        # A shell script, not the stand-in: many runs a second start as quickly as a small utility.
        wd.write("Ravlo.exe", f"#!/bin/sh\nsleep {float(mode)}\nprintf '\"n\":1'\n", 0o755)


class Flood(threading.Thread):
    """One connection keeping STREAMS requests in flight, PER_CONNECTION in all."""

    def __init__(self, port, stop):
        super().__init__(daemon=True)
        self.port, self.stop = port, stop
        self.sent_at = {}
        self.ok_waits, self.failed_waits, self.other = [], [], 0
        self.open = threading.Event()
        self.error = None

    def run(self):
        try:
            self.flood()
        except Exception as e:  # noqa: BLE001 - reported, not raised, in a thread
            self.error = repr(e)
        finally:
            self.open.set()

    def send_one(self, client):
        stream_id = 1 + 2 * len(self.sent_at)
        self.sent_at[stream_id] = time.monotonic()
        client.request(stream_id, "GET", f"/getprinters?version={stream_id}")

    def flood(self):
        client = FrameClient(self.port, timeout=2)
        try:
            for _ in range(STREAMS):
                self.send_one(client)
            self.open.set()
            in_flight = STREAMS
            while in_flight and not self.stop.is_set():
                try:
                    kind, flags, stream_id, _ = client.read_frame()
                except TimeoutError:
                    continue
                if kind not in (HEADERS, DATA, RST_STREAM) or stream_id not in self.sent_at:
                    continue
                if kind != RST_STREAM and not flags & END_STREAM:
                    continue
                waited = time.monotonic() - self.sent_at[stream_id]
                stream = client.streams.pop(stream_id)
                if stream.reset is not None:
                    self.other += 1
                # The failure text, with or without the member saying nothing ran.
                elif stream.data.startswith(PRINTERS_FAILED[:-2]):
                    self.failed_waits.append(waited)
                else:
                    self.ok_waits.append(waited)
                in_flight -= 1
                if len(self.sent_at) < PER_CONNECTION:
                    self.send_one(client)
                    in_flight += 1
            self.still_waiting = in_flight
        finally:
            client.close()


def probe(port, results):
    """PROBES `GET /`, one at a time, each over a new connection."""
    for number in range(PROBES):
        started = time.monotonic()
        try:
            if number % 2:
                client = FrameClient(port, timeout=PROBE_TIMEOUT_S)
                client.request(1, "GET", "/")
                (stream,) = client.wait_for([1])
                client.close()
                answered = stream.data == WELCOME
            else:
                with Connection(port, timeout=PROBE_TIMEOUT_S) as c:
                    answered = c.request("GET", "/").body == WELCOME
        except Exception:  # noqa: BLE001 - a refusal or a timeout is a failed try
            answered = False
        results.append((number % 2 == 1, answered, time.monotonic() - started))


def probe_prints(port, results):
    """PROBES prints, one at a time, each over a new connection: (over HTTP/2, body, seconds)."""
    for number in range(PROBES):
        target = f"/print?version=probe-{number}&settings=label"
        started = time.monotonic()
        try:
            if number % 2:
                client = FrameClient(port, timeout=PRINT_TIMEOUT_S)
                client.request(1, "GET", target)
                (stream,) = client.wait_for([1])
                client.close()
                body = stream.data
            else:
                with Connection(port, timeout=PRINT_TIMEOUT_S) as c:
                    body = c.request("GET", target).body
        except Exception:  # noqa: BLE001 - a refusal or a timeout is a failed try
            body = None
        results.append((number % 2 == 1, body, time.monotonic() - started))


def report_prints(results):
    printed = [t for _, body, t in results if body and body.startswith(PRINT_OK)]
    # The utility here never fails: any other answer is a turn-away.
    turned_away = [t for _, body, t in results if body and not body.startswith(PRINT_OK)]
    lost = sum(1 for _, body, _ in results if body is None)
    print(f"  another client's prints: {len(printed)} of {len(results)} printed "
          f"(answered in {min(printed, default=0):.1f} to {max(printed, default=0):.1f} s), "
          f"{len(turned_away)} turned away (in at most {max(turned_away, default=0):.2f} s), "
          f"{lost} unanswered")


def main():
    wd = WorkingDirectory(utility=False)
    install_utility(wd, MODE)
    server = RunningServer(wd, program=SERVER)
    stop = threading.Event()
    try:
        print(f"{SERVER}: utility {'held' if MODE == 'held' else MODE + ' s'}, "
              f"{CONNECTIONS} HTTP/2 connections x {STREAMS} streams, "
              f"{PER_CONNECTION} requests each at most")
        floods = [Flood(wd.port, stop) for _ in range(CONNECTIONS)]
        started = time.monotonic()
        for flood in floods:
            flood.start()
        for flood in floods:
            flood.open.wait(60)
        with multiprocessing.Manager() as manager:
            results = manager.list()
            prober = multiprocessing.Process(target=probe_prints if PROBE == "print" else probe,
                                             args=(wd.port, results))
            prober.start()
            prober.join()
            results = list(results)
        if PROBE == "print":
            stop.set()
        for flood in floods:
            flood.join(max(0.0, FLOOD_LIMIT_S - (time.monotonic() - started)))
        stop.set()
        for flood in floods:
            flood.join(10)
        elapsed = time.monotonic() - started

        ok = [w for f in floods for w in f.ok_waits]
        failed = [w for f in floods for w in f.failed_waits]
        if PROBE == "print":
            report_prints(results)
        else:
            answered = sum(1 for _, a, _ in results if a)
            by_h2 = sum(1 for h2, a, _ in results if a and h2)
            slowest_probe = max((t for _, a, t in results if a), default=0.0)
            print(f"  GET /: {answered} of {len(results)} answered ({by_h2} over HTTP/2, "
                  f"{answered - by_h2} over HTTP/1.1), slowest {slowest_probe:.2f} s")
        print(f"  streams over {elapsed:.0f} s: {len(ok)} ran the utility (longest wait "
              f"{max(ok, default=0):.1f} s), {len(failed)} got the failure answer (longest wait "
              f"{max(failed, default=0):.1f} s), {sum(f.other for f in floods)} reset, "
              f"{sum(getattr(f, 'still_waiting', 0) for f in floods)} still waiting at the end")
        errors = [f.error for f in floods if f.error]
        if errors:
            print(f"  {len(errors)} connections failed, the first: {errors[0]}")
        alive = server.process.poll() is None
        print(f"  server {'still running' if alive else 'died'}")
    finally:
        stop.set()
        if os.path.isdir(wd.path):
            wd.write("release", "")
        server.stop()
        time.sleep(0.2)
        wd.remove()


if __name__ == "__main__":
    main()
