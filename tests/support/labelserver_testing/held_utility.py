"""A print utility stand-in that runs until the test lets it go, and the test case around it: the
server in a fresh working directory, whatever connections the test kept closed at its end, the
utility released before the server stops, and the server checked to have lived through it all."""

import os

from harness import RunningServer, WaitingTestCase, WorkingDirectory
from route_table import PRINTERS_OK

# Notes the version asked for as it starts, then runs until the test lets it
# go, or its working directory is gone (a run the server was stopped before it
# saw the release).
HELD_UTILITY = """#!/bin/sh
echo "$2" >> held-runs.txt
while [ ! -e release ] && [ -e Ravlo.exe ]; do sleep 0.02; done
printf '"held":1'
"""
HELD_ANSWER = PRINTERS_OK + b'"held":1})'

# The server's bounds on requests for the utility: runs at once, requests
# waiting for one all told, and of those from any one connection. Past the
# line's lengths a request gets its endpoint's failure answer at once.
MAX_RUNS = 32
WAITING = 512
WAITING_PER_CONNECTION = 16


class HeldUtilityCase(WaitingTestCase):
    # The server's descriptor limit, when a test needs a low one.
    open_file_limit = None

    def setUp(self):
        self.wd = WorkingDirectory()
        self.wd.write("Ravlo.exe", HELD_UTILITY, 0o755)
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
