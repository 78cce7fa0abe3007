"""A private CUPS world whose queues report printer and job states the way real ones do.

Beside CupsWorld's queues it has:
- JOBS_QUEUE and EMPTY_QUEUE, raw queues on a test backend that behaves as the job's title
  says, reporting through the channels CUPS backends use (STATE:/PAGE: lines on standard error,
  exit codes);
- IPP_QUEUE, an IPP Everywhere queue on the virtual printer, whose media and resolutions cupsd
  takes from the printer.

cupsd runs backends only from its ServerBin, so this world has a ServerBin of its own: the
system's, with the test backend added.
"""

import os
import subprocess
import sys

from labelserver_testing import cups_fixture

JOBS_QUEUE = "Label_Jobs"
EMPTY_QUEUE = "Label_Empty"
IPP_QUEUE = "Label_IPP"
SYSTEM_SERVER_BIN = "/usr/lib/cups"
# cupsd runs the backend as its unprivileged user, who may not reach the interpreter running the
# tests (one under /root, say).
BACKEND_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# Job titles the backend understands; any other title prints normally.
FAIL = "fail"          # the printer fails the job (exit status 1, CUPS_BACKEND_FAILED)
SLOW = "slow"          # the job takes a minute, until it is canceled
MEDIA_EMPTY = "media-empty"  # the printer is out of labels: the queue stops, the job stays

BACKEND = """#!{python}
import os, sys, time
if len(sys.argv) == 1:
    print('direct ravlotest "Unknown" "Ravlo test printer"')
    sys.exit(0)
title = sys.argv[3]
document = open(sys.argv[6], "rb") if len(sys.argv) > 6 else sys.stdin.buffer
data = document.read()
def say(line):
    sys.stderr.write(line + "\\n")
    sys.stderr.flush()
if title == {fail!r}:
    say("ERROR: the test printer failed the job")
    sys.exit(1)
if title == {slow!r}:
    say("STATE: +cups-waiting-for-job-completed")
    time.sleep(60)
if title == {media_empty!r}:
    # Severity suffixes as real backends give them, and one without.
    say("STATE: +media-empty,toner-low-report,com.example-ribbon-low-warning")
    say("ERROR: out of labels")
    sys.exit(4)
say("PAGE: 1 1")
sys.exit(0)
"""


class JobBackendWorld(cups_fixture.CupsWorld):
    def _files_conf(self):
        return super()._files_conf() + f"ServerBin {self.root}/serverbin\n"

    def _start_cupsd(self):
        server_bin = os.path.join(self.root, "serverbin")
        os.mkdir(server_bin)
        for name in os.listdir(SYSTEM_SERVER_BIN):
            if name != "backend":
                os.symlink(os.path.join(SYSTEM_SERVER_BIN, name), os.path.join(server_bin, name))
        backends = os.path.join(server_bin, "backend")
        os.mkdir(backends)
        system_backends = os.path.join(SYSTEM_SERVER_BIN, "backend")
        for name in os.listdir(system_backends):
            os.symlink(os.path.join(system_backends, name), os.path.join(backends, name))
        backend = os.path.join(backends, "ravlotest")
        with open(backend, "w") as script:
            script.write(BACKEND.format(python=BACKEND_PYTHON, fail=FAIL, slow=SLOW,
                                        media_empty=MEDIA_EMPTY))
        # Not writable by others, as cupsd demands of a program it runs; run as the lp user.
        os.chmod(backend, 0o755)
        os.chmod(backends, 0o755)
        os.chmod(server_bin, 0o755)
        super()._start_cupsd()

    def _add_queues(self, device=None):
        super()._add_queues(device)
        for queue in (JOBS_QUEUE, EMPTY_QUEUE):
            # A failing job is aborted and the queue goes on with the next, as a page expects.
            self.admin("-p", queue, "-E", "-v", "ravlotest:/", "-m", "raw",
                       "-o", "printer-error-policy=abort-job")
        self.admin("-p", IPP_QUEUE, "-E", "-v",
                   f"ipp://127.0.0.1:{self.printer_port}/ipp/print", "-m", "everywhere")

    @property
    def printer_uri(self):
        return f"ipp://127.0.0.1:{self.printer_port}/ipp/print"

    def lp(self, queue, *options, data=b"^XA^XZ"):
        """Submits a job with lp; returns its id."""
        run = subprocess.run(["lp", "-h", self.server, "-d", queue, "-o", "raw", *options],
                             input=data, env=self.client_env(), check=True,
                             capture_output=True, timeout=cups_fixture.COMMAND_TIMEOUT)
        # "request id is Label_Jobs-12 (1 file(s))"
        return int(run.stdout.decode().split()[3].rsplit("-", 1)[1])

    def tool(self, *argv):
        return subprocess.run([*argv], env=self.client_env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=cups_fixture.COMMAND_TIMEOUT)

    def restart_queue(self, queue):
        """Cancels every job of the queue and lets it print again."""
        self.tool("cancel", "-h", self.server, "-a", queue)
        self.tool("cupsenable", "-h", self.server, queue)

    def printer_attributes(self, *names):
        """The virtual printer's own values of the named attributes, as ipptool reads them."""
        test = os.path.join(self.root, "get-attributes.test")
        with open(test, "w") as text:
            text.write("{ OPERATION Get-Printer-Attributes\n"
                       "GROUP operation-attributes-tag\n"
                       "ATTR charset attributes-charset utf-8\n"
                       "ATTR naturalLanguage attributes-natural-language en\n"
                       "ATTR uri printer-uri $uri\n"
                       f"ATTR keyword requested-attributes {','.join(names)}\n"
                       "STATUS successful-ok\n" +
                       "".join(f"DISPLAY {name}\n" for name in names) + "}\n")
        run = self.tool("ipptool", "-t", "-v", self.printer_uri, test)
        values = {}
        for line in run.stdout.decode().splitlines():
            name, _, rest = line.strip().partition(" (")
            if name in names and ") = " in rest:
                values[name] = rest.split(") = ", 1)[1].split(",")
        return values
