"""Start-up: the order of the checks, the fatal lines and the exit status."""

import os
import re
import socket
import unittest

from labelserver_testing.harness import Connection, WorkingDirectory, RunningServer, run_to_exit, get

LINE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$", re.S)


class StartUp(unittest.TestCase):
    def setUp(self):
        self.dirs = []

    def tearDown(self):
        for d in self.dirs:
            d.remove()

    def workdir(self, **kwargs):
        wd = WorkingDirectory(**kwargs)
        self.dirs.append(wd)
        return wd

    def fatal_message(self, wd):
        status, stderr = run_to_exit(wd)
        self.assertEqual(status, 1, stderr)
        match = LINE.match(stderr)
        self.assertIsNotNone(match, f"not one log line: {stderr!r}")
        return match.group(1)

    def test_missing_files_are_reported_in_order(self):
        nothing = self.workdir(certificates=False, utility=False)
        os.remove(nothing.file("configuration.txt"))
        self.assertEqual(self.fatal_message(nothing),
                         "unable to read file: open configuration.txt: No such file or directory")

        no_certs = self.workdir(certificates=False)
        self.assertEqual(self.fatal_message(no_certs),
                         "Certificate file 2024.pem does not exist: stat 2024.pem: No such file or directory")

        no_key = self.workdir()
        os.remove(no_key.file("2024.key"))
        self.assertEqual(self.fatal_message(no_key),
                         "Certificate file 2024.key does not exist: stat 2024.key: No such file or directory")

    def test_configuration_that_is_a_folder_cannot_be_read(self):
        wd = self.workdir()
        os.remove(wd.file("configuration.txt"))
        os.mkdir(wd.file("configuration.txt"))
        self.assertEqual(self.fatal_message(wd),
                         "unable to read file: read configuration.txt: Is a directory")

    def test_too_few_fields_end_through_a_fatal_line(self):
        for text in ["", "   \r\n", "127.0.0.1"]:
            with self.subTest(text=text):
                wd = self.workdir(config=text)
                self.assertIn("configuration.txt must give the host and the port", self.fatal_message(wd))

    def test_field_layouts_that_listen(self):
        for layout in ["127.0.0.1 {port}", "127.0.0.1\r\n{port}\r\n", "\t127.0.0.1\n\n{port} ignored third",
                       "127.0.0.1\u00a0{port}"]:
            with self.subTest(layout=layout):
                wd = self.workdir()
                wd.write("configuration.txt", layout.format(port=wd.port))
                server = RunningServer(wd)
                try:
                    self.assertEqual(get(wd.port, "/").status, 200)
                finally:
                    server.stop()

    def test_listen_addresses(self):
        cases = [
            ("0.0.0.0", ["127.0.0.1", "::1"]),  # one socket for both families
            ("[::]", ["127.0.0.1", "::1"]),
            ("[::1]", ["::1"]),
            ("localhost", ["127.0.0.1"]),  # a name listens on its first IPv4 address
        ]
        for host, reachable in cases:
            with self.subTest(host=host):
                wd = self.workdir()
                wd.write("configuration.txt", f"{host} {wd.port}")
                server = RunningServer(wd)
                try:
                    for client in reachable:
                        with Connection(wd.port, host=client) as c:
                            self.assertEqual(c.request("GET", "/").status, 200)
                finally:
                    server.stop()

    def test_byte_order_mark_stays_on_the_host(self):
        wd = self.workdir()
        wd.write("configuration.txt", f"\ufeff127.0.0.1 {wd.port}")
        message = self.fatal_message(wd)
        self.assertTrue(message.startswith(f"listen tcp \ufeff127.0.0.1:{wd.port}: "), message)

    def test_port_in_use_is_reported_even_with_a_bad_certificate(self):
        wd = self.workdir()
        wd.write("2024.pem", "not a certificate")
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", wd.port))
            busy.listen()
            self.assertEqual(self.fatal_message(wd),
                             f"listen tcp 127.0.0.1:{wd.port}: bind: Address already in use")

    def test_listen_address_errors(self):
        cases = [
            ("127.0.0.1 notaservice", "listen tcp 127.0.0.1:notaservice: lookup tcp/notaservice: unknown port"),
            ("::1 {port}", "listen tcp ::1:{port}: address ::1:{port}: too many colons in address"),
        ]
        for config, prefix in cases:
            with self.subTest(config=config):
                wd = self.workdir()
                wd.write("configuration.txt", config.format(port=wd.port))
                self.assertTrue(self.fatal_message(wd).startswith(prefix.format(port=wd.port)))

    def test_certificate_problems(self):
        other = self.workdir()
        from labelserver_testing.harness import make_certificate
        make_certificate(other.path, "rsa:2048", key_name="other.key", cert_name="other.pem")
        with open(other.file("other.key")) as f:
            other_key = f.read()
        with open(other.file("2024.pem")) as f:
            good_pem = f.read()
        cases = [
            ("2024.pem", "", "tls: failed to find any PEM data in certificate input"),
            ("2024.pem", "-----BEGIN JUNK-----\nAAAA\n-----END JUNK-----\n",
             'tls: failed to find "CERTIFICATE" PEM block in certificate input after skipping PEM blocks of the following types: [JUNK]'),
            ("2024.key", "hello", "tls: failed to find any PEM data in key input"),
            ("2024.key", good_pem, "tls: found a certificate rather than a key in the PEM for the private key"),
            ("2024.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
             "tls: failed to parse private key"),
            ("2024.key", other_key, "tls: private key does not match public key"),
        ]
        for name, content, message in cases:
            with self.subTest(file=name, message=message):
                wd = self.workdir()
                wd.write(name, content)
                self.assertEqual(self.fatal_message(wd), message)

    def test_certificate_folder_passes_the_status_query_then_fails_reading(self):
        wd = self.workdir()
        os.remove(wd.file("2024.pem"))
        os.mkdir(wd.file("2024.pem"))
        self.assertEqual(self.fatal_message(wd), "read 2024.pem: Is a directory")

    def test_key_forms_and_algorithms_that_load(self):
        # PKCS #8 RSA from openssl req; PKCS #1 and SEC 1 through conversion; ECDSA and Ed25519.
        import subprocess
        for newkey, convert in [("rsa:2048", ["openssl", "rsa", "-traditional"]),
                                ("ec:prime256v1", ["openssl", "ec"]),
                                ("ec:prime256v1", None), ("ed25519", None)]:
            with self.subTest(key=newkey, convert=convert):
                wd = self.workdir(certificates=False)
                from labelserver_testing.harness import make_certificate
                make_certificate(wd.path, newkey)
                if convert:
                    subprocess.run(convert + ["-in", wd.file("2024.key"), "-out", wd.file("2024.key")],
                                   check=True, capture_output=True)
                    with open(wd.file("2024.key")) as f:
                        self.assertNotIn("BEGIN PRIVATE KEY", f.read())
                server = RunningServer(wd)
                try:
                    self.assertEqual(get(wd.port, "/").status, 200)
                finally:
                    server.stop()


if __name__ == "__main__":
    unittest.main()
