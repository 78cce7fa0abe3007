"""TLS as clients see it: versions, suites, ALPN, plain HTTP on the port, and
the log lines of failed handshakes."""

import os
import re
import socket
import ssl
import subprocess
import tempfile
import unittest

from labelserver_testing.harness import ServerTestCase, Connection, client_context


class Tls(ServerTestCase):
    def s_client(self, *args, data=b"Q\n"):
        result = subprocess.run(
            ["openssl", "s_client", "-connect", f"127.0.0.1:{self.port}", "-servername", "localhost",
             *args], input=data, capture_output=True, timeout=20)
        return result.returncode, result.stdout.decode("latin-1") + result.stderr.decode("latin-1")

    def handshake(self, **context_args):
        with Connection(self.port, client_context(**context_args)) as c:
            return c.sock.version(), c.sock.cipher()[0], c.sock.selected_alpn_protocol()

    def test_versions_and_suites_accepted(self):
        cases = [
            ({"maximum": ssl.TLSVersion.TLSv1_2, "ciphers": "ECDHE-RSA-AES128-GCM-SHA256"}, "TLSv1.2"),
            ({"maximum": ssl.TLSVersion.TLSv1_2, "ciphers": "ECDHE-RSA-AES256-GCM-SHA384"}, "TLSv1.2"),
            ({"maximum": ssl.TLSVersion.TLSv1_2, "ciphers": "ECDHE-RSA-CHACHA20-POLY1305"}, "TLSv1.2"),
            ({"maximum": ssl.TLSVersion.TLSv1_2, "ciphers": "ECDHE-RSA-AES128-SHA"}, "TLSv1.2"),
            ({"maximum": ssl.TLSVersion.TLSv1_2, "ciphers": "ECDHE-RSA-AES256-SHA"}, "TLSv1.2"),
            ({"minimum": ssl.TLSVersion.TLSv1_3}, "TLSv1.3"),
        ]
        for args, version in cases:
            with self.subTest(args=args):
                got_version, cipher, _ = self.handshake(**args)
                self.assertEqual(got_version, version)
                if "ciphers" in args:
                    self.assertEqual(cipher, args["ciphers"])
        for suite in ["TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"]:
            with self.subTest(suite=suite):
                code, out = self.s_client("-tls1_3", "-ciphersuites", suite)
                self.assertEqual(code, 0, out)
                self.assertIn(f"Cipher is {suite}", out)

    def test_versions_and_suites_refused(self):
        refused = [
            ("-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"),
            ("-tls1", "-cipher", "DEFAULT@SECLEVEL=0"),
            ("-tls1_2", "-cipher", "AES128-SHA:AES256-GCM-SHA384"),  # RSA key exchange
            ("-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384"),  # CBC with SHA-2
            ("-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-CHACHA20-POLY1305"),  # no ECDHE
        ]
        for args in refused:
            with self.subTest(args=args):
                code, out = self.s_client(*args)
                self.assertNotEqual(code, 0, out)
                self.assertNotIn("Cipher is ECDHE", out)
        # Every refusal above was logged as a failed handshake, and the server still serves.
        marker = "http: TLS handshake error from 127.0.0.1:"
        log = self.server.wait_for_log(lambda text: text.count(marker) >= len(refused))
        self.assertGreaterEqual(log.count(marker), len(refused))
        self.assertEqual(self.handshake()[0], "TLSv1.3")

    def test_sessions_resume_from_one_ticket_per_connection(self):
        # A browser spends each TLS 1.3 ticket once; the resumed connection
        # must hand it the next one, and a TLS 1.2 ticket resumes too.
        request = b"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
        tickets = "Post-Handshake New Session Ticket arrived"
        with tempfile.TemporaryDirectory() as folder:
            previous = None
            for n, expected in enumerate(["New, TLSv1.3", "Reused, TLSv1.3", "Reused, TLSv1.3"]):
                with self.subTest(connection=n):
                    session = os.path.join(folder, f"tls13.{n}")
                    resume = ["-sess_in", previous] if previous else []
                    code, out = self.s_client("-tls1_3", "-ign_eof", "-sess_out", session, *resume,
                                              data=request)
                    self.assertEqual(code, 0, out)
                    self.assertIn(expected, out)
                    self.assertIn("version 1.5", out)
                    self.assertEqual(out.count(tickets), 1, out)
                    previous = session
            session = os.path.join(folder, "tls12")
            for n, expected in enumerate(["New, TLSv1.2", "Reused, TLSv1.2"]):
                with self.subTest(tls12_connection=n):
                    where = ["-sess_in", session] if n else ["-sess_out", session]
                    code, out = self.s_client("-tls1_2", "-ign_eof", *where, data=request)
                    self.assertEqual(code, 0, out)
                    self.assertIn(expected, out)
                    self.assertIn("version 1.5", out)

    def test_no_client_certificate_is_requested(self):
        code, out = self.s_client("-tls1_2")
        self.assertEqual(code, 0, out)
        self.assertIn("No client certificate CA names sent", out)
        self.assertNotIn("Client Certificate Types", out)

    def test_alpn(self):
        self.assertEqual(self.handshake(alpn=("http/1.1",))[2], "http/1.1")
        self.assertIsNone(self.handshake(alpn=None)[2])
        with Connection(self.port, client_context(alpn=None)) as c:
            self.assertEqual(c.request("GET", "/").status, 200)
        with self.assertRaises(ssl.SSLError) as refused:
            self.handshake(alpn=("spdy/3", "foo"))
        self.assertIn("NO APPLICATION PROTOCOL", str(refused.exception).upper())

    def test_plain_http_gets_the_clear_text_400(self):
        for first in [b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", b"POST /print HTTP/1.1\r\n\r\n",
                      b"OPTIONS * HTTP/1.1\r\n\r\n", b"HEAD / HTTP/1.0\r\n\r\n", b"PUT /x HTTP/1.1\r\n\r\n"]:
            with self.subTest(first=first):
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                    s.sendall(first)
                    reply = b""
                    while chunk := s.recv(4096):
                        reply += chunk
                self.assertEqual(reply, b"HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n")
        marker = "http: TLS handshake error from 127.0.0.1:"
        log = self.server.wait_for_log(lambda text: text.count(marker) >= 5)
        lines = [l for l in log.splitlines() if marker in l]
        self.assertEqual(len(lines), 5)
        self.assertRegex(lines[0], r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: TLS handshake error from 127\.0\.0\.1:\d+: ")

    def test_broken_handshakes_are_logged_and_serving_goes_on(self):
        for junk in [b"\x16\x03\x01\x00\x05hello", b"\x80\x00garbage!", b""]:
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                s.sendall(junk)
                s.shutdown(socket.SHUT_WR)
                while s.recv(4096):
                    pass
        log = self.server.wait_for_log(lambda text: text.count("TLS handshake error") >= 3)
        self.assertEqual(log.count("http: TLS handshake error from 127.0.0.1:"), 3, log)
        self.assertRegex(log, r"TLS handshake error from 127\.0\.0\.1:\d+: EOF\n")
        with Connection(self.port) as c:
            self.assertEqual(c.request("GET", "/").status, 200)


if __name__ == "__main__":
    unittest.main()
