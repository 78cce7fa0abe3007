"""The line of requests waiting for a utility run. With every run slot held
by a utility that runs until the test lets it go, a request past its
connection's share of the line, or finding the line full with no connection
holding more places than its own, gets its endpoint's busy answer at once
and never runs; a newcomer holding fewer takes the place of the newest
waiter of the connection holding most, which gets the busy answer instead;
`GET /` is still answered; and every request that kept a place in line runs
once the utility is let go."""

from labelserver_testing.h2_clients import FrameClient
from labelserver_testing.harness import Connection, assert_cross_origin_once
from labelserver_testing.held_utility import HELD_ANSWER, MAX_RUNS, WAITING, WAITING_PER_CONNECTION, HeldUtilityCase
from labelserver_testing.route_table import INFO_FAILED, PRINT_FAILED, PRINTERS_FAILED, WELCOME, not_run

BUSY = {path: not_run(failure, "busy") for path, failure in
        {"/getprinters": PRINTERS_FAILED, "/print": PRINT_FAILED, "/printerinfo": INFO_FAILED}.items()}
# Far below the longest a request may wait in line, after which it gets the
# busy answer too: one turned away must not merely have timed out.
AT_ONCE = 20


def stream_ids(count, first=1):
    return [first + 2 * n for n in range(count)]


class UtilityQueue(HeldUtilityCase):
    def h2(self, timeout=60):
        return self.keep(FrameClient(self.port, timeout=timeout))

    def fill_every_slot(self):
        """MAX_RUNS held runs over one HTTP/2 connection, all started."""
        client = self.h2()
        ids = stream_ids(MAX_RUNS)
        for number, stream_id in enumerate(ids):
            client.request(stream_id, "GET", f"/getprinters?version=run-{number}")
        self.wait_for_held_runs(MAX_RUNS)
        return [(client, ids)]

    def wait_in_line(self, client, count, name, first=1):
        """`count` requests over `client`, taken in by the server before this returns."""
        ids = stream_ids(count, first)
        for number, stream_id in enumerate(ids):
            client.request(stream_id, "GET", f"/getprinters?version={name}-{number}")
        client.round_trip()
        return [(client, ids)]

    def assert_still_waiting(self, waiting):
        for client, ids in waiting:
            client.round_trip()
            self.assertEqual([(client.streams[s].ended, client.streams[s].reset) for s in ids],
                             [(False, None)] * len(ids))

    def assert_turned_away_over_http2(self, client, first_id):
        """One request to each endpoint over `client`: each answered with its
        busy answer and status 200 while the utility is still held."""
        ids = dict(zip(BUSY, stream_ids(len(BUSY), first_id)))
        for path, stream_id in ids.items():
            client.request(stream_id, "GET", f"{path}?version=turned-away&settings=s")
        for path, stream_id in ids.items():
            (stream,) = client.wait_for([stream_id])
            self.assertEqual((stream.status, stream.reset, stream.data),
                             (200, None, BUSY[path]), path)

    def assert_root_answered(self, client, stream_id):
        (stream,) = client.wait_for([stream_id])
        self.assertEqual((stream.status, stream.data), (200, WELCOME))

    def release_and_see_every_waiting_request_run(self, taken):
        self.release()
        for client, ids in taken:
            self.assertEqual([s.data for s in client.wait_for(ids)], [HELD_ANSWER] * len(ids))
        runs = self.held_runs()
        self.assertEqual(len(runs), sum(len(ids) for _, ids in taken))
        self.assertNotIn("turned-away", runs)

    def test_past_its_connections_share_a_request_gets_its_busy_answer_at_once(self):
        running = self.fill_every_slot()
        client = self.h2(timeout=AT_ONCE)
        waiting = self.wait_in_line(client, WAITING_PER_CONNECTION, "waiting")
        next_id = stream_ids(WAITING_PER_CONNECTION)[-1] + 2
        self.assert_turned_away_over_http2(client, next_id)
        next_id += 2 * len(BUSY)

        # The connection goes on: its root request is answered, and those
        # that found a place are still waiting; another connection's line is
        # its own.
        client.request(next_id, "GET", "/")
        self.assert_root_answered(client, next_id)
        other = self.wait_in_line(self.h2(), 1, "other-connection")
        self.assert_still_waiting(waiting + other)

        self.release_and_see_every_waiting_request_run(running + waiting + other)

    def test_a_full_line_turns_away_a_connection_holding_the_most_and_makes_room_for_one_holding_fewer(self):
        running = self.fill_every_slot()
        share = WAITING_PER_CONNECTION // 2
        lines = WAITING // share
        waiting = []
        for number in range(lines):
            waiting += self.wait_in_line(self.h2(), share, f"waiting-{number}")

        # A connection below its share, but holding as many places as any
        # other, is turned away; its root request is answered.
        first, first_ids = waiting[0]
        self.assert_turned_away_over_http2(first, first_ids[-1] + 2)
        root_id = first_ids[-1] + 2 + 2 * len(BUSY)
        first.request(root_id, "GET", "/")
        self.assert_root_answered(first, root_id)

        # A newcomer holding none, over HTTP/1.1, takes the place of the
        # newest waiter of the longest line (of lines as long, the one formed
        # last), which is answered busy at once.
        h1 = self.keep(Connection(self.port, timeout=AT_ONCE))
        h1.send(b"GET /getprinters?version=newcomer HTTP/1.1\r\nHost: localhost\r\n\r\n")
        last, last_ids = waiting.pop()
        (displaced,) = last.wait_for([last_ids[-1]])
        self.assertEqual((displaced.status, displaced.reset, displaced.data),
                         (200, None, BUSY["/getprinters"]))
        waiting.append((last, last_ids[:-1]))

        self.assertEqual(self.keep(Connection(self.port, timeout=AT_ONCE)).request("GET", "/").body,
                         WELCOME)
        root = self.h2(timeout=AT_ONCE)
        root.request(1, "GET", "/")
        self.assert_root_answered(root, 1)
        self.assert_still_waiting(waiting)

        self.release()
        self.assertEqual(h1.read_response().body, HELD_ANSWER)
        for client, ids in running + waiting:
            self.assertEqual([s.data for s in client.wait_for(ids)], [HELD_ANSWER] * len(ids))
        ran = ["newcomer"] + [f"run-{n}" for n in range(MAX_RUNS)]
        ran += [f"waiting-{number}-{n}" for number in range(lines) for n in range(share)]
        ran.remove(f"waiting-{lines - 1}-{share - 1}")
        self.assertEqual(sorted(self.held_runs()), sorted(ran))


if __name__ == "__main__":
    import unittest

    unittest.main()
