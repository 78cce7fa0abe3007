"""check_skips.py over JUnit files of the shapes CTest writes: every way a test here skips is
found and named, and only the listed ones pass."""

import os
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_skips.py")


def testcase(name, output, skipped=False):
    status = "notrun" if skipped else "run"
    mark = '<skipped message="SKIP_RETURN_CODE=77"/>' if skipped else ""
    return (f'<testcase name="{name}" classname="{name}" time="0" status="{status}">{mark}'
            f"<system-out>{escape(output)}</system-out></testcase>")


UNITTEST_SKIP_INLINE = """test_a (m.C.test_a) ... ok
test_b (m.C.test_b) ... skipped 'no IPv6 loopback'

OK (skipped=1)
"""
UNITTEST_SKIP_APOSTROPHE = """test_b (m.C.test_b) ... skipped "a sanitizer's own memory"

OK (skipped=1)
"""
# The case wrote to stderr before its outcome: the skip is on a line of its own.
UNITTEST_SKIP_LATER = """test_a (m.C.test_a) ... server log line
more of it
skipped 'no h2'

OK (skipped=1)
"""
UNITTEST_CLASS_SKIP = """setUpClass (m.C) ... skipped 'Wine cannot start'

OK (skipped=1)
"""
# Two cases counted as skipped but only one named (the other's line lost).
UNITTEST_COUNT_ONLY = """test_b (m.C.test_b) ... skipped 'x'
OK (skipped=2)
"""
GTEST_SKIPPED = """[ RUN      ] Suite.Case
[  SKIPPED ] Suite.Case (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Suite.Case
"""
# Node's test runner in TAP, a test inside a suite skipped with its reason.
NODE_TEST_SKIPPED = """# Subtest: client library
    ok 1 - a call is busy; it may be made again # SKIP Firefox: one call at a time
    ok 2 - a batch prints
ok 1 - client library
# skipped 1
"""
NOTHING_SKIPPED = """test_a (m.C.test_a) ... ok

OK
"""


class CheckSkips(unittest.TestCase):
    def run_check(self, cases, allowed):
        with tempfile.TemporaryDirectory() as directory:
            results = os.path.join(directory, "results.xml")
            with open(results, "w", encoding="utf-8") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?><testsuite name="x">')
                f.write("".join(cases))
                f.write("</testsuite>")
            listed = os.path.join(directory, "allowed.txt")
            with open(listed, "w", encoding="utf-8") as f:
                f.write(allowed)
            done = subprocess.run([sys.executable, CHECK, results, listed], capture_output=True,
                                  text=True, timeout=30)
            return done.returncode, done.stdout + done.stderr

    def test_each_kind_of_skip_fails_unlisted_and_passes_listed(self):
        table = [
            ("ctest skip return code", testcase("package_x", "SKIPPED: no package\n", True),
             "package_x"),
            ("unittest skip on the case's line", testcase("e2e_x", UNITTEST_SKIP_INLINE),
             "e2e_x test_b"),
            ("unittest skip whose reason holds an apostrophe",
             testcase("e2e_w", UNITTEST_SKIP_APOSTROPHE), "e2e_w test_b"),
            ("unittest skip after the case's output", testcase("e2e_y", UNITTEST_SKIP_LATER),
             "e2e_y test_a"),
            ("unittest class skipped in setUpClass", testcase("wine_x", UNITTEST_CLASS_SKIP),
             "wine_x setUpClass"),
            ("unittest skips counted but not all named", testcase("e2e_z", UNITTEST_COUNT_ONLY),
             "e2e_z"),
            ("GTEST_SKIP", testcase("Suite.Case", GTEST_SKIPPED), "Suite.Case"),
            ("Node test skipped in TAP", testcase("browser_x", NODE_TEST_SKIPPED),
             "browser_x a call is busy; it may be made again"),
        ]
        for what, case, key in table:
            with self.subTest(what):
                status, said = self.run_check([case], "")
                self.assertEqual(status, 1, said)
                self.assertIn(f"SKIPPED AND NOT ALLOWED: {key} (", said)
                status, said = self.run_check([case], f"{key}: a reason\ne2e_z test_b: r\n")
                self.assertEqual(status, 0, said)

    def test_runs_without_skips_pass_and_a_listing_for_another_case_does_not_cover(self):
        status, said = self.run_check([testcase("e2e_x", NOTHING_SKIPPED)], "")
        self.assertEqual(status, 0, said)
        status, said = self.run_check([testcase("e2e_x", UNITTEST_SKIP_INLINE)],
                                      "e2e_x test_a: not this one\n")
        self.assertEqual(status, 1, said)

    def test_a_cut_short_output_cannot_be_checked(self):
        output = "test_a (m.C.test_a) ... ok\nThe rest of the test output was removed since it " \
                 "exceeds the threshold of 1024 bytes.\n"
        status, said = self.run_check([testcase("e2e_x", output)], "")
        self.assertEqual(status, 1, said)
        self.assertIn("CANNOT CHECK: e2e_x", said)

    def test_a_listing_without_its_reason_is_refused(self):
        status, said = self.run_check([testcase("e2e_x", NOTHING_SKIPPED)], "e2e_x test_b:\n")
        self.assertNotEqual(status, 0, said)
        self.assertIn("<reason>", said)


if __name__ == "__main__":
    unittest.main()
