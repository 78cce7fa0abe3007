"""Settings longer than a command line can carry: on standard input, with the
argument @stdin in their place; and requests whose arguments cannot reach
the utility at all, answered with the reason and logged."""

import base64
import hashlib
import json
import os
import re
import time
import urllib.parse

from labelserver_testing.harness import Connection, get
from test_utility_endpoints import FAILURE, UtilityTestCase, success

# What one execve argument holds on Linux, its terminating NUL included.
LONGEST_ARGUMENT = 128 * 1024


def not_run(route, reason):
    return FAILURE[route][:-2] + b', "not_run":"' + reason.encode() + b'"})'


def label_settings(size):
    """Print settings of about `size` bytes, a base64 label as a page sends one: URL-safe
    base64 needs no escapes, so the query is hardly longer than the settings."""
    label = os.urandom(size * 3 // 4)
    return json.dumps({"data_base64": base64.urlsafe_b64encode(label).decode().rstrip("="),
                       "format": "jpeg"})


def settings_query(settings, version="1"):
    return f"version={version}&settings=" + urllib.parse.quote(settings, safe="")


class LongSettings(UtilityTestCase):
    def assert_on_standard_input(self, run, verb, settings):
        argument = b'"' + settings.encode() + b'"'
        self.assertEqual([bytes.fromhex(h) for h in run["args_hex"]], [verb, b"1", b"@stdin"])
        self.assertEqual(run["input_length"], len(argument))
        self.assertEqual(run["input_sha256"], hashlib.sha256(argument).hexdigest())
        self.assertTrue(run["stdin"].startswith("pipe:"), run["stdin"])
        self.assertTrue(run["stdin_at_end"])
        self.assertEqual(run["fds"], [0, 1, 2])

    def test_settings_as_long_as_a_request_brings_arrive_whole(self):
        """Some 1 MB of settings, the most a request head may carry. (Over HTTP/2 one field
        holds at most 64 KiB, the HPACK decoder's own bound, which an argument still takes on
        Linux.)"""
        self.wd.utility_behaviour(b'"response":"Printed","job":7')
        settings = label_settings(1_040_000)
        with Connection(self.port, timeout=60) as c:
            for route, verb in [("/print", b"print"), ("/printerinfo", b"printinfo")]:
                with self.subTest(route=route):
                    self.forget_runs()
                    r = c.request("GET", route + "?" + settings_query(settings))
                    self.assertEqual(r.body, success(route, b'"response":"Printed","job":7'))
                    self.assert_on_standard_input(self.single_run(), verb, settings)

    def test_settings_that_fit_an_argument_stay_on_the_command_line(self):
        # The quoted argument and its NUL: up to LONGEST_ARGUMENT fits.
        most = LONGEST_ARGUMENT - 3
        for size, on_command_line in [(most - 1, True), (most, True), (most + 1, False)]:
            with self.subTest(size=size):
                self.forget_runs()
                settings = "s" * size
                r = get(self.port, "/print?" + settings_query(settings))
                self.assertEqual(r.body, success("/print", b""))
                run = self.single_run()
                if on_command_line:
                    self.assertEqual([bytes.fromhex(h) for h in run["args_hex"]],
                                     [b"print", b"1", b'"' + settings.encode() + b'"'])
                    self.assertEqual(run["stdin"], "/dev/null")
                    self.assertNotIn("input_length", run)
                else:
                    self.assert_on_standard_input(run, b"print", settings)

    def test_a_utility_that_leaves_its_settings_unread_has_failed(self):
        """It never saw the label it would answer for; the server goes on."""
        self.wd.write("utility-control.json", json.dumps({"leave_input_unread": True}))
        self.wd.write("utility-output.bin", b'"response":"Printed"')
        r = get(self.port, "/print?" + settings_query(label_settings(600_000)))
        self.assertEqual((r.status, r.body), (200, FAILURE["/print"]))
        self.assertEqual(get(self.port, "/").status, 200)

    def test_arguments_that_cannot_reach_the_utility_are_answered_so_and_logged(self):
        long_version = "v" * LONGEST_ARGUMENT
        # (A NUL, which no command line carries either: test_utility_endpoints.)
        cases = [
            ("/getprinters", "version=" + long_version, "command_line_too_long", "printers"),
            ("/print", "settings=x&version=" + long_version, "command_line_too_long", "print"),
        ]
        for route, query, reason, verb in cases:
            with self.subTest(route=route, reason=reason):
                r = get(self.port, route + "?" + query)
                self.assertEqual((r.status, r.body), (200, not_run(route, reason)))
                self.assertEqual(self.wd.utility_runs(), [])
                line = f"utility not run for {verb}: {reason}"
                log = self.server.wait_for_log(lambda text: line in text)
                self.assertIn(line, log)

    def test_a_flood_of_requests_that_cannot_reach_the_utility_writes_a_bounded_log(self):
        # Any page can send these as fast as it likes: the first burst is logged line by line,
        # past it the lines are counted, and the count goes out with the next line written.
        burst, per_second, sent = 64, 16, 300
        line = "utility not run for printers: nul_in_parameters"
        with Connection(self.port) as connection:
            self.flood_and_count(connection, line, burst, per_second, sent)
        self.assertEqual(self.wd.utility_runs(), [])

    def flood_and_count(self, connection, line, burst, per_second, sent):
        started = time.monotonic()
        for _ in range(sent):
            r = connection.request("GET", "/getprinters?version=%00")
            self.assertEqual(r.body, not_run("/getprinters", "nul_in_parameters"))
        elapsed = time.monotonic() - started
        written = self.server.wait_for_log(lambda text: text.count(line) >= burst).count(line)
        self.assertGreaterEqual(written, burst)
        self.assertLessEqual(written, burst + per_second * (elapsed + 1))
        time.sleep(1.1)  # the count of lines left out goes out once their second is over
        connection.request("GET", "/getprinters?version=%00")
        log = self.server.wait_for_log(lambda text: text.count(line) > written)
        counts = [int(n) for n in re.findall(r"utility not run \.\.\. and (\d+) more", log)]
        # Every request is in the log, written or counted, and none twice.
        self.assertTrue(counts)
        self.assertEqual(log.count(line) + sum(counts), sent + 1)
