"""The line of requests waiting for a utility run. With every run slot held
by a utility that runs until the test lets it go, requests past the line's
length (per connection, or all told) get their endpoint's failure answer at
once, over HTTP/1.1 and HTTP/2, and never run; `GET /` is still answered;
and every request that found a place in line runs once the utility is let
go."""

from h2_clients import FrameClient
from harness import Connection, assert_cross_origin_once
from held_utility import HELD_ANSWER, MAX_RUNS, WAITING, WAITING_PER_CONNECTION, HeldUtilityCase
from route_table import INFO_FAILED, PRINT_FAILED, PRINTERS_FAILED, WELCOME

FAILURE = {"/getprinters": PRINTERS_FAILED, "/print": PRINT_FAILED, "/printerinfo": INFO_FAILED}
# Far below the longest a request may wait in line, after which it gets the
# failure answer too: one turned away must not merely have timed out.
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
        failure text and status 200 while the utility is still held."""
        ids = dict(zip(FAILURE, stream_ids(len(FAILURE), first_id)))
        for path, stream_id in ids.items():
            client.request(stream_id, "GET", f"{path}?version=turned-away&settings=s")
        for path, stream_id in ids.items():
            (stream,) = client.wait_for([stream_id])
            self.assertEqual((stream.status, stream.reset, stream.data),
                             (200, None, FAILURE[path]), path)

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

    def test_past_its_connections_length_a_request_gets_its_failure_answer_at_once(self):
        running = self.fill_every_slot()
        client = self.h2(timeout=AT_ONCE)
        waiting = self.wait_in_line(client, WAITING_PER_CONNECTION, "waiting")
        next_id = stream_ids(WAITING_PER_CONNECTION)[-1] + 2
        self.assert_turned_away_over_http2(client, next_id)
        next_id += 2 * len(FAILURE)

        # The connection goes on: its root request is answered, and those
        # that found a place are still waiting; another connection's line is
        # its own.
        client.request(next_id, "GET", "/")
        self.assert_root_answered(client, next_id)
        other = self.wait_in_line(self.h2(), 1, "other-connection")
        self.assert_still_waiting(waiting + other)

        self.release_and_see_every_waiting_request_run(running + waiting + other)

    def test_past_the_whole_lines_length_requests_get_their_failure_answer_at_once(self):
        running = self.fill_every_slot()
        waiting = []
        for number in range(WAITING // WAITING_PER_CONNECTION):
            waiting += self.wait_in_line(self.h2(), WAITING_PER_CONNECTION, f"waiting-{number}")

        # A connection with no request waiting is turned away all the same,
        # over either protocol, and its root request is answered.
        self.assert_turned_away_over_http2(self.h2(timeout=AT_ONCE), 1)
        h1 = self.keep(Connection(self.port, timeout=AT_ONCE))
        for path, failure in FAILURE.items():
            response = h1.request("GET", f"{path}?version=turned-away&settings=s")
            self.assertEqual((response.status, response.body), (200, failure), path)
            assert_cross_origin_once(self, response)
        self.assertEqual(h1.request("GET", "/").body, WELCOME)
        root = self.h2(timeout=AT_ONCE)
        root.request(1, "GET", "/")
        self.assert_root_answered(root, 1)
        self.assert_still_waiting(waiting)

        self.release_and_see_every_waiting_request_run(running + waiting)


if __name__ == "__main__":
    import unittest

    unittest.main()
