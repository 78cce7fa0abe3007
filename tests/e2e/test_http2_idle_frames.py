"""HTTP/2 frames that do no work (PRIORITY, WINDOW_UPDATE, frame types no one
defined, empty DATA, acknowledgements of nothing): a connection flooding the
server with them is closed with GOAWAY ENHANCE_YOUR_CALM after a bounded
number, while a browser's use of the same frames, over many streams and
large answers, never comes near the bound."""

import struct
import unittest

from labelserver_testing.h2_clients import (CANCEL, DATA, ENHANCE_YOUR_CALM, PING, PRIORITY, RST_STREAM,
                                            WINDOW_UPDATE, FrameClient, frame, request_frames)
from labelserver_testing.harness import ServerTestCase
from labelserver_testing.route_table import WELCOME

ACK = 0x1
# The server's budget is 1,000 such frames at once; a client past some
# hundreds more (a batch, the allowance of the stream it opened) is flooding.
CLOSED_WITHIN = 1500
# Sent in batches, each followed by a PING whose answer shows the server has
# read the batch; a server with no bound gives up none of these.
BATCH = 100
GIVE_UP_AFTER = 20_000
PRIORITY_UPDATE = 0x10


def priority(stream_id, depends_on=0, weight=15):
    return frame(PRIORITY, 0, stream_id, struct.pack(">IB", depends_on, weight))


def window_update(stream_id, increment=1):
    return frame(WINDOW_UPDATE, 0, stream_id, struct.pack(">I", increment))


def priority_update(stream_id, value=b"u=3"):
    return frame(PRIORITY_UPDATE, 0, 0, struct.pack(">I", stream_id) + value)


# (name, frames opening the flood, one flooding unit and the frames it counts as)
FLOODS = [
    ("PRIORITY on idle streams", b"",
     b"".join(priority(s) for s in range(3, 3 + 2 * 10, 2)), 10),
    ("WINDOW_UPDATE on the connection", b"", window_update(0), 1),
    ("WINDOW_UPDATE on an open stream", request_frames(1, "POST", "/", end_stream=False),
     window_update(1), 1),
    ("a frame type no one defined", b"", frame(0xFA, 0, 0, b"12345678"), 1),
    ("PING acknowledging nothing", b"", frame(PING, ACK, 0, b"12345678"), 1),
    # Each empty frame between two that carry a byte: never many empty
    # frames in a row.
    ("empty DATA between request bytes", request_frames(1, "POST", "/", end_stream=False),
     frame(DATA, 0, 1) + frame(DATA, 0, 1, b"x"), 1),
]


class IdleFrameFloods(ServerTestCase):
    def tearDown(self):
        alive, log = self.server.process.poll() is None, self.server.log()
        super().tearDown()
        self.assertTrue(alive, log)
        self.assertNotRegex(log, "Sanitizer|runtime error|http: panic serving")

    def test_a_flood_is_closed_with_enhance_your_calm_within_a_bounded_number_of_frames(self):
        for name, opening, unit, frames_in_unit in FLOODS:
            with self.subTest(name):
                sent = 0
                with FrameClient(self.port, timeout=10) as client:
                    client.send(opening)
                    batch = unit * (BATCH // frames_in_unit)
                    try:
                        while sent < GIVE_UP_AFTER and client.goaway is None:
                            client.send(batch)
                            sent += BATCH
                            client.round_trip()
                    except (EOFError, ConnectionError, OSError):
                        pass  # closed, its GOAWAY read or not
                    if client.goaway is None:
                        try:
                            client.read_until_closed()
                        except AssertionError:
                            pass
                    self.assertEqual(client.goaway, ENHANCE_YOUR_CALM, f"after {sent} frames")
                    self.assertLessEqual(sent, CLOSED_WITHIN)
                # Nobody else is held up.
                with FrameClient(self.port) as other:
                    other.request(1, "GET", "/")
                    self.assertEqual(other.wait_for([1])[0].data, WELCOME)

    def test_a_browsers_use_of_the_same_frames_is_never_cut_off(self):
        # Answers of several DATA frames each, every one credited back with a
        # WINDOW_UPDATE for its stream and one for the connection.
        answer = b'"printers":"' + b"p" * 60_000 + b'"'
        self.wd.utility_behaviour(output=answer)
        with FrameClient(self.port, timeout=30) as client:
            # On connecting: a large window for the connection, and a tree
            # of PRIORITY frames on idle streams to hang requests from.
            client.send(window_update(0, 15 << 20) +
                        b"".join(priority(s, weight=w) for s, w in
                                 ((3, 200), (5, 100), (7, 0), (9, 0), (11, 0))))
            stream = 13
            for round_ in range(12):
                streams = list(range(stream, stream + 2 * 50, 2))
                stream += 2 * 50
                burst = b""
                for s in streams:
                    path = "/getprinters?version=1" if s % 10 == 3 else "/"
                    burst += request_frames(s, "GET", path) + priority(s, depends_on=3)
                    burst += priority_update(s)
                try:
                    client.send(burst)
                    answers = client.wait_for(streams)
                    # A page's calls cancelled late, once answered; and a PING now and then.
                    client.send(b"".join(frame(RST_STREAM, 0, s, struct.pack(">I", CANCEL))
                                         for s in streams[:5]))
                    client.round_trip()
                except (EOFError, ConnectionError) as e:
                    self.fail(f"closed in round {round_} (GOAWAY {client.goaway}): {e}")
                self.assertIsNone(client.goaway, f"round {round_}")
                for s, got in zip(streams, answers):
                    self.assertIsNone(got.reset, s)
                    self.assertIn(b"pppp" if s % 10 == 3 else WELCOME, got.data)
            self.assertIsNone(client.goaway)


if __name__ == "__main__":
    unittest.main()
