"""Where the server finds the print utility: the working directory, then
PATH, looked up again for every request."""

import os
import shutil
import tempfile
import unittest

from labelserver_testing.harness import SERVER, RunningServer, WorkingDirectory, get

FAILURE = b'callback_getprinters({"srv_version":"1.5","status":"0", "response":"Printers failed"})'


def answer_from(place):
    return (b'callback_getprinters({"srv_version":"1.5","status":"1", "response":"Getting printers",'
            b'"from":"' + place.encode() + b'"})')


def install_marker(directory, place, mode=0o755):
    """A utility that names the place it was found in."""
    path = os.path.join(directory, "Ravlo.exe")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\nprintf '\"from\":\"{place}\"'\n")
    os.chmod(path, mode)


class UtilityLookup(unittest.TestCase):
    def setUp(self):
        if not SERVER or not os.path.exists(SERVER):
            self.fail("LABELSERVER_BIN does not name the built server")

    def fresh_layout(self):
        """A new working directory and two PATH folders, all empty of the utility."""
        self.wd = WorkingDirectory(utility=False)
        self.addCleanup(self.wd.remove)
        self.first = tempfile.mkdtemp(prefix="labelserver-path1-")
        self.second = tempfile.mkdtemp(prefix="labelserver-path2-")
        for folder in (self.first, self.second):
            self.addCleanup(shutil.rmtree, folder, ignore_errors=True)

    def serve(self, env):
        server = RunningServer(self.wd, env)
        self.addCleanup(server.stop)
        return server

    def test_lookup_order(self):
        def wd_utility(mode=0o755):
            return lambda: install_marker(self.wd.path, "wd", mode)

        def wd_folder():
            os.mkdir(self.wd.file("Ravlo.exe"))

        def on_path(directory, place="path", mode=0o755):
            return lambda: install_marker(getattr(self, directory), place, mode)

        no_cwd = "NoDefaultCurrentDirectoryInExePath"
        cases = [
            ("working directory before PATH", [wd_utility(), on_path("first")], {}, answer_from("wd")),
            ("switched off by an empty value", [wd_utility(), on_path("first")], {no_cwd: ""},
             answer_from("path")),
            ("switched off by any value", [wd_utility(), on_path("first")], {no_cwd: "0"},
             answer_from("path")),
            ("switched off with nothing on PATH", [wd_utility()], {no_cwd: ""}, FAILURE),
            ("folder of that name skipped", [wd_folder, on_path("first")], {}, answer_from("path")),
            ("PATH in order", [on_path("first", "first"), on_path("second", "second")], {},
             answer_from("first")),
            ("empty PATH entries skipped, not the working directory",
             [wd_utility(), on_path("second")], {no_cwd: "", "PATH": "::{second}:"},
             answer_from("path")),
            ("not executable", [wd_utility(0o644)], {}, FAILURE),
            ("first candidate not executable", [wd_utility(0o644), on_path("first")], {}, FAILURE),
            ("found nowhere", [], {}, FAILURE),
        ]
        for name, installs, env, body in cases:
            with self.subTest(name):
                self.fresh_layout()
                for install in installs:
                    install()
                full_env = {"PATH": f"{self.first}:{self.second}:/usr/bin:/bin"}
                full_env.update({k: v.format(second=self.second) for k, v in env.items()})
                server = self.serve(full_env)
                r = get(self.wd.port, "/getprinters")
                server.stop()
                self.assertEqual((r.status, r.body), (200, body))

    def test_looked_up_afresh_for_every_request(self):
        self.fresh_layout()
        install_marker(self.first, "path")
        self.serve({"PATH": f"{self.first}:/usr/bin:/bin"})
        self.assertEqual(get(self.wd.port, "/getprinters").body, answer_from("path"))
        install_marker(self.wd.path, "wd")
        self.assertEqual(get(self.wd.port, "/getprinters").body, answer_from("wd"))
        os.remove(self.wd.file("Ravlo.exe"))
        os.remove(os.path.join(self.first, "Ravlo.exe"))
        self.assertEqual(get(self.wd.port, "/getprinters").body, FAILURE)


if __name__ == "__main__":
    unittest.main()
