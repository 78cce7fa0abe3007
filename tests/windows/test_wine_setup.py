"""labelserver-setup.exe under Wine, as the installer runs it: install into a
state folder, again over its own result, with new and with empty values, with
bad values; the authority in the machine's Root store as Wine's registry holds
it; the access lists the keys are created with, read from the Wine server's
own trace; uninstall, twice, and after a half-removed installation."""

import hashlib
import os
import re
import shutil
import ssl
import subprocess
import tempfile
import unittest

from labelserver_testing.wine_machine import WineMachine, windows_path

SETUP = os.environ.get("LABELSERVER_SETUP_EXE", "")
ROOT_KEY = r"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates"
PROGRAM_DATA_FOLDER = ("ProgramData", "Morvane Label Print Server")

SYSTEM, ADMINISTRATORS, LOCAL_SERVICE = "S-1-5-18", "S-1-5-32-544", "S-1-5-19"
FULL_CONTROL, READ, MODIFY = 0x1F01FF, 0x120089, 0x1301BF
SE_DACL_PROTECTED = 0x1000

MACHINE = None
FIREFOX_CERTIFICATES = r"HKLM\SOFTWARE\Policies\Mozilla\Firefox\Certificates"


def setUpModule():
    global MACHINE
    if not SETUP or not os.path.exists(SETUP):
        raise AssertionError("LABELSERVER_SETUP_EXE must name the Windows build of labelserver-setup.exe")
    # Each test names the state folder or leaves the program to its default, never one from the
    # environment the tests run in. The server traces every request: the trace shows the access
    # list each file was created with, which Wine itself does not keep.
    MACHINE = WineMachine("labelserver-setup", unset=("LABELSERVER_STATE_DIR",), trace=True)
    # Wine fills the machine's Root store with the host's roots when a program first opens it, so
    # the tests compare against the filled store. Uninstalling from a clean machine opens it, and
    # must succeed.
    status, out, err = run_setup("uninstall", state=os.path.join(MACHINE.prefix, "never-installed"))
    if status != 0:
        raise AssertionError(f"uninstall on a clean machine failed ({status}): {out}{err}")


def tearDownModule():
    if MACHINE is not None:
        MACHINE.remove()


def run_setup(*args, state=None):
    extra = {"LABELSERVER_STATE_DIR": windows_path(state)} if state else {}
    return MACHINE.run(SETUP, *args, extra_environment=extra, timeout=300)


def machine_roots():
    """The thumbprints of the machine's Root store, as the registry holds them."""
    status, out, err = MACHINE.run("reg", "query", ROOT_KEY, timeout=300)
    if status != 0:
        raise AssertionError(f"reg query {ROOT_KEY} exited with {status}: {out}{err}")
    return set(re.findall(r"\\Certificates\\([0-9A-F]{40})\r?$", out, re.M))


def thumbprint(pem_path):
    with open(pem_path, encoding="ascii") as f:
        return hashlib.sha1(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest().upper()


def validity_days(pem_path):
    dates = subprocess.run(["openssl", "x509", "-noout", "-startdate", "-enddate", "-in", pem_path],
                           capture_output=True, text=True, check=True).stdout
    start, end = (ssl.cert_time_to_seconds(value) for value in
                  re.findall(r"^not(?:Before|After)=(.*)$", dates, re.M))
    return (end - start) / 86400


def files_of(folder):
    found = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def created_access_lists(trace, name_pattern):
    """The DACL of each file or folder created (not merely opened) under a name matching
    name_pattern: (control, [(sid, mask, flags)]) in creation order."""
    created = []
    for line in trace.splitlines():
        request = re.search(r"create_file\( .*create=(\d+),.*sd=\{(.*?)\},name=L\"(.*?)\"", line)
        # The trace escapes each backslash of the name.
        if not request or request.group(1) == "1" or \
                not re.search(name_pattern, request.group(3).replace("\\\\", "\\")):
            continue
        descriptor = request.group(2)
        control = re.search(r"control=([0-9a-f]+)", descriptor)
        entries = [(sid, int(mask, 16), int(flags, 16)) for flags, mask, sid in
                   re.findall(r"\{type=ACCESS_ALLOWED,flags=([0-9a-f]+),mask=([0-9a-f]+),sid=([-S0-9]+)\}",
                              descriptor)]
        created.append((int(control.group(1), 16) if control else 0, entries))
    return created


class Setup(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="labelserver-setup-")
        self.state = os.path.join(self.root, "state")

    def tearDown(self):
        run_setup("uninstall", state=self.state)
        shutil.rmtree(self.root, ignore_errors=True)

    def file(self, *names):
        return os.path.join(self.state, *names)

    def configuration(self):
        with open(self.file("configuration.txt"), encoding="utf-8") as f:
            return f.read()

    def install(self, *args):
        status, out, err = run_setup("install", *args, state=self.state)
        self.assertEqual(status, 0, out + err)
        return out

    def test_install_trusts_the_authority_and_a_second_install_changes_nothing(self):
        before = machine_roots()
        self.install("--port=9000", "--host=")
        self.assertEqual(self.configuration(), "127.0.0.1 9000\n")
        self.assertEqual(sorted(files_of(self.state)),
                         ["2024.key", "2024.pem", os.path.join("authority", "ca.key"),
                          os.path.join("authority", "ca.pem"), "configuration.txt"])
        ours = thumbprint(self.file("authority", "ca.pem"))
        self.assertEqual(machine_roots() - before, {ours})
        written = files_of(self.state)
        # 2024.pem carries the authority after the server's own certificate, which a client
        # trusting the authority accepts for localhost.
        self.assertTrue(written["2024.pem"].endswith(written[os.path.join("authority", "ca.pem")]))
        verified = subprocess.run(["openssl", "verify", "-CAfile", self.file("authority", "ca.pem"),
                                   "-purpose", "sslserver", "-verify_hostname", "localhost",
                                   self.file("2024.pem")], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertEqual(validity_days(self.file("2024.pem")), 397)
        self.assertEqual(validity_days(self.file("authority", "ca.pem")), 3650)

        out = self.install("--port=", "--host=")
        self.assertIn("kept the authority, kept the server's pair", out)
        self.assertEqual(files_of(self.state), written)
        self.assertEqual(machine_roots() - before, {ours})

    def test_values_given_replace_and_empty_ones_keep(self):
        steps = [
            (("--port=9000", "--host="), "127.0.0.1 9000\n"),
            (("--port=", "--host="), "127.0.0.1 9000\n"),
            (("--port=", "--host=localhost"), "localhost 9000\n"),
            ((), "localhost 9000\n"),
            (("--host=::", "--port=8443"), ":: 8443\n"),
        ]
        for args, expected in steps:
            with self.subTest(args=args):
                self.install(*args)
                self.assertEqual(self.configuration(), expected)

    def test_bad_values_are_refused_before_anything_changes(self):
        before = machine_roots()
        for args, reason in [(("--port=0",), "1 to 65535"), (("--port=65536",), "1 to 65535"),
                             (("--port=80x",), "1 to 65535"), (("--host=a b",), "white space"),
                             (("--allowed-sites=https://ok.example shop.example",),
                              'ALLOWED_SITES refused, nothing was installed: "shop.example" is '
                              'not a site origin: it has no scheme')]:
            with self.subTest(args=args):
                status, out, err = run_setup("install", *args, state=self.state)
                self.assertNotEqual(status, 0)
                self.assertIn(reason, err)
                self.assertFalse(os.path.exists(self.state))
        self.install("--port=9100")
        written = files_of(self.state)
        status, _, err = run_setup("install", "--port=99999", state=self.state)
        self.assertNotEqual(status, 0, err)
        self.assertEqual(files_of(self.state), written)
        for args in [("remove",), ("install", "--port"), ("uninstall", "--port=1"), ()]:
            with self.subTest(args=args):
                status, out, err = run_setup(*args, state=self.state)
                self.assertEqual(status, 2, out + err)
                self.assertIn("usage:", err)
        self.assertEqual(machine_roots() - before, {thumbprint(self.file("authority", "ca.pem"))})

    def test_renewed_authority_replaces_ours_in_the_store(self):
        self.install()
        old = thumbprint(self.file("authority", "ca.pem"))
        old_pair = files_of(self.state)["2024.pem"]
        os.remove(self.file("authority", "ca.key"))
        out = self.install()
        self.assertIn("created the authority, wrote the server's pair", out)
        new = thumbprint(self.file("authority", "ca.pem"))
        self.assertNotEqual(new, old)
        roots = machine_roots()
        self.assertTrue(new in roots, new)
        self.assertFalse(old in roots, old)
        self.assertNotEqual(files_of(self.state)["2024.pem"], old_pair)

    def test_uninstall_removes_the_store_entry_and_the_folder_and_may_repeat(self):
        before = machine_roots()
        self.install()
        ours = thumbprint(self.file("authority", "ca.pem"))
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                status, out, err = run_setup("uninstall", state=self.state)
                self.assertEqual(status, 0, out + err)
                self.assertFalse(os.path.exists(self.state))
                self.assertFalse(ours in machine_roots(), ours)
        # The store is as it was before the installation: nothing else left it.
        self.assertEqual(machine_roots() ^ before, set())

    def test_uninstall_after_the_folder_is_gone_still_cleans_the_store(self):
        self.install()
        ours = thumbprint(self.file("authority", "ca.pem"))
        shutil.rmtree(self.state)
        self.assertTrue(ours in machine_roots(), ours)
        status, out, err = run_setup("uninstall", state=self.state)
        self.assertEqual(status, 0, out + err)
        self.assertFalse(ours in machine_roots(), ours)

    def firefox_roots(self):
        """Firefox's ImportEnterpriseRoots policy as reg query shows it, or None when unset."""
        status, out, _ = MACHINE.run("reg", "query", FIREFOX_CERTIFICATES, "/v",
                                     "ImportEnterpriseRoots", timeout=300)
        if status != 0:
            return None
        return re.search(r"ImportEnterpriseRoots\s+(REG_\w+)\s+(\S+)", out).groups()

    def test_firefox_reads_the_machine_roots_through_a_policy_of_ours_that_uninstall_takes_away(self):
        self.install()
        self.assertEqual(self.firefox_roots(), ("REG_DWORD", "0x1"))
        self.install()  # a repair or upgrade: still ours, still set
        status, out, err = run_setup("uninstall", state=self.state)
        self.assertEqual(status, 0, out + err)
        self.assertIsNone(self.firefox_roots())
        # The keys made for it go with it; Mozilla's own key holds nothing else of ours.
        self.assertNotEqual(MACHINE.run("reg", "query", r"HKLM\SOFTWARE\Policies\Mozilla",
                                        timeout=300)[0], 0)

    def test_firefox_roots_the_administrator_set_are_theirs_whatever_the_value(self):
        for value in ("0", "1"):
            with self.subTest(value=value):
                status, out, err = MACHINE.run("reg", "add", FIREFOX_CERTIFICATES, "/v",
                                               "ImportEnterpriseRoots", "/t", "REG_DWORD", "/d",
                                               value, "/f", timeout=300)
                self.assertEqual(status, 0, out + err)
                self.install()
                self.assertEqual(self.firefox_roots(), ("REG_DWORD", f"0x{value}"))
                run_setup("uninstall", state=self.state)
                self.assertEqual(self.firefox_roots(), ("REG_DWORD", f"0x{value}"))
                MACHINE.run("reg", "delete", r"HKLM\SOFTWARE\Policies\Mozilla", "/f", timeout=300)

    def set_firefox_roots(self, value):
        status, out, err = MACHINE.run("reg", "add", FIREFOX_CERTIFICATES, "/v",
                                       "ImportEnterpriseRoots", "/t", "REG_DWORD", "/d", value,
                                       "/f", timeout=300)
        self.assertEqual(status, 0, out + err)

    def test_firefox_roots_the_administrator_changed_after_us_stop_being_ours(self):
        self.addCleanup(MACHINE.run, "reg", "delete", r"HKLM\SOFTWARE\Policies\Mozilla", "/f",
                        timeout=300)
        # Turned off after we set it: uninstall leaves it off.
        self.install()
        self.set_firefox_roots("0")
        status, out, err = run_setup("uninstall", state=self.state)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(self.firefox_roots(), ("REG_DWORD", "0x0"))
        # Turned off, seen so by a repair, then on again: no longer ours, so uninstall keeps it.
        MACHINE.run("reg", "delete", r"HKLM\SOFTWARE\Policies\Mozilla", "/f", timeout=300)
        self.install()
        self.set_firefox_roots("0")
        self.install()
        self.assertEqual(self.firefox_roots(), ("REG_DWORD", "0x0"))
        self.set_firefox_roots("1")
        status, out, err = run_setup("uninstall", state=self.state)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(self.firefox_roots(), ("REG_DWORD", "0x1"))

    def test_keys_and_folders_are_created_with_their_access_lists(self):
        offset = MACHINE.trace_size()
        self.install()
        trace = MACHINE.wait_for_trace(offset, "ca.pem")
        full, read = FULL_CONTROL, READ
        cases = [
            (r"\\\.2024\.key\.[0-9a-f]{16}\.new$",
             [(SYSTEM, full, 0), (ADMINISTRATORS, full, 0), (LOCAL_SERVICE, read, 0)]),
            (r"\\authority\\\.ca\.key\.[0-9a-f]{16}\.new$", [(SYSTEM, full, 0), (ADMINISTRATORS, full, 0)]),
            (r"\\state$", [(SYSTEM, full, 3), (ADMINISTRATORS, full, 3), (LOCAL_SERVICE, MODIFY, 3)]),
            (r"\\state\\authority$", [(SYSTEM, full, 3), (ADMINISTRATORS, full, 3)]),
        ]
        for pattern, expected in cases:
            with self.subTest(name=pattern):
                created = created_access_lists(trace, pattern)
                self.assertEqual(len(created), 1, created)
                control, entries = created[0]
                self.assertTrue(control & SE_DACL_PROTECTED, hex(control))
                self.assertEqual(entries, expected)
        # The keys are only ever made under their temporary names and moved into place.
        for name in (r"\\2024\.key$", r"\\ca\.key$"):
            self.assertEqual(created_access_lists(trace, name), [], name)

    def test_default_state_folder_is_in_program_data(self):
        folder = MACHINE.c_drive(*PROGRAM_DATA_FOLDER)
        status, out, err = run_setup("install", "--port=9200")
        try:
            self.assertEqual(status, 0, out + err)
            self.assertIn("Morvane Label Print Server", out)
            self.assertEqual(sorted(os.listdir(folder)), ["2024.key", "2024.pem", "authority", "configuration.txt"])
        finally:
            status, out, err = run_setup("uninstall")
        self.assertEqual(status, 0, out + err)
        self.assertFalse(os.path.exists(folder))


class StaticBuild(unittest.TestCase):
    # The installer runs the program on a machine that has nothing of ours yet.
    SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "crypt32.dll", "ole32.dll",
                   "shell32.dll", "user32.dll", "ws2_32.dll", "bcrypt.dll"}

    def test_imports_only_system_dlls(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if objdump is None:
            self.skipTest("x86_64-w64-mingw32-objdump is not installed")
        headers = subprocess.run([objdump, "-p", SETUP], capture_output=True, check=True, text=True).stdout
        imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
        self.assertIn("crypt32.dll", imports)
        self.assertLessEqual(imports, self.SYSTEM_DLLS)


if __name__ == "__main__":
    unittest.main()
