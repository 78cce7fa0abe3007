"""A handler that fails, whatever it throws, over either protocol: the panic line is logged, the
request gets no answer of the handler's (HTTP/1.1: the connection is closed; HTTP/2: the stream
is reset with INTERNAL_ERROR and the connection goes on), and the server goes on serving."""

import re
import unittest

from labelserver_testing.h2_clients import FrameClient
from labelserver_testing.harness import Connection, FixtureServerTestCase

INTERNAL_ERROR = 2
# Each route, and what its panic line says it threw.
FAILURES = [("/panic", "handler failed on purpose"), ("/panic-unknown", "unknown exception")]


class HandlerFailures(FixtureServerTestCase):
    def assert_panic_logged(self, what):
        self.server.wait_for_log(lambda log: what in log)
        # The panic line, and a stack trace after it.
        self.assertRegex(self.server.log(),
                         r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: panic serving 127\.0\.0\.1:\d+: "
                         + re.escape(what) + "\n[^\n]+\n")

    def test_over_http1_the_connection_is_closed(self):
        for path, what in FAILURES:
            with self.subTest(path=path):
                with Connection(self.port) as c:
                    c.send(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                    self.assertTrue(c.closed_by_peer())
                self.assert_panic_logged(what)
                with Connection(self.port) as c:
                    self.assertEqual(c.request("GET", "/x").status, 200)
        self.assertNotIn("never sent", self.server.log())

    def test_over_http2_the_stream_is_reset_and_the_connection_serves_on(self):
        for path, what in FAILURES:
            with self.subTest(path=path), FrameClient(self.port, timeout=10) as c:
                c.request(1, "GET", path)
                (failed,) = c.wait_for([1])
                self.assertEqual(failed.reset, INTERNAL_ERROR)
                self.assertNotIn(b"never sent", failed.data)
                self.assert_panic_logged(what)
                c.request(3, "GET", "/x")
                (served,) = c.wait_for([3])
                self.assertEqual(served.status, 200)
        self.assertNotIn("never sent", self.server.log())


if __name__ == "__main__":
    unittest.main()
