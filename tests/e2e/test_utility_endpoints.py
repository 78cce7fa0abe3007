"""The print-utility endpoints: the arguments the utility receives, the
envelopes built from its outcome, how bodies are typed and framed, the
child's standard handles, and runs that overlap or lose their client."""

import os
import shutil
import signal
import time
import unittest

from labelserver_testing.harness import Connection, RunningServer, ServerTestCase, WorkingDirectory, children_of, get

PREFIX = {
    "/getprinters": b'callback_getprinters({"srv_version":"1.5","status":"1", "response":"Getting printers",',
    "/print": b'callback_print({"srv_version":"1.5","status":"1", ',
    "/printerinfo": b'callback_printerinfo({"srv_version":"1.5","status":"1", ',
}
FAILURE = {
    "/getprinters": b'callback_getprinters({"srv_version":"1.5","status":"0", "response":"Printers failed"})',
    "/print": b'callback_print({"srv_version":"1.5","status":"0", "response":"Print failed"})',
    "/printerinfo": b'callback_printerinfo({"srv_version":"1.5","status":"0", "response":"Request failed"})',
}
TEXT = "text/plain; charset=utf-8"
BINARY = "application/octet-stream"


def bit(number):
    return 1 << (number - 1)


def success(route, output):
    return PREFIX[route] + output + b"})"


class UtilityTestCase(ServerTestCase):
    def forget_runs(self):
        try:
            os.remove(self.wd.file("utility-runs.jsonl"))
        except FileNotFoundError:
            pass

    def single_run(self):
        runs = self.wd.utility_runs()
        self.assertEqual(len(runs), 1, runs)
        return runs[0]


class Arguments(UtilityTestCase):
    def test_argument_vectors(self):
        cases = [
            ("/print", b"", [b"print", b"", b'""']),
            ("/getprinters", b"version=1&version=2", [b"printers", b"12"]),
            ("/getprinters", b"settings=ignored", [b"printers", b""]),
            ("/printerinfo", b"version=7&settings=Zebra", [b"printinfo", b"7", b'"Zebra"']),
            ("/print", b"settings=two%20words", [b"print", b"", b'"two words"']),
            ("/print", b"version=a+b&settings=x+y", [b"print", b"a b", b'"x y"']),
            ("/print", b"version=%2B", [b"print", b"+", b'""']),
            ("/print", b"version=%c3%A9%E2%82%AC&settings=%F0%9F%8F%B7",
             [b"print", "é€".encode(), '"🏷"'.encode()]),
            ("/print", b"settings=%FF%FEa%C3", [b"print", b"", b'"\xff\xfea\xc3"']),
            ("/print", b"settings=%22q%22%5C%09t", [b"print", b"", b'""q"\\\tt"']),
            ("/print", b"version=%26%3D&%73ettings=%3D", [b"print", b"&=", b'"="']),
            ("/print", b"version=1&version=%zz&version=2%4&version=3&settings=%&settings=s",
             [b"print", b"13", b'"s"']),
            ("/print", b"version=1;2&version=3&settings=a;b&settings=c", [b"print", b"3", b'"c"']),
            ("/print", b"&&version=1&&&settings=2&", [b"print", b"1", b'"2"']),
            ("/print", b"settings=a&settings&version&settings=b", [b"print", b"", b'"ab"']),
            ("/print", b"settings=a=b&version==", [b"print", b"=", b'"a=b"']),
            ("/printerinfo", b"settings=a&version=1&settings=b&version=2", [b"printinfo", b"12", b'"ab"']),
            ("/print", b"Version=1&SETTINGS=x", [b"print", b"", b'""']),
            ("/print", b"%00=x&version=1", [b"print", b"1", b'""']),
        ]
        with Connection(self.port) as c:
            for route, query, expected in cases:
                with self.subTest(route=route, query=query):
                    self.forget_runs()
                    r = c.request("GET", route + "?" + query.decode())
                    self.assertEqual(r.body, success(route, b""))
                    args = [bytes.fromhex(h) for h in self.single_run()["args_hex"]]
                    self.assertEqual(args, expected)

    def test_get_body_is_not_read(self):
        with Connection(self.port) as c:
            r = c.request("GET", "/print?version=1", {"Content-Type": "application/x-www-form-urlencoded"},
                          body=b"version=2&settings=x")
            self.assertEqual(r.body, success("/print", b""))
            self.assertEqual([bytes.fromhex(h) for h in self.single_run()["args_hex"]],
                             [b"print", b"1", b'""'])
            # The body was consumed as this request's, not read as the next request.
            self.assertEqual(c.request("GET", "/").status, 200)

    def test_nul_in_a_parameter_fails_without_running(self):
        """No command line carries a NUL: the failure text says so in a member that pages
        written for the bare text ignore, and the log says which request."""
        cases = [
            ("/getprinters", "version=%00", "printers"),
            ("/print", "settings=a%00b", "print"),
            ("/printerinfo", "version=1&version=%00", "printinfo"),
        ]
        for route, query, verb in cases:
            with self.subTest(route=route, query=query):
                r = get(self.port, route + "?" + query)
                self.assertEqual((r.status, r.body),
                                 (200, FAILURE[route][:-2] + b', "not_run":"nul_in_parameters"})'))
                self.assertEqual(self.wd.utility_runs(), [])
                line = f"utility not run for {verb}: nul_in_parameters"
                self.assertIn(line, self.server.wait_for_log(lambda log: line in log))


class Envelopes(UtilityTestCase):
    def test_outcomes_of_each_endpoint(self):
        member = b'"printers":["A","B"]'
        for route in PREFIX:
            for output, status, body in [
                (member, 0, success(route, member)),
                (b'"leak":"1"\n', 1, FAILURE[route]),
                (b"", 2, FAILURE[route]),
            ]:
                with self.subTest(route=route, status=status):
                    self.wd.utility_behaviour(output, status)
                    r = get(self.port, route + "?version=1")
                    self.assertEqual(r.status, 200)
                    self.assertEqual(r.body, body)
                    self.assertEqual(r.header("Content-Length"), str(len(body)))
                    self.assertEqual(r.header("Content-Type"), TEXT)

    def test_utility_killed_by_a_signal_fails(self):
        self.wd.write("Ravlo.exe", "#!/bin/sh\nprintf '\"half\":\"1\"'\nkill -9 $$\n", 0o755)
        self.assertEqual(get(self.port, "/print").body, FAILURE["/print"])

    def test_missing_utility_fails_each_endpoint(self):
        os.remove(self.wd.file("Ravlo.exe"))
        for route in PREFIX:
            with self.subTest(route=route):
                r = get(self.port, route + "?version=1&settings=x")
                self.assertEqual((r.status, r.body), (200, FAILURE[route]))
                self.assertEqual(r.header("Content-Type"), TEXT)

    def test_output_is_inserted_with_line_breaks_blanked(self):
        cases = [
            (b"a\r\nb\n", b"a  b "),
            (b"\n\r\r\n", b"    "),
            (b'"p":"100%","q":"%s%d%%%00"', b'"p":"100%","q":"%s%d%%%00"'),
            (b'"u":"\xff\xfe\xc3"', b'"u":"\xff\xfe\xc3"'),
            (b"", b""),
        ]
        for output, inserted in cases:
            with self.subTest(output=output):
                self.wd.utility_behaviour(output)
                self.assertEqual(get(self.port, "/print").body, success("/print", inserted))

    def test_content_type_is_sniffed_from_the_first_512_bytes(self):
        room = 512 - len(PREFIX["/print"])  # output bytes that fall inside the sniffed part
        cases = [
            (b'"x":"\x01"', BINARY),
            (b"\x00", BINARY),
            (b"\x0b", BINARY),
            (b"\x1f", BINARY),
            (b"\x1a", BINARY),
            (b"\t\x0c\x1b\x7f\xff", TEXT),
            (b"a" * (room - 1) + b"\x01", BINARY),
            (b"a" * room + b"\x01", TEXT),
        ]
        for output, content_type in cases:
            with self.subTest(output=output[-8:], length=len(output)):
                self.wd.utility_behaviour(output)
                r = get(self.port, "/print")
                self.assertEqual(r.body, success("/print", output))
                self.assertEqual(r.header("Content-Type"), content_type)

    def test_long_bodies_are_chunked_and_intact(self):
        fixed = len(success("/print", b""))
        line = b"0123456789abcdef\n"
        big = line * (1024 * 1024 // len(line))
        cases = [
            (b"x" * (2048 - fixed), b"x" * (2048 - fixed), False),
            (b"x" * (2049 - fixed), b"x" * (2049 - fixed), True),
            (big, big.replace(b"\n", b" "), True),
        ]
        with Connection(self.port) as c:
            for output, inserted, chunked in cases:
                with self.subTest(length=len(output)):
                    self.wd.utility_behaviour(output)
                    r = c.request("GET", "/print")
                    self.assertEqual(r.status, 200)
                    self.assertTrue(r.body == success("/print", inserted), "body differs")
                    head = r.raw_head.lower()
                    self.assertEqual(b"\r\ntransfer-encoding: chunked" in head, chunked)
                    self.assertEqual(b"\r\ncontent-length:" in head, not chunked)

    def test_long_body_to_an_http10_client_ends_with_the_connection(self):
        output = b"y" * 3000
        self.wd.utility_behaviour(output)
        with Connection(self.port) as c:
            r = c.request("GET", "/print", version="HTTP/1.0")
            self.assertIsNone(r.header("Transfer-Encoding"))
            self.assertEqual(r.body, success("/print", output))


class ChildProcess(UtilityTestCase):
    def test_standard_handles_and_overlapping_runs(self):
        """Four slow runs at once: each has only its own three standard
        descriptors although the others' pipes and sockets are open."""
        self.wd.utility_behaviour(b'"ok":"1"', barrier=4)
        connections = [Connection(self.port, timeout=60) for _ in range(4)]
        try:
            for number, c in enumerate(connections):
                c.send(f"GET /print?version={number} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
            bodies = [c.read_response().body for c in connections]
        finally:
            for c in connections:
                c.close()
        self.assertEqual(bodies, [success("/print", b'"ok":"1"')] * 4)
        runs = self.wd.utility_runs()
        self.assertEqual(sorted(run["args"][1] for run in runs), ["0", "1", "2", "3"])
        self.assertEqual([b["met"] for b in self.wd.barrier_results()], [True] * 4,
                         "a run started only after another ended")
        for run in runs:
            self.assertEqual(run["fds"], [0, 1, 2])
            self.assertTrue(run["stdin_at_end"])
            self.assertEqual(run["stdin"], "/dev/null")
            self.assertEqual(run["stderr"], "/dev/null")

    @unittest.skipUnless(os.environ.get("SIGNAL_STATE_UTILITY_BIN"), "SIGNAL_STATE_UTILITY_BIN not set")
    def test_signal_state_is_the_ordinary_one(self):
        """Started with SIGPIPE and SIGUSR1 ignored and SIGUSR2 blocked, the
        server hands the utility an empty mask, SIGPIPE at its default and
        SIGUSR1 still ignored."""
        wd = WorkingDirectory(utility=False)
        shutil.copy(os.environ["SIGNAL_STATE_UTILITY_BIN"], wd.file("Ravlo.exe"))
        server = RunningServer(wd, ignored_signals=(signal.SIGPIPE, signal.SIGUSR1),
                               blocked_signals=(signal.SIGUSR2,))
        try:
            with open(f"/proc/{server.process.pid}/status") as f:
                masks = dict(line.split(":\t") for line in f if line.startswith(("SigBlk:", "SigIgn:")))
            server_ignored = int(masks["SigIgn"], 16)
            self.assertTrue(int(masks["SigBlk"], 16) & bit(signal.SIGUSR2))
            self.assertTrue(server_ignored & bit(signal.SIGPIPE) and server_ignored & bit(signal.SIGUSR1))
            # Whatever else the server was handed ignored stays so for the utility.
            expected = server_ignored & ~bit(signal.SIGPIPE)
            for _ in range(3):  # the same on every run, not only the first
                body = get(wd.port, "/getprinters").body
                self.assertEqual(body, success("/getprinters",
                                               b'"SigBlk":"0000000000000000","SigIgn":"%016x"' % expected))
        finally:
            server.stop()
            wd.remove()

    def test_client_leaving_during_a_run(self):
        self.wd.utility_behaviour(b'"late":"1"', sleep=1.0)
        c = Connection(self.port)
        c.send(b"GET /print?version=gone HTTP/1.1\r\nHost: localhost\r\n\r\n")
        deadline = time.monotonic() + 5
        while not self.wd.utility_runs() and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(self.wd.utility_runs(), "the utility never started")
        c.close()

        # Served while the abandoned run still sleeps.
        self.wd.utility_behaviour(b'"next":"1"')
        self.assertEqual(get(self.port, "/getprinters").body, success("/getprinters", b'"next":"1"'))

        pid = self.server.process.pid
        deadline = time.monotonic() + 5
        while children_of(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(children_of(pid), [], "a finished utility was left unreaped")
        self.assertIsNone(self.server.process.poll())
        self.assertEqual(get(self.port, "/print").body, success("/print", b'"next":"1"'))


class Surroundings(UtilityTestCase):
    server_env = {"LABELSERVER_PROBE": "probe value;%1"}

    def test_environment_working_directory_and_output_pipe_are_the_servers(self):
        self.wd.write("Ravlo.exe", "#!/bin/sh\n"
                      "printf '\"probe\":\"%s\",\"cwd\":\"%s\",\"out\":\"%s\"' "
                      "\"$LABELSERVER_PROBE\" \"$(pwd -P)\" \"$(readlink /proc/$$/fd/1)\"\n", 0o755)
        body = get(self.port, "/printerinfo").body
        prefix = PREFIX["/printerinfo"] + b'"probe":"probe value;%1","cwd":"'
        self.assertTrue(body.startswith(prefix), body)
        cwd, out = body[len(prefix):].split(b'","out":"')
        self.assertEqual(cwd, os.path.realpath(self.wd.path).encode())
        self.assertRegex(out, rb'^pipe:\[\d+\]"\}\)$')


if __name__ == "__main__":
    unittest.main()
