"""Prints remembered by the key their page gives in `print_key`. A key runs
the utility once: a request with it while the run is under way, on the same
connection or another, over either protocol, gets the run's answer, and so
does one after it, marked `"replay":"1"` and running nothing. Another key
runs; the same key for another label, a key of a bad form, and a replay of an
answer too large to keep are refused with nothing run. A key whose utility
never started (turned away, its client gone while it waited) is not
remembered: a retry prints, and a request that waited on it takes its run
over. A run whose client left still finishes and is remembered. A flood of
keys from one connection holds no more than its share and pushes out its own
keys only."""

import threading
import urllib.parse

from labelserver_testing.h2_clients import FrameClient, curl
from labelserver_testing.harness import Connection, ServerTestCase, get, resident_kib
from labelserver_testing.held_utility import MAX_RUNS, WAITING_PER_CONNECTION, HeldUtilityCase
from labelserver_testing.route_table import PRINT_FAILED, PRINT_OK, not_run
from test_held_request_bytes import under_sanitizer

OUTPUT = b'"printed":"yes"'
ANSWER = PRINT_OK + OUTPUT + b"})"
REPLAY = PRINT_OK + b'"replay":"1", ' + OUTPUT + b"})"
FAILED_REPLAY = PRINT_FAILED[:-2] + b', "replay":"1"})'
HELD_PRINT = PRINT_OK + b'"held":1})'


def refusal(reason):
    return not_run(PRINT_FAILED, reason)


def print_target(key=None, version="1", settings="label"):
    query = {"version": version, "settings": settings}
    if key is not None:
        query["print_key"] = key
    return "/print?" + urllib.parse.urlencode(query)


def stream_ids(count, first=1):
    return [first + 2 * n for n in range(count)]


class PrintKeys(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.wd.utility_behaviour(output=OUTPUT)

    def runs(self):
        return len(self.wd.utility_runs())

    def print_once(self, target):
        """The body of one print over HTTP/1.1, and how many runs it caused."""
        before = self.runs()
        response = get(self.port, target)
        self.assertEqual(response.status, 200)
        return response.body, self.runs() - before

    def test_concurrent_requests_with_one_key_run_once(self):
        self.wd.utility_behaviour(output=OUTPUT, sleep=1.5)

        def over_http1(target):
            return get(self.port, target).body

        def over_http2_alone(target):
            return curl(self.port, "GET", target).body

        h2 = FrameClient(self.port, timeout=30)
        self.addCleanup(h2.close)
        next_stream = iter(range(1, 100, 2))

        def over_shared_http2(target):
            stream_id = next(next_stream)
            h2.request(stream_id, "GET", target)
            return lambda: h2.wait_for([stream_id])[0].data

        for transport, send in [("HTTP/1.1", over_http1), ("HTTP/2", over_http2_alone)]:
            with self.subTest(f"{transport}, two connections"):
                key = f"concurrent-{transport}"
                before = self.runs()
                bodies = [None, None]

                def first():
                    bodies[0] = send(print_target(key))
                runner = threading.Thread(target=first)
                runner.start()
                self.wait_until(lambda: self.runs() > before, "the first request's run started")
                bodies[1] = send(print_target(key))
                runner.join(30)
                self.assertEqual(bodies, [ANSWER, REPLAY])
                self.assertEqual(self.runs() - before, 1)

        with self.subTest("HTTP/2, one connection"):
            before = self.runs()
            first = over_shared_http2(print_target("concurrent-one-connection"))
            self.wait_until(lambda: self.runs() > before, "the first stream's run started")
            second = over_shared_http2(print_target("concurrent-one-connection"))
            self.assertEqual([first(), second()], [ANSWER, REPLAY])
            self.assertEqual(self.runs() - before, 1)

    def test_a_key_is_replayed_without_a_run_and_another_key_runs(self):
        self.assertEqual(self.print_once(print_target("order-1234/1")), (ANSWER, 1))
        self.assertEqual(self.print_once(print_target("order-1234/1")), (REPLAY, 0))
        self.assertEqual(curl(self.port, "GET", print_target("order-1234/1")).body, REPLAY)
        self.assertEqual(self.runs(), 1)
        self.assertEqual(self.print_once(print_target("order-1234/2")), (ANSWER, 1))
        # The run is the one a keyless print makes, with its own arguments.
        self.assertEqual(self.wd.utility_runs()[-1]["args"], ["print", "1", '"label"'])

    def test_a_failed_run_is_replayed_as_failed(self):
        self.wd.utility_behaviour(output=OUTPUT, status=1)
        self.assertEqual(self.print_once(print_target("fails")), (PRINT_FAILED, 1))
        self.assertEqual(self.print_once(print_target("fails")), (FAILED_REPLAY, 0))

    def test_prints_without_a_key_run_each_time_and_other_routes_take_no_key(self):
        for target in [print_target(), print_target() + "&printkey=x",
                       "/printerinfo?version=1&settings=s&print_key=k",
                       "/getprinters?version=1&print_key=k"]:
            with self.subTest(target):
                for _ in range(2):
                    body, runs = self.print_once(target)
                    self.assertEqual(runs, 1)
                    self.assertNotIn(b"replay", body)
                    self.assertNotIn(b"not_run", body)

    def test_the_same_key_for_another_label_is_refused(self):
        self.assertEqual(self.print_once(print_target("k", settings="label A")), (ANSWER, 1))
        for change in [{"settings": "label B"}, {"version": "2"}, {"settings": "label A "}]:
            with self.subTest(change):
                target = print_target("k", **{"settings": "label A", **change})
                self.assertEqual(self.print_once(target), (refusal("print_key_conflict"), 0))
        # The values joined as the utility gets them are what count.
        self.assertEqual(self.print_once("/print?version=1&settings=label+&settings=A&print_key=k"),
                         (REPLAY, 0))

    def test_bad_keys_are_refused_and_run_nothing(self):
        bad = [
            ("empty", "print_key="),
            ("no value", "print_key"),
            ("129 characters", "print_key=" + "k" * 129),
            ("a blank", "print_key=a+b"),
            ("an escaped blank", "print_key=a%20b"),
            ("a NUL", "print_key=a%00"),
            ("non-ASCII", "print_key=caf%C3%A9"),
            ("a quote", "print_key=a%22b"),
            ("two values", "print_key=a&print_key=b"),
            ("two values, one empty", "print_key=a&print_key="),
            ("a bad escape", "print_key=a%zz"),
            ("a semicolon", "print_key=a;b"),
            ("an escaped name", "print%5Fkey=a%20b"),
        ]
        for name, piece in bad:
            with self.subTest(name):
                with Connection(self.port) as c:
                    before = self.runs()
                    target = "/print?version=1&settings=s&" + urllib.parse.quote(piece, safe="=&%;+")
                    response = c.request("GET", target)
                    self.assertEqual((response.status, response.body, self.runs() - before),
                                     (200, refusal("bad_print_key"), 0))
        good = [("128 characters", "k" * 128), ("every kind allowed", "AZaz09._~:/-"),
                ("escaped", "order%2F1")]
        for name, key in good:
            with self.subTest(name):
                self.assertEqual(self.print_once(f"/print?version=1&settings=s&print_key={key}"),
                                 (ANSWER, 1))

    def test_an_answer_too_large_to_keep_is_not_replayed(self):
        output = b'"big":"' + b"x" * (64 * 1024) + b'"'
        self.wd.utility_behaviour(output=output, sleep=1.5)
        answer = PRINT_OK + output + b"})"
        bodies = []
        runner = threading.Thread(target=lambda: bodies.append(get(self.port, print_target("big")).body))
        runner.start()
        self.wait_until(lambda: self.runs() == 1, "the run started")
        # Waiting on the run, it is given the answer whole, kept or not.
        joined = get(self.port, print_target("big")).body
        runner.join(30)
        self.assertEqual(bodies, [answer])
        self.assertEqual(joined, PRINT_OK + b'"replay":"1", ' + output + b"})")
        self.assertEqual(self.print_once(print_target("big")), (refusal("answer_not_kept"), 0))


class PrintKeysAndTheLine(HeldUtilityCase):
    """With the utility held, what a key does when its utility never starts,
    and when its client leaves."""

    def h2(self):
        return self.keep(FrameClient(self.port, timeout=60))

    def fill_every_slot(self):
        client = self.h2()
        for number, stream_id in enumerate(stream_ids(MAX_RUNS)):
            client.request(stream_id, "GET", f"/getprinters?version=hold-{number}")
        self.wait_for_held_runs(MAX_RUNS)
        return client

    def test_a_key_turned_away_prints_on_retry(self):
        client = self.fill_every_slot()
        ids = stream_ids(WAITING_PER_CONNECTION, MAX_RUNS * 2 + 1)
        for number, stream_id in enumerate(ids):
            client.request(stream_id, "GET", f"/getprinters?version=wait-{number}")
        client.round_trip()
        # Past its connection's length of the line: answered at once, nothing run.
        turned_away = ids[-1] + 2
        client.request(turned_away, "GET", print_target("retried", version="key"))
        (stream,) = client.wait_for([turned_away])
        self.assertEqual(stream.data, refusal("busy"))
        self.release()
        client.wait_for(ids)
        retry = self.keep(Connection(self.port)).request("GET", print_target("retried", version="key"))
        self.assertEqual(retry.body, HELD_PRINT)
        self.assertEqual(self.held_runs().count("key"), 1)

    def test_a_waiter_takes_the_run_over_when_the_first_request_leaves_the_line(self):
        self.fill_every_slot()
        first, second = self.h2(), self.h2()
        first.request(1, "GET", print_target("taken-over", version="key"))
        first.round_trip()
        second.request(1, "GET", print_target("taken-over", version="key"))
        second.round_trip()
        first.reset(1)
        first.round_trip()
        self.release()
        (stream,) = second.wait_for([1])
        # It ran the print itself: its answer is the run's, not a replay.
        self.assertEqual(stream.data, HELD_PRINT)
        self.assertEqual(self.held_runs().count("key"), 1)
        self.assertEqual(first.streams[1].data, b"")

    def test_a_run_whose_client_left_is_remembered(self):
        leaving = self.h2()
        leaving.request(1, "GET", print_target("left", version="key"))
        self.wait_for_held_runs(1)
        leaving.close()
        self.opened.remove(leaving)
        waiting = self.h2()
        waiting.request(1, "GET", print_target("left", version="key"))
        waiting.round_trip()
        self.release()
        (stream,) = waiting.wait_for([1])
        self.assertEqual(stream.data, PRINT_OK + b'"replay":"1", "held":1})')
        again = self.keep(Connection(self.port)).request("GET", print_target("left", version="key"))
        self.assertEqual(again.body, PRINT_OK + b'"replay":"1", "held":1})')
        self.assertEqual(self.held_runs(), ["key"])


class PrintKeyFlood(ServerTestCase):
    """One connection printing key after key with answers near the largest
    kept: it holds its 4 MiB share of answer bytes, pushing out its own oldest,
    never another connection's key, and the server's memory stays put."""

    ANSWER_BYTES = 60 * 1024
    KEYS = 256  # 15 MiB of answers, nearly four times the connection's share

    def test_a_flood_of_keys_stays_within_its_share(self):
        output = b'"big":"' + b"x" * self.ANSWER_BYTES + b'"'
        self.wd.utility_behaviour(output=output)
        self.assertEqual(get(self.port, print_target("page")).body, PRINT_OK + output + b"})")

        flood = FrameClient(self.port, timeout=60)
        self.addCleanup(flood.close)
        batch = 32  # within the runs at once: none is turned away
        rss_after = {}
        for first in range(0, self.KEYS, batch):
            ids = stream_ids(batch, 2 * first + 1)
            for number, stream_id in enumerate(ids):
                flood.request(stream_id, "GET", print_target(f"flood-{first + number}"))
            for stream in flood.wait_for(ids):
                self.assertEqual(stream.data, PRINT_OK + output + b"})")
            rss_after[first + batch] = resident_kib(self.server.process.pid)
        self.assertEqual(len(self.wd.utility_runs()), self.KEYS + 1)
        # Past the first share's worth the table holds no more: a table
        # keeping every answer would have grown by some 11 MiB since. (A
        # sanitizer's quarantine keeps freed answers resident a while: there
        # the answers and evictions below are what is checked.)
        if not under_sanitizer(self.server.process.pid):
            self.assertLess(rss_after[self.KEYS] - rss_after[64], 6 * 1024, rss_after)

        # Its newest answer is kept (which of a batch ended last is the
        # system's choice, so it is sent alone), its oldest went.
        last = stream_ids(1, 2 * self.KEYS + 1)[0]
        flood.request(last, "GET", print_target("flood-newest"))
        flood.wait_for([last])
        runs = len(self.wd.utility_runs())
        flood.request(last + 2, "GET", print_target("flood-newest"))
        self.assertEqual(flood.wait_for([last + 2])[0].data,
                         PRINT_OK + b'"replay":"1", ' + output + b"})")
        last += 2
        flood.request(last + 2, "GET", print_target("flood-0"))
        self.assertEqual(flood.wait_for([last + 2])[0].data, PRINT_OK + output + b"})")
        self.assertEqual(len(self.wd.utility_runs()), runs + 1, "its own oldest key went")
        self.assertEqual(get(self.port, print_target("page")).body,
                         PRINT_OK + b'"replay":"1", ' + output + b"})")
        self.assertEqual(len(self.wd.utility_runs()), runs + 1, "another connection's key stayed")
