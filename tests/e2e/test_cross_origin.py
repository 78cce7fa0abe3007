"""The cross-origin headers every handled response carries, and the empty
answer the utility endpoints give to every method but GET."""

import subprocess
import unittest

from labelserver_testing.harness import (CROSS_ORIGIN_HEADERS, Connection, ServerTestCase, assert_cross_origin_once)

ROUTES = ["/getprinters", "/print", "/printerinfo"]


class CrossOrigin(ServerTestCase):
    def test_methods_other_than_get_answer_empty_without_running(self):
        cases = [
            ("OPTIONS", {"Origin": "https://shop.test", "Access-Control-Request-Method": "GET",
                         "Access-Control-Request-Headers": "apikey, authorization"}, b""),
            ("POST", {"Content-Type": "application/x-www-form-urlencoded"}, b"version=1&settings=x"),
            ("HEAD", {}, b""),
            ("get", {}, b""),
            ("PUT", {}, b"x"),
            ("DELETE", {}, b""),
        ]
        with Connection(self.port) as c:
            for route in ROUTES:
                for method, headers, body in cases:
                    with self.subTest(route=route, method=method):
                        r = c.request(method, route + "?version=1&settings=x", headers, body)
                        self.assertEqual(r.status, 200)
                        self.assertEqual(r.body, b"")
                        assert_cross_origin_once(self, r)
                        self.assertIsNone(r.header("Content-Type"))
                        self.assertEqual(r.header("Content-Length"), None if method == "HEAD" else "0")
            # The connection is still in step after every empty answer.
            self.assertEqual(c.request("GET", "/print").status, 200)
        self.assertEqual([run["args"] for run in self.wd.utility_runs()], [["print", "", '""']])

    def test_request_headers_do_not_change_the_values(self):
        header_sets = [
            {},
            {"Origin": "https://shop.test"},
            {"Origin": "null", "apikey": "k1", "authorization": "Bearer t",
             "Cache-Control": "no-cache", "Postman-Token": "p"},
            {"Access-Control-Request-Headers": "x-other"},
        ]
        with Connection(self.port) as c:
            for target in ["/", "/getprinters", "/print?settings=a", "/printerinfo"]:
                for headers in header_sets:
                    with self.subTest(target=target, headers=headers):
                        r = c.request("GET", target, headers)
                        self.assertEqual(r.status, 200)
                        assert_cross_origin_once(self, r)
                        # The allowed-headers value is one line, never split into several.
                        lines = [line for line in r.raw_head.split(b"\r\n")
                                 if line.lower().startswith(b"access-control-allow-headers")]
                        self.assertEqual(lines, [b"Access-Control-Allow-Headers: "
                                                 b"apikey, authorization,cache-control,postman-token"])

    def test_same_headers_over_http2(self):
        for method, extra in [("GET", []), ("OPTIONS", ["-X", "OPTIONS"])]:
            with self.subTest(method=method):
                result = subprocess.run(
                    ["curl", "-sk", "--http2", "-D", "-", "-o", "/dev/null", *extra,
                     "-H", "Origin: https://shop.test", f"https://127.0.0.1:{self.port}/print"],
                    capture_output=True, timeout=10, check=True)
                lines = result.stdout.decode("latin-1").split("\r\n")
                if lines[0].startswith("HTTP/1.1"):
                    self.skipTest("this build does not offer h2")
                self.assertEqual(lines[0], "HTTP/2 200 ")
                for name, value in CROSS_ORIGIN_HEADERS:
                    # HTTP/2 carries names in lower case.
                    self.assertEqual([line for line in lines if line.startswith(name.lower() + ":")],
                                     [f"{name.lower()}: {value}"])


if __name__ == "__main__":
    unittest.main()
