"""Every row of the route table over HTTP/1.1 and over HTTP/2: both must give
the row's answer, and the same header fields, so a difference between the
two protocols shows up as a failing row."""

import os
import re
import unittest

from labelserver_testing.h2_clients import curl
from labelserver_testing.harness import ServerTestCase, get
from labelserver_testing.route_table import ROUTES

# Fields that only describe an HTTP/1.1 connection.
HOP_FIELDS = {"connection", "keep-alive", "transfer-encoding"}


def comparable_fields(response):
    return sorted((name.lower(), "(date)" if name.lower() == "date" else value)
                  for name, value in response.headers if name.lower() not in HOP_FIELDS)


class RouteTable(ServerTestCase):
    def tearDown(self):
        alive, log = self.server.process.poll() is None, self.server.log()
        super().tearDown()
        self.assertTrue(alive, log)
        self.assertNotRegex(log, "Sanitizer|runtime error")

    def prepare(self, route):
        runs = self.wd.file("utility-runs.jsonl")
        if os.path.exists(runs):
            os.remove(runs)
        self.wd.utility_behaviour(output=route.utility_output, status=route.utility_status)

    def check(self, route, response):
        self.assertEqual(response.status, route.status)
        if isinstance(route.body, re.Pattern):
            self.assertRegex(response.body, route.body)
        else:
            self.assertEqual(response.body, route.body)
        for name, value in route.headers.items():
            self.assertEqual(response.all(name), [value], name)
        for name in route.absent:
            self.assertEqual(response.all(name), [], name)
        self.assertEqual(len(response.all("Date")), 1)
        self.assertEqual([run["args"] for run in self.wd.utility_runs()], route.runs)

    def test_each_route_answers_alike_over_both_protocols(self):
        fetchers = [
            ("HTTP/1.1", lambda route: get(self.port, route.target, route.method)),
            ("HTTP/2", lambda route: curl(self.port, route.method, route.target)),
        ]
        for route in ROUTES:
            answers = {}
            for protocol, fetch in fetchers:
                with self.subTest(route=route.name, protocol=protocol):
                    self.prepare(route)
                    response = fetch(route)
                    if protocol == "HTTP/2":
                        self.assertEqual(response.version, "HTTP/2")
                    self.check(route, response)
                    answers[protocol] = response
            if len(answers) == 2:
                with self.subTest(route=route.name, compare="header fields"):
                    self.assertEqual(comparable_fields(answers["HTTP/1.1"]),
                                     comparable_fields(answers["HTTP/2"]))


if __name__ == "__main__":
    unittest.main()
