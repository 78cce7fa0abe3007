"""The Debian package on a real systemd: a Debian 12 root (tests/package/prepare_container.sh)
booted by systemd-nspawn installs the .deb with apt, and the service is then driven as a
workstation's administrator and its browsers would: curl trusting only the installed
authority, printing through the packaged Ravlo.exe into CUPS, another port, a port already
taken, upgrades and the daily timer keeping or renewing the certificate, labelserver-trust,
and apt purge.

The steps run in order on one container. Exit status 77 (skipped, with the reason) when no
container boots on this machine."""

import base64
import json
import os
import re
import shutil
import sys
import tempfile
import unittest
import urllib.parse
from pathlib import Path

from booted_container import BootedContainer, ContainerUnavailable

DEB = Path(os.environ.get("LABELSERVER_DEB", ""))
CACHE = Path(os.environ.get("LABELSERVER_DEBOOTSTRAP_CACHE", "/var/cache/labelserver-debootstrap"))
SKIP = 77

AUTHORITY = "/var/lib/labelserver-authority/ca.pem"
STATE = "/var/lib/labelserver"
CONFIGURATION = "/etc/labelserver/configuration.txt"
WELCOME = "Welcome to the morvane label print server version 1.5"
NICKNAME = "Label print server local CA"
QUEUE = "Label_1"
SINK_PORT = 9100
SINK_FILE = "/root/sink/label.bin"
POLICY_FOLDERS = ("/etc/opt/chrome/policies/managed", "/etc/opt/edge/policies/managed",
                  "/etc/chromium/policies/managed")
POLICY_FILE = "labelserver-allowed-sites.json"
FIREFOX_POLICIES = "/etc/firefox/policies/policies.json"
# A label whose bytes a filter or a text conversion would change: every byte value.
LABEL = b"^XA^FO50,50^FDHello^FS^XZ\r\n" + bytes(range(256))

container = None


def curl(path, port=8443, trust=f"--cacert {AUTHORITY} --capath /nonexistent"):
    """curl, trusting only the installed authority unless told otherwise."""
    return f"curl -sS --max-time 10 {trust} 'https://localhost:{port}{path}'"


def settings_query(settings):
    return urllib.parse.quote(json.dumps(settings, separators=(",", ":")), safe="")


def wait_listening(port, what):
    # /proc/net/tcp lists local address:port in hex; state 0A is LISTEN.
    pattern = f"127.0.0.1:{port}"
    entry = f"0100007F:{port:04X} 00000000:0000 0A"
    container.wait_for(f"grep -q '{entry}' /proc/net/tcp", lambda r: r.returncode == 0, 15,
                       f"{what} listening on {pattern}")


def set_port(port):
    container.run(f"printf '127.0.0.1 {port}\\n' > {CONFIGURATION}")


def wait_active():
    container.wait_for("systemctl is-active labelserver", lambda r: r.stdout.strip() == "active",
                       30, "labelserver.service active")


def welcome_answered(port=8443):
    return container.wait_for(curl("/", port), lambda r: r.returncode == 0, 30,
                              f"the welcome text on port {port}")


def fingerprints(*paths):
    result = container.run(" ".join(["sha256sum", *paths]))
    return {line.split()[1]: line.split()[0] for line in result.stdout.splitlines()}


PAIR = (f"{STATE}/2024.pem", f"{STATE}/2024.key")
AUTHORITY_FILES = ("/var/lib/labelserver-authority/private/ca.pem",
                   "/var/lib/labelserver-authority/private/ca.key", AUTHORITY)


def install_short_lived_pair():
    """A pair signed by the installed authority that expires in 10 days, owned as postinst
    leaves it."""
    private = "/var/lib/labelserver-authority/private"
    container.run(
        "set -e; cd /root; openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 "
        "-out short.key; printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > short.ext; "
        "openssl req -new -key short.key -subj /CN=localhost -out short.csr; "
        f"openssl x509 -req -days 10 -in short.csr -CA {private}/ca.pem "
        f"-CAkey {private}/ca.key -extfile short.ext -out short.pem 2>/dev/null; "
        f"cat short.pem {private}/ca.pem > {STATE}/2024.pem; "
        f"install -m 0600 -o labelserver -g labelserver short.key {STATE}/2024.key")


def assert_serving_a_renewed_pair(test, short):
    renewed = fingerprints(*PAIR)
    for path in PAIR:
        with test.subTest(path=path):
            test.assertNotEqual(renewed[path], short[path])
    container.run(f"openssl x509 -noout -checkend 2592000 -in {STATE}/2024.pem")
    test.assertEqual(container.run(f"stat -c '%U %a' {STATE}/2024.key").stdout.strip(),
                     "labelserver 600")
    # The restarted service serves the renewed certificate.
    wait_active()
    welcome_answered()
    served = container.run("openssl s_client -connect 127.0.0.1:8443 -servername localhost "
                           "</dev/null 2>/dev/null | openssl x509 -noout -serial").stdout
    on_disk = container.run(f"openssl x509 -noout -serial -in {STATE}/2024.pem").stdout
    test.assertEqual(served, on_disk)


def reinstall():
    """An upgrade as dpkg runs one: the same package again goes through prerm upgrade, the
    unpacking, and postinst configure with the installed version."""
    container.run("apt-get install -y --no-install-recommends --reinstall "
                  "/srv/labelserver-test/labelserver.deb", timeout=180)


class InstalledPackage(unittest.TestCase):
    installed_files = []

    def test_01_apt_installs_it_and_the_service_starts_enabled(self):
        result = container.run("apt-get install -y --no-install-recommends "
                               "/srv/labelserver-test/labelserver.deb", timeout=180)
        self.assertIn("Setting up labelserver", result.stdout)
        wait_active()
        self.assertEqual(container.run("systemctl is-enabled labelserver").stdout.strip(),
                         "enabled")
        listing = container.run("dpkg -L labelserver").stdout.split()
        InstalledPackage.installed_files = [
            path for path in listing
            if container.run(f"test -f '{path}' && test ! -L '{path}'", check=False).returncode == 0]
        self.assertIn("/usr/lib/labelserver/Ravlo.exe", self.installed_files)

    def test_02_welcome_text_to_curl_trusting_only_the_installed_authority(self):
        result = welcome_answered()
        self.assertEqual(result.stdout, WELCOME)
        # The machine's own store does not know the authority (yet), so the trust above is
        # the authority's alone.
        untrusted = container.run(curl("/", trust=""), check=False)
        self.assertEqual(untrusted.returncode, 60, untrusted.stderr)

    def test_03_service_runs_confined_and_its_keys_are_apart(self):
        pid = container.run("systemctl show -P MainPID labelserver").stdout.strip()
        status = container.run(f"cat /proc/{pid}/status").stdout
        uid = container.run("id -u labelserver").stdout.strip()
        for field, expected in (("Uid", f"{uid}\t{uid}\t{uid}\t{uid}"),
                                ("CapEff", "0000000000000000"), ("CapBnd", "0000000000000000"),
                                ("NoNewPrivs", "1"), ("Seccomp", "2")):
            with self.subTest(field=field):
                self.assertRegex(status, rf"(?m)^{field}:\s+{re.escape(expected)}$")
        modes = container.run(
            f"stat -c '%n %U %a' {STATE} {STATE}/2024.key {STATE}/2024.pem "
            "/var/lib/labelserver-authority/private /var/lib/labelserver-authority/private/ca.key "
            f"{AUTHORITY}").stdout.split("\n")
        self.assertEqual(modes[:6], [
            f"{STATE} labelserver 750", f"{STATE}/2024.key labelserver 600",
            f"{STATE}/2024.pem root 644", "/var/lib/labelserver-authority/private root 700",
            "/var/lib/labelserver-authority/private/ca.key root 600", f"{AUTHORITY} root 644"])
        stolen = container.run("runuser -u labelserver -- cat "
                               "/var/lib/labelserver-authority/private/ca.key", check=False)
        self.assertNotEqual(stolen.returncode, 0)
        self.assertEqual(stolen.stdout, "")
        # The configuration the service reads is the administrator's conffile.
        self.assertEqual(container.run(f"readlink {STATE}/configuration.txt").stdout.strip(),
                         CONFIGURATION)

    def test_04_printing_through_the_packaged_utility_into_cups(self):
        container.run(f"lpadmin -p {QUEUE} -E -v socket://127.0.0.1:{SINK_PORT} -m raw "
                      f"&& lpadmin -d {QUEUE} && mkdir -p /root/sink")
        container.run(f"systemd-run --unit=label-sink --quiet socat -u "
                      f"TCP-LISTEN:{SINK_PORT},bind=127.0.0.1,reuseaddr,fork "
                      f"OPEN:{SINK_FILE},creat,append")
        wait_listening(SINK_PORT, "the sink")

        printers = container.run(curl("/getprinters?version=1")).stdout
        self.assertEqual(printers, 'callback_getprinters({"srv_version":"1.5","status":"1", '
                                   f'"response":"Getting printers","printers":["{QUEUE}"],'
                                   f'"default":"{QUEUE}"}})')
        info = container.run(curl("/printerinfo?version=1&settings=" +
                                  settings_query({"printer": QUEUE}))).stdout
        self.assertRegex(info, r'^callback_printerinfo\(\{"srv_version":"1\.5","status":"1", '
                               rf'"printer":"{QUEUE}","state":"(idle|printing)","accepting":true,')

        settings = {"printer": QUEUE, "data_base64": base64.b64encode(LABEL).decode()}
        printed = container.run(curl("/print?version=1&settings=" + settings_query(settings)))
        self.assertRegex(printed.stdout, r'^callback_print\(\{"srv_version":"1\.5","status":"1", '
                                         r'"response":"Printed","job":\d+\}\)$')
        container.wait_for(f"stat -c %s {SINK_FILE}",
                           lambda r: r.stdout.strip() == str(len(LABEL)), 60,
                           "the whole label at the sink")
        arrived = container.run(f"base64 -w0 {SINK_FILE}").stdout
        self.assertEqual(base64.b64decode(arrived), LABEL)

    def test_05_another_port_in_the_configuration_moves_the_service(self):
        set_port(9443)
        container.run("systemctl restart labelserver")
        wait_active()
        self.assertEqual(welcome_answered(9443).stdout, WELCOME)
        refused = container.run(curl("/", 8443), check=False)
        self.assertEqual(refused.returncode, 7, refused.stderr)  # could not connect

    def test_06_clients_beyond_loopback_are_refused_even_on_every_address(self):
        # The certificate can vouch for loopback names only; the unit takes no other client,
        # whatever address configuration.txt names. 192.0.2.1 is a documentation address.
        container.run("ip address add 192.0.2.1/32 dev lo")
        container.run(f"printf '0.0.0.0 8443\\n' > {CONFIGURATION} && systemctl restart labelserver")
        try:
            wait_active()
            self.assertEqual(welcome_answered().stdout, WELCOME)
            beyond = container.run("curl -sS -k --connect-timeout 3 --max-time 5 "
                                   "https://192.0.2.1:8443/", check=False)
            self.assertEqual(beyond.returncode, 28, beyond.stdout + beyond.stderr)  # timed out
        finally:
            set_port(8443)
            container.run("systemctl restart labelserver")
            wait_active()

    def test_07_a_port_already_taken_leaves_the_unit_failed_with_the_fatal_line(self):
        container.run("systemd-run --unit=port-squatter --quiet socat "
                      "TCP-LISTEN:9543,bind=127.0.0.1 /dev/null")
        wait_listening(9543, "the squatter")
        set_port(9543)
        # The earlier steps' restarts must not count towards the start limit.
        container.run("systemctl reset-failed labelserver && systemctl restart labelserver",
                      check=False)
        # Restart=on-failure tries again until the start limit; then the unit stays failed.
        container.wait_for("systemctl show -P ActiveState labelserver",
                           lambda r: r.stdout.strip() == "failed", 90, "the unit failed")
        restarts = int(container.run("systemctl show -P NRestarts labelserver").stdout)
        self.assertGreaterEqual(restarts, 1)
        journal = container.run("journalctl -u labelserver -o cat --no-pager").stdout
        self.assertRegex(journal, r"(?m)^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp "
                                  r"127\.0\.0\.1:9543: bind: Address already in use$")

        container.run("systemctl stop port-squatter")
        set_port(8443)
        container.run("systemctl reset-failed labelserver && systemctl start labelserver")
        wait_active()
        self.assertEqual(welcome_answered().stdout, WELCOME)

    def test_08_a_port_below_1024_takes_the_documented_drop_in(self):
        drop_in = "/etc/systemd/system/labelserver.service.d/low-port.conf"
        set_port(443)
        container.run("systemctl reset-failed labelserver; systemctl restart labelserver",
                      check=False)
        try:
            # Without the capability the start fails, with the reason in the journal.
            container.wait_for("systemctl show -P ActiveState labelserver",
                               lambda r: r.stdout.strip() == "failed", 90, "the unit failed")
            journal = container.run("journalctl -u labelserver -o cat --no-pager").stdout
            self.assertRegex(journal, r"(?m) listen tcp 127\.0\.0\.1:443: bind: "
                                      r"Permission denied$")
            container.run(f"mkdir -p {Path(drop_in).parent} && printf '[Service]\\n"
                          "PrivateUsers=no\\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\\n"
                          f"AmbientCapabilities=CAP_NET_BIND_SERVICE\\n' > {drop_in} && "
                          "systemctl daemon-reload && systemctl reset-failed labelserver && "
                          "systemctl start labelserver")
            wait_active()
            self.assertEqual(welcome_answered(443).stdout, WELCOME)
        finally:
            set_port(8443)
            container.run(f"rm -f {drop_in}; systemctl daemon-reload; "
                          "systemctl reset-failed labelserver; systemctl restart labelserver",
                          check=False)
            wait_active()

    def test_09_upgrade_keeps_the_authority_and_the_pair_byte_for_byte(self):
        before = fingerprints(*PAIR, *AUTHORITY_FILES)
        reinstall()
        self.assertEqual(fingerprints(*PAIR, *AUTHORITY_FILES), before)
        wait_active()
        self.assertEqual(welcome_answered().stdout, WELCOME)

    def test_10_upgrade_renews_a_certificate_expiring_within_30_days(self):
        authority_before = fingerprints(*AUTHORITY_FILES)
        install_short_lived_pair()
        short = fingerprints(*PAIR)
        reinstall()
        assert_serving_a_renewed_pair(self, short)
        self.assertEqual(fingerprints(*AUTHORITY_FILES), authority_before)

    def test_11_daily_timer_renews_an_expiring_certificate_and_restarts_the_service(self):
        for state, expected in (("is-enabled", "enabled"), ("is-active", "active")):
            with self.subTest(timer=state):
                self.assertEqual(container.run(f"systemctl {state} labelserver-certificate.timer",
                                               check=False).stdout.strip(), expected)
        renewal = "systemctl start labelserver-certificate.service"
        started = "systemctl show -P ExecMainStartTimestampMonotonic labelserver"
        # A pair that is fine is kept, and the service left running.
        before, running_since = fingerprints(*PAIR), container.run(started).stdout
        container.run(renewal)
        self.assertEqual(container.run("systemctl show -P Result labelserver-certificate.service")
                         .stdout.strip(), "success")
        self.assertEqual(fingerprints(*PAIR), before)
        self.assertEqual(container.run(started).stdout, running_since)

        install_short_lived_pair()
        short = fingerprints(*PAIR)
        container.run(renewal)
        assert_serving_a_renewed_pair(self, short)

    def test_12_labelserver_trust_adds_and_removes_the_authority(self):
        # A person who runs it through sudo, with Chromium's database not made yet and one
        # Firefox profile.
        profile = "/home/alice/.mozilla/firefox/abcd1234.default-release"
        container.run("adduser --quiet --disabled-password --gecos '' alice && "
                      f"runuser -u alice -- mkdir -p {profile} && "
                      f"runuser -u alice -- certutil -d sql:{profile} -N --empty-password")
        databases = ("/home/alice/.pki/nssdb", profile)

        def trusted_in(db):
            return container.run(f"certutil -d sql:{db} -L -n '{NICKNAME}'",
                                 check=False).returncode == 0

        container.run("SUDO_USER=alice labelserver-trust")
        self.assertEqual(container.run(curl("/", trust="")).stdout, WELCOME)
        for db in databases:
            with self.subTest(added_to=db):
                self.assertTrue(trusted_in(db))
                owners = container.run(f"stat -c %U {db} {db}/cert9.db").stdout.split()
                self.assertEqual(owners, ["alice", "alice"])
                trust = container.run(f"certutil -d sql:{db} -L").stdout
                self.assertRegex(trust, rf"(?m)^{re.escape(NICKNAME)}\s+C,,\s*$")

        container.run("SUDO_USER=alice labelserver-trust --remove")
        self.assertEqual(container.run(curl("/", trust=""), check=False).returncode, 60)
        for db in databases:
            with self.subTest(removed_from=db):
                self.assertFalse(trusted_in(db))
        # Trusted again, for purge to clean the system store's copy.
        container.run("labelserver-trust")

    def test_12b_sites_approved_for_the_browsers_go_with_purge_and_others_stay(self):
        # Chrome's folder holds an administrator's file; the others are made by the command.
        container.run("mkdir -p /etc/opt/chrome/policies/managed && echo '{}' > "
                      "/etc/opt/chrome/policies/managed/company.json")
        container.run("labelserver-allow-site add https://shop.example")
        for folder in POLICY_FOLDERS:
            with self.subTest(folder=folder):
                policies = json.loads(container.run(f"cat {folder}/{POLICY_FILE}").stdout)
                self.assertEqual(policies["LoopbackNetworkAllowedForUrls"],
                                 ["https://shop.example"])
        self.assertEqual(container.run("labelserver-allow-site list").stdout,
                         "https://shop.example\n")
        # Firefox's one file: the authority postinst listed, and the site's host name.
        firefox = json.loads(container.run(f"cat {FIREFOX_POLICIES}").stdout)
        self.assertEqual(firefox, {"policies": {
            "Certificates": {"Install": [AUTHORITY]},
            "LocalNetworkAccess": {"SkipDomains": ["shop.example"]}}})

    def test_13_purge_leaves_no_file_user_or_unit(self):
        authority = container.run(f"sed '/-----/d' {AUTHORITY} | tr -d '\\n'").stdout
        self.assertTrue(self.installed_files)
        container.run("apt-get purge -y labelserver", timeout=120)
        for path in self.installed_files + ["/var/lib/labelserver", "/var/lib/labelserver-authority",
                                            "/etc/labelserver", "/usr/lib/labelserver",
                                            "/usr/local/share/ca-certificates/labelserver-ca.crt",
                                            "/etc/opt/edge", "/etc/chromium", "/etc/firefox"]:
            with self.subTest(path=path):
                self.assertNotEqual(
                    container.run(f"test -e '{path}' -o -L '{path}'", check=False).returncode, 0)
        # The administrator's own policy file, and the folders holding it, stay.
        self.assertEqual(container.run("cat /etc/opt/chrome/policies/managed/company.json").stdout,
                         "{}\n")
        bundle = container.run("tr -d '\\n' < /etc/ssl/certs/ca-certificates.crt").stdout
        self.assertNotIn(authority, bundle)
        for database in ("passwd", "group"):
            with self.subTest(database=database):
                self.assertNotEqual(
                    container.run(f"getent {database} labelserver", check=False).returncode, 0)
        units = container.run("systemctl list-unit-files --no-legend 'labelserver*'",
                              check=False).stdout
        self.assertEqual(units.strip(), "")
        self.assertEqual(container.run("systemctl show -P LoadState labelserver").stdout.strip(),
                         "not-found")
        leftovers = container.run("find / -xdev -path /srv -prune -o -path /proc -prune -o "
                                  "-iname '*labelserver*' -print").stdout
        self.assertEqual(leftovers.strip(), "")


def main():
    global container
    if not DEB.is_file():
        print(f"SKIPPED: no package at {DEB or '(LABELSERVER_DEB unset)'}: run make deb")
        return SKIP
    scratch = Path(tempfile.mkdtemp(prefix="labelserver-package-test."))
    shutil.copy(DEB, scratch / "labelserver.deb")
    container = BootedContainer(CACHE / "systemd-container/usr/bin/systemd-nspawn",
                                CACHE / "bookworm-root", scratch, scratch / "boot.log")
    try:
        try:
            container.boot()
        except ContainerUnavailable as reason:
            print(f"SKIPPED: no booted container on this machine: {reason}")
            return SKIP
        program = unittest.main(exit=False, failfast=False, verbosity=2)
        if not program.result.wasSuccessful():
            journal = container.run("journalctl -u labelserver -o short-precise --no-pager "
                                    "| tail -n 40", check=False)
            print("labelserver's journal in the container:\n" + journal.stdout)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        container.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
