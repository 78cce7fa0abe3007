"""The bound on connections held at once. The server is started with a low
descriptor limit, so that its cap is CAP: at the cap, a new client is served
in place of the connection that has waited longest for its own client (in a
handshake, mid-way through a head, idle between requests, HTTP/1.1 or
HTTP/2 alike), while a connection whose handler runs is never closed for
it; when every connection is busy, new clients wait to be accepted and no
request already taken is lost."""

import multiprocessing
import os
import socket
import ssl
import threading
import time
import unittest

from labelserver_testing.h2_clients import FrameClient
from labelserver_testing.harness import Connection, client_context, get, server_send_queue
from labelserver_testing.held_utility import HELD_ANSWER, HeldUtilityCase
from labelserver_testing.route_table import WELCOME

CAP = 6
# What the server keeps back from its descriptor limit for itself: standard
# streams and listener, three per event loop (one per CPU), five for each of
# the 32 utility runs that may go at once.
RESERVE = 4 + 3 * os.cpu_count() + 5 * 32



def ended_by_peer(sock, timeout=10):
    """True when the server ends the connection without a byte more."""
    sock.settimeout(timeout)
    try:
        return sock.recv(4096) == b""
    except (ConnectionError, ssl.SSLError):
        return True
    except TimeoutError:
        return False


class ConnectionCap(HeldUtilityCase):
    open_file_limit = RESERVE + CAP

    def idle_connection(self):
        """An HTTP/1.1 connection that has been answered once and is kept alive."""
        c = self.keep(Connection(self.port, timeout=20))
        self.assertEqual(c.request("GET", "/").body, WELCOME)
        return c

    def test_the_longest_idle_connection_makes_room_and_the_others_stay(self):
        idle = [self.idle_connection() for _ in range(CAP)]
        self.idle_connection()  # one past the cap, served
        self.assertTrue(idle[0].closed_by_peer(timeout=10), "the oldest idle connection stays open")
        for c in idle[1:]:
            self.assertEqual(c.request("GET", "/").body, WELCOME)

    def test_a_just_answered_connection_goes_to_the_back_of_the_line(self):
        idle = [self.idle_connection() for _ in range(CAP)]
        # The oldest is answered again: the second oldest has now waited longest.
        self.assertEqual(idle[0].request("GET", "/").body, WELCOME)
        self.idle_connection()
        self.assertTrue(idle[1].closed_by_peer(timeout=10))
        for c in [idle[0]] + idle[2:]:
            self.assertEqual(c.request("GET", "/").body, WELCOME)

    def test_connections_stalled_in_handshake_or_head_make_room_oldest_first(self):
        stalled = []
        for number in range(CAP):
            if number % 2 == 0:
                # TCP open, not a byte of TLS sent.
                raw = socket.create_connection(("127.0.0.1", self.port), timeout=20)
                stalled.append(self.keep(raw))
            else:
                c = self.keep(Connection(self.port, timeout=20))
                c.send(b"GET / HTTP/1.1\r\nHost: loc")
                stalled.append(c.sock)
        # Room is made for each new client in turn; each new one is younger
        # than every stalled one, so the stalled go first, all of them.
        for _ in range(CAP):
            self.idle_connection()
        for number, s in enumerate(stalled):
            self.assertTrue(ended_by_peer(s), f"stalled connection {number} is still open")

    def test_a_client_that_does_not_read_its_replies_makes_room(self):
        raw = socket.socket()
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.settimeout(30)
        raw.connect(("127.0.0.1", self.port))
        client_port = raw.getsockname()[1]
        deaf = self.keep(client_context().wrap_socket(raw, server_hostname="localhost"))
        # Far more answers than the socket buffers on both sides hold, so the
        # server is left waiting to write.
        pipelined = b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n" * 20000

        def send_all():
            try:
                deaf.sendall(pipelined)
            except OSError:
                pass  # ended by the server, the point of the test

        sender = threading.Thread(target=send_all, daemon=True)
        sender.start()
        # Waiting, not still writing: its queue full, and no longer growing.
        deadline = time.monotonic() + 30
        samples = []
        while len(samples) < 4 or samples[-1] < 1 << 20 or len(set(samples[-4:])) > 1:
            if time.monotonic() > deadline:
                self.fail(f"the server never came to wait for the client to read: {samples[-4:]}")
            samples.append(server_send_queue(self.port, client_port) or 0)
            time.sleep(0.2)

        idle = [self.idle_connection() for _ in range(CAP - 1)]
        self.idle_connection()  # past the cap: the connection the client does not read goes
        deadline = time.monotonic() + 10
        while server_send_queue(self.port, client_port) is not None:
            if time.monotonic() > deadline:
                self.fail("the connection whose client does not read stays open")
            time.sleep(0.05)
        sender.join(timeout=10)
        for c in idle:
            self.assertEqual(c.request("GET", "/").body, WELCOME)

    def test_busy_connections_are_kept_and_a_new_client_waits_for_one_to_end(self):
        busy = [self.keep(Connection(self.port, timeout=30)) for _ in range(CAP)]
        for c in busy:
            c.send(b"GET /getprinters HTTP/1.1\r\nHost: localhost\r\n\r\n")
        self.wait_for_held_runs(CAP)

        # The kernel takes the TCP connection; the server does not accept it yet.
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        waiting = self.keep(client_context().wrap_socket(raw, server_hostname="localhost",
                                                         do_handshake_on_connect=False))
        waiting.settimeout(1.5)
        with self.assertRaises(TimeoutError):
            waiting.do_handshake()
        for c in busy:
            self.assertFalse(c.closed_by_peer(timeout=0.2), "a busy connection was closed")

        self.release()
        for c in busy:
            c.sock.settimeout(30)
            self.assertEqual(c.read_response().body, HELD_ANSWER)
        waiting.settimeout(20)
        waiting.do_handshake()
        client = Connection.__new__(Connection)
        client.sock, client.buffer = waiting, b""
        self.assertEqual(client.request("GET", "/").body, WELCOME)

    def test_clients_that_reopen_every_connection_closed_for_room_never_stall_the_cap(self):
        # Some clients hold more idle connections than the cap between them
        # and reopen each as soon as the server closes it; others close
        # theirs as soon as they have them: rounds that make room cross ends
        # that need none.
        stop = time.monotonic() + 8
        failures = []

        def churn(number):
            held = []
            while time.monotonic() < stop:
                try:
                    held.append(Connection(self.port, timeout=5))
                except (OSError, ssl.SSLError):
                    continue  # closed for room in its handshake
                held = [c for c in held if not c.closed_by_peer(timeout=0.001)]
                if len(held) > (3 if number % 2 else 0):
                    held.pop(0).close()
            for c in held:
                c.close()

        clients = [multiprocessing.Process(target=churn, args=(n,)) for n in range(8)]
        for c in clients:
            c.start()
        while time.monotonic() < stop:
            # The probe may itself be closed for room while it waits for its
            # handshake, as any client past the cap; what must not happen
            # is that it is never served.
            started = time.monotonic()
            try:
                for attempt in range(20):
                    try:
                        self.assertEqual(get(self.port, "/").body, WELCOME)
                        break
                    except (ConnectionError, ssl.SSLError, EOFError):
                        continue
            except TimeoutError as e:
                failures.append(f"after {time.monotonic() - started:.1f} s: {e!r}")
            time.sleep(0.2)
        for c in clients:
            c.join()
        self.assertEqual(failures, [])
        self.assertEqual(get(self.port, "/").body, WELCOME)

    def test_http2_connections_count_alike_and_a_busy_stream_keeps_its_connection(self):
        busy = self.keep(FrameClient(self.port, timeout=30))
        busy.request(1, "GET", "/getprinters")
        self.wait_for_held_runs(1)
        idle = self.keep(FrameClient(self.port, timeout=30))
        idle.request(1, "GET", "/")
        (answered,) = idle.wait_for([1])
        self.assertEqual(answered.data, WELCOME)
        for _ in range(CAP - 2):
            self.idle_connection()

        self.idle_connection()  # past the cap: the idle HTTP/2 connection goes
        idle.read_until_closed()
        self.release()
        (held,) = busy.wait_for([1])
        self.assertEqual(held.data, HELD_ANSWER)


if __name__ == "__main__":
    unittest.main()
