"""A Wine prefix of its own for a Windows test: a fresh machine, booted once, that runs Windows
programs to their end or leaves them running, and is removed with every process it started.

Every machine keeps one wineserver alive from the end of its boot to its removal, started before
any test program. Servers started on demand come and go with the programs, and the first program
under each new one starts Wine's services again, inside that program's time.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
from collections import namedtuple

# Debian keeps the loader and the server here, off PATH.
WINE_PROGRAMS = "/usr/lib/wine"


def wine_program(*names):
    """The first of names found on PATH or among Wine's own programs."""
    for name in names:
        for candidate in (name, os.path.join(WINE_PROGRAMS, name)):
            found = shutil.which(candidate)
            if found:
                return found
    return None


def windows_path(linux_path):
    return "Z:" + linux_path.replace("/", "\\")


class Finished(namedtuple("Finished", "status out err")):
    """A Windows program's exit status and what it wrote to its standard output and error."""

    @property
    def output(self):
        return self.out + self.err


class WineMachine:
    """A booted prefix under one persistent wineserver.

    `base_environment` is what every program of the machine starts from (os.environ when None),
    less the names in `unset`. With `trace`, the server writes every request it serves into a
    file: Wine keeps no access list of the files it creates, and the trace shows the one each
    was created with.
    """

    def __init__(self, name, base_environment=None, unset=(), trace=False):
        self.base_environment = base_environment
        self.unset = tuple(unset)
        self.loader = wine_program("wine64", "wine")
        self.wineserver = wine_program("wineserver64", "wineserver")
        if self.loader is None or self.wineserver is None:
            raise unittest.SkipTest("Wine cannot start: no wine64 loader or wineserver is installed")
        self.prefix = tempfile.mkdtemp(prefix=f"{name}-wineprefix-")
        self.outputs = os.path.join(self.prefix, "test-output")
        os.mkdir(self.outputs)
        self.trace = os.path.join(self.outputs, "wineserver-trace.log") if trace else None
        self.serial = 0
        try:
            self._boot()
            self._start_server()
        except BaseException:
            self.remove()
            raise

    def _boot(self):
        try:
            # The services the boot starts inherit its standard handles and outlive it: its
            # output goes to a file, as every program's does here; a pipe would not end.
            with open(os.path.join(self.outputs, "wineboot.log"), "wb") as log:
                booted = subprocess.run([self.loader, "wineboot", "-i"], env=self.environment(),
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        timeout=300)
        except (OSError, subprocess.SubprocessError) as failure:
            raise unittest.SkipTest(f"Wine cannot start: {failure}")
        if booted.returncode != 0:
            raise unittest.SkipTest(f"Wine cannot start: wineboot exited with {booted.returncode}")
        # Until the server that booted the prefix has gone, the service manager does not know
        # the services installed next (error 1060).
        self._wineserver("-w", timeout=300)

    def _start_server(self):
        # In the foreground the server races the first program, which starts a server of its own
        # when it finds none: the foreground one then exits, seeing a server already running, and
        # the machine runs untraced under servers started on demand. In the background the
        # command returns only once the server takes connections; its standard error, where the
        # trace goes, stays the file's.
        if self.trace is None:
            self._wineserver("-p", timeout=60)
        else:
            with open(self.trace, "wb") as trace:
                self._wineserver("-p", "-d1", timeout=60, stderr=trace)
        # The first program under a new server starts Wine's own services, which inherit its
        # standard handles: they start here, with this program's, outside any test's time.
        warm_up = self.run("cmd", "/c", "exit 0", timeout=600)
        if warm_up.status != 0:
            raise AssertionError(f"Wine's first program exited with {warm_up.status}: "
                                 f"{warm_up.output}")

    def _wineserver(self, *arguments, timeout, stderr=subprocess.DEVNULL):
        subprocess.run([self.wineserver, *arguments], env=self.environment(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                       timeout=timeout, check=True)

    def environment(self, extra=None):
        env = dict(os.environ if self.base_environment is None else self.base_environment)
        for name in ("DISPLAY", "WAYLAND_DISPLAY") + self.unset:
            env.pop(name, None)
        env.update({"WINEPREFIX": self.prefix, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml="})
        env.update(extra or {})
        return env

    def run(self, *arguments, cwd=None, extra_environment=None, timeout=120):
        """Runs a Windows program to its end, its output through files."""
        self.serial += 1
        out_path = os.path.join(self.outputs, f"{self.serial}.out")
        err_path = os.path.join(self.outputs, f"{self.serial}.err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            done = subprocess.run([self.loader, *arguments], cwd=cwd,
                                  env=self.environment(extra_environment),
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout)
        return Finished(done.returncode, read_text(out_path), read_text(err_path))

    def start(self, *arguments, cwd=None, extra_environment=None, stderr=subprocess.DEVNULL):
        """Starts a Windows program and leaves it running, in a session of its own, so that
        killing the session ends the programs it started too."""
        return subprocess.Popen([self.loader, *arguments], cwd=cwd,
                                env=self.environment(extra_environment),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=stderr, start_new_session=True)

    def c_drive(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def processes(self, image):
        """Linux pids of this machine's Wine processes running a program of that name."""
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().decode("utf-8", "replace")
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if image.lower() in command.lower() and f"WINEPREFIX={self.prefix}".encode() in environ:
                found.append(int(pid))
        return found

    # The server's trace, when it keeps one.

    def trace_size(self):
        return os.path.getsize(self.trace)

    def trace_since(self, offset=0):
        with open(self.trace, "rb") as f:
            f.seek(offset)
            return f.read().decode("utf-8", "replace")

    def wait_for_trace(self, offset, text, timeout=10):
        """The trace since offset, once it holds text or the time is up: the server writes its
        requests as they come, and the last ones may trail the program's exit."""
        deadline = time.monotonic() + timeout
        while text not in self.trace_since(offset) and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.trace_since(offset)

    def remove(self):
        """Ends the server with every program of the machine, then removes the prefix."""
        for argument in ("-k", "-w"):
            subprocess.run([self.wineserver, argument], env=self.environment(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.prefix, ignore_errors=True)


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")
