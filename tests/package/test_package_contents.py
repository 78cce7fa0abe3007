"""The built Debian package, without installing it: what it holds and with which modes, its
control data, its conffile, the hardening of its programs, and the verdicts of lintian and of
systemd-analyze on its unit. Runs anywhere dpkg does; the booted-container test installs it."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
DEB = Path(os.environ.get("LABELSERVER_DEB", ""))
VERSION = os.environ.get("LABELSERVER_VERSION", "")
SKIP = 77

# Every regular file of the package: (path, mode). All belong to root.
EXPECTED_FILES = {
    ("etc/labelserver/configuration.txt", 0o644),
    ("lib/systemd/system/labelserver.service", 0o644),
    ("lib/systemd/system/labelserver-certificate.service", 0o644),
    ("lib/systemd/system/labelserver-certificate.timer", 0o644),
    ("usr/libexec/labelserver/renew-certificate", 0o755),
    ("usr/bin/labelserver-trust", 0o755),
    ("usr/lib/labelserver/Ravlo.exe", 0o755),
    ("usr/sbin/labelserver", 0o755),
    ("usr/sbin/labelserver-certificate", 0o755),
    ("usr/sbin/labelserver-allow-site", 0o755),
    ("usr/share/doc/labelserver/changelog.Debian.gz", 0o644),
    ("usr/share/doc/labelserver/copyright", 0o644),
    ("usr/share/lintian/overrides/labelserver", 0o644),
    ("usr/share/man/man1/labelserver-trust.1.gz", 0o644),
    ("usr/share/man/man8/labelserver-certificate.8.gz", 0o644),
    ("usr/share/man/man8/labelserver-allow-site.8.gz", 0o644),
    ("usr/share/man/man8/labelserver.8.gz", 0o644),
}

# The checks of systemd-analyze security that the unit may fail, with the most exposure each
# may add, each for a reason of the service's own; any other failing check, or more exposure,
# is a hardening regression.
ALLOWED_EXPOSURES = {
    "RestrictAddressFamilies=~AF_(INET|INET6)": (0.3, "it serves HTTPS over TCP"),
    "RestrictAddressFamilies=~AF_UNIX": (0.1, "Ravlo.exe reaches cupsd over its Unix socket"),
    "PrivateNetwork=": (0.5, "it serves on the host's loopback"),
    "IPAddressDeny=": (0.1, "its clients are loopback ones (an allow list of localhost)"),
    "RootDirectory=/RootImage=": (0.1, "it runs the host's CUPS client library and utility"),
    "DeviceAllow=": (0.1, "ProtectClock= leaves the clock readable (char-rtc:r)"),
}

ELF_PROGRAMS = ("usr/sbin/labelserver", "usr/sbin/labelserver-certificate",
                "usr/sbin/labelserver-allow-site", "usr/lib/labelserver/Ravlo.exe")


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=240, **kwargs)


class PackageContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.tree = Path(cls.scratch.name) / "tree"
        subprocess.run(["dpkg-deb", "-x", DEB, cls.tree], check=True, timeout=60)
        cls.control = Path(cls.scratch.name) / "control"
        subprocess.run(["dpkg-deb", "-e", DEB, cls.control], check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", DEB, name).stdout.strip()

    def test_holds_exactly_the_product_files_owned_by_root(self):
        listing = run("dpkg-deb", "--contents", DEB).stdout.splitlines()
        files = set()
        for line in listing:
            perms, owner, _size, _date, _time, name = line.split(None, 5)
            if perms.startswith("d"):
                continue
            self.assertEqual(owner, "root/root", line)
            self.assertTrue(perms.startswith("-"), f"not a regular file: {line}")
            mode = sum(1 << (8 - i) for i, c in enumerate(perms[1:10]) if c != "-")
            files.add((name.removeprefix("./"), mode))
        self.assertEqual(files, EXPECTED_FILES)

    def test_control_data(self):
        self.assertEqual(self.field("Package"), "labelserver")
        self.assertEqual(self.field("Version"), f"{VERSION}-1")
        depends = self.field("Depends")
        # The libraries the programs link, found by dh_shlibdeps, and the postinst's adduser.
        for needed in ("adduser", "libssl3", "libcups2", "libstdc++6"):
            with self.subTest(depends=needed):
                self.assertRegex(depends, rf"(^|, ){re.escape(needed)}\b")
        # nghttp2 is linked in, built for header fields as long as a request head.
        self.assertNotIn("libnghttp2", depends)
        for recommended in ("cups", "libnss3-tools", "ca-certificates"):
            with self.subTest(recommends=recommended):
                self.assertIn(recommended, self.field("Recommends"))

    def test_configuration_is_the_one_conffile_and_listens_on_loopback(self):
        conffiles = (self.control / "conffiles").read_text().split()
        self.assertEqual(conffiles, ["/etc/labelserver/configuration.txt"])
        fields = (self.tree / "etc/labelserver/configuration.txt").read_text().split()
        self.assertEqual(fields[:2], ["127.0.0.1", "8443"])

    def test_maintainer_scripts_parse(self):
        for script in ("postinst", "postrm", "prerm"):
            with self.subTest(script=script):
                path = self.control / script
                self.assertTrue(path.exists())
                self.assertEqual(run("sh", "-n", path).returncode, 0)

    def test_programs_are_hardened_position_independent_elf(self):
        for program in ELF_PROGRAMS:
            with self.subTest(program=program):
                path = self.tree / program
                self.assertEqual(path.read_bytes()[:4], b"\x7fELF")
                header = run("readelf", "-h", path).stdout
                self.assertRegex(header, r"Type:\s+DYN")
                dynamic = run("readelf", "-d", path).stdout
                self.assertRegex(dynamic, r"FLAGS_1.*\bNOW\b.*\bPIE\b|FLAGS_1.*\bPIE\b.*\bNOW\b")
                self.assertNotRegex(dynamic, r"RPATH|RUNPATH")
                segments = run("readelf", "-lW", path).stdout
                self.assertIn("GNU_RELRO", segments)
                self.assertRegex(segments, r"GNU_STACK.*RW ")  # no executable stack
                symbols = run("readelf", "--dyn-syms", "-W", path).stdout
                self.assertRegex(symbols, r"__stack_chk_fail|__\w+_chk@")

    def test_lintian_and_systemd_analyze_accept_the_package(self):
        result = run(REPO / "packaging/linux/check_deb.sh", DEB)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"exposure level for labelserver\.service: [01]\.\d")

    def test_unit_fails_no_hardening_check_but_those_the_service_needs(self):
        unit = self.tree / "lib/systemd/system/labelserver.service"
        result = run("systemd-analyze", "security", "--offline=true", f"--root={self.tree}",
                     "--json=short", unit)
        checks = json.loads(result.stdout)
        failing = {check["name"]: float(check["exposure"] or 0) for check in checks
                   if check["set"] is False}
        self.assertLessEqual(set(failing), set(ALLOWED_EXPOSURES),
                             f"newly exposed: {sorted(set(failing) - set(ALLOWED_EXPOSURES))}")
        for name, exposure in failing.items():
            with self.subTest(check=name):
                self.assertLessEqual(exposure, ALLOWED_EXPOSURES[name][0])
        # The checks the service is known to pass are really evaluated, not missing.
        passing = {check["name"] for check in checks if check["set"] is True}
        for name in ("NoNewPrivileges=", "CapabilityBoundingSet=~CAP_SYS_ADMIN",
                     "ProtectSystem=", "ProtectHome=", "PrivateTmp=", "User=/DynamicUser=",
                     "RestrictAddressFamilies=~AF_PACKET", "SystemCallFilter=~@privileged"):
            with self.subTest(check=name):
                self.assertIn(name, passing)


if __name__ == "__main__":
    if not DEB.is_file():
        print(f"SKIPPED: no package at {DEB or '(LABELSERVER_DEB unset)'}: run make deb")
        sys.exit(SKIP)
    unittest.main()
