"""The stand-in utility holding its runs until the test lets them go, and the test case around it: the
server in a fresh working directory, whatever connections the test kept closed at its end, the
utility released before the server stops, and the server checked to have lived through it all."""

import os

from labelserver_testing.harness import RunningServer, WaitingTestCase, WorkingDirectory
from labelserver_testing.route_table import PRINTERS_OK

HELD_ANSWER = PRINTERS_OK + b'"held":1})'

# The server's bounds on requests for the utility: runs at once, requests
# waiting for one all told, and of those from any one connection. Past the
# line's lengths a request gets its endpoint's failure answer at once.
MAX_RUNS = 32
WAITING = 512
WAITING_PER_CONNECTION = 16


def install_held_utility(wd):
    """The stand-in utility in `wd`, each run noting the version asked for in held-runs.txt as it
    starts and then running until release() (or the working directory is gone)."""
    wd.install_recording_utility()
    wd.utility_mode("hold")


class HeldUtilityCase(WaitingTestCase):
    # The server's descriptor limit, when a test needs a low one.
    open_file_limit = None

    def setUp(self):
        self.wd = WorkingDirectory()
        install_held_utility(self.wd)
        self.server = RunningServer(self.wd, open_file_limit=self.open_file_limit)
        self.port = self.wd.port
        self.opened = []

    def tearDown(self):
        self.release()
        for c in self.opened:
            c.close()
        alive, log = self.server.process.poll() is None, self.server.log()
        self.server.stop()
        self.wd.remove()
        self.assertTrue(alive, log)
        self.assertNotRegex(log, "Sanitizer|runtime error|panic")

    def keep(self, connection):
        self.opened.append(connection)
        return connection

    def release(self):
        self.wd.write("release", "")

    def held_runs(self):
        """The versions asked for by the runs started so far, in order."""
        path = self.wd.file("held-runs.txt")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def wait_for_held_runs(self, count):
        self.wait_until(lambda: len(self.held_runs()) >= count, f"{count} utility runs started")
