"""labelserver.exe left running under Wine in a working directory, ready once it takes TLS
connections."""

import os
import signal
import time

from labelserver_testing import harness


class WineLabelServer:
    def __init__(self, machine, program, workdir, extra_environment=None, timeout=60):
        self.workdir = workdir
        self.stderr = open(workdir.file("server-stderr.log"), "wb")
        self.process = machine.start(program, cwd=workdir.path, extra_environment=extra_environment,
                                     stderr=self.stderr)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                log = self.log()
                self._end()
                raise AssertionError(f"server exited with {self.process.returncode}: {log}")
            try:
                with harness.Connection(workdir.port, timeout=5):
                    return
            except (OSError, EOFError):
                time.sleep(0.1)
        self._end()
        raise AssertionError("server did not start listening")

    def log(self):
        self.stderr.flush()
        with open(self.workdir.file("server-stderr.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        self._end()

    def _end(self):
        """Kills the server with the utility runs it started."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=30)
        self.stderr.close()
