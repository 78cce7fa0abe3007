"""Long header fields over HTTP/2: a page sends a label in the query of one
`:path`, hundreds of KB of it. A head up to the server's limit is taken
whatever its longest field, plain or Huffman-coded; one over the limit is
refused on its own stream, the connection going on; and header blocks being
received draw on the budget of held request bytes, so that many slow ones
are refused rather than the server grow."""

import json
import time
import unittest

from labelserver_testing.h2_clients import (CONTINUATION, END_HEADERS, END_STREAM, HEADERS,
                                            MAX_FRAME, FrameClient, Stream, frame, header_frames,
                                            hpack_int, hpack_literal, request_fields)
from labelserver_testing.harness import ServerTestCase, resident_kib
from labelserver_testing.route_table import WELCOME
from test_held_request_bytes import under_sanitizer

HEAD_LIMIT = (1 << 20) + 4096
HEADER_TOO_LARGE = b"431 Request Header Fields Too Large"
INFO_ANSWER = b'callback_printerinfo({"srv_version":"1.5","status":"1", '
NO_ERROR = 0x0
# Linux takes no single argument over 128 KiB: longer settings reach the
# utility some other way, or fail; either is an answer of the endpoint.
LONGEST_ARGUMENT = 128 * 1024 - 1
# HPACK's Huffman codes (code, bits) of the characters the targets use. The
# settings are all of five bits, the shortest: they decode to 8/5 of their
# coded bytes.
HUFFMAN_CODES = {"0": (0x0, 5), "1": (0x1, 5), "2": (0x2, 5), "a": (0x3, 5), "c": (0x4, 5),
                 "e": (0x5, 5), "i": (0x6, 5), "o": (0x7, 5), "s": (0x8, 5), "t": (0x9, 5),
                 "/": (0x18, 6), "=": (0x20, 6), "f": (0x25, 6), "g": (0x26, 6),
                 "n": (0x2A, 6), "p": (0x2B, 6), "r": (0x2C, 6), "?": (0x3FC, 10)}


def huffman_string(text):
    bits, count, out = 0, 0, bytearray()
    for ch in text:
        code, length = HUFFMAN_CODES[ch]
        bits, count = (bits << length) | code, count + length
        while count >= 8:
            count -= 8
            out.append((bits >> count) & 0xFF)
        bits &= (1 << count) - 1
    if count:
        out.append(((bits << (8 - count)) | ((1 << (8 - count)) - 1)) & 0xFF)
    return hpack_int(len(out), 7, 0x80) + bytes(out)


def huffman_block(fields):
    """The target Huffman-coded, the rest as they are."""
    return b"".join(b"\x00" + hpack_int(len(n), 7) + n.encode() + huffman_string(v)
                    if n == ":path" else hpack_literal(n, v) for n, v in fields)


def settings_of(length):
    return ("a0c1e2iost" * (length // 10 + 1))[:length]


def path_of_head(head_bytes):
    """A /printerinfo target whose header list takes `head_bytes`, as the
    server counts it (each field's name and value and 32)."""
    others = sum(len(n) + len(v) + 32 for n, v in request_fields("GET", "")[:3])
    prefix = "/printerinfo?settings="
    return prefix + settings_of(head_bytes - others - len(":path") - 32 - len(prefix))


class LongFields(ServerTestCase):
    def send_and_answer(self, client, stream_id, path, huffman):
        fields = request_fields("GET", path)
        block = huffman_block(fields) if huffman else b"".join(hpack_literal(n, v)
                                                                 for n, v in fields)
        client.send(header_frames(stream_id, block))
        client.streams.setdefault(stream_id, Stream())
        client.request(stream_id + 2, "GET", "/")
        return client.wait_for([stream_id, stream_id + 2])

    def test_heads_up_to_the_limit_are_taken_and_one_over_it_refused_on_its_stream(self):
        for length, kind in [(50_000, "taken"), (70_000, "taken"), (256_000, "taken"),
                             (HEAD_LIMIT - 200, "taken"), (HEAD_LIMIT + 100, "too large")]:
            for huffman in (False, True):
                with self.subTest(head=length, huffman=huffman):
                    path = path_of_head(length)
                    runs_before = len(self.wd.utility_runs())
                    with FrameClient(self.port, timeout=60) as client:
                        stream, other = self.send_and_answer(client, 1, path, huffman)
                        # The other stream on the same connection is answered.
                        self.assertEqual(other.data, WELCOME)
                        self.assertIsNone(client.goaway)
                        if kind == "too large":
                            self.assertEqual(stream.data, HEADER_TOO_LARGE)
                            self.assertEqual(len(self.wd.utility_runs()), runs_before)
                            continue
                        self.assertTrue(stream.data.startswith(INFO_ANSWER[:22]), stream.data[:80])
                    settings = path.split("settings=", 1)[1]
                    if len(settings) + 2 <= LONGEST_ARGUMENT:
                        runs = self.wd.utility_runs()
                        self.assertEqual(len(runs), runs_before + 1)
                        self.assertEqual(runs[-1]["args"][-1], json.dumps(settings))
        self.assertIsNone(self.server.process.poll())


class SlowHeaderBlocks(ServerTestCase):
    """Connections that each send most of a 1 MiB header block, one field,
    and then wait: what the decoder holds of each is drawn from the budget."""

    CONNECTIONS = 80
    BUDGET = 64 << 20

    def start_block(self, client, stream_id, settings_length):
        """Sends all of one stream's header block but its last frame, once
        the server's SETTINGS are acknowledged (an acknowledgement in the
        middle of a block would break it)."""
        try:
            client.round_trip()
        except (EOFError, OSError):
            return b""
        fields = request_fields("GET", "/printerinfo?settings=" + settings_of(settings_length))
        block = b"".join(hpack_literal(n, v) for n, v in fields)
        pieces = [block[i:i + MAX_FRAME] for i in range(0, len(block), MAX_FRAME)]
        out = frame(HEADERS, END_STREAM, stream_id, pieces[0])
        for piece in pieces[1:-1]:
            out += frame(CONTINUATION, 0, stream_id, piece)
        try:
            client.send(out)
        except OSError:
            pass  # the server stopped reading and closed; seen below
        return frame(CONTINUATION, END_HEADERS, stream_id, pieces[-1])

    def test_blocks_past_the_budget_end_their_connection_and_the_server_stays_within_it(self):
        length = HEAD_LIMIT - 1000
        clients, rests = [], []
        for _ in range(self.CONNECTIONS):
            client = FrameClient(self.port, timeout=30)
            clients.append(client)
            rests.append(self.start_block(client, 1, length))
        try:
            # Those the budget had no room for were told so: GOAWAY, nothing
            # taken, and closed once nothing of theirs is left to answer.
            refused = []
            for client in clients:
                client.sock.settimeout(0.5)
                try:
                    while client.goaway is None:
                        client.read_frame()
                    refused.append(client)
                except (TimeoutError, EOFError, OSError):
                    pass
            for client in refused:
                self.assertEqual(client.goaway, NO_ERROR)
            # Each held block draws 8/5 of its bytes past the allowance.
            per_block = length * 8 // 5 - 16 * 1024
            most_held = (self.BUDGET - (2 << 20)) // per_block
            self.assertGreaterEqual(self.CONNECTIONS - len(refused), most_held - 2)
            self.assertLessEqual(self.CONNECTIONS - len(refused), most_held + 1)
            if not under_sanitizer(self.server.process.pid):
                # Without the draw, 80 blocks of 1 MiB held some 100 MiB more.
                self.assertLess(resident_kib(self.server.process.pid),
                                (self.BUDGET + (48 << 20)) // 1024)
            # An ordinary request is served meanwhile.
            with FrameClient(self.port) as small:
                small.request(1, "GET", "/")
                self.assertEqual(small.wait_for([1])[0].data, WELCOME)
            # The blocks taken are decoded once they end and answered, once
            # the others have gone and left room for their fields.
            held = [(c, r) for c, r in zip(clients, rests) if c not in refused]
            for client, _ in held[3:]:
                client.close()
            time.sleep(1)
            for client, rest in held[:3]:
                client.sock.settimeout(30)
                client.send(rest)
                (stream,) = client.wait_for([1])
                self.assertTrue(stream.data.startswith(INFO_ANSWER[:22]), stream.data[:80])
        finally:
            for client in clients:
                client.close()
        # Once their clients have gone the budget is whole again: a large
        # head is taken.
        deadline = time.monotonic() + 20
        while True:
            with FrameClient(self.port, timeout=30) as again:
                rest = self.start_block(again, 1, length)
                try:
                    again.send(rest)
                    (stream,) = again.wait_for([1])
                    if stream.data.startswith(INFO_ANSWER[:22]):
                        break
                except (EOFError, OSError):
                    pass
            self.assertLess(time.monotonic(), deadline, "the budget was not given back")
            time.sleep(0.2)
        self.assertIsNone(self.server.process.poll())


if __name__ == "__main__":
    unittest.main()
