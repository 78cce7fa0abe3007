"""labelserver-allow-site run for real on a temporary folder standing for the machine's root
(LABELSERVER_POLICY_ROOT): the managed policy files it writes for each browser, Firefox's
policies.json it shares with the administrator, read back as the browsers read them, and the
files it must never touch."""

import json
import os
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

PROGRAM = os.environ.get("LABELSERVER_ALLOW_SITE_BIN", "")
FILE_NAME = "labelserver-allowed-sites.json"
FOLDERS = ("etc/opt/chrome/policies/managed", "etc/opt/edge/policies/managed",
           "etc/chromium/policies/managed")
POLICIES = ("LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls")
FIREFOX = "etc/firefox/policies/policies.json"
LOCK = "etc/labelserver/allowed-sites.lock"
RECORD = "etc/labelserver/firefox-entries.json"
BROWSERS = "Google Chrome, Microsoft Edge, Chromium and Firefox"


class AllowSiteCommand(unittest.TestCase):
    def setUp(self):
        if not PROGRAM:
            raise AssertionError("LABELSERVER_ALLOW_SITE_BIN must name the program")
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = Path(scratch.name)

    def run_command(self, *arguments, umask=None):
        done = subprocess.run([PROGRAM, *arguments], capture_output=True, text=True, timeout=30,
                              env={**os.environ, "LABELSERVER_POLICY_ROOT": str(self.root)},
                              preexec_fn=None if umask is None else lambda: os.umask(umask))
        return done.returncode, done.stdout, done.stderr

    def start_command(self, *arguments):
        return subprocess.Popen([PROGRAM, *arguments], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True,
                                env={**os.environ, "LABELSERVER_POLICY_ROOT": str(self.root)})

    def firefox(self):
        """Firefox's policies.json as Firefox reads it, or None when there is none."""
        path = self.root / FIREFOX
        return json.loads(path.read_text()) if path.exists() else None

    def skip_domains(self):
        return self.firefox()["policies"]["LocalNetworkAccess"]["SkipDomains"]

    def ours(self, folder):
        return self.root / folder / FILE_NAME

    def snapshot(self):
        """Every file under the root with its bytes and mode."""
        return {str(path.relative_to(self.root)): (path.read_bytes(), path.stat().st_mode)
                for path in sorted(self.root.rglob("*")) if path.is_file()}

    def assert_approved(self, origins):
        for folder in FOLDERS:
            with self.subTest(folder=folder):
                path = self.ours(folder)
                self.assertEqual(json.loads(path.read_text()),
                                 {policy: origins for policy in POLICIES})
                self.assertEqual(path.stat().st_mode & 0o777, 0o644)
        hosts = list(dict.fromkeys(o.split("://")[1].rsplit(":", 1)[0] if o.count(":") > 1
                                   else o.split("://")[1] for o in origins))
        self.assertEqual(self.firefox(), {"policies": {"LocalNetworkAccess": {"SkipDomains": hosts}}})
        self.assertEqual(self.run_command("list")[:2], (0, "".join(o + "\n" for o in origins)))

    def test_add_list_remove_in_every_browsers_folder(self):
        status, out, err = self.run_command("add", "https://shop.example", "HTTPS://ERP.example:443")
        self.assertEqual(status, 0, err)
        self.assertIn(f"2 sites approved for {BROWSERS}", out)
        self.assert_approved(["https://shop.example", "https://erp.example"])

        # Firefox takes host names: two origins of one host are one entry there.
        self.assertEqual(self.run_command("add", "http://10.0.0.5:8080", "https://erp.example:8443")[0], 0)
        self.assert_approved(["https://shop.example", "https://erp.example", "http://10.0.0.5:8080",
                              "https://erp.example:8443"])
        self.assertEqual(self.skip_domains(), ["shop.example", "erp.example", "10.0.0.5"])
        self.assertEqual(self.run_command("remove", "https://erp.example:8443")[0], 0)

        status, out, _ = self.run_command("remove", "https://shop.example", "https://never.example")
        self.assertEqual(status, 0)
        self.assertIn("https://never.example was not approved", out)
        self.assert_approved(["https://erp.example", "http://10.0.0.5:8080"])

        # The last one removed takes our files away, Firefox's too: nothing else was in it.
        self.assertEqual(self.run_command("remove", "https://erp.example", "http://10.0.0.5:8080")[0], 0)
        for folder in FOLDERS:
            self.assertFalse(self.ours(folder).exists(), folder)
        self.assertIsNone(self.firefox())
        self.assertFalse((self.root / RECORD).exists())
        self.assertEqual(self.run_command("list")[:2], (0, ""))

    def test_adding_again_changes_nothing(self):
        self.assertEqual(self.run_command("add", "https://shop.example")[0], 0)
        before = self.snapshot()
        status, out, _ = self.run_command("add", "https://shop.example", "https://Shop.Example:443")
        self.assertEqual(status, 0)
        self.assertIn("https://shop.example was approved already", out)
        self.assertEqual(self.snapshot(), before)

    def test_bad_origins_are_refused_and_nothing_is_written(self):
        self.assertEqual(self.run_command("add", "https://shop.example")[0], 0)
        before = self.snapshot()
        for arguments in (["add", "https://erp.example", "erp.example"],
                          ["add", "https://erp.example/labels"],
                          ["add", "https://*.example"],
                          ["remove", "https://shop.example", "https://shop.example?x"]):
            with self.subTest(arguments=arguments):
                status, out, err = self.run_command(*arguments)
                self.assertEqual(status, 1)
                bad = arguments[-1]
                self.assertIn(f'labelserver-allow-site: "{bad}" is not a site origin: ', err)
                self.assertIn("nothing was changed", err)
                self.assertEqual(out, "")
                self.assertEqual(self.snapshot(), before)
        # On a machine without any of our files, a refusal makes no folder either.
        empty = tempfile.TemporaryDirectory()
        self.addCleanup(empty.cleanup)
        self.root = Path(empty.name)
        self.assertEqual(self.run_command("add", "shop.example")[0], 1)
        self.assertEqual(list(self.root.iterdir()), [])

    def test_other_files_in_the_folders_are_never_touched(self):
        theirs = self.root / FOLDERS[0] / "company.json"
        theirs.parent.mkdir(parents=True)
        theirs.write_text('{"HomepageLocation": "https://intranet.example"}\n')
        lists = self.root / FOLDERS[2] / "sites.json"
        lists.parent.mkdir(parents=True)
        lists.write_text('{"LoopbackNetworkAllowedForUrls": ["https://intranet.example"]}\n')
        recommended = self.root / "etc/opt/chrome/policies/recommended" / FILE_NAME
        recommended.parent.mkdir(parents=True)
        recommended.write_text("not ours\n")
        others = {path: path.read_bytes() for path in (theirs, lists, recommended)}

        status, _, err = self.run_command("add", "https://shop.example")
        self.assertEqual(status, 0, err)
        # A browser reads one file's list only: the administrator is told which file hides ours.
        self.assertIn(f"warning: {lists} lists allowed sites too, and Chromium takes one file's "
                      "list only", err)
        self.assertNotIn(str(theirs), err)
        self.assertEqual(self.run_command("remove", "https://shop.example")[0], 0)
        self.assertEqual({path: path.read_bytes() for path in others}, others)
        self.assertEqual(sorted(str(p.relative_to(self.root)) for p in self.root.rglob("*")
                                if p.is_file()),
                         sorted([LOCK] + [str(p.relative_to(self.root)) for p in others]))

    def test_a_file_of_ours_that_is_not_a_policy_file_stops_the_command(self):
        broken = self.ours(FOLDERS[1])
        broken.parent.mkdir(parents=True)
        broken.write_text("{broken")
        status, _, err = self.run_command("add", "https://shop.example")
        self.assertEqual(status, 1)
        self.assertIn(f"{broken} is not a policy file of ours", err)
        self.assertEqual(broken.read_text(), "{broken")
        self.assertFalse(self.ours(FOLDERS[0]).exists())

    def test_concurrent_changes_each_keep_every_other(self):
        first = [f"https://site{i}.example" for i in range(20)]
        commands = [self.start_command("add", origin) for origin in first]
        self.finish(commands)
        self.assert_holding(set(first))

        # Removals and additions at once: each sees the others' changes.
        later = [f"https://later{i}.example" for i in range(10)]
        self.finish([self.start_command("remove", origin) for origin in first[:10]]
                    + [self.start_command("add", origin) for origin in later])
        self.assert_holding({*first[10:], *later})

    def finish(self, commands):
        for command in commands:
            with command:
                self.assertEqual(command.wait(timeout=30), 0, command.stderr.read())

    def assert_holding(self, origins):
        """Every file lists origins (in whichever order the commands ran), each once."""
        for folder in FOLDERS:
            with self.subTest(folder=folder):
                listed = json.loads(self.ours(folder).read_text())
                for policy in POLICIES:
                    self.assertEqual(sorted(listed[policy]), sorted(origins))
        self.assertEqual(sorted(self.skip_domains()), sorted(o.split("://")[1] for o in origins))

    def test_what_it_makes_is_readable_by_every_user_whatever_the_umask(self):
        certificate = self.root / "ca.pem"
        certificate.write_text("not read by the command\n")
        self.assertEqual(self.run_command("add", "https://shop.example", umask=0o077)[0], 0)
        self.assertEqual(self.run_command("firefox-trust", str(certificate), umask=0o077)[0], 0)
        made = [p for p in self.root.rglob("*") if p != certificate]
        self.assertIn(self.root / FIREFOX, made)
        self.assertIn(self.root / RECORD, made)
        for path in made:
            with self.subTest(path=str(path.relative_to(self.root))):
                self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o755 if path.is_dir() else 0o644)

    def test_an_entry_planted_in_one_file_is_dropped_with_a_warning_and_never_spread(self):
        self.assertEqual(self.run_command("add", "https://shop.example")[0], 0)
        planted = self.ours(FOLDERS[1])
        planted.write_text(json.dumps({"LoopbackNetworkAllowedForUrls":
                                       ["https://shop.example", "*", "https://*.example"]}))
        record = self.root / RECORD
        record.write_text(json.dumps({"SkipDomains": ["shop.example", "*"], "Install": []}))

        status, out, err = self.run_command("add", "https://erp.example")
        self.assertEqual(status, 0, err)
        self.assertIn(f'warning: {planted}: LoopbackNetworkAllowedForUrls: "*" is not a site '
                      "origin", err)
        self.assertIn(f'warning: {planted}: LoopbackNetworkAllowedForUrls: "https://*.example" is '
                      "not a site origin: wildcards are not taken", err)
        self.assertIn(f'warning: {record}: SkipDomains holds "*", which is not a host name', err)
        self.assertIn("2 sites approved", out)
        self.assert_approved(["https://shop.example", "https://erp.example"])
        self.assertEqual(json.loads(record.read_text()),
                         {"SkipDomains": ["shop.example", "erp.example"], "Install": []})
        # Dropped once, gone: the next command has nothing to warn about.
        self.assertEqual(self.run_command("list"), (0, "https://shop.example\nhttps://erp.example\n", ""))

    def test_firefox_policies_are_merged_with_the_administrators_and_ours_leave_exactly(self):
        theirs = {"policies": {
            "DisableTelemetry": True,
            "LocalNetworkAccess": {"Enabled": True, "SkipDomains": ["intranet.example", "shop.example"]},
            "Certificates": {"Install": ["/etc/company/root.pem"]}}}
        path = self.root / FIREFOX
        path.parent.mkdir(parents=True)
        path.write_text(json.dumps(theirs, indent=4))
        certificate = self.root / "ca.pem"
        certificate.write_text("not read by the command\n")

        self.assertEqual(self.run_command("add", "https://shop.example", "https://erp.example")[0], 0)
        status, out, err = self.run_command("firefox-trust", str(certificate))
        self.assertEqual(status, 0, err)
        self.assertIn(f"Firefox trusts {certificate}", out)
        merged = json.loads(json.dumps(theirs))
        merged["policies"]["LocalNetworkAccess"]["SkipDomains"].append("erp.example")
        merged["policies"]["Certificates"]["Install"].append(str(certificate))
        self.assertEqual(self.firefox(), merged)

        # The administrator's shop.example stays when the site is no longer approved; ours goes.
        self.assertEqual(self.run_command("remove", "https://shop.example", "https://erp.example")[0], 0)
        merged["policies"]["LocalNetworkAccess"]["SkipDomains"].remove("erp.example")
        self.assertEqual(self.firefox(), merged)
        # The package's removal takes the rest of ours: their file as they wrote it.
        status, out, err = self.run_command("firefox-withdraw")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.firefox(), theirs)
        self.assertFalse((self.root / RECORD).exists())

    def test_a_firefox_file_ours_cannot_go_into_is_left_alone_and_nothing_changes(self):
        path = self.root / FIREFOX
        path.parent.mkdir(parents=True)
        for broken in ('{"policies": {"DisableTelemetry": true,}}',
                       '{"policies": {"LocalNetworkAccess": {"SkipDomains": "intranet.example"}}}'):
            with self.subTest(broken=broken):
                path.write_text(broken)
                status, out, err = self.run_command("add", "https://shop.example")
                self.assertEqual((status, out), (1, ""))
                self.assertIn(f"{path} cannot take Firefox's entries (", err)
                self.assertIn("it is left as it is and nothing was changed", err)
                self.assertEqual(path.read_text(), broken)
                for folder in FOLDERS:
                    self.assertFalse(self.ours(folder).exists(), folder)

    def test_a_distribution_policies_file_is_not_hidden_by_one_of_ours(self):
        distribution = self.root / "usr/lib/firefox-esr/distribution/policies.json"
        distribution.parent.mkdir(parents=True)
        distribution.write_text('{"policies": {"DisableTelemetry": true}}')
        status, _, err = self.run_command("add", "https://shop.example")
        self.assertEqual(status, 0, err)
        self.assertIn(f"warning: Firefox left alone: it reads {distribution}", err)
        self.assertIsNone(self.firefox())
        self.assertTrue(self.ours(FOLDERS[0]).exists())

    def test_usage(self):
        for arguments in ([], ["list", "https://shop.example"], ["add"], ["remove"], ["approve"],
                          ["firefox-trust"], ["firefox-withdraw", "x"]):
            with self.subTest(arguments=arguments):
                status, out, err = self.run_command(*arguments)
                self.assertEqual((status, out), (2, ""))
                self.assertIn("usage: labelserver-allow-site add ORIGIN...", err)


if __name__ == "__main__":
    unittest.main()
