"""labelserver-certificate as the Linux package's scripts run it: into fresh
folders, again over its own result, and with wrong arguments; then the real
server on what it wrote, with a TLS client that trusts only ca.pem."""

import os
import re
import shutil
import socket
import ssl
import stat
import subprocess
import tempfile
import unittest

from labelserver_testing import harness

COMMAND = os.environ.get("LABELSERVER_CERTIFICATE_BIN", "")
PROGRAM = "labelserver-certificate"


def run(*args):
    result = subprocess.run([COMMAND, *args], capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def contents(folder):
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


class Command(unittest.TestCase):
    def setUp(self):
        if not COMMAND or not os.path.exists(COMMAND):
            raise AssertionError("LABELSERVER_CERTIFICATE_BIN must name the built command")
        self.root = tempfile.mkdtemp(prefix="labelserver-certificate-")
        self.authority = os.path.join(self.root, "authority")
        self.state = os.path.join(self.root, "state")
        os.mkdir(self.state)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_first_run_then_second_run(self):
        status, out, err = run(self.authority, self.state)
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, rf"\A{PROGRAM}: created the authority {re.escape(self.authority)}/ca.pem "
                              rf"and wrote {re.escape(self.state)}/2024.pem and {re.escape(self.state)}/2024.key "
                              r"\(valid until \d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ\)\n\Z")
        self.assertEqual(mode(self.authority), 0o700)
        self.assertEqual(sorted(os.listdir(self.authority)), ["ca.key", "ca.pem"])
        self.assertEqual(sorted(os.listdir(self.state)), ["2024.key", "2024.pem"])
        modes = {name: mode(os.path.join(folder, name)) for folder in (self.authority, self.state)
                 for name in os.listdir(folder)}
        self.assertEqual(modes, {"ca.key": 0o600, "ca.pem": 0o644, "2024.key": 0o600, "2024.pem": 0o644})

        before = (contents(self.authority), contents(self.state))
        status, out, err = run(self.authority, self.state)
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, rf"\A{PROGRAM}: kept {re.escape(self.state)}/2024.pem and "
                              rf"{re.escape(self.state)}/2024.key \(valid until [-0-9: ]+Z\)\n\Z")
        self.assertEqual((contents(self.authority), contents(self.state)), before)

        # The pair alone gone: written again from the same authority.
        os.remove(os.path.join(self.state, "2024.key"))
        status, out, err = run(self.authority, self.state)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(f"{PROGRAM}: wrote "), out)
        self.assertEqual(contents(self.authority), before[0])

    def test_failures_are_one_line_on_standard_error(self):
        missing_state = os.path.join(self.root, "no-such-state")
        not_a_folder = os.path.join(self.root, "file")
        with open(not_a_folder, "w") as f:
            f.write("x")
        cases = [
            ((self.authority, missing_state), 1),
            ((os.path.join(self.root, "no", "such", "parent"), self.state), 1),
            ((not_a_folder, self.state), 1),
            ((self.authority,), 2),
            ((), 2),
            ((self.authority, self.state, "extra"), 2),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual(status, expected)
                self.assertEqual(out, "")
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.endswith("\n"))
                self.assertIn(PROGRAM, err)
        self.assertEqual(os.listdir(self.state), [])

    def test_failed_write_leaves_no_temporary_file(self):
        # A folder where the certificate belongs: reading it fails, so the pair is renewed, and
        # renaming the new certificate onto it fails, whoever runs the command.
        os.mkdir(os.path.join(self.state, "2024.pem"))
        status, out, err = run(self.authority, self.state)
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(err, rf"\A{PROGRAM}: cannot rename into {re.escape(self.state)}/2024.pem: .+\n\Z")
        self.assertEqual(sorted(os.listdir(self.state)), ["2024.key", "2024.pem"])
        self.assertEqual(sorted(os.listdir(self.authority)), ["ca.key", "ca.pem"])


class ServedWithTheResult(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="labelserver-certificate-")
        self.authority = os.path.join(self.root, "authority")
        self.workdir = harness.WorkingDirectory(certificates=False, utility=False)
        status, out, err = run(self.authority, self.workdir.path)
        self.assertEqual(status, 0, err)
        self.server = harness.RunningServer(self.workdir)

    def tearDown(self):
        self.server.stop()
        self.workdir.remove()
        shutil.rmtree(self.root, ignore_errors=True)

    def trusting_only_the_authority(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.load_verify_locations(cafile=os.path.join(self.authority, "ca.pem"))
        self.assertTrue(context.check_hostname)
        return context

    def get_root(self, context, server_name):
        with socket.create_connection(("127.0.0.1", self.workdir.port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname=server_name) as tls:
                tls.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
                reply = b""
                while chunk := tls.recv(65536):
                    reply += chunk
        return reply

    def test_client_trusting_only_the_authority_gets_the_welcome(self):
        context = self.trusting_only_the_authority()
        for name in ("localhost", "127.0.0.1"):
            with self.subTest(name=name):
                reply = self.get_root(context, name)
                self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
                self.assertTrue(reply.endswith(b"Welcome to the morvane label print server version 1.5"), reply)
        with self.assertRaises(ssl.SSLCertVerificationError) as refused:
            self.get_root(context, "example.com")
        self.assertIn("Hostname mismatch", str(refused.exception))

    def test_client_trusting_another_authority_refuses(self):
        other = os.path.join(self.root, "other-authority")
        other_state = os.path.join(self.root, "other-state")
        os.mkdir(other_state)
        self.assertEqual(run(other, other_state)[0], 0)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.load_verify_locations(cafile=os.path.join(other, "ca.pem"))
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.get_root(context, "localhost")


if __name__ == "__main__":
    unittest.main()
