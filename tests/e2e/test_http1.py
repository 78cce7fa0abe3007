"""HTTP/1.1 as the server speaks it around the handlers: persistence,
pipelining, limits, malformed requests, the reply rules, routing and
redirects, and a handler that fails."""

import os
import re
import socket
import ssl
import time
import unittest

from labelserver_testing.harness import FixtureServerTestCase, ServerTestCase, Connection, RunningServer, WorkingDirectory

FIXTURE = os.environ.get("FIXTURE_SERVER_BIN", "")
DATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$")


class Persistence(ServerTestCase):
    def test_connection_persists_until_asked_to_close(self):
        with Connection(self.port) as c:
            for _ in range(3):
                r = c.request("GET", "/")
                self.assertEqual(r.status, 200)
                self.assertIsNone(r.header("Connection"))
            r = c.request("GET", "/", {"Connection": "close"})
            self.assertEqual(r.header("Connection"), "close")
            self.assertTrue(c.closed_by_peer())

    def test_http10_closes_unless_keep_alive(self):
        with Connection(self.port) as c:
            r = c.request("GET", "/", {"Connection": "keep-alive"}, version="HTTP/1.0")
            self.assertEqual(r.header("Connection"), "keep-alive")
            r = c.request("GET", "/", version="HTTP/1.0")
            self.assertEqual(r.status, 200)
            self.assertTrue(c.closed_by_peer())

    def test_pipelined_requests_are_answered_in_order(self):
        with Connection(self.port) as c:
            c.send(b"GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                   b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                   b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                   b"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"
                   b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(c.read_response().status, 404)
            self.assertEqual(c.read_response().body, b"Invalid call method POST!")
            self.assertEqual(c.read_response().body, b"Invalid call method POST!")
            self.assertEqual(c.read_response("HEAD").header("Content-Length"), "25")
            self.assertEqual(c.read_response().body[:7], b"Welcome")

    def test_idle_connection_is_not_timed_out(self):
        with Connection(self.port) as c:
            self.assertEqual(c.request("GET", "/").status, 200)
            self.assertFalse(c.closed_by_peer(timeout=2))
            self.assertEqual(c.request("GET", "/").status, 200)


class Limits(ServerTestCase):
    def test_head_limit(self):
        limit = (1 << 20) + 4096
        with Connection(self.port) as c:
            r = c.request("GET", "/", {"X-Big": "a" * ((1 << 20) - 100)})
            self.assertEqual(r.status, 200)
        with Connection(self.port) as c:
            try:
                c.send(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (limit + 10) + b"\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            r = c.read_response()
            self.assertEqual(r.status, 431)
            self.assertEqual(r.body, b"431 Request Header Fields Too Large")
            self.assertTrue(c.closed_by_peer())
        # The request line and the fields each fit; together they do not.
        with Connection(self.port) as c:
            try:
                c.send(b"GET /" + b"a" * (limit - 100) + b" HTTP/1.1\r\nHost: x\r\nX-Big: "
                       + b"b" * 200 + b"\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            r = c.read_response()
            self.assertEqual(r.status, 431)
            self.assertTrue(c.closed_by_peer())

    def test_malformed_requests_get_400_and_close(self):
        cases = [
            b"GARBAGE\r\n\r\n",
            b"GET / HTTP/1.1\r\n\r\n",  # no Host
            b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
            b"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
        ]
        for raw in cases:
            with self.subTest(raw=raw):
                with Connection(self.port) as c:
                    c.send(raw)
                    r = c.read_response()
                    self.assertEqual(r.status, 400)
                    self.assertEqual(r.header("Connection"), "close")
                    self.assertTrue(r.body.startswith(b"400 Bad Request"))
                    self.assertTrue(c.closed_by_peer())

    def test_asterisk_target(self):
        with Connection(self.port) as c:
            r = c.request("OPTIONS", "*")
            self.assertEqual((r.status, r.body, r.header("Content-Length")), (200, b"", "0"))
            self.assertIsNone(r.header("Access-Control-Allow-Origin"))
            r = c.request("GET", "*")
            self.assertEqual((r.status, r.body), (400, b""))
            self.assertTrue(c.closed_by_peer())


# The whole of what a client gets for a transfer coding the server does not read.
UNSUPPORTED_CODING_REPLY = (b"HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            b"Connection: close\r\n\r\nUnsupported transfer encoding")


def everything_until_closed(c):
    """What the server still sends on `c` until it closes the connection."""
    received, c.buffer = c.buffer, b""
    try:
        while chunk := c.sock.recv(65536):
            received += chunk
    except (ssl.SSLError, ConnectionError):
        pass
    return received


class TransferCodings(ServerTestCase):
    def test_codings_but_a_lone_chunked_get_501_and_nothing_more_is_read(self):
        """The body is a request of its own, and another follows it: a server
        that took the coding for no body would serve both after the first."""
        cases = [
            ("HTTP/1.1", b"Transfer-Encoding: chunked, gzip\r\n"),
            ("HTTP/1.1", b"Transfer-Encoding: gzip, chunked\r\n"),
            ("HTTP/1.1", b"Transfer-Encoding: xchunked\r\n"),
            ("HTTP/1.1", b"Transfer-Encoding: identity\r\n"),
            ("HTTP/1.1", b"Transfer-Encoding: chunked, chunked\r\n"),
            ("HTTP/1.1", b"Transfer-Encoding: chunked,\r\n"),
            ("HTTP/1.1", b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
            ("HTTP/1.1", b"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"),
            ("HTTP/1.1", b"Content-Length: 3\r\nTransfer-Encoding: gzip\r\n"),
            ("HTTP/1.0", b"Connection: keep-alive\r\nTransfer-Encoding: gzip\r\n"),
        ]
        for number, (version, fields) in enumerate(cases):
            smuggled = f"GET /getprinters?version=smuggled-{number} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
            with self.subTest(version=version, fields=fields):
                with Connection(self.port) as c:
                    c.send(f"GET /getprinters?version=outer-{number} {version}\r\nHost: x\r\n".encode()
                           + fields + b"\r\n" + smuggled
                           + b"GET /getprinters?version=after HTTP/1.1\r\nHost: x\r\n\r\n")
                    self.assertEqual(everything_until_closed(c), UNSUPPORTED_CODING_REPLY)
        self.assertEqual(self.wd.utility_runs(), [])

    def test_a_lone_chunked_is_read_whatever_its_spelling(self):
        for value in [b"chunked", b"CHUNKED", b"Chunked", b" \tchunked\t "]:
            with self.subTest(value=value):
                with Connection(self.port) as c:
                    c.send(b"POST /getprinters?version=chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:"
                           + value + b"\r\n\r\n3\r\nabc\r\n0\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n")
                    self.assertEqual(c.read_response().status, 200)
                    self.assertEqual(c.read_response().body[:7], b"Welcome")
                    self.assertFalse(c.closed_by_peer(timeout=0.2))


class Routing(ServerTestCase):
    def test_redirects_to_the_cleaned_path_without_running_a_handler(self):
        cases = [
            ("GET", "//print", "/print", True),
            ("GET", "/x/../print?version=1", "/print?version=1", True),
            ("GET", "/./getprinters", "/getprinters", True),
            ("HEAD", "/a//b/", "/a/b/", True),
            ("POST", "//print?", "/print", False),
        ]
        with Connection(self.port) as c:
            for method, target, location, html in cases:
                with self.subTest(target=target):
                    r = c.request(method, target)
                    self.assertEqual(r.status, 301)
                    self.assertEqual(r.header("Location"), location)
                    self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8" if html else None)
                    self.assertIsNone(r.header("Access-Control-Allow-Origin"))
                    if method == "GET":
                        self.assertIn(b"Moved Permanently", r.body)
                        self.assertIn(f'href="{location}"'.encode(), r.body)
        self.assertEqual(self.wd.utility_runs(), [])

    def test_segments_are_percent_decoded_before_matching(self):
        with Connection(self.port) as c:
            r = c.request("GET", "/pr%69nt?version=7")
            self.assertTrue(r.body.startswith(b"callback_print("), r.body)
            self.assertEqual(c.request("GET", "/print%2F").status, 404)
        self.assertEqual([run["args"] for run in self.wd.utility_runs()], [["print", "7", '""']])


class ReplyRules(FixtureServerTestCase):
    def test_framing_length_and_type(self):
        cases = [
            # target, method, status, Content-Length, chunked, Content-Type, body length
            ("/bytes?n=2048", "GET", 200, "2048", False, "text/plain; charset=utf-8", 2048),
            ("/bytes?n=2049", "GET", 200, None, True, "text/plain; charset=utf-8", 2049),
            ("/bytes?n=100000&prefix=%25PDF-", "GET", 200, None, True, "application/pdf", 100000),
            ("/bytes?n=10&prefix=%00", "GET", 200, "10", False, "application/octet-stream", 10),
            ("/bytes?n=40&prefix=%3Chtml%3E", "GET", 200, "40", False, "text/html; charset=utf-8", 40),
            ("/bytes?n=25", "HEAD", 200, "25", False, "text/plain; charset=utf-8", 0),
            ("/bytes?n=5000", "HEAD", 200, None, False, "text/plain; charset=utf-8", 0),
            ("/nothing", "GET", 200, "0", False, None, 0),
            ("/nothing", "HEAD", 200, None, False, None, 0),
            ("/status?n=404", "GET", 404, "0", False, None, 0),
            ("/status?n=204", "GET", 204, None, False, None, 0),
            ("/typed", "GET", 200, "2", False, "image/x-test", 2),
        ]
        with Connection(self.port) as c:
            for target, method, status, length, chunked, ctype, body_length in cases:
                with self.subTest(target=target, method=method):
                    r = c.request(method, target)
                    self.assertEqual(r.status, status)
                    self.assertEqual(r.header("Content-Length"), length)
                    self.assertEqual(r.header("Transfer-Encoding") == "chunked", chunked)
                    self.assertEqual(r.header("Content-Type"), ctype)
                    self.assertEqual(len(r.body), body_length)
                    self.assertEqual(len(r.all("Date")), 1)
                    if target != "/typed":
                        self.assertRegex(r.header("Date"), DATE)
            self.assertEqual(c.request("GET", "/typed").header("Date"), "set by handler")

    def test_unread_bodies_do_not_break_the_connection(self):
        with Connection(self.port) as c:
            for body in [b"x" * 10, b"y" * 200000]:
                r = c.request("POST", "/echo", body=body)
                self.assertEqual(r.body, b"POST /echo path=/echo query=")
            self.assertEqual(c.request("GET", "/e?x").body, b"GET /e?x path=/e query=x")
        with Connection(self.port) as c:
            r = c.request("POST", "/echo", body=b"z" * 600000)
            self.assertEqual(r.header("Connection"), "close")

    def test_absolute_form_target(self):
        with Connection(self.port) as c:
            r = c.request("GET", "https://localhost/abs/path?q=1")
            self.assertEqual(r.body, b"GET https://localhost/abs/path?q=1 path=/abs/path query=q=1")


@unittest.skipUnless(FIXTURE, "FIXTURE_SERVER_BIN not set")
class AcceptErrors(unittest.TestCase):
    def test_running_out_of_descriptors_is_retried_with_backoff(self):
        wd = WorkingDirectory(utility=False)
        # The server's connection cap keeps its own connections inside this
        # limit (here at 264 less what it keeps for itself), so the fixture
        # takes most of the descriptors behind its back, leaving some 40.
        server = RunningServer(wd, program=FIXTURE, open_file_limit=264)
        held = []
        try:
            # Serve one whole request before starving the process: a sanitizer
            # build checks each class's vtable the first time it meets it, and
            # that check needs a free descriptor of its own.
            with Connection(wd.port) as c:
                self.assertEqual(c.request("GET", "/ok").status, 200)
                self.assertEqual(c.request("GET", "/hold-descriptors?n=214").body, b"214")
            for _ in range(60):
                try:
                    held.append(socket.create_connection(("127.0.0.1", wd.port), timeout=2))
                except OSError:
                    break
            deadline = time.monotonic() + 10
            while "retrying in 20ms" not in server.log() and time.monotonic() < deadline:
                time.sleep(0.05)
            log = server.log()
            self.assertRegex(log, rf"http: Accept error: accept tcp 127\.0\.0\.1:{wd.port}: accept4: Too many open files; retrying in 5ms\n")
            self.assertIn("; retrying in 10ms\n", log)
            self.assertIn("; retrying in 20ms\n", log)
            for s in held:
                s.close()
            held.clear()
            time.sleep(1.5)
            with Connection(wd.port) as c:
                self.assertEqual(c.request("GET", "/ok").status, 200)
            self.assertIsNone(server.process.poll())
        finally:
            for s in held:
                s.close()
            server.stop()
            wd.remove()


if __name__ == "__main__":
    unittest.main()
