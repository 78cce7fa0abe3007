"""labelserver-allow-site run for real on a temporary folder standing for the machine's root
(LABELSERVER_POLICY_ROOT): the managed policy files it writes for each browser, read back as the
browsers read them, and the files it must never touch."""

import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

PROGRAM = os.environ.get("LABELSERVER_ALLOW_SITE_BIN", "")
FILE_NAME = "labelserver-allowed-sites.json"
FOLDERS = ("etc/opt/chrome/policies/managed", "etc/opt/edge/policies/managed",
           "etc/chromium/policies/managed")
POLICIES = ("LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls")


class AllowSiteCommand(unittest.TestCase):
    def setUp(self):
        if not PROGRAM:
            raise AssertionError("LABELSERVER_ALLOW_SITE_BIN must name the program")
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = Path(scratch.name)

    def run_command(self, *arguments):
        done = subprocess.run([PROGRAM, *arguments], capture_output=True, text=True, timeout=30,
                              env={**os.environ, "LABELSERVER_POLICY_ROOT": str(self.root)})
        return done.returncode, done.stdout, done.stderr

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
        self.assertEqual(self.run_command("list")[:2], (0, "".join(o + "\n" for o in origins)))

    def test_add_list_remove_in_every_browsers_folder(self):
        status, out, err = self.run_command("add", "https://shop.example", "HTTPS://ERP.example:443")
        self.assertEqual(status, 0, err)
        self.assertIn("2 sites approved for Google Chrome, Microsoft Edge and Chromium", out)
        self.assert_approved(["https://shop.example", "https://erp.example"])

        self.assertEqual(self.run_command("add", "http://10.0.0.5:8080")[0], 0)
        self.assert_approved(["https://shop.example", "https://erp.example", "http://10.0.0.5:8080"])

        status, out, _ = self.run_command("remove", "https://shop.example", "https://never.example")
        self.assertEqual(status, 0)
        self.assertIn("https://never.example was not approved", out)
        self.assert_approved(["https://erp.example", "http://10.0.0.5:8080"])

        # The last one removed takes our files away.
        self.assertEqual(self.run_command("remove", "https://erp.example", "http://10.0.0.5:8080")[0], 0)
        for folder in FOLDERS:
            self.assertFalse(self.ours(folder).exists(), folder)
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
                         sorted(str(p.relative_to(self.root)) for p in others))

    def test_a_file_of_ours_that_is_not_a_policy_file_stops_the_command(self):
        broken = self.ours(FOLDERS[1])
        broken.parent.mkdir(parents=True)
        broken.write_text("{broken")
        status, _, err = self.run_command("add", "https://shop.example")
        self.assertEqual(status, 1)
        self.assertIn(f"{broken} is not a policy file of ours", err)
        self.assertEqual(broken.read_text(), "{broken")
        self.assertFalse(self.ours(FOLDERS[0]).exists())

    def test_usage(self):
        for arguments in ([], ["list", "https://shop.example"], ["add"], ["remove"], ["approve"]):
            with self.subTest(arguments=arguments):
                status, out, err = self.run_command(*arguments)
                self.assertEqual((status, out), (2, ""))
                self.assertIn("usage: labelserver-allow-site add ORIGIN...", err)


if __name__ == "__main__":
    unittest.main()
