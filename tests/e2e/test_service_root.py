"""The service root: the welcome text, preflight, other methods, and the 404
every unknown path gets."""

import unittest

from labelserver_testing.harness import CROSS_ORIGIN_HEADERS, Connection, ServerTestCase, assert_cross_origin_once, get
WELCOME = b"Welcome to the morvane label print server version 1.5"


class ServiceRoot(ServerTestCase):
    def test_get_root_welcomes_with_json_type(self):
        for target in ["/", "/?version=1&x=y"]:
            with self.subTest(target=target):
                r = get(self.port, target)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.body, WELCOME)
                self.assertEqual(r.header("Content-Type"), "application/json; charset=utf-8")
                self.assertEqual(r.header("Content-Length"), str(len(WELCOME)))
                assert_cross_origin_once(self, r)

    def test_unknown_paths_get_the_plain_404_without_cors(self):
        for target in ["/favicon.ico", "/getprinters/", "/PRINT", "/print/x", "/nothing?version=1"]:
            with self.subTest(target=target):
                r = get(self.port, target)
                self.assertEqual(r.status, 404)
                self.assertEqual(r.body, b"404 page not found\n")
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
                self.assertEqual(r.header("Content-Length"), "19")
                for name, _ in CROSS_ORIGIN_HEADERS:
                    self.assertIsNone(r.header(name))
        self.assertEqual(self.wd.utility_runs(), [])

    def test_methods(self):
        cases = [
            ("OPTIONS", b"", "0"),
            ("POST", b"Invalid call method POST!", "25"),
            ("DELETE", b"Invalid call method DELETE!", "27"),
            ("get", b"Invalid call method get!", "24"),
            ("HEAD", b"", "25"),  # counted, not sent
        ]
        with Connection(self.port) as c:
            for method, body, length in cases:
                with self.subTest(method=method):
                    r = c.request(method, "/")
                    self.assertEqual(r.status, 200)
                    self.assertEqual(r.body, body)
                    self.assertEqual(r.header("Content-Length"), length)
                    self.assertEqual(r.header("Content-Type"), "application/json; charset=utf-8")
                    assert_cross_origin_once(self, r)


if __name__ == "__main__":
    unittest.main()
