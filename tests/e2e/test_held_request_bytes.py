"""The server-wide budget of request bytes held in memory. Requests with
large heads wait for a utility that runs until the test lets it go, until
the budget's share for large heads is spent: the next large head is refused
(HTTP/1.1 503 and the connection closed; HTTP/2 REFUSED_STREAM, the
connection going on), ordinary requests are still served, and every request
taken before gets its whole answer once the utility is let go."""

import select
import ssl
import time
import unittest

from labelserver_testing.h2_clients import FrameClient
from labelserver_testing.harness import SERVER, Connection, resident_kib
from labelserver_testing.held_utility import HELD_ANSWER, WAITING_PER_CONNECTION, HeldUtilityCase
from labelserver_testing.route_table import WELCOME

BUDGET = 64 << 20
# What large heads leave of the budget for requests with ordinary heads.
RESERVE = 4 << 20
PAD = 1_000_000
# Requests with a head of PAD bytes the budget holds at most, and at least:
# each holds its head, a little bookkeeping and its handler's few KiB.
MOST_LARGE = (BUDGET - RESERVE) // PAD
FEWEST_LARGE = (BUDGET - RESERVE) // (PAD + 64 * 1024)
LARGE_SENT = MOST_LARGE + 20
REFUSED_STREAM = 0x7



def large_head(target, complete=True):
    head = (f"GET {target} HTTP/1.1\r\nHost: localhost\r\nX-Pad: ".encode() + b"a" * PAD)
    return head + b"\r\n\r\n" if complete else head


# HPACK decoders refuse a single string much longer than 64 KiB: the pad
# goes in 16 fields.
LARGE_FIELDS = [(f"x-pad-{n}", "a" * (PAD // 16)) for n in range(16)]


def has_bytes(connection):
    """Whether the server has sent a byte of an answer: a readable socket
    may carry no more than TLS session tickets."""
    connection.sock.setblocking(False)
    try:
        connection.buffer += connection.sock.recv(65536)
    except ssl.SSLWantReadError:
        pass
    except (ssl.SSLError, ConnectionError):
        return True  # ended: read_response says how
    finally:
        connection.sock.settimeout(30)
    return len(connection.buffer) > 0


def under_sanitizer(pid):
    """Whether the server runs with AddressSanitizer or ThreadSanitizer, linked in or loaded:
    their shadow memory is part of its resident set."""
    with open(f"/proc/{pid}/maps") as f:
        maps = f.read()
        if "libasan" in maps or "libtsan" in maps:
            return True
    with open(SERVER, "rb") as f:
        binary = f.read()
        return b"AddressSanitizer" in binary or b"ThreadSanitizer" in binary


class HeldRequestBytes(HeldUtilityCase):
    def send_large_heads(self, count, complete=True):
        """`count` HTTP/1.1 connections, each sent a head of PAD bytes; the
        connections and the versions they asked for."""
        sent = []
        for number in range(count):
            c = self.keep(Connection(self.port, timeout=30))
            try:
                c.send(large_head(f"/getprinters?version=big-{number}", complete))
            except OSError:
                pass  # refused while still sending; its answer is read below
            sent.append((c, f"big-{number}"))
        return sent

    def answered_at_once(self, connections, at_least):
        """Reads the answers that come while the utility is held: at least
        `at_least` of them, then any that follow within a second."""
        answered = {}
        waiting = list(connections)
        deadline = time.monotonic() + 60
        settled_at = None
        while waiting and time.monotonic() < deadline:
            if len(answered) >= at_least:
                settled_at = settled_at or time.monotonic() + 1
                if time.monotonic() > settled_at:
                    break
            ready, _, _ = select.select([c.sock for c in waiting], [], [], 0.1)
            for c in [c for c in waiting if c.sock in ready and has_bytes(c)]:
                waiting.remove(c)
                answered[c] = c.read_response()
        return answered

    def assert_refused(self, response, connection):
        self.assertEqual(response.status, 503, response.raw_head)
        self.assertEqual(response.header("Retry-After"), "1")
        self.assertEqual(response.header("Connection"), "close")
        self.assertTrue(response.body.startswith(b"503 Service Unavailable"), response.body)
        self.assertTrue(connection.closed_by_peer(timeout=10))

    def exhaust_over_http1(self):
        """Large heads past the budget: those taken wait for the held utility,
        the rest are refused. The connections taken, with their versions."""
        sent = self.send_large_heads(LARGE_SENT)
        answered = self.answered_at_once([c for c, _ in sent], LARGE_SENT - MOST_LARGE)
        for c, response in answered.items():
            self.assert_refused(response, c)
        taken = [(c, version) for c, version in sent if c not in answered]
        self.assertGreaterEqual(len(taken), FEWEST_LARGE)
        self.assertLessEqual(len(taken), MOST_LARGE)
        return taken

    def test_http1_past_the_budget_large_heads_get_503_and_every_request_taken_is_answered(self):
        taken = self.exhaust_over_http1()
        # An ordinary request is still served, one for the utility still taken.
        small = self.keep(Connection(self.port, timeout=30))
        self.assertEqual(small.request("GET", "/").body, WELCOME)
        small.send(b"GET /getprinters?version=small HTTP/1.1\r\nHost: localhost\r\n\r\n")
        # The next large one is refused, however long it waits.
        late = self.keep(Connection(self.port, timeout=30))
        late.send(large_head("/getprinters?version=late"))
        self.assert_refused(late.read_response(), late)

        self.release()
        for c, version in taken + [(small, "small")]:
            self.assertEqual(c.read_response().body, HELD_ANSWER, version)
        self.assertEqual(sorted(self.held_runs()),
                         sorted([version for _, version in taken] + ["small"]))

    def test_http1_resident_memory_stays_within_the_budget(self):
        if under_sanitizer(self.server.process.pid):
            self.skipTest("a sanitizer's own memory swamps the figure")
        sent = self.send_large_heads(LARGE_SENT)
        self.answered_at_once([c for c, _ in sent], LARGE_SENT - MOST_LARGE)
        # The budget, and a generous allowance for the rest of the server:
        # without the budget, the requests sent hold more than twice as much.
        limit_kib = (BUDGET + (48 << 20)) // 1024
        self.assertLess(resident_kib(self.server.process.pid), limit_kib)

    def test_http2_past_the_budget_streams_are_refused_and_the_connection_goes_on(self):
        # No more streams to a connection than its line for the utility
        # holds, so that every request taken waits for the utility, however
        # many of a connection's run. Each connection's streams are settled
        # before the next one's are sent, so the budget is spent in order.
        sent = []  # (client, stream id), in the order sent
        for number in range(LARGE_SENT):
            place = number % WAITING_PER_CONNECTION
            if place == 0:
                client = self.keep(FrameClient(self.port, timeout=60))
            stream_id = 1 + 2 * place
            client.request(stream_id, "GET", f"/getprinters?version=h2-{number}", LARGE_FIELDS)
            sent.append((client, stream_id))
            if place == WAITING_PER_CONNECTION - 1 or number == LARGE_SENT - 1:
                # Streams are read in turn: once the last is settled, all are.
                client.round_trip()
        streams = [c.streams[s] for c, s in sent]
        taken = sum(1 for s in streams if s.reset is None)
        self.assertGreaterEqual(taken, FEWEST_LARGE)
        self.assertLessEqual(taken, MOST_LARGE)
        # The first `taken` wait for the utility; every one after them was refused.
        self.assertEqual([(s.reset, s.ended) for s in streams],
                         [(None, False)] * taken + [(REFUSED_STREAM, False)] * (LARGE_SENT - taken))

        client, last_id = sent[-1]
        small_id = last_id + 2
        client.request(small_id, "GET", "/")
        self.assertEqual(client.wait_for([small_id])[0].data, WELCOME)

        self.release()
        answers = [c.wait_for([s])[0] for c, s in sent[:taken]]
        self.assertEqual([s.data for s in answers], [HELD_ANSWER] * taken)
        self.assertEqual(sorted(self.held_runs()), sorted(f"h2-{n}" for n in range(taken)))

    def test_heads_never_completed_are_refused_past_the_budget_and_give_it_back_on_hang_up(self):
        sent = self.send_large_heads(LARGE_SENT, complete=False)
        connections = [c for c, _ in sent]
        # A head still being read may hold its read buffer's growth too, so
        # fewer are taken than complete ones.
        answered = self.answered_at_once(connections, LARGE_SENT - MOST_LARGE)
        for c, response in answered.items():
            self.assert_refused(response, c)
        small = self.keep(Connection(self.port, timeout=30))
        self.assertEqual(small.request("GET", "/").body, WELCOME)
        late = self.keep(Connection(self.port, timeout=30))
        late.send(large_head("/"))
        self.assert_refused(late.read_response(), late)

        for c in connections:
            c.close()
        # Once their clients have gone, the budget is whole again.
        deadline = time.monotonic() + 20
        while True:
            again = self.keep(Connection(self.port, timeout=30))
            again.send(large_head("/"))
            response = again.read_response()
            if response.status == 200 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(response.body, WELCOME)
        self.assertEqual(self.held_runs(), [])


if __name__ == "__main__":
    unittest.main()
