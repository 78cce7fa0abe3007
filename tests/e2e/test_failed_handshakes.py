"""Connections that fail before or during their TLS handshake: each is released at once, whatever
ended it (a reset before the ClientHello, a reset or a close part-way through it), so a flood of
them leaves the server as it found it; and their log lines are held to a rate, with a count of
the lines not written, while an ordinary burst is logged line by line."""

import os
import re
import socket
import struct
import threading
import time
import unittest

from labelserver_testing.harness import ServerTestCase, get
from labelserver_testing.route_table import WELCOME

# The start of a TLS record carrying a ClientHello, cut short.
PARTIAL_HELLO = b"\x16\x03\x01\x02\x00\x01"
# The log keeps every line of an ordinary burst; a flood of some seconds
# writes no more than this in all, counts included.
ORDINARY_BURST = 60
FLOOD_SECONDS = 3
FLOOD_LINE_BOUND = 200
WRITTEN = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: TLS handshake error from "
                     r"127\.0\.0\.1:(\d+): EOF$", re.M)
COUNTED = re.compile(r"^\S+ \S+ http: TLS handshake error \.\.\. and (\d+) more$", re.M)


def open_sockets(pid):
    """How many sockets the process holds open."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except FileNotFoundError:
            pass
    return count


def connect_and_drop(port, how):
    s = socket.socket()
    try:
        if how.startswith("reset"):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.connect(("127.0.0.1", port))
        if how.endswith("mid-hello"):
            s.sendall(PARTIAL_HELLO)
            time.sleep(0.002)
    finally:
        s.close()


class FailedHandshakes(ServerTestCase):
    def wait_for_sockets(self, expected, timeout=10):
        deadline = time.monotonic() + timeout
        while (held := open_sockets(self.server.process.pid)) != expected:
            if time.monotonic() > deadline:
                return held
            time.sleep(0.05)
        return held

    def test_each_way_of_failing_releases_the_connection(self):
        baseline = 1  # the listener
        for how in ("reset", "reset mid-hello", "close", "close mid-hello"):
            with self.subTest(how=how):
                for _ in range(150):
                    connect_and_drop(self.port, how)
                    time.sleep(0.005)
                self.assertEqual(self.wait_for_sockets(baseline), baseline,
                                 f"connections dropped by {how} still held")
        self.assertEqual(get(self.port, "/").body, WELCOME)

    def test_after_a_flood_of_resets_the_server_still_accepts(self):
        stop = time.monotonic() + 3

        def flood():
            while time.monotonic() < stop:
                try:
                    connect_and_drop(self.port, "reset")
                except OSError:
                    pass  # the backlog full for a moment: the point of the flood

        floods = [threading.Thread(target=flood) for _ in range(4)]
        for f in floods:
            f.start()
        for f in floods:
            f.join()
        for _ in range(5):
            self.assertEqual(get(self.port, "/").body, WELCOME)
        self.assertEqual(self.wait_for_sockets(1), 1)

    def test_an_ordinary_burst_is_logged_line_by_line_with_each_address(self):
        ports = []
        started = time.monotonic()
        for _ in range(ORDINARY_BURST):
            with socket.create_connection(("127.0.0.1", self.port)) as s:
                ports.append(s.getsockname()[1])
        self.assertLess(time.monotonic() - started, 1.0, "the burst took a second or more")
        self.server.wait_for_log(lambda log: len(WRITTEN.findall(log)) >= ORDINARY_BURST)
        log = self.server.log()
        self.assertEqual(sorted(int(p) for p in WRITTEN.findall(log)), sorted(ports))
        self.assertEqual(COUNTED.findall(log), [])

    def test_a_flood_of_failures_is_logged_within_a_bound_with_what_was_left_out(self):
        dropped = 0
        stop = time.monotonic() + FLOOD_SECONDS
        while time.monotonic() < stop:
            connect_and_drop(self.port, "close")
            dropped += 1
        self.assertGreater(dropped, 2 * FLOOD_LINE_BOUND)
        # Every failure is either written or counted, once the count is due.
        deadline = time.monotonic() + 10
        while True:
            log = self.server.log()
            written = WRITTEN.findall(log)
            counted = [int(n) for n in COUNTED.findall(log)]
            if len(written) + sum(counted) >= dropped or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(len(written) + sum(counted), dropped, log[-2000:])
        self.assertTrue(counted, "nothing was left out")
        self.assertLessEqual(len(written) + len(counted), FLOOD_LINE_BOUND)
        # The flood's lines still say who, through the whole flood.
        self.assertGreater(len(written), ORDINARY_BURST)
        self.assertEqual(get(self.port, "/").body, WELCOME)


if __name__ == "__main__":
    unittest.main()
