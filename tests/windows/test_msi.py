"""The workstation MSI under Wine: installed with msiexec as a fleet tool would push it, the
service it registers spoken to over HTTPS by a client that trusts only the authority the install
put into the machine's Root store, stopped and started through sc, upgraded in place, refused as
a downgrade, and removed without a trace.

Each class has a Wine prefix of its own: a fresh machine. The packages come from the build (the
product's version) and from packaging/windows/build_msi.sh run here on the same files with a
higher version, as the next release would be built.
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import threading
import time
import unittest
from urllib.parse import quote

from labelserver_testing import cups_fixture

# The installer's own program's test reads the access lists files are created with from the
# Wine server's trace, since Wine keeps none; the same reading serves here.
from test_wine_setup import (ADMINISTRATORS, FULL_CONTROL, LOCAL_SERVICE, READ,
                             SE_DACL_PROTECTED, SYSTEM, created_access_lists)
from labelserver_testing.wine_machine import WineMachine, windows_path

PACKAGE = os.environ.get("LABELSERVER_MSI", "")
PACKAGE_FILES = os.environ.get("LABELSERVER_MSI_FILES", "")
BUILD_SCRIPT = os.environ.get("LABELSERVER_MSI_BUILD", "")
VERSION = os.environ.get("LABELSERVER_VERSION", "")

SERVICE = "labelserver"
PRODUCT_FOLDER = "Morvane Label Print Server"
AUTHORITY_SUBJECT = "Label print server local CA"
WELCOME = b"Welcome to the morvane label print server version 1.5"
PRINTERS_FAILED = (b'callback_getprinters({"srv_version":"1.5","status":"0", "response":'
                   b'"Printers failed"})')
ROOT_STORE = r"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"

# msiexec's status as it reaches the shell through Wine: the low 8 bits only.
SUCCESS = 0
INSTALL_FAILURE = 1603 & 0xFF
# A custom action that fails: Windows Installer says 1603, Wine's 1627 (ERROR_FUNCTION_FAILED).
CUSTOM_ACTION_FAILURES = {INSTALL_FAILURE, 1627 & 0xFF}
# The service reported its own error; the server's exit status is the service-specific code.
ERROR_SERVICE_SPECIFIC_ERROR = 1066
ERROR_SERVICE_DOES_NOT_EXIST = 1060

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
               "winspool.drv", "msvcrt.dll", "ws2_32.dll", "mswsock.dll", "crypt32.dll",
               "bcrypt.dll", "gdi32.dll"}

# CERT_CERT_PROP_ID: the property of a serialized store entry that holds the certificate itself.
CERTIFICATE_PROPERTY = 32


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def newer_version(version):
    parts = [int(part) for part in version.split(".")]
    parts[-1] += 1
    return ".".join(str(part) for part in parts)


class Workstation(WineMachine):
    """A fresh Windows machine that packages are pushed to, asked through its own tools."""

    def __init__(self, trace=False, base_environment=None):
        super().__init__("labelserver-msi", base_environment=base_environment, trace=trace)

    def ask(self, *arguments):
        """A tool's exit status and all it wrote, its errors with the rest."""
        answered = self.run(*arguments)
        return answered.status, answered.output

    def msiexec(self, *arguments):
        return self.run("msiexec", *arguments, "/qn", timeout=300).status

    # The service, as the service control manager tells it.

    def service_status(self):
        """(state, win32 exit code, service exit code), or None when no such service exists."""
        status, output = self.ask("sc", "query", SERVICE)
        state = re.search(r"STATE\s*:\s*(\d+)", output)
        if state is None:
            if str(ERROR_SERVICE_DOES_NOT_EXIST) in output or status != 0:
                return None
            raise AssertionError(f"sc query answered {status}: {output}")
        win32 = re.search(r"WIN32_EXIT_CODE\s*:\s*(\d+)", output)
        specific = re.search(r"SERVICE_EXIT_CODE\s*:\s*(\d+)", output)
        return int(state.group(1)), int(win32.group(1)), int(specific.group(1))

    def wait_for_service_state(self, wanted, timeout=60):
        deadline = time.monotonic() + timeout
        status = self.service_status()
        while status is None or status[0] != wanted:
            if time.monotonic() > deadline:
                raise AssertionError(f"service never reached state {wanted}: {status}")
            time.sleep(0.5)
            status = self.service_status()
        return status

    # What the machine's registry holds.

    def registry_subkeys(self, key):
        status, output = self.ask("reg", "query", key)
        if status != 0:
            return []
        prefix = key.upper().replace("HKLM\\", "HKEY_LOCAL_MACHINE\\", 1) + "\\"
        return [line.strip() for line in output.splitlines()
                if line.strip().upper().startswith(prefix)]

    def root_authorities(self):
        """The DER certificates in the machine's Root store whose subject is our authority's."""
        status, output = self.ask("reg", "query", ROOT_STORE, "/s")
        if status != 0:
            return []
        found = []
        for blob in re.findall(r"Blob\s+REG_BINARY\s+([0-9A-Fa-f]+)", output):
            der = certificate_of_serialized_entry(bytes.fromhex(blob))
            if der is not None and AUTHORITY_SUBJECT in subject_of(der):
                found.append(der)
        return found

    def exported_registry(self):
        """Every key and value of the machine and of the users, as regedit exports them."""
        texts = []
        for hive, name in (("HKEY_LOCAL_MACHINE", "machine.reg"), ("HKEY_USERS", "users.reg")):
            path = os.path.join(self.outputs, name)
            status, output = self.ask("regedit", "/E", "C:\\" + name, hive)
            exported = self.c_drive(name)
            if not os.path.exists(exported):
                raise AssertionError(f"regedit exported nothing ({status}): {output}")
            shutil.move(exported, path)
            with open(path, "rb") as f:
                raw = f.read()
            texts.append(raw.decode("utf-16") if raw[:2] == b"\xff\xfe" else raw.decode("utf-8"))
        return "\n".join(texts)


def certificate_of_serialized_entry(blob):
    """A store entry in the registry is a list of properties (id, reserved, length, bytes)."""
    offset = 0
    while offset + 12 <= len(blob):
        property_id = int.from_bytes(blob[offset:offset + 4], "little")
        length = int.from_bytes(blob[offset + 8:offset + 12], "little")
        if property_id == CERTIFICATE_PROPERTY:
            return blob[offset + 12:offset + 12 + length]
        offset += 12 + length
    return None


def subject_of(der):
    done = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject"], input=der,
                          capture_output=True, timeout=30)
    return done.stdout.decode("utf-8", "replace")


def trusting_only(der):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(cadata=ssl.DER_cert_to_PEM_cert(der))
    return context


def https_get(port, target, authority, timeout=60):
    connection = http.client.HTTPSConnection("localhost", port, context=trusting_only(authority),
                                             timeout=timeout)
    try:
        connection.request("GET", target)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def wait_until_served(port, authority, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        try:
            return https_get(port, "/", authority, timeout=10)
        except (OSError, http.client.HTTPException) as failure:
            if time.monotonic() > deadline:
                raise AssertionError(f"nothing answered on localhost:{port}: {failure}")
            time.sleep(0.5)


def refuses_connections(port, within=15):
    """Whether the port comes to refuse connections within that many seconds. Under Wine the
    listening socket is held by wineserver, which closes it only once it has heard of its
    process's end, a moment after the process itself is gone."""
    deadline = time.monotonic() + within
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        except OSError:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)


def closed_by_server(sock, within=10):
    sock.settimeout(within)
    try:
        return sock.recv(1) == b""
    except (ssl.SSLError, ConnectionError):
        return True
    except socket.timeout:
        return False


def bind_once_free(sock, port, within=15):
    """Binds as soon as the port is free: like refusing connections, under Wine that is a
    moment after the process that listened on it is gone."""
    deadline = time.monotonic() + within
    while True:
        try:
            return sock.bind(("127.0.0.1", port))
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def installed_products(machine):
    """DisplayVersion of each product under the Uninstall key named like ours."""
    versions = []
    for key in machine.registry_subkeys(UNINSTALL_KEY):
        _, output = machine.ask("reg", "query", key)
        if PRODUCT_FOLDER in output:
            version = re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", output)
            versions.append(version.group(1) if version else "?")
    return versions


def require_packages():
    for name, value in (("LABELSERVER_MSI", PACKAGE), ("LABELSERVER_MSI_FILES", PACKAGE_FILES),
                        ("LABELSERVER_MSI_BUILD", BUILD_SCRIPT), ("LABELSERVER_VERSION", VERSION)):
        if not value:
            raise AssertionError(f"{name} must name the package, its files, script and version")
    if not os.path.isfile(PACKAGE):
        raise AssertionError(f"no package at {PACKAGE}")


class InstalledService(unittest.TestCase):
    """One install with a port given on the command line, as a fleet tool pushes it, on a
    machine whose spooler prints into a private cupsd (Wine's spooler takes its printers from
    the CUPS server its environment names, and the service inherits that environment)."""

    @classmethod
    def setUpClass(cls):
        require_packages()
        cls.printers = cups_fixture.SocketSinkWorld()
        cls.no_printers = None
        try:
            # cupsd must answer before the first Wine process: Wine's spooler blocks while
            # loading when CUPS accepts connections but does not answer.
            cls.printers.start()
        except unittest.SkipTest as reason:
            cls.printers.stop()
            cls.printers, cls.no_printers = None, str(reason)
        try:
            cls.machine = Workstation(trace=True, base_environment=cls.printers.client_env()
                                      if cls.printers else None)
        except BaseException:
            if cls.printers:
                cls.printers.stop()
            raise
        try:
            cls.port = free_port()
            status = cls.machine.msiexec("/i", windows_path(PACKAGE), f"PORT={cls.port}")
            if status != SUCCESS:
                raise AssertionError(f"msiexec /i exited with {status}")
            cls.machine.wait_for_service_state(4)
            authorities = cls.machine.root_authorities()
            if len(authorities) != 1:
                raise AssertionError(f"{len(authorities)} authorities of ours in the Root store")
            cls.authority = authorities[0]
            wait_until_served(cls.port, cls.authority)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.machine.remove()
        if cls.printers:
            cls.printers.stop()

    def state_file(self, name):
        return self.machine.c_drive("ProgramData", PRODUCT_FOLDER, name)

    def program_file(self, name):
        return self.machine.c_drive("Program Files", PRODUCT_FOLDER, name)

    def log(self):
        with open(self.state_file("labelserver.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def get(self, target):
        return https_get(self.port, target, self.authority)

    def wait_for_every_queue(self):
        wanted = sorted([cups_fixture.DEFAULT_QUEUE, cups_fixture.FANCY_QUEUE,
                         cups_fixture.STOPPED_QUEUE])
        # Wine's spooler copies its printer list from CUPS as it loads, maybe not all at once.
        deadline = time.monotonic() + 30
        while True:
            status, body = self.get("/getprinters")
            self.assertEqual(status, 200)
            listed = re.search(rb'"printers":(\[[^\]]*\])', body)
            if listed and sorted(json.loads(listed.group(1))) == wanted:
                return
            self.assertLess(time.monotonic(), deadline, body)
            time.sleep(0.5)

    def print_target(self, label):
        """The target of a print of `label` on the default queue, once the spooler lists every
        queue and the sink is empty."""
        if self.printers is None:
            self.skipTest(self.no_printers)
        self.wait_for_every_queue()
        self.printers.sink.clear()
        settings = json.dumps({"printer": cups_fixture.DEFAULT_QUEUE, "data": label})
        return "/print?version=1&settings=" + quote(settings, safe="")

    def restart_if_stopped(self):
        state = self.machine.service_status()
        # Wine's service manager still says "running" for a host that was killed until it is
        # asked to start it again.
        host_gone = not self.machine.processes("labelserver-service.exe")
        if state is not None and (state[0] == 1 or host_gone):
            self.machine.run("sc", "start", SERVICE)
        self.machine.wait_for_service_state(4)
        wait_until_served(self.port, self.authority)

    def tearDown(self):
        # Every test leaves the service as the install left it, running.
        self.restart_if_stopped()

    def test_installed_files_and_the_port_given(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        for name in ("labelserver.exe", "Ravlo.exe", "labelserver-setup.exe",
                     "labelserver-service.exe", "README.txt"):
            self.assertTrue(os.path.isfile(self.program_file(name)), name)
            if name.endswith(".exe") and objdump:
                # A workstation has nothing but its system's DLLs.
                dump = subprocess.run([objdump, "-p", self.program_file(name)],
                                      capture_output=True, timeout=60, check=True)
                imported = re.findall(r"DLL Name: (\S+)", dump.stdout.decode())
                self.assertTrue(imported, name)
                self.assertLessEqual({dll.lower() for dll in imported}, SYSTEM_DLLS, name)
        with open(self.state_file("configuration.txt"), "rb") as f:
            self.assertEqual(f.read().split(), [b"127.0.0.1", str(self.port).encode()])

    def test_service_starts_with_windows_as_local_service(self):
        status, output = self.machine.ask(
            "reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\" + SERVICE)
        self.assertEqual(status, 0, output)
        values = dict(re.findall(r"^\s+(\w+)\s+REG_\w+\s+(.*?)\s*$", output, re.M))
        self.assertEqual(values.get("ObjectName"), "NT AUTHORITY\\LocalService")
        self.assertEqual(values.get("Start"), "0x2")  # SERVICE_AUTO_START
        # Windows Installer quotes the path, Wine's does not.
        self.assertEqual(values.get("ImagePath", "").strip('"'),
                         "C:\\Program Files\\" + PRODUCT_FOLDER + "\\labelserver-service.exe")

    def test_welcome_to_a_client_that_trusts_only_the_installed_authority(self):
        self.assertEqual(self.get("/"), (200, WELCOME))
        # The same client trusting another authority is refused: the trust comes from the store.
        other = ssl.create_default_context()
        connection = http.client.HTTPSConnection("localhost", self.port, context=other, timeout=30)
        with self.assertRaises(ssl.SSLCertVerificationError):
            connection.request("GET", "/")
        connection.close()

    def test_the_installed_utility_lists_and_prints_through_the_spooler(self):
        label = "^XA^FO10,10^FDinstalled^FS^XZ"
        status, body = self.get(self.print_target(label))
        self.assertEqual(status, 200)
        self.assertIn(b'"status":"1"', body)
        self.assertEqual(self.printers.sink.wait_for_documents(1), [label.encode()])

    def test_only_the_installed_utility_is_run_never_one_in_the_state_folder(self):
        self.assertIn(b'"status":"1"', self.get("/getprinters")[1])
        # Without the installed utility nothing answers, even with a copy in the working folder:
        # that folder is the service account's to write, so it is not searched.
        installed = self.program_file("Ravlo.exe")
        planted = self.state_file("Ravlo.exe")
        os.rename(installed, installed + ".away")
        try:
            shutil.copy(installed + ".away", planted)
            self.assertEqual(self.get("/getprinters"), (200, PRINTERS_FAILED))
        finally:
            os.rename(installed + ".away", installed)
            if os.path.exists(planted):
                os.remove(planted)
        self.assertIn(b'"status":"1"', self.get("/getprinters")[1])

    def test_key_is_created_for_the_service_account_system_and_administrators_only(self):
        # The install's custom action made the key; the trace holds every file it created.
        created = created_access_lists(self.machine.trace_since(),
                                       r"\\" + PRODUCT_FOLDER + r"\\[^\\]*2024\.key[^\\]*$")
        self.assertTrue(created, "no key file was created")
        for control, entries in created:
            self.assertTrue(control & SE_DACL_PROTECTED, hex(control))
            self.assertEqual(sorted(entries), sorted([(SYSTEM, FULL_CONTROL, 0),
                                                      (ADMINISTRATORS, FULL_CONTROL, 0),
                                                      (LOCAL_SERVICE, READ, 0)]))

    def test_stop_and_start_through_sc(self):
        self.machine.run("sc", "stop", SERVICE)
        self.assertEqual(self.machine.wait_for_service_state(1), (1, 0, 0))
        self.assertTrue(refuses_connections(self.port))
        self.assertEqual(self.machine.processes("labelserver.exe"), [])
        self.assertIn("labelserver-service: stopped on the service's stop request\n", self.log())

        self.machine.run("sc", "start", SERVICE)
        self.machine.wait_for_service_state(4)
        self.assertEqual(wait_until_served(self.port, self.authority), (200, WELCOME))

    def test_a_stop_lets_the_print_under_way_finish_and_closes_idle_connections(self):
        label = "^XA^FO10,10^FDprinted across a stop^FS^XZ"
        target = self.print_target(label)
        kept_open = http.client.HTTPSConnection("localhost", self.port,
                                                context=trusting_only(self.authority), timeout=60)
        self.addCleanup(kept_open.close)
        kept_open.request("GET", "/")
        self.assertEqual(kept_open.getresponse().read(), WELCOME)

        answers = []
        printing = threading.Thread(target=lambda: answers.append(
            self.get(target)))
        # Behind a print system slow to take the job, the print is under way when the stop comes.
        with self.printers.cupsd_paused():
            printing.start()
            deadline = time.monotonic() + 30
            while not self.machine.processes("Ravlo.exe"):
                self.assertLess(time.monotonic(), deadline, "the print never started")
                time.sleep(0.1)
            self.machine.run("sc", "stop", SERVICE)
            self.assertTrue(refuses_connections(self.port), "new clients are still taken")
            # A connection kept open, idle, is closed: its browser finds the service gone.
            self.assertTrue(closed_by_server(kept_open.sock))
            self.assertEqual(len(self.machine.processes("Ravlo.exe")), 1)
            self.assertEqual(len(self.machine.processes("labelserver.exe")), 1,
                             "the server went with a print under way")
        printing.join(timeout=90)
        self.assertEqual(len(answers), 1, "the print never answered")
        status, body = answers[0]
        self.assertEqual(status, 200)
        self.assertIn(b'"status":"1"', body)
        self.assertEqual(self.printers.sink.wait_for_documents(1), [label.encode()])
        self.assertEqual(self.machine.wait_for_service_state(1), (1, 0, 0))
        self.assertTrue(self.log().endswith("labelserver-service: stopped on the service's stop "
                                            "request\n"), self.log()[-2000:])

    def test_server_that_cannot_listen_leaves_the_service_stopped_and_says_why(self):
        self.machine.run("sc", "stop", SERVICE)
        self.machine.wait_for_service_state(1)
        with socket.socket() as taken:
            # Connections the server closed last linger in TIME_WAIT on its port; the
            # port is still taken for the server, which cannot bind while this listens.
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            bind_once_free(taken, self.port)
            taken.listen()
            self.machine.run("sc", "start", SERVICE)
            state = self.machine.wait_for_service_state(1)
        self.assertEqual(state, (1, ERROR_SERVICE_SPECIFIC_ERROR, 1))
        log = self.log()
        self.assertRegex(log, r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp 127\.0\.0\.1:"
                         + str(self.port) + r": bind: [^\n]+\n")
        self.assertIn("labelserver-service: labelserver.exe exited on its own with status 1", log)
        self.assertLess(log.rindex(f"listen tcp 127.0.0.1:{self.port}"),
                        log.rindex("exited on its own"))

    def test_server_goes_when_its_service_host_is_killed(self):
        hosts = self.machine.processes("labelserver-service.exe")
        servers = self.machine.processes("labelserver.exe")
        self.assertEqual((len(hosts), len(servers)), (1, 1))
        os.kill(hosts[0], signal.SIGKILL)
        deadline = time.monotonic() + 30
        while self.machine.processes("labelserver.exe"):
            self.assertLess(time.monotonic(), deadline, "the server outlived its service host")
            time.sleep(0.2)
        self.assertTrue(refuses_connections(self.port))
        # Wine's service manager notices the host's end only when asked to start it again;
        # Windows would restart it by its failure actions.
        self.machine.run("sc", "start", SERVICE)
        self.machine.wait_for_service_state(4)
        self.assertEqual(wait_until_served(self.port, self.authority), (200, WELCOME))


class UpgradeAndRemoval(unittest.TestCase):
    """The life of one machine: install, upgrade in place, a refused downgrade, removal."""

    def setUp(self):
        require_packages()
        self.machine = Workstation()
        self.addCleanup(self.machine.remove)
        self.newer = os.path.join(self.machine.outputs, f"labelserver-{newer_version(VERSION)}-x64.msi")
        subprocess.run([BUILD_SCRIPT, PACKAGE_FILES, newer_version(VERSION), self.newer],
                       check=True, timeout=300, stdin=subprocess.DEVNULL)

    def state(self, name):
        with open(self.machine.c_drive("ProgramData", PRODUCT_FOLDER, name), "rb") as f:
            return f.read()

    def installed_products(self):
        return installed_products(self.machine)

    def test_upgrade_keeps_settings_and_authority_downgrade_is_refused_removal_leaves_nothing(self):
        port = free_port()
        self.assertEqual(self.machine.msiexec("/i", windows_path(PACKAGE), f"PORT={port}"), SUCCESS)
        self.machine.wait_for_service_state(4)
        (authority,) = self.machine.root_authorities()
        self.assertEqual(wait_until_served(port, authority), (200, WELCOME))
        configuration = self.state("configuration.txt")
        server_pair = (self.state("2024.pem"), self.state("2024.key"))

        # The next version, pushed without properties: the settings and the trust stay.
        self.assertEqual(self.machine.msiexec("/i", windows_path(self.newer)), SUCCESS)
        self.assertEqual(self.installed_products(), [newer_version(VERSION)])
        self.machine.wait_for_service_state(4)
        self.assertEqual(self.machine.root_authorities(), [authority])
        self.assertEqual(self.state("configuration.txt"), configuration)
        self.assertEqual((self.state("2024.pem"), self.state("2024.key")), server_pair)
        self.assertEqual(wait_until_served(port, authority), (200, WELCOME))

        # The older package again: refused, and the machine keeps the newer one running.
        self.assertEqual(self.machine.msiexec("/i", windows_path(PACKAGE)), INSTALL_FAILURE)
        self.assertEqual(self.installed_products(), [newer_version(VERSION)])
        self.assertEqual(self.machine.service_status()[0], 4)
        self.assertEqual(https_get(port, "/", authority), (200, WELCOME))

        # Removal: no file, service, trusted authority or registry entry of ours (Firefox's
        # policy among them) is left. What is looked for below is there while the product is
        # installed.
        traces = (PRODUCT_FOLDER, "labelserver", r"Policies\Mozilla")
        registry = self.machine.exported_registry().lower()
        self.assertTrue(all(trace.lower() in registry for trace in traces))
        self.assertEqual(self.machine.msiexec("/x", windows_path(self.newer)), SUCCESS)
        self.assertIsNone(self.machine.service_status())
        self.assertTrue(refuses_connections(port))
        self.assertEqual(self.machine.processes("labelserver"), [])
        self.assertFalse(os.path.exists(self.machine.c_drive("Program Files", PRODUCT_FOLDER)))
        self.assertFalse(os.path.exists(self.machine.c_drive("ProgramData", PRODUCT_FOLDER)))
        self.assertEqual(self.machine.root_authorities(), [])
        self.assertEqual(self.installed_products(), [])
        registry = self.machine.exported_registry()
        for trace in traces:
            lines = [line for line in registry.splitlines() if trace.lower() in line.lower()]
            self.assertEqual(lines, [], trace)


# The browsers' loopback lists the package writes, and the record of which entries are ours.
POLICY_LISTS = [rf"HKLM\SOFTWARE\Policies\{browser}\{policy}"
                for browser in (r"Google\Chrome", r"Microsoft\Edge", "Chromium")
                for policy in ("LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls")]
ADMINISTRATORS_LIST = POLICY_LISTS[0]
# Firefox's list takes the sites' host names.
FIREFOX_LIST = r"HKLM\SOFTWARE\Policies\Mozilla\Firefox\LocalNetworkAccess\SkipDomains"
RECORD_KEY = r"HKLM\SOFTWARE\Morvane Label Print Server"


class AllowedSites(unittest.TestCase):
    """Sites approved through ALLOWED_SITES on a machine whose administrator lists sites of
    their own in Chrome's loopback policy: what every list holds after install, upgrade,
    another list of sites, a refused list and removal, read back with reg query."""

    SHOP, ERP, WIKI = "https://shop.example", "https://erp.example", "https://wiki.example:8443"
    THEIRS = ["https://intranet.example", "[*.]corp.example"]
    LATE = "https://late.example"

    def setUp(self):
        require_packages()
        self.machine = Workstation()
        self.addCleanup(self.machine.remove)
        self.newer = os.path.join(self.machine.outputs, f"labelserver-{newer_version(VERSION)}-x64.msi")
        subprocess.run([BUILD_SCRIPT, PACKAGE_FILES, newer_version(VERSION), self.newer],
                       check=True, timeout=300, stdin=subprocess.DEVNULL)
        for number, origin in enumerate(self.THEIRS, 1):
            status, output = self.machine.ask("reg", "add", ADMINISTRATORS_LIST, "/v", str(number),
                                              "/t", "REG_SZ", "/d", origin, "/f")
            self.assertEqual(status, 0, output)

    def numbered_list(self, key):
        """The list's entries in the order a browser reads them ("1" up to the first number
        missing), or None when there is no such key; any other value fails the test."""
        status, output = self.machine.ask("reg", "query", key)
        if status != 0:
            return None
        values = dict(re.findall(r"^\s+(\S+)\s+REG_SZ\s+(.*?)\s*$", output, re.M))
        entries = [values.pop(str(number)) for number in range(1, len(values) + 1)
                   if str(number) in values]
        self.assertEqual(values, {}, f"{key} holds more than a list: {output}")
        return entries

    def lists(self):
        return {key: self.numbered_list(key) for key in POLICY_LISTS + [FIREFOX_LIST]}

    def assert_lists(self, ours, administrators_list):
        """Every list holds ours (Firefox's their hosts); the administrator's holds
        administrators_list."""
        expected = {key: ours for key in POLICY_LISTS}
        expected[ADMINISTRATORS_LIST] = administrators_list
        expected[FIREFOX_LIST] = list(dict.fromkeys(
            origin.split("://")[1].split(":")[0] for origin in ours))
        self.assertEqual(self.lists(), expected)

    def test_sites_are_written_kept_replaced_refused_and_removed_beside_the_administrators(self):
        port = free_port()
        sites = f"{self.SHOP} {self.ERP}"
        self.assertEqual(self.machine.msiexec("/i", windows_path(PACKAGE), f"PORT={port}",
                                              f"ALLOWED_SITES={sites}"), SUCCESS)
        self.machine.wait_for_service_state(4)
        self.assert_lists([self.SHOP, self.ERP], self.THEIRS + [self.SHOP, self.ERP])
        # The administrator adds one more after ours.
        status, output = self.machine.ask("reg", "add", ADMINISTRATORS_LIST, "/v", "5", "/t",
                                          "REG_SZ", "/d", self.LATE, "/f")
        self.assertEqual(status, 0, output)

        # An upgrade without the property keeps them.
        self.assertEqual(self.machine.msiexec("/i", windows_path(self.newer)), SUCCESS)
        self.assertEqual(self.installed_version(), newer_version(VERSION))
        self.assert_lists([self.SHOP, self.ERP], self.THEIRS + [self.SHOP, self.ERP, self.LATE])

        # Another list replaces ours, and only ours: the entries after the one removed move down,
        # so that the browsers still read them. An origin given twice, or with its scheme's own
        # port, is one site.
        self.assertEqual(self.machine.msiexec("/i", windows_path(self.newer),
                                              f"ALLOWED_SITES={self.ERP}  {self.WIKI}\t"
                                              "HTTPS://ERP.example:443"), SUCCESS)
        after = self.THEIRS + [self.ERP, self.LATE, self.WIKI]
        self.assert_lists([self.ERP, self.WIKI], after)

        # A list with a bad origin fails the install and changes nothing, the service included.
        before = self.machine.exported_registry()
        self.assertIn(self.machine.msiexec("/i", windows_path(self.newer),
                                           f"ALLOWED_SITES={self.SHOP} https://erp.example/x"),
                      CUSTOM_ACTION_FAILURES)
        self.assert_lists([self.ERP, self.WIKI], after)
        self.assertEqual(self.machine.service_status()[0], 4)
        self.assertEqual(self.installed_version(), newer_version(VERSION))
        self.assertEqual(self.policies_of(self.machine.exported_registry()),
                         self.policies_of(before))

        # Removal takes ours away, and the record of them, and leaves the administrator's list.
        self.assertEqual(self.machine.msiexec("/x", windows_path(self.newer)), SUCCESS)
        expected = {key: None for key in POLICY_LISTS + [FIREFOX_LIST]}
        expected[ADMINISTRATORS_LIST] = self.THEIRS + [self.LATE]
        self.assertEqual(self.lists(), expected)
        self.assertNotEqual(self.machine.ask("reg", "query", RECORD_KEY)[0], 0)
        self.assertIsNone(self.numbered_list(r"HKLM\SOFTWARE\Policies\Chromium"))

    def test_a_bad_site_on_a_first_install_leaves_nothing_installed(self):
        self.assertIn(self.machine.msiexec("/i", windows_path(PACKAGE),
                                           "ALLOWED_SITES=https://*.example"),
                      CUSTOM_ACTION_FAILURES)
        self.assertIsNone(self.machine.service_status())
        self.assertIsNone(self.installed_version())
        expected = {key: None for key in POLICY_LISTS + [FIREFOX_LIST]}
        expected[ADMINISTRATORS_LIST] = self.THEIRS
        self.assertEqual(self.lists(), expected)
        self.assertNotEqual(self.machine.ask("reg", "query", RECORD_KEY)[0], 0)

    def installed_version(self):
        versions = installed_products(self.machine)
        self.assertLessEqual(len(versions), 1, versions)
        return versions[0] if versions else None

    @staticmethod
    def policies_of(registry):
        """The lines of an exported registry under SOFTWARE\\Policies or our own key."""
        lines, inside = [], False
        for line in registry.splitlines():
            if line.startswith("["):
                name = line.lower()
                inside = ("\\software\\policies" in name
                          or "\\software\\morvane label print server" in name)
            if inside:
                lines.append(line)
        return lines


if __name__ == "__main__":
    unittest.main()
