"""Answers held for clients that do not take them are bounded, for the whole
server: a client that stops reading (HTTP/1.1, or HTTP/2 with its socket
full) or keeps its HTTP/2 flow-control window shut is seen to make no
progress, and once what such clients hold passes the budget, their
connections are closed rather than the server grow. A client that reads,
however slowly, gets its answer whole however large, and ordinary clients
are served throughout."""

import os
import time
import unittest

from labelserver_testing.harness import SERVER, Connection, RunningServer, WorkingDirectory, get, resident_kib
from labelserver_testing.held_utility import WAITING_PER_CONNECTION
from labelserver_testing.large_answers import (answer_for, deaf_http1, install_cat_utility, server_holds_open,
                                               shut_window_http2)
from labelserver_testing.route_table import WELCOME
from test_held_request_bytes import under_sanitizer

BUDGET = 64 << 20
# What the server holds besides the answers the budget bounds, and what
# answers not yet seen to stall may add: a loose bound, far below what the
# clients below would make a server without the budget hold.
SLACK = 40 << 20
READING_RATE = 2_000_000  # bytes a second
# Allocations from this size up get pages of their own, given back when
# freed: the resident set then follows what the server holds, not what the
# allocator keeps for reuse.
ALLOCATOR = {"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=131072"}


class UnsentAnswers(unittest.TestCase):
    def setUp(self):
        if not SERVER or not os.path.exists(SERVER):
            self.fail("LABELSERVER_BIN does not name the built server")
        self.wd = WorkingDirectory(utility=False)
        self.port = self.wd.port
        self.opened = []

    def tearDown(self):
        for sock in self.opened:
            sock.close()
        alive, log = self.server.process.poll() is None, self.server.log()
        self.server.stop()
        self.wd.remove()
        self.assertTrue(alive, log)
        self.assertNotRegex(log, "Sanitizer|runtime error|panic")

    def serve(self, output):
        install_cat_utility(self.wd, output)
        self.server = RunningServer(self.wd, env=ALLOCATOR)
        self.before = resident_kib(self.server.process.pid) * 1024

    def keep(self, socks):
        self.opened += socks
        return socks

    def still_open(self, socks):
        return [s for s in socks if server_holds_open(self.port, s)]

    def wait_until_at_most_open(self, socks, most, timeout=120):
        deadline = time.monotonic() + timeout
        while len(self.still_open(socks)) > most:
            if time.monotonic() > deadline:
                self.fail(f"{len(self.still_open(socks))} of {len(socks)} connections whose "
                          f"clients take nothing stay open; at most {most} fit the budget")
            time.sleep(0.1)

    def assert_resident_within_bound(self):
        if under_sanitizer(self.server.process.pid):
            return  # its shadow memory and quarantine are no measure of what is held
        # What was freed as the connections closed is given back by now.
        time.sleep(1)
        grown = resident_kib(self.server.process.pid) * 1024 - self.before
        self.assertLess(grown, BUDGET + SLACK, f"grew by {grown >> 20} MiB")

    def assert_ordinary_clients_served(self):
        self.assertEqual(get(self.port, "/").body, WELCOME)

    def test_http1_clients_that_never_read_are_closed_past_the_budget(self):
        output = b"h" * 40_000_000
        self.serve(output)
        deaf = self.keep(deaf_http1(self.port, 6))
        self.wait_until_at_most_open(deaf, BUDGET // len(answer_for(output)))
        self.assert_resident_within_bound()
        self.assert_ordinary_clients_served()

    def test_http2_clients_with_a_shut_window_are_closed_past_the_budget(self):
        output = b"z" * 1_000_000
        # As many as a connection may have waiting for the utility, so that
        # every one is answered with the large output rather than turned away.
        streams = WAITING_PER_CONNECTION
        self.serve(output)
        clients = [shut_window_http2(self.port, streams) for _ in range(8)]
        shut = self.keep([c.sock for c in clients])
        # Every stream is answered; the answers wait for a window that never opens.
        self.wait_until_at_most_open(shut, BUDGET // (streams * len(answer_for(output))))
        self.assert_resident_within_bound()
        self.assert_ordinary_clients_served()

    def test_a_slow_steady_reader_gets_its_whole_answer_while_others_spend_the_budget(self):
        output = bytes(range(ord("A"), ord("Z") + 1)) * 1_000_000
        self.serve(output)
        reader = Connection(self.port, timeout=30)
        self.opened.append(reader.sock)
        reader.send(b"GET /getprinters?version=slow HTTP/1.1\r\nHost: localhost\r\n\r\n")
        deaf = self.keep(deaf_http1(self.port, 4))
        # About 2 MB a second, evenly: a slow link, far slower than loopback.
        received, started = bytearray(), time.monotonic()
        while not received.endswith(b"\r\n0\r\n\r\n"):
            chunk = reader.sock.recv(64 * 1024)
            if not chunk:
                break
            received += chunk
            ahead = len(received) / READING_RATE - (time.monotonic() - started)
            if ahead > 0:
                time.sleep(ahead)
        reader.buffer = bytes(received)
        self.assertEqual(reader.read_response().body, answer_for(output))
        self.wait_until_at_most_open(deaf, BUDGET // len(answer_for(output)))
        self.assert_ordinary_clients_served()


if __name__ == "__main__":
    unittest.main()
