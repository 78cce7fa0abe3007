"""Stopping the server as a service manager does (SIGTERM): it takes no new client and starts no
run that waits, but every run under way finishes and its answer reaches its client, and then the
server ends with status 0. An interrupt (SIGINT, Ctrl+C at a console) still ends it at once."""

import signal
import socket
import time

from labelserver_testing.h2_clients import FrameClient
from labelserver_testing.harness import (Connection, RunningServer, WaitingTestCase, WorkingDirectory,
                                         assert_cross_origin_once, server_receive_queue)
from labelserver_testing.held_utility import HELD_ANSWER, MAX_RUNS, HeldUtilityCase
from labelserver_testing.route_table import PRINTERS_FAILED, WELCOME, not_run


class Stop(HeldUtilityCase):
    def tearDown(self):
        # The server is meant to have ended here; what HeldUtilityCase checks
        # of a live one does not apply.
        self.release()
        for c in self.opened:
            c.close()
        log = self.server.log()
        self.server.stop()
        self.wd.remove()
        self.assertNotRegex(log, "Sanitizer|runtime error|panic")

    def fill_every_slot(self):
        client = self.keep(FrameClient(self.port, timeout=60))
        ids = [1 + 2 * n for n in range(MAX_RUNS)]
        for n, stream_id in enumerate(ids):
            client.request(stream_id, "GET", f"/getprinters?version=run-{n}")
        self.wait_for_held_runs(MAX_RUNS)
        return client, ids

    def exit_status(self, timeout):
        try:
            return self.server.process.wait(timeout=timeout)
        except Exception:
            return None

    def test_a_stop_lets_every_run_under_way_finish_and_answer(self):
        running, ids = self.fill_every_slot()
        waiting = self.keep(Connection(self.port, timeout=30))
        waiting.send(b"GET /getprinters?version=waiting HTTP/1.1\r\nHost: localhost\r\n\r\n")
        idle = self.keep(Connection(self.port, timeout=30))
        self.assertEqual(idle.request("GET", "/").body, WELCOME)
        # The server has read the waiting request: what is left before it is in line is the
        # server's own work, with nothing more to wait for from the client.
        waiting_port = waiting.sock.getsockname()[1]
        self.wait_until(lambda: server_receive_queue(self.port, waiting_port) == 0,
                        "the server read the waiting request")

        self.server.process.send_signal(signal.SIGTERM)
        # The request in line is answered that nothing ran as the server is
        # stopping, and never runs; its connection then closes rather than
        # wait for another.
        answer = waiting.read_response()
        self.assertEqual((answer.status, answer.body), (200, not_run(PRINTERS_FAILED, "stopping")))
        assert_cross_origin_once(self, answer)
        self.assertTrue(waiting.closed_by_peer())
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
            # Refused, or reset when the listener closed with it in its queue.
            except (ConnectionRefusedError, ConnectionResetError):
                break
            self.assertLess(time.monotonic(), deadline, "new clients are still taken")
            time.sleep(0.05)
        # An idle connection is closed: a browser finds the service gone, as
        # it is, rather than a request refused on a connection it kept open.
        self.assertTrue(idle.closed_by_peer())
        self.assertIsNone(self.exit_status(timeout=1), "the server ended with runs under way")
        # The connection of the runs under way is told to open no more
        # streams (GOAWAY, no error), and keeps those it has.
        while running.goaway is None:
            running.read_frame()
        self.assertEqual(running.goaway, 0)

        self.release()
        self.assertEqual([s.data for s in running.wait_for(ids)], [HELD_ANSWER] * MAX_RUNS)
        running.read_until_closed()
        self.assertEqual(self.exit_status(timeout=10), 0, self.server.log())
        self.assertEqual(sorted(self.held_runs()), sorted(f"run-{n}" for n in range(MAX_RUNS)))

    def test_an_interrupt_ends_the_server_at_once(self):
        self.fill_every_slot()
        self.server.process.send_signal(signal.SIGINT)
        self.assertEqual(self.exit_status(timeout=5), -signal.SIGINT)


# Prints whose client left while they ran, and how it left: each stream reset before the stop, or
# the connection closed once the stop's GOAWAY came.
RUNS_LEFT = 8
RUN_SECONDS = 2.0


class StopWithRunsWhoseClientsLeft(WaitingTestCase):
    def setUp(self):
        self.wd = WorkingDirectory()
        self.wd.utility_behaviour(output=b'"printed":1', sleep=RUN_SECONDS)
        self.server = RunningServer(self.wd)
        self.client = FrameClient(self.wd.port, timeout=30)

    def tearDown(self):
        self.client.close()
        log = self.server.log()
        self.server.stop()
        self.wd.remove()
        self.assertNotRegex(log, "Sanitizer|runtime error|panic")

    def start_prints(self):
        ids = [1 + 2 * n for n in range(RUNS_LEFT)]
        for n, stream_id in enumerate(ids):
            self.client.request(stream_id, "GET", f"/print?version=run-{n}&settings=label")
        self.wait_until(lambda: len(self.wd.utility_runs()) == RUNS_LEFT, "every print started")
        return ids

    def assert_server_ends_only_after_every_run(self):
        status = self.server.process.wait(timeout=RUN_SECONDS + 20)
        ended_at = time.time()
        # Read at once: a run still going would note its end only later, or, killed by a pipe
        # nobody reads any more, never.
        ends = self.wd.utility_ends()
        self.assertEqual(status, 0, self.server.log())
        self.assertEqual(sorted(e["args"][1] for e in ends), [f"run-{n}" for n in range(RUNS_LEFT)],
                         "utilities were still running when the server ended")
        self.assertTrue(all(e["ended"] <= ended_at for e in ends))

    def test_streams_reset_before_the_stop(self):
        ids = self.start_prints()
        for stream_id in ids:
            self.client.reset(stream_id)
        self.client.round_trip()
        self.server.process.send_signal(signal.SIGTERM)
        self.assert_server_ends_only_after_every_run()

    def test_connection_closed_on_the_stops_goaway(self):
        self.start_prints()
        self.server.process.send_signal(signal.SIGTERM)
        while self.client.goaway is None:
            self.client.read_frame()
        self.client.close()
        self.assert_server_ends_only_after_every_run()
