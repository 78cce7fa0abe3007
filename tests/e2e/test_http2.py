"""HTTP/2: protocol choice by ALPN, overlapping streams, flow control, resets,
clients that hang up, bad prefaces and oversized header lists."""

import os
import socket
import ssl
import subprocess
import time
import unittest

from labelserver_testing.h2_clients import (CANCEL, PROTOCOL_ERROR, SETTINGS, FrameClient, curl, frame,
                                            request_frames, rst_frame)
from labelserver_testing.harness import Connection, ServerTestCase, children_with_state, client_context
from labelserver_testing.route_table import PRINTERS_OK, WELCOME

HEADER_LIMIT = (1 << 20) + 4096


class Http2(ServerTestCase):
    def tearDown(self):
        alive, log = self.server.process.poll() is None, self.server.log()
        super().tearDown()
        self.assertTrue(alive, log)
        self.assertNotRegex(log, "Sanitizer|runtime error")

    def wait_for_runs(self, count):
        self.wait_until(lambda: len(self.wd.utility_runs()) >= count, f"{count} utility runs")

    def assert_children_reaped(self):
        pid = self.server.process.pid
        self.wait_until(lambda: children_with_state(pid) == [], "the utility is reaped", timeout=15)

    def assert_still_serving(self):
        self.assertIsNone(self.server.process.poll())
        response = curl(self.port, "GET", "/")
        self.assertEqual((response.version, response.status, response.body),
                         ("HTTP/2", 200, WELCOME))

    def test_alpn_choice(self):
        cases = [
            (("h2", "http/1.1"), "h2"),
            (("http/1.1", "h2"), "h2"),  # the server's order decides
            (("http/1.1",), "http/1.1"),
            (None, None),  # no list at all: HTTP/1.1
        ]
        for offered, chosen in cases:
            with self.subTest(offered=offered):
                with Connection(self.port, client_context(alpn=offered)) as c:
                    self.assertEqual(c.sock.selected_alpn_protocol(), chosen)
                    if chosen != "h2":
                        self.assertEqual(c.request("GET", "/").body, WELCOME)
        with self.assertRaises(ssl.SSLError):
            Connection(self.port, client_context(alpn=("spdy/3.1",)))
        self.wait_until(lambda: "http: TLS handshake error from 127.0.0.1:" in self.server.log(),
                        "the failed handshake is logged")

    def test_two_slow_streams_run_their_utilities_at_once(self):
        self.wd.utility_behaviour(output=b'"n":1', barrier=2)
        with FrameClient(self.port, timeout=60) as client:
            client.request(1, "GET", "/getprinters?version=a")
            client.request(3, "GET", "/print?version=b")
            first, second = client.wait_for([1, 3])
        self.assertEqual(first.data, PRINTERS_OK + b'"n":1})')
        self.assertEqual(second.data, b'callback_print({"srv_version":"1.5","status":"1", "n":1})')
        runs = self.wd.utility_runs()
        self.assertEqual(sorted(run["args"][1] for run in runs), ["a", "b"])
        # Run one after the other, the first would wait for the second in vain.
        self.assertEqual([b["met"] for b in self.wd.barrier_results()], [True, True])

    def test_large_body_reaches_a_client_with_a_small_window(self):
        output = bytes(range(0x30, 0x7A)) * ((1 << 20) // 0x4A + 1)
        self.assertGreater(len(output), 1 << 20)
        self.wd.utility_behaviour(output=output)
        done = subprocess.run(["nghttp", "-w", "14", "-W", "15",
                               f"https://127.0.0.1:{self.port}/getprinters"],
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, PRINTERS_OK + output + b"})")

    def test_head_reply_is_headers_only(self):
        with FrameClient(self.port) as client:
            client.request(1, "HEAD", "/")
            (stream,) = client.wait_for([1])
        self.assertEqual((stream.header_frames, stream.data, stream.reset), (1, b"", None))

    def test_reset_stream_leaves_the_connection_serving(self):
        self.wd.utility_behaviour(output=b'"late":1', sleep=1.0)
        with FrameClient(self.port) as client:
            client.request(1, "GET", "/getprinters")
            self.wait_for_runs(1)
            client.reset(1, CANCEL)
            client.request(3, "GET", "/")
            (other,) = client.wait_for([3])
            self.assertEqual(other.data, WELCOME)
            self.assert_children_reaped()
            # The late result must be dropped, and the session must survive it.
            client.request(5, "GET", "/?again")
            (again,) = client.wait_for([5])
            self.assertEqual(again.data, WELCOME)
            client.round_trip()
            cancelled = client.streams[1]
            self.assertEqual((cancelled.header_frames, cancelled.data), (0, b""))

    def assert_no_panic(self):
        self.assertNotIn("http: panic serving", self.server.log())

    def utility_versions(self):
        return [run["args"][1] for run in self.wd.utility_runs()]

    def test_streams_ended_before_their_handler_starts_run_nothing(self):
        # Requests and what ends them arrive in the same bytes, so their
        # handlers have not started when they are told to stop; without that
        # each would start a utility run.
        self.wd.utility_behaviour(output=b'"x":1', sleep=0.5)
        queued = [1, 3, 5, 7]
        requests = b"".join(request_frames(s, "GET", "/print?version=dropped") for s in queued)
        cases = [
            ("each stream reset", requests + b"".join(rst_frame(s) for s in queued), False),
            # More SETTINGS than the server acknowledges unread: it gives up the session.
            ("session flooded", requests + frame(SETTINGS, 0, 0) * 2000, True),
        ]
        for name, burst, ends_session in cases:
            with self.subTest(name):
                runs_before = len(self.wd.utility_runs())
                with FrameClient(self.port) as client:
                    client.send(burst)
                    # Proof that the server took the burst: a hang-up with our
                    # bytes unread could otherwise discard it unseen.
                    if ends_session:
                        client.read_until_closed()
                    else:
                        client.round_trip()
                with FrameClient(self.port) as client:
                    # A run started for a dropped request would be noted before this one.
                    client.request(1, "GET", "/print?version=kept")
                    (kept,) = client.wait_for([1])
                    self.assertIn(b'"x":1', kept.data)
                self.assertEqual(self.utility_versions()[runs_before:], ["kept"])
        self.assert_children_reaped()
        self.assert_no_panic()

    def test_stream_reset_while_its_utility_runs(self):
        # The run already started is seen through; the handler's late result
        # is dropped, and other streams are served meanwhile.
        self.wd.utility_behaviour(output=b'"late":1', sleep=1.0)
        with FrameClient(self.port) as client:
            # Each stream is reset as soon as its own run is seen: on a loaded
            # machine the second run may start only after the first has slept
            # its second and answered.
            client.request(1, "GET", "/print?version=a")
            self.wait_for_runs(1)
            client.reset(1)
            client.request(3, "GET", "/printerinfo?version=b")
            self.wait_for_runs(2)
            client.reset(3)
            client.request(5, "GET", "/")
            (other,) = client.wait_for([5])
            self.assertEqual(other.data, WELCOME)
            self.assertEqual(len(self.wd.utility_runs()), 2)
            self.assert_children_reaped()
            client.round_trip()
            for stream_id in (1, 3):
                reset = client.streams[stream_id]
                self.assertEqual((reset.header_frames, reset.data), (0, b""))
            client.request(7, "GET", "/print?version=c")
            self.assertIn(b'"late":1', client.wait_for([7])[0].data)
        self.assert_no_panic()

    def test_client_hanging_up_mid_stream(self):
        self.wd.utility_behaviour(output=b'"x":1', sleep=1.0)
        client = FrameClient(self.port)
        client.request(1, "GET", "/print")
        client.request(3, "GET", "/printerinfo")
        self.wait_for_runs(2)
        client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")
        client.close()
        self.assert_children_reaped()
        self.assert_still_serving()

    def test_bad_preface_gets_goaway_and_close(self):
        with FrameClient(self.port, preface=False) as client:
            client.send(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
            client.read_until_closed()
            self.assertEqual(client.goaway, PROTOCOL_ERROR)
        self.assert_still_serving()

    def test_header_list_limit(self):
        value = "v" * 8000
        per_field = len("x-filler-000") + len(value) + 32
        fits = (HEADER_LIMIT - 300) // per_field
        for count, too_large in [(fits, False), (fits + 4, True)]:
            with self.subTest(fields=count):
                extra = [(f"x-filler-{i:03}", value) for i in range(count)]
                with FrameClient(self.port) as client:
                    client.request(1, "GET", "/", extra)
                    (stream,) = client.wait_for([1])
                    if too_large:
                        self.assertTrue(stream.reset is not None or
                                        stream.data == b"431 Request Header Fields Too Large",
                                        stream.data)
                    else:
                        self.assertEqual(stream.data, WELCOME)
                    client.request(3, "GET", "/")
                    self.assertEqual(client.wait_for([3])[0].data, WELCOME)
        self.assertIsNone(self.server.process.poll())


if __name__ == "__main__":
    unittest.main()
