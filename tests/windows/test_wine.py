"""labelserver.exe under Wine, spoken to from Linux over TLS: start-up fatal
lines, the service root, and running the print utility by the Windows rules
(lookup, command line, standard handles, concurrent children)."""

import os
import re
import shutil
import socket
import tempfile
import threading
import time
import unittest

from labelserver_testing import harness
from wine_label_server import WineLabelServer
from labelserver_testing.wine_machine import WineMachine, windows_path

SERVER = os.environ.get("LABELSERVER_EXE", "")
UTILITY = os.environ.get("RECORDING_UTILITY_EXE", "")

# ERROR_FILE_NOT_FOUND as Windows and as Wine word it.
FILE_NOT_FOUND = ("The system cannot find the file specified.", "File not found.")
TIMESTAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "

MACHINE = None


def setUpModule():
    global MACHINE
    if not SERVER or not os.path.exists(SERVER) or not UTILITY or not os.path.exists(UTILITY):
        raise AssertionError("LABELSERVER_EXE and RECORDING_UTILITY_EXE must name the Windows builds")
    MACHINE = WineMachine("labelserver")


def tearDownModule():
    if MACHINE is not None:
        MACHINE.remove()


class WorkingDirectory(harness.WorkingDirectory):
    def __init__(self, config=None, certificates=True, utility=True):
        super().__init__(config=config, certificates=certificates, utility=False)
        if utility:
            self.install_utility()

    def install_utility(self, name="Ravlo.exe", directory=None):
        target = os.path.join(directory or self.path, name)
        shutil.copy(UTILITY, target)
        return target

    def behave(self, output=b"", status=0, version=None):
        self.write("utility-output.bin" if version is None else f"utility-output-{version}.bin", output)
        self.write("utility-status.txt", str(status))


def run_to_exit(workdir, timeout=60):
    finished = MACHINE.run(SERVER, cwd=workdir.path, timeout=timeout)
    return finished.status, finished.err


def query(text):
    from urllib.parse import quote
    return quote(text, safe="")


class StartUp(unittest.TestCase):
    def fatal_message(self, workdir):
        status, stderr = run_to_exit(workdir)
        self.assertEqual(status, 1, stderr)
        match = re.fullmatch(TIMESTAMP + r"(.*)\n", stderr, re.S)
        self.assertIsNotNone(match, stderr)
        return match.group(1)

    def assert_not_found(self, message, prefix):
        self.assertIn(message, [prefix + reason for reason in FILE_NOT_FOUND])

    def test_missing_files_are_reported_as_windows_words_them(self):
        nothing = WorkingDirectory(config=None, certificates=False, utility=False)
        os.remove(nothing.file("configuration.txt"))
        no_key = WorkingDirectory(utility=False)
        os.remove(no_key.file("2024.key"))
        try:
            self.assert_not_found(self.fatal_message(nothing),
                                  "unable to read file: open configuration.txt: ")
            self.assert_not_found(self.fatal_message(no_key),
                                  "Certificate file 2024.key does not exist: stat 2024.key: ")
        finally:
            nothing.remove()
            no_key.remove()

    def test_port_in_use_is_a_listening_failure(self):
        wd = WorkingDirectory(utility=False)
        try:
            with socket.socket() as taken:
                taken.bind(("127.0.0.1", wd.port))
                taken.listen()
                message = self.fatal_message(wd)
            self.assertTrue(message.startswith(f"listen tcp 127.0.0.1:{wd.port}: bind: "), message)
            self.assertNotIn("Address already in use", message)
        finally:
            wd.remove()


class ServedTestCase(unittest.TestCase):
    server_env = None
    host = "127.0.0.1"

    def setUp(self):
        self.wd = WorkingDirectory()
        self.wd.write("configuration.txt", f"{self.host} {self.wd.port}\n")
        self.wd.behave()
        self.server = WineLabelServer(MACHINE, SERVER, self.wd, self.server_env)
        self.port = self.wd.port

    def tearDown(self):
        self.server.stop()
        self.wd.remove()

    def get(self, target, host="127.0.0.1"):
        with harness.Connection(self.port, host=host, timeout=60) as c:
            return c.request("GET", target)

    def runs(self):
        return self.wd.utility_runs()

    def last_run(self):
        runs = self.runs()
        self.assertTrue(runs, "the utility did not run")
        return runs[-1]


class ServiceRoot(ServedTestCase):
    def test_welcome_and_not_found(self):
        welcome = self.get("/")
        self.assertEqual((welcome.status, welcome.body),
                         (200, b"Welcome to the morvane label print server version 1.5"))
        missing = self.get("/favicon.ico")
        self.assertEqual((missing.status, missing.body), (404, b"404 page not found\n"))
        self.assertEqual(missing.header("Content-Type"), "text/plain; charset=utf-8")


class WildcardHost(ServedTestCase):
    host = "[::]"

    def test_one_socket_takes_both_families(self):
        self.assertEqual(self.get("/", host="127.0.0.1").status, 200)
        try:
            socket.create_connection(("::1", self.port), timeout=5).close()
        except OSError:
            self.skipTest("this machine has no IPv6 loopback")
        self.assertEqual(self.get("/", host="::1").status, 200)


class UtilityCommandLine(ServedTestCase):
    def test_argument_values_reach_the_utility_as_windows_parses_them(self):
        settings = 'Label "A"\\ back\\\\slash\\"end\\'
        cases = [
            ("/getprinters", ["printers", ""]),
            ("/getprinters?version=1&version=2", ["printers", "12"]),
            ("/print?version=" + query("3 4") + "&settings=" + query(settings),
             ["print", "3 4", '"' + settings + '"']),
            ("/printerinfo?settings=" + query("Étiquette €5 😀 ü"),
             ["printinfo", "", '"Étiquette €5 😀 ü"']),
            ("/print?version=x%FFy", ["print", "x\ufffdy", '""']),
        ]
        for target, args in cases:
            with self.subTest(target=target):
                response = self.get(target)
                self.assertEqual(response.status, 200)
                self.assertIn(b'"status":"1"', response.body)
                run = self.last_run()
                self.assertEqual(run["crt_argv"], ["Ravlo.exe"] + args)
                self.assertEqual(run["shell_argv"], ["Ravlo.exe"] + args)

    def test_print_without_parameters_has_the_quoted_empty_settings_command_line(self):
        self.get("/print")
        self.assertEqual(self.last_run()["command_line"], 'Ravlo.exe print "" \\"\\"')

    def test_settings_past_the_windows_command_line_go_on_standard_input(self):
        # 'Ravlo.exe print "" \"<settings>\"' is 23 UTF-16 units besides the
        # settings; with its NUL a line may be 32,767 units. The emoji is two
        # units (four UTF-8 bytes), so the count must be in units.
        prefix = 'Ravlo.exe print "" \\"'
        fitting = "😀" + "x" * (32766 - 23 - 2)
        response = self.get("/print?settings=" + query(fitting))
        self.assertIn(b'"status":"1"', response.body)
        run = self.last_run()
        self.assertEqual(run["command_line"], prefix + fitting + '\\"')
        self.assertEqual(run["crt_argv"], ["Ravlo.exe", "print", "", '"' + fitting + '"'])
        self.assertNotIn("input", run)
        for too_long in (fitting + "x", "é" * 32744, "x" * 1_000_000):
            with self.subTest(settings_length=len(too_long)):
                response = self.get("/print?settings=" + query(too_long))
                self.assertIn(b'"status":"1"', response.body)
                run = self.last_run()
                self.assertEqual(run["command_line"], "Ravlo.exe print \"\" @stdin")
                self.assertEqual(run["stdin"], "pipe")
                self.assertEqual(run["input"], '"' + too_long + '"')
        # Even without the settings the line is too long: nothing runs, and the answer says why.
        runs = len(self.runs())
        response = self.get("/print?version=" + "v" * 32760)
        self.assertEqual(response.body, b'callback_print({"srv_version":"1.5","status":"0", '
                                        b'"response":"Print failed", "not_run":"command_line_too_long"})')
        self.assertEqual(len(self.runs()), runs)

    def test_standard_handles_are_the_null_device_and_one_pipe(self):
        self.get("/getprinters")
        run = self.last_run()
        self.assertEqual((run["stdin"], run["stdout"], run["stderr"]), ("char", "pipe", "char"))
        self.assertTrue(run["stdin_at_end"])
        self.assertEqual(run["pipe_handles"], [run["stdout_handle"]])

    def test_output_is_read_to_the_pipe_end_and_exit_status_decides(self):
        self.wd.behave(b"a\r\nb\n")
        self.assertEqual(self.get("/print").body, b'callback_print({"srv_version":"1.5","status":"1", a  b })')
        large = b"x" * 300000
        self.wd.behave(large)
        self.assertEqual(self.get("/printerinfo").body,
                         b'callback_printerinfo({"srv_version":"1.5","status":"1", ' + large + b"})")
        self.wd.behave(b"printed anyway", status=1)
        self.assertEqual(self.get("/print").body,
                         b'callback_print({"srv_version":"1.5","status":"0", "response":"Print failed"})')


class UtilityLookup(ServedTestCase):
    def module_name(self):
        return self.last_run()["module"].rsplit("\\", 1)[-1]

    def test_exact_name_then_pathext_and_batch_files_refused(self):
        os.remove(self.wd.file("Ravlo.exe"))
        self.wd.install_utility("Ravlo.exe.com")
        self.assertIn(b'"status":"1"', self.get("/getprinters").body)
        self.assertEqual(self.module_name(), "Ravlo.exe.com")

        self.wd.install_utility("Ravlo.exe")
        self.get("/getprinters")
        self.assertEqual(self.module_name(), "Ravlo.exe")

        os.remove(self.wd.file("Ravlo.exe"))
        os.remove(self.wd.file("Ravlo.exe.com"))
        self.wd.write("Ravlo.exe.bat", "@echo ran> batch-ran.txt\r\n")
        before = len(self.runs())
        self.assertEqual(self.get("/getprinters").body,
                         b'callback_getprinters({"srv_version":"1.5","status":"0", "response":"Printers failed"})')
        self.assertEqual(len(self.runs()), before)
        self.assertFalse(os.path.exists(self.wd.file("batch-ran.txt")))


class NoWorkingDirectoryLookup(ServedTestCase):
    def setUp(self):
        self.path_dir = tempfile.mkdtemp(prefix="labelserver-path-")
        self.server_env = {"NoDefaultCurrentDirectoryInExePath": "1", "WINEPATH": windows_path(self.path_dir)}
        super().setUp()

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.path_dir, ignore_errors=True)

    def test_working_directory_is_skipped_and_path_searched(self):
        self.assertIn(b'"status":"0"', self.get("/getprinters").body)
        self.assertEqual(self.runs(), [])
        WorkingDirectory.install_utility(self.wd, directory=self.path_dir)
        self.assertIn(b'"status":"1"', self.get("/getprinters").body)
        self.assertEqual(self.last_run()["module"].lower(),
                         windows_path(os.path.join(self.path_dir, "Ravlo.exe")).lower())


class ConcurrentUtilities(ServedTestCase):
    def test_two_runs_at_once_each_with_only_its_own_pipe(self):
        for version in ("a", "b"):
            self.wd.write(f"utility-hold-{version}", "")
            self.wd.behave(f'"run":"{version}"'.encode(), version=version)
        bodies = {}

        def request(version):
            bodies[version] = self.get(f"/getprinters?version={version}").body

        threads = {v: threading.Thread(target=request, args=(v,)) for v in ("a", "b")}
        threads["a"].start()
        self.wait_for_file("utility-waiting-a")
        threads["b"].start()
        self.wait_for_file("utility-waiting-b")

        # b ends while a still runs: a holds nothing of b's pipe, so b's
        # output ends when b does.
        os.remove(self.wd.file("utility-hold-b"))
        threads["b"].join(timeout=60)
        self.assertFalse(threads["b"].is_alive())
        self.assertTrue(threads["a"].is_alive())
        self.assertTrue(bodies["b"].endswith(b'"run":"b"})'), bodies["b"])

        os.remove(self.wd.file("utility-hold-a"))
        threads["a"].join(timeout=60)
        self.assertTrue(bodies["a"].endswith(b'"run":"a"})'), bodies.get("a"))
        for run in self.runs():
            self.assertEqual(run["pipe_handles"], [run["stdout_handle"]], run)

    def test_children_started_together_hold_only_their_own_pipes(self):
        # Starts that overlap are where a child could pick up the pipe made
        # for another; each one's output must still be only its own.
        bodies = {}

        def request(version):
            bodies[version] = self.get(f"/getprinters?version={version}").body

        versions = [f"v{i}" for i in range(8)]
        for version in versions:
            self.wd.behave(f'"run":"{version}"'.encode(), version=version)
        threads = [threading.Thread(target=request, args=(v,)) for v in versions]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
        for version in versions:
            self.assertTrue(bodies.get(version, b"").endswith(f'"run":"{version}"}})'.encode()), version)
        for run in self.runs():
            self.assertEqual(run["pipe_handles"], [run["stdout_handle"]], run)

    def wait_for_file(self, name):
        deadline = time.monotonic() + 60
        while not os.path.exists(self.wd.file(name)):
            self.assertLess(time.monotonic(), deadline, f"{name} never appeared")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
