"""HTTP/2 message rules, frame by frame: each row sends raw frames and names
the answer the protocol asks for (a stream reset, a GOAWAY, a status), and
the server must keep serving others and keep its memory bounded throughout.
Floods and a client that goes on sending after the server's GOAWAY close
the connection after a bounded amount of work."""

import socket
import ssl
import struct
import time
import unittest

from labelserver_testing.h2_clients import (CONTINUATION, DATA, END_STREAM, ENHANCE_YOUR_CALM,
                                            HEADERS, MAX_FRAME, PING, PRIORITY, PROTOCOL_ERROR, SETTINGS,
                                            STREAM_CLOSED, FrameClient, fields_block, frame, header_frames,
                                            hpack_int, request_fields, request_frames)
from labelserver_testing.harness import ServerTestCase
from labelserver_testing.route_table import WELCOME

HEADER_TOO_LARGE = b"431 Request Header Fields Too Large"
POST_TEXT = b"Invalid call method POST!"
# The server's high-water resident memory may grow this much over a whole run
# of floods; one that buffered what it was sent would pass it many times.
MEMORY_MARGIN = 64 << 20


def headers(stream_id, fields, end_stream=True):
    return header_frames(stream_id, fields_block(fields), end_stream)


def data(stream_id, payload, end_stream=False):
    return frame(DATA, END_STREAM if end_stream else 0, stream_id, payload)


def post(*extra):
    return request_fields("POST", "/", extra)


def get(path="/", *extra):
    return request_fields("GET", path, extra)


def without(fields, name):
    return [f for f in fields if f[0] != name]


def priority(stream_id, depends_on=0):
    return frame(PRIORITY, 0, stream_id, struct.pack(">IB", depends_on, 15))


def gets(stream_ids):
    return b"".join(request_frames(s, "GET", "/") for s in stream_ids)


def continuation_flood(count, piece):
    """HEADERS that never ends its block, followed by `count` CONTINUATIONs."""
    out = frame(HEADERS, END_STREAM, 1, fields_block(get()))
    return out + b"".join(frame(CONTINUATION, 0, 1, piece) for _ in range(count))


def hpack_bomb(references):
    """One large field put into the dynamic table, then named again by its
    one-byte index: a small block that decompresses to gigabytes."""
    name, value = b"x-bomb", b"b" * 4000
    literal = b"\x40" + hpack_int(len(name), 7) + name + hpack_int(len(value), 7) + value
    block = fields_block(get()) + literal + b"\xbe" * references  # index 62: newest entry
    return header_frames(1, block)


WAIT = "wait"  # a PING round trip: the server has taken and answered all before it

RESET = ("reset", PROTOCOL_ERROR)
SERVING = ("serving",)

# (name, frames or steps, expected): frames start at stream 1.
ROWS = [
    # The body against its declared length.
    ("content-length above one DATA frame",
     headers(1, post(("content-length", "10")), False) + data(1, b"12345", True), RESET),
    ("content-length below one DATA frame",
     headers(1, post(("content-length", "3")), False) + data(1, b"12345", True), RESET),
    ("content-length unlike the sum of several DATA frames",
     headers(1, post(("content-length", "10")), False) + data(1, b"1234") + data(1, b"5678", True),
     RESET),
    ("DATA past the content-length before the end of the stream",
     headers(1, post(("content-length", "4")), False) + data(1, b"12345678"), RESET),
    ("content-length on a request without DATA",
     headers(1, post(("content-length", "5"))), RESET),
    ("content-length not a number", headers(1, post(("content-length", "5x"))), RESET),
    ("content-length twice",
     headers(1, post(("content-length", "4"), ("content-length", "4")), False) +
     data(1, b"1234", True), RESET),
    ("content-length equal to the sum of the DATA frames",
     headers(1, post(("content-length", "8")), False) + data(1, b"1234") + data(1, b"5678", True),
     ("status", 200, POST_TEXT)),
    # Trailers.
    ("second HEADERS without END_STREAM",
     headers(1, post(), False) + headers(1, [("x-trailer", "1")], False), RESET),
    ("trailers with a pseudo-header field",
     headers(1, post(), False) + headers(1, [(":path", "/other")]), RESET),
    ("trailers with a connection-specific field",
     headers(1, post(), False) + headers(1, [("connection", "close")]), RESET),
    ("trailers ending the request",
     headers(1, post(), False) + data(1, b"ab") + headers(1, [("x-trailer", "1")]),
     ("status", 200, POST_TEXT)),
    # Pseudo-header fields.
    ("empty :path", headers(1, get("")), RESET),
    ("missing :method", headers(1, without(get(), ":method")), RESET),
    ("missing :scheme", headers(1, without(get(), ":scheme")), RESET),
    ("missing :path", headers(1, without(get(), ":path")), RESET),
    ("duplicate :method", headers(1, get() + [(":method", "GET")]), RESET),
    ("duplicate :scheme", headers(1, [(":scheme", "https")] + get()), RESET),
    ("duplicate :path", headers(1, get() + [(":path", "/")]), RESET),
    ("duplicate :authority", headers(1, [(":authority", "a")] + get()), RESET),
    ("pseudo-header after a regular field",
     headers(1, without(get(), ":path") + [("accept", "*/*"), (":path", "/")]), RESET),
    ("unknown pseudo-header", headers(1, get() + [(":protocol", "websocket")]), RESET),
    ("response pseudo-header in a request", headers(1, get() + [(":status", "200")]), RESET),
    ("upper-case pseudo-header", headers(1, without(get(), ":path") + [(":Path", "/")]), RESET),
    ("CONNECT with :scheme and :path", headers(1, request_fields("CONNECT", "/")), RESET),
    # Other fields.
    ("upper-case field name", headers(1, get("/", ("Accept", "*/*"))), RESET),
    ("field value with a line break", headers(1, get("/", ("x-a", "1\r\nx-b: 2"))), RESET),
    ("te other than trailers", headers(1, get("/", ("te", "gzip"))), RESET),
    ("te: trailers", headers(1, get("/", ("te", "trailers"))), ("status", 200, WELCOME)),
] + [
    (f"connection-specific field {name}", headers(1, get("/", (name, "x"))), RESET)
    for name in ("connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade")
] + [
    # Requests for "*".
    ("GET *", headers(1, get("*")), ("status", 400, b"")),
    ("OPTIONS *", headers(1, request_fields("OPTIONS", "*")), ("status", 200, b"")),
    # Stream identifiers.
    ("new stream below one already opened", gets([5, 3]), ("goaway", PROTOCOL_ERROR)),
    ("new stream below one named only by PRIORITY", priority(3) + gets([5, 3]),
     ("goaway", PROTOCOL_ERROR)),
    ("HEADERS on a stream the client has ended", gets([1, 1]), ("goaway", STREAM_CLOSED)),
    # The library forgets closed streams after a while; frames the client had
    # sent before it saw our reset still belong to no new stream.
    ("frames on a stream reset long ago",
     [headers(1, post(("connection", "x")), False), WAIT]
     + [gets(range(first, first + 200, 2)) if i % 2 == 0 else WAIT
        for first in (3, 203, 403) for i in (0, 1)]
     + [data(1, b"late") + headers(1, [("x-late", "1")])],
     SERVING),
    # Floods.
    ("SETTINGS flood", frame(SETTINGS, 0, 0) * 100_000, ("closed",)),
    ("PING flood", frame(PING, 0, 0, b"12345678") * 60_000, ("closed",)),
    ("empty DATA flood", headers(1, post(), False) + data(1, b"") * 100_000,
     ("goaway", ENHANCE_YOUR_CALM)),
    ("empty CONTINUATION flood", continuation_flood(100_000, b""), ("goaway", ENHANCE_YOUR_CALM)),
    # Past the header-list limit, yet small enough that the server reads all
    # of it before it closes, so no reset can destroy the GOAWAY unread.
    ("CONTINUATION past the header-list limit",
     continuation_flood(140, fields_block([("x-filler", "f" * 9000)])),
     ("goaway", ENHANCE_YOUR_CALM)),
    ("HPACK block that decompresses past the header-list limit", hpack_bomb(100 * MAX_FRAME),
     ("status", None, HEADER_TOO_LARGE)),
]


def memory_high_water(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM line")


class Http2MessageRules(ServerTestCase):
    def tearDown(self):
        alive, log = self.server.process.poll() is None, self.server.log()
        super().tearDown()
        self.assertTrue(alive, log)
        self.assertNotRegex(log, "Sanitizer|runtime error|http: panic serving")

    def send_steps(self, client, steps):
        try:
            for step in steps if isinstance(steps, list) else [steps]:
                if step == WAIT:
                    client.round_trip()
                else:
                    client.send(step)
        except (ConnectionError, ssl.SSLError):
            pass  # a flood may be cut off before all of it is sent

    def check_row(self, client, expected):
        kind = expected[0]
        if kind == "reset":
            (stream,) = client.wait_for([1])
            self.assertEqual((stream.reset, stream.header_frames), (expected[1], 0))
        elif kind == "status":
            (stream,) = client.wait_for([1])
            self.assertIsNone(stream.reset)
            if expected[1] is not None:
                self.assertEqual(stream.status, expected[1])
            self.assertEqual(stream.data, expected[2])
        elif kind in ("goaway", "closed"):
            client.read_until_closed()
            self.assertEqual(client.goaway, expected[1] if kind == "goaway" else None)
            return
        # The connection goes on: a later stream is answered.
        last = max(client.streams, default=1)
        client.request(last + 1000, "GET", "/")
        self.assertEqual(client.wait_for([last + 1000])[0].data, WELCOME)
        self.assertIsNone(client.goaway)

    def test_rows(self):
        pid = self.server.process.pid
        baseline = memory_high_water(pid)
        for name, steps, expected in ROWS:
            with self.subTest(name):
                with FrameClient(self.port, timeout=30) as client:
                    self.send_steps(client, steps)
                    self.check_row(client, expected)
                self.assertLess(memory_high_water(pid) - baseline, MEMORY_MARGIN)

    def test_reading_after_goaway_is_bounded(self):
        # A client that goes on sending after a connection error: the server
        # must close rather than read on. Loopback socket buffers hold a few
        # megabytes; the server's own allowance is about two.
        self.wd.utility_behaviour(output=b'"x":1', sleep=2.0)
        junk = frame(PING, 0, 0, b"12345678") * 4000
        bound, give_up = 64 << 20, 512 << 20
        for handler_running in (False, True):
            with self.subTest(handler_running=handler_running):
                with FrameClient(self.port, timeout=10) as client:
                    if handler_running:
                        client.request(1, "GET", "/print")
                        deadline = time.monotonic() + 10
                        while not self.wd.utility_runs() and time.monotonic() < deadline:
                            time.sleep(0.02)
                    # HEADERS on an even stream: a connection error.
                    client.send(request_frames(2, "GET", "/"))
                    sent, ended_by = 0, None
                    try:
                        while sent < give_up:
                            client.send(junk)
                            sent += len(junk)
                    except socket.timeout:
                        ended_by = "timeout"
                    except (ConnectionError, ssl.SSLError):
                        ended_by = "close"
                    self.assertEqual(ended_by, "close", f"after {sent} bytes")
                    self.assertLess(sent, bound)


if __name__ == "__main__":
    unittest.main()
