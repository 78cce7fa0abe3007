"""Stopping the server as a service manager does (SIGTERM): it takes no new client and starts no
run that waits, but every run under way finishes and its answer reaches its client, and then the
server ends with status 0. An interrupt (SIGINT, Ctrl+C at a console) still ends it at once."""

import signal
import socket
import time

from h2_clients import FrameClient
from harness import Connection
from held_utility import HELD_ANSWER, MAX_RUNS, HeldUtilityCase
from route_table import PRINTERS_FAILED, WELCOME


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
        time.sleep(0.3)  # the waiting request is in line

        self.server.process.send_signal(signal.SIGTERM)
        # The request in line gets its failure answer, and never runs; its
        # connection then closes rather than wait for another.
        self.assertEqual(waiting.read_response().body, PRINTERS_FAILED)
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
