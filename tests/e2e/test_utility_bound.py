"""The server-wide bound on utility runs: never more than MAX_RUNS at once
over every connection and protocol, later requests answered in turn, a
request whose client left while it waited never run, a child reaped as soon
as it exits, and the descriptor limit raised for the server but not for the
utility."""

import os
import time
import unittest

from labelserver_testing.h2_clients import CANCEL, FrameClient
from labelserver_testing.harness import (Connection, RunningServer, ServerTestCase, WorkingDirectory, children_with_state,
                                         get)
from labelserver_testing.route_table import PRINTERS_OK

# The server's bound on utility runs at once.
MAX_RUNS = 32


def most_at_once(intervals):
    """The largest number of (start, end) intervals that overlap."""
    edges = sorted([(start, 1) for start, _ in intervals] + [(end, -1) for _, end in intervals],
                   key=lambda edge: (edge[0], edge[1]))
    alive = peak = 0
    for _, step in edges:
        alive += step
        peak = max(peak, alive)
    return peak


class UtilityBound(ServerTestCase):
    def tearDown(self):
        alive, log = self.server.process.poll() is None, self.server.log()
        super().tearDown()
        self.assertTrue(alive, log)
        self.assertEqual(log, "", "nothing here is worth a log line")

    def ran_versions(self):
        return [run["args"][1] for run in self.wd.utility_runs()]

    def test_runs_beyond_the_bound_wait_their_turn(self):
        """MAX_RUNS + 8 slow requests, half over HTTP/2 streams of one
        connection and half over HTTP/1.1 connections (dealt to both event
        loops): the first MAX_RUNS run together, and no more than that ever do;
        the rest run as slots free up, and every request is answered."""
        self.wd.utility_behaviour(b'"n":1', sleep=0.5, barrier=MAX_RUNS)
        total = MAX_RUNS + 8
        over_h2 = total // 2
        h1 = [Connection(self.port, timeout=60) for _ in range(total - over_h2)]
        try:
            with FrameClient(self.port, timeout=60) as client:
                stream_ids = [1 + 2 * i for i in range(over_h2)]
                for number, stream_id in enumerate(stream_ids):
                    client.request(stream_id, "GET", f"/getprinters?version=h2-{number}")
                for number, c in enumerate(h1):
                    c.send(f"GET /getprinters?version=h1-{number} HTTP/1.1\r\n"
                           "Host: localhost\r\n\r\n".encode())
                bodies = [stream.data for stream in client.wait_for(stream_ids)]
            bodies += [c.read_response().body for c in h1]
        finally:
            for c in h1:
                c.close()

        self.assertEqual(bodies, [PRINTERS_OK + b'"n":1})'] * total)
        self.assertEqual(len(self.wd.utility_runs()), total)
        ends = self.wd.utility_ends()
        self.assertEqual(len(ends), total)
        self.assertLessEqual(most_at_once([(e["started"], e["ended"]) for e in ends]), MAX_RUNS)
        # Each of the first MAX_RUNS saw all of them started, so the bound is
        # not lower than it should be.
        self.assertEqual([b["met"] for b in self.wd.barrier_results()], [True] * total)

    def fill_every_slot(self, client, sleep):
        """MAX_RUNS slow runs over HTTP/2, all started; returns their streams."""
        self.wd.utility_behaviour(b'"slow":1', sleep=sleep)
        stream_ids = [1 + 2 * i for i in range(MAX_RUNS)]
        for number, stream_id in enumerate(stream_ids):
            client.request(stream_id, "GET", f"/print?version=slow-{number}")
        self.wait_until(lambda: len(self.wd.utility_runs()) == MAX_RUNS, "every slot is taken")
        return stream_ids

    def test_a_request_whose_client_left_while_waiting_never_runs(self):
        """With every slot taken, a reset HTTP/2 stream and a closed HTTP/1.1
        connection leave the queue without running; a request that stayed
        runs once a slot is free, and afterwards all MAX_RUNS slots are
        usable again, so the departed ones took none with them."""
        with FrameClient(self.port, timeout=60) as client:
            # The slots must stay taken until both departures have reached the server,
            # which on a loaded machine can take seconds: far longer than needed, then.
            slow = self.fill_every_slot(client, sleep=8.0)
            client.request(101, "GET", "/print?version=reset-waiting")
            client.round_trip()  # the server has taken the request in
            client.reset(101, CANCEL)
            leaving = Connection(self.port)
            leaving.send(b"GET /print?version=closed-waiting HTTP/1.1\r\nHost: localhost\r\n\r\n")
            staying = Connection(self.port, timeout=60)
            staying.send(b"GET /print?version=kept-waiting HTTP/1.1\r\nHost: localhost\r\n\r\n")
            # HTTP/1.1 has no acknowledgement to wait for; the hang-up comes
            # after the request has had ample time to join the queue.
            time.sleep(0.3)
            leaving.close()

            kept = staying.read_response()
            staying.close()
            self.assertEqual(kept.body, b'callback_print({"srv_version":"1.5","status":"1", "slow":1})')
            client.wait_for(slow)
        ran = self.ran_versions()
        self.assertIn("kept-waiting", ran)
        self.assertNotIn("reset-waiting", ran)
        self.assertNotIn("closed-waiting", ran)
        self.assertEqual(len(ran), MAX_RUNS + 1)

        os.remove(self.wd.file("utility-runs.jsonl"))
        self.wd.utility_behaviour(b'"again":1', barrier=MAX_RUNS)
        with FrameClient(self.port, timeout=60) as client:
            again = [1 + 2 * i for i in range(MAX_RUNS)]
            for stream_id in again:
                client.request(stream_id, "GET", "/getprinters?version=again")
            streams = client.wait_for(again)
        self.assertEqual([s.data for s in streams], [PRINTERS_OK + b'"again":1})'] * MAX_RUNS)
        self.assertEqual([b["met"] for b in self.wd.barrier_results()[-MAX_RUNS:]], [True] * MAX_RUNS)

    def test_child_is_reaped_while_what_it_left_behind_holds_the_pipe(self):
        """The utility starts a background process that keeps its standard
        output open, and exits. The server collects the exited child at once,
        and answers when the pipe finally ends."""
        self.wd.write("Ravlo.exe", "#!/bin/sh\n(sleep 3) &\nprintf '\"left\":1'\n", 0o755)
        c = Connection(self.port, timeout=30)
        try:
            started = time.monotonic()
            c.send(b"GET /getprinters HTTP/1.1\r\nHost: localhost\r\n\r\n")
            pid = self.server.process.pid
            self.wait_until(lambda: children_with_state(pid) == [], "the exited utility is reaped",
                            timeout=2.5)
            self.assertLess(time.monotonic() - started, 2.5, "reaped only once the pipe ended")
            self.assertEqual(c.read_response().body, PRINTERS_OK + b'"left":1})')
            self.assertGreater(time.monotonic() - started, 2.5, "answered before the pipe ended")
        finally:
            c.close()


class DescriptorLimit(unittest.TestCase):
    def test_soft_limit_is_raised_for_the_server_and_restored_for_the_utility(self):
        wd = WorkingDirectory()
        wd.utility_behaviour(b'"ok":1')
        server = RunningServer(wd, open_file_limit=(256, 4096))
        try:
            with open(f"/proc/{server.process.pid}/limits") as f:
                line = next(l for l in f if l.startswith("Max open files"))
            self.assertEqual(line.split()[3:5], ["4096", "4096"])
            self.assertEqual(get(wd.port, "/getprinters").body, PRINTERS_OK + b'"ok":1})')
            (run,) = wd.utility_runs()
            self.assertEqual(run["open_file_limit"], [256, 4096])
        finally:
            server.stop()
            wd.remove()


if __name__ == "__main__":
    unittest.main()
