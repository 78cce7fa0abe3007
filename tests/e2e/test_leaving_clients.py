"""HTTP/1.1 clients that leave while their request waits for the utility,
whatever they sent after it: a stray byte in the request's own TLS record or
in one of its own, the start of a pipelined request, a whole one. The
utility runs only for the requests already running when they left; a
request still waiting never runs, and what was pipelined behind it is never
served. A client that stays has its pipelined requests answered in order."""

import socket
import ssl
import time

from labelserver_testing.harness import Connection
from labelserver_testing.held_utility import HELD_ANSWER, HeldUtilityCase
from labelserver_testing.route_table import WELCOME

# The server's bound on utility runs at once.
MAX_RUNS = 32


def request(version, extra_fields=""):
    return f"GET /getprinters?version={version} HTTP/1.1\r\nHost: x\r\n{extra_fields}\r\n".encode()


# What a client sends after its request before it leaves, and whether in the
# request's own TLS record.
AFTERWARDS = [
    ("stray byte", lambda version: b"G", True),
    ("stray record", lambda version: b"G", False),
    ("pipelined start", lambda version: request(f"{version}-piped")[:30], True),
    ("pipelined request", lambda version: request(f"{version}-piped"), False),
]


def open_server_connections(port):
    """Connections the server at `port` still holds open: established, or
    ended by the client but not yet closed by the server."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.readlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            local_port, state = int(fields[1].split(":")[-1], 16), fields[3]
            if local_port == port and state in ("01", "08"):  # ESTABLISHED, CLOSE_WAIT
                count += 1
    return count


def take_tickets(c):
    """Reads the session tickets the server sends after the handshake, so
    that closing the connection ends it with a FIN; a client that never read
    them ends it with a reset."""
    c.sock.settimeout(0.1)
    try:
        c.sock.recv(1)
    except (socket.timeout, ssl.SSLWantReadError):
        pass
    c.sock.settimeout(60)


class LeavingClients(HeldUtilityCase):
    def send_and_more(self, version, kind, clean_close=False):
        _, more, same_record = next(a for a in AFTERWARDS if a[0] == kind)
        c = self.keep(Connection(self.port, timeout=60))
        if clean_close:
            take_tickets(c)
        if same_record:
            c.send(request(version) + more(version))
        else:
            c.send(request(version))
            c.send(more(version))
        return c

    def test_a_client_that_sent_more_and_left_is_not_served(self):
        kinds = [kind for kind, _, _ in AFTERWARDS]

        def leaving(name, n):
            return self.send_and_more(f"{name}-{n}", kinds[n % len(kinds)],
                                      clean_close=n // len(kinds) % 2 == 0)

        running = [leaving("running", n) for n in range(MAX_RUNS)]
        self.wait_for_held_runs(MAX_RUNS)
        waiting = [leaving("waiting", n) for n in range(4 * len(kinds))]
        for c in running + waiting:
            c.close()
        # HTTP/1.1 has no acknowledgement to wait for: the departures get ample
        # time to reach the server before a request that stays joins the queue.
        time.sleep(0.5)
        staying = self.keep(Connection(self.port, timeout=60))
        staying.send(request("stayed"))
        time.sleep(0.3)
        self.release()

        self.assertEqual(staying.read_response().body, HELD_ANSWER)
        # Once the server has closed every connection but the staying one,
        # nothing more can be served on them.
        self.wait_until(lambda: open_server_connections(self.port) == 1,
                        "the server has closed the departed clients' connections")
        self.assertEqual(sorted(self.held_runs()),
                         sorted([f"running-{n}" for n in range(MAX_RUNS)] + ["stayed"]))

    def test_a_client_that_stays_has_its_pipelined_requests_answered_in_order(self):
        """Besides held requests, more quick ones pipelined than the server
        reads ahead while a handler waits."""
        padding = "X-Pad: " + "p" * 200 + "\r\n"
        quick = 120
        c = self.keep(Connection(self.port, timeout=60))
        c.send(request("first") + request("second") + b"G")
        c.send(b"ET /getprinters?version=third HTTP/1.1\r\nHost: x\r\n\r\n")
        c.send(f"GET / HTTP/1.1\r\nHost: x\r\n{padding}\r\n".encode() * quick + request("last"))
        self.wait_for_held_runs(1)
        time.sleep(0.3)
        self.release()
        answers = [c.read_response().body for _ in range(quick + 4)]
        self.assertEqual(answers, [HELD_ANSWER] * 3 + [WELCOME] * quick + [HELD_ANSWER])
        self.assertEqual(self.held_runs(), ["first", "second", "third", "last"])
        self.assertEqual(c.request("GET", "/").body, WELCOME)


if __name__ == "__main__":
    import unittest

    unittest.main()
