"""A private CUPS world for tests: cupsd and a virtual IPP printer on loopback ports.

Everything lives in one temporary folder and every process is ended in stop(), even when
start() fails half way. The virtual printer (ippeveprinter) keeps each document it receives and
runs a small recorder that notes the job's name, copies and format next to the file's path, so a
test can compare the bytes that reached the printer with the label it sent.
"""

import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

DEFAULT_QUEUE = "Label_1"
# Non-ASCII name, description and location with the characters JSON output must escape.
FANCY_QUEUE = "\u00c9tiquette_2"
FANCY_INFO = 'Z\u00fcrich "front desk" \\ shelf 3'
FANCY_LOCATION = 'Building \\B\\ "annex" \u2013 \u00e9tage 2'
STOPPED_QUEUE = "Label_Stopped"

ACCEPTED_FORMATS = ",".join([
    "application/octet-stream",
    "application/vnd.cups-raw",
    "application/pdf",
    "image/png",
    "text/plain",
])

START_TIMEOUT = 10.0
COMMAND_TIMEOUT = 30.0

RECORDER = """#!{python}
import json, os, sys
entry = {{"file": sys.argv[-1],
          "job_name": os.environ.get("IPP_JOB_NAME", ""),
          "copies": os.environ.get("IPP_COPIES", "1"),
          "format": os.environ.get("IPP_DOCUMENT_FORMAT_SUPPLIED",
                                   os.environ.get("IPP_DOCUMENT_FORMAT", "")),
          "attributes": {{k[4:].lower().replace("_", "-"): v for k, v in os.environ.items()
                         if k.startswith("IPP_")}}}}
with open({log!r}, "a") as log:
    log.write(json.dumps(entry) + "\\n")
"""

CUPSD_CONF = """Listen 127.0.0.1:{port}
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
LogLevel info
MaxLogSize 0
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
"""

CUPS_FILES_CONF = """ServerRoot {root}
RequestRoot {root}/spool
TempDir {root}/spool/tmp
CacheDir {root}/cache
StateDir {root}/state
ErrorLog {root}/log/error_log
AccessLog {root}/log/access_log
PageLog {root}/log/page_log
Printcap {root}/printcap
FileDevice No
"""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def tail(path, lines=15):
    try:
        with open(path, errors="replace") as text:
            return "".join(text.readlines()[-lines:]).strip()
    except OSError:
        return "(no log)"


class CupsWorld:
    """cupsd with the queues DEFAULT_QUEUE (the default), FANCY_QUEUE and STOPPED_QUEUE, all
    pointing at one virtual printer."""

    TOOLS = ("cupsd", "ippeveprinter", "lpadmin", "lpstat")

    def __init__(self):
        self.root = None
        self.processes = []
        self.port = None
        self.printer_port = None

    # Start-up -----------------------------------------------------------------------------

    def start(self):
        """Raises unittest.SkipTest when this machine cannot run a private cupsd."""
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        for tool in self.TOOLS:
            if shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin") is None:
                raise unittest.SkipTest(f"{tool} is not installed (packages cups, "
                                        "cups-ipp-utils, cups-client)")
        if os.geteuid() != 0:
            raise unittest.SkipTest("cupsd has to run as root for these tests")
        self.root = tempfile.mkdtemp(prefix="ravlo-cups-")
        # Backends and the recorder run as other users and must reach the folder.
        os.chmod(self.root, 0o755)
        for folder in ("spool", "cache", "state", "log", "printer"):
            os.mkdir(os.path.join(self.root, folder))
            os.chmod(os.path.join(self.root, folder), 0o755)
        os.mkdir(os.path.join(self.root, "spool", "tmp"))
        os.chmod(os.path.join(self.root, "spool", "tmp"), 0o1777)
        self._start_printer()
        self._start_cupsd()
        self._add_queues()

    def _spawn(self, argv, log_name, env=None):
        log = open(os.path.join(self.root, "log", log_name), "wb")
        try:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, env=env,
                                       start_new_session=True)
        finally:
            log.close()
        self.processes.append(process)
        return process

    def _private_bus(self):
        """ippeveprinter gives up without a D-Bus to reach Avahi through; a private, empty bus is
        enough for it to start."""
        if shutil.which("dbus-daemon") is None:
            return {}
        bus = os.path.join(self.root, "bus")
        process = self._spawn(["dbus-daemon", "--session", f"--address=unix:path={bus}",
                               "--nofork", "--nopidfile"], "dbus.log")
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(bus) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        return {"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={bus}"} if os.path.exists(bus) else {}

    def _start_printer(self):
        self.record_log = os.path.join(self.root, "printer-received.jsonl")
        recorder = os.path.join(self.root, "record-job")
        with open(recorder, "w") as script:
            script.write(RECORDER.format(python=sys.executable, log=self.record_log))
        os.chmod(recorder, 0o755)
        env = dict(os.environ, **self._private_bus())
        self.printer_port = free_port()
        # "localhost" because the printer listens on IPv4 and IPv6 and needs a name for both.
        process = self._spawn(["ippeveprinter", "-p", str(self.printer_port), "-n", "localhost",
                               "-d", os.path.join(self.root, "printer"), "-k", "-r", "off",
                               "-c", recorder, "-f", ACCEPTED_FORMATS, "LabelSim"],
                              "ippeveprinter.log", env)
        if not wait_for_port(self.printer_port, process):
            raise unittest.SkipTest("ippeveprinter did not start: " +
                                    tail(os.path.join(self.root, "log", "ippeveprinter.log")))

    def _files_conf(self):
        return CUPS_FILES_CONF.format(root=self.root)

    def _start_cupsd(self):
        self.port = free_port()
        conf = os.path.join(self.root, "cupsd.conf")
        files_conf = os.path.join(self.root, "cups-files.conf")
        with open(conf, "w") as text:
            text.write(CUPSD_CONF.format(port=self.port))
        with open(files_conf, "w") as text:
            text.write(self._files_conf())
        for name in ("raw.types", "raw.convs"):
            if os.path.exists(os.path.join("/etc/cups", name)):
                shutil.copy(os.path.join("/etc/cups", name), self.root)
        process = self._spawn(["cupsd", "-f", "-c", conf, "-s", files_conf], "cupsd.out")
        if not wait_for_port(self.port, process):
            raise unittest.SkipTest("cupsd did not start: " +
                                    tail(os.path.join(self.root, "log", "cupsd.out")) + " " +
                                    tail(os.path.join(self.root, "log", "error_log")))

    def _add_queues(self, device=None):
        device = device or f"ipp://127.0.0.1:{self.printer_port}/ipp/print"
        # Raw queues hand every document to the printer untouched, which is what lets the tests
        # compare bytes.
        self.admin("-p", DEFAULT_QUEUE, "-E", "-v", device, "-m", "raw",
                   "-D", "Front desk labels", "-L", "Front desk")
        self.admin("-p", FANCY_QUEUE, "-E", "-v", device, "-m", "raw",
                   "-D", FANCY_INFO, "-L", FANCY_LOCATION)
        # Without -E a new queue is stopped and rejects jobs.
        self.admin("-p", STOPPED_QUEUE, "-v", device, "-m", "raw")
        self.admin("-d", DEFAULT_QUEUE)

    # Use ----------------------------------------------------------------------------------

    @property
    def server(self):
        return f"127.0.0.1:{self.port}"

    def client_env(self, server=None):
        """The environment a CUPS client needs to talk to this world and nothing else."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("LPDEST", "PRINTER", "CUPS_SERVER", "CUPS_USER")}
        env["CUPS_SERVER"] = server or self.server
        env["HOME"] = self.root
        return env

    def admin(self, *args):
        subprocess.run(["lpadmin", "-h", self.server, *args], check=True, env=self.client_env(),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=COMMAND_TIMEOUT)

    def answers(self):
        """True once cupsd answers requests, not merely accepts connections."""
        try:
            status = subprocess.run(["lpstat", "-h", self.server, "-r"], env=self.client_env(),
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=COMMAND_TIMEOUT)
        except subprocess.TimeoutExpired:
            return False
        return status.returncode == 0 and b"is running" in status.stdout

    def job_ids(self):
        """The ids of every job cupsd has, finished or not."""
        listing = subprocess.run(["lpstat", "-h", self.server, "-W", "all", "-o"],
                                 env=self.client_env(), stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=COMMAND_TIMEOUT, check=True)
        # Lines start with "queue-id"; the queue's name may be percent-encoded.
        return {int(line.split()[0].rsplit("-", 1)[1])
                for line in listing.stdout.decode().splitlines() if line.strip()}

    def received(self, job_name, timeout=20.0):
        """The document the virtual printer got for the job of that name: (bytes, entry)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(self.record_log) as log:
                    for line in log:
                        if not line.endswith("\n"):
                            break  # the recorder is still writing it
                        entry = json.loads(line)
                        if entry["job_name"] == job_name:
                            with open(entry["file"], "rb") as document:
                                return document.read(), entry
            except FileNotFoundError:
                pass
            time.sleep(0.1)
        raise AssertionError(f"the printer received no job named {job_name!r}; cupsd says: " +
                             tail(os.path.join(self.root, "log", "error_log")))

    @contextlib.contextmanager
    def cupsd_paused(self):
        """cupsd frozen (SIGSTOP) for the block: whatever asks it anything waits, as behind a
        print system that is slow to take a job, until it goes on at the block's end."""
        cupsd = next(p for p in self.processes if os.path.basename(p.args[0]) == "cupsd")
        cupsd.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            cupsd.send_signal(signal.SIGCONT)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=5)
        self.processes = []
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None


class SocketSink:
    """A printer that is only a loopback socket: each connection's bytes become one file, named
    in the order the connections came, written whole before it appears."""

    def __init__(self, folder):
        self.folder = folder
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.count = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # closed by stop()
            with connection:
                data = bytearray()
                while chunk := connection.recv(65536):
                    data += chunk
            self.count += 1
            path = os.path.join(self.folder, f"{self.count:04d}.bin")
            with open(path + ".part", "wb") as document:
                document.write(data)
            os.rename(path + ".part", path)

    def documents(self):
        return [name for name in sorted(os.listdir(self.folder)) if name.endswith(".bin")]

    def wait_for_documents(self, count, timeout=20.0):
        """The first `count` documents' bytes once that many have arrived."""
        deadline = time.monotonic() + timeout
        while len(self.documents()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        names = self.documents()
        if len(names) < count:
            raise AssertionError(f"the printer received {len(names)} documents, not {count}")
        contents = []
        for name in names[:count]:
            with open(os.path.join(self.folder, name), "rb") as document:
                contents.append(document.read())
        return contents

    def clear(self):
        for name in self.documents():
            os.remove(os.path.join(self.folder, name))

    def stop(self):
        # Shutting the listener down is what wakes the blocked accept(); closing it does not.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.thread.join(timeout=5)


class SocketSinkWorld(CupsWorld):
    """The same queues as CupsWorld, but raw queues whose device is a SocketSink, so that the
    bytes a client sends reach a file untouched and nothing but cupsd has to run."""

    TOOLS = ("cupsd", "lpadmin", "lpstat")

    def _start_printer(self):
        self.sink = SocketSink(os.path.join(self.root, "printer"))

    def _add_queues(self, device=None):
        super()._add_queues(f"socket://127.0.0.1:{self.sink.port}")
        deadline = time.monotonic() + START_TIMEOUT
        while not self.answers():
            if time.monotonic() > deadline:
                raise unittest.SkipTest("cupsd does not answer: " +
                                        tail(os.path.join(self.root, "log", "error_log")))
            time.sleep(0.1)

    def stop(self):
        if getattr(self, "sink", None) is not None:
            self.sink.stop()
            self.sink = None
        super().stop()


# Why a module's tests were all skipped, by module name: no private cupsd (or what else the
# module needs) could run here.
_skipped = {}


def module_fixtures(module_name, *started, also_stopped=(), needs=None):
    """setUpModule and tearDownModule for a test module whose tests share `started` (a CUPS world
    first, then what runs on it): the built utility checked for, `needs()` run, each part started
    in order, and every part, `also_stopped` too (started by the tests themselves), stopped in
    reverse, also when a start fails half way. A skip is kept for run_tests to report."""

    def tearDownModule():
        for part in reversed((*started, *also_stopped)):
            part.stop()

    def setUpModule():
        if not os.path.isfile(os.environ.get("RAVLO_EXE", "")):
            raise RuntimeError("RAVLO_EXE must name the built Ravlo.exe")
        try:
            if needs:
                needs()
            for part in started:
                part.start()
        except unittest.SkipTest as reason:
            _skipped[module_name] = str(reason)
            tearDownModule()
            raise
        except BaseException:
            tearDownModule()
            raise

    return setUpModule, tearDownModule


def run_tests(module_name):
    """Runs the module's tests; exit status 77 tells ctest they were skipped because no private
    cupsd could run here."""
    suite = unittest.defaultTestLoader.loadTestsFromName(module_name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    # Modules that keep their own set-up say why in SKIPPED_ALL.
    skipped = _skipped.get(module_name) or getattr(sys.modules[module_name], "SKIPPED_ALL", None)
    if skipped:
        print(f"SKIPPED: {skipped}")
        sys.exit(77)
    sys.exit(0)
