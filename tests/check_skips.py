#!/usr/bin/env python3
"""Fails when a test skipped that tests/allowed_skips.txt does not list.

A skipped test passes CTest as quietly as one that ran, so a check that stops running (a tool
missing on the machine, a variable not set, a build that no longer offers what a test needs)
would otherwise go unseen. This reads the JUnit file that `ctest --output-junit` writes and
finds every way a test here skips:

- a CTest test that ended with its SKIP_RETURN_CODE, or was not run for a skip condition;
- a Python unittest case, class or module reported as skipped in `unittest -v` output;
- a GoogleTest case that called GTEST_SKIP;
- a Node test (the browser tests) reported `# SKIP` in its TAP output.

Each one must be listed in the allowed file as `<ctest test>[ <case>]: <reason>`, where case is
the unittest method (or setUpClass / setUpModule), or the Node test's name, or is left out for a skip of the whole CTest
test. Usage: check_skips.py RESULTS.xml [ALLOWED]
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_ALLOWED = os.path.join(HERE, "allowed_skips.txt")

# `test_name (module.Class.test_name) ... ` starts a case in verbose output; its outcome follows
# on the same line, or on a later one when the case wrote to stderr meanwhile.
UNITTEST_CASE = re.compile(r"^(\w+) \([\w.]+\) \.\.\. ")
# The reason is printed as Python's repr: in double quotes when it holds an apostrophe.
UNITTEST_SKIP = re.compile(r"(?:^|\.\.\. )skipped (['\"])(.*)\1\s*$")
UNITTEST_SUMMARY = re.compile(r"^(?:OK|FAILED) \(.*\bskipped=(\d+)")
GTEST_SKIP = re.compile(r"^\[  SKIPPED \] (?!\d+ tests?, listed below)(\S+)")
# `ok 3 - name # SKIP reason`, indented for a test inside a suite.
TAP_SKIP = re.compile(r"^\s*ok \d+ - (.*?) # SKIP\b\s*(.*)$")
# CTest's note where it cut a passed test's output short: a skip could hide past it.
CTEST_TRUNCATED = "exceeds the threshold of"


def read_allowed(path):
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, colon, reason = line.partition(":")
            if not colon or not reason.strip() or not key.strip():
                sys.exit(f"{path}:{number}: expected '<ctest test>[ <case>]: <reason>'")
            allowed[" ".join(key.split())] = reason.strip()
    return allowed


def unittest_skips(name, output):
    """(key, reason) for each unittest skip in one CTest test's output."""
    found = []
    case = None
    expected = 0
    for line in output.splitlines():
        started = UNITTEST_CASE.match(line)
        if started:
            case = started.group(1)
        skipped = UNITTEST_SKIP.search(line)
        if skipped:
            found.append((f"{name} {case}" if case else name, skipped.group(2)))
            case = None
        summary = UNITTEST_SUMMARY.match(line)
        if summary:
            expected += int(summary.group(1))
    if expected > len(found):
        # Counted by unittest but not told apart in the output: listed only as a whole.
        found.append((name, f"{expected - len(found)} skipped case(s) not named in the output"))
    return found


def skips_in(results):
    skips = []
    problems = []
    for case in ElementTree.parse(results).getroot().iter("testcase"):
        name = case.get("name")
        output = case.findtext("system-out") or ""
        skipped = case.find("skipped")
        if skipped is not None:
            said = [line for line in output.splitlines() if line.strip()]
            skips.append((name, said[-1] if said else skipped.get("message", "")))
            continue
        if CTEST_TRUNCATED in output:
            problems.append(f"{name}: output cut short, so its skips cannot be told; "
                            "raise --test-output-size-passed")
        skips.extend(unittest_skips(name, output))
        for line in output.splitlines():
            gtest = GTEST_SKIP.match(line)
            if gtest:
                skips.append((name, "GTEST_SKIP"))
            tap = TAP_SKIP.match(line)
            if tap:
                skips.append((f"{name} {tap.group(1)}", tap.group(2)))
    return skips, problems


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    allowed = read_allowed(argv[2] if len(argv) == 3 else DEFAULT_ALLOWED)
    skips, problems = skips_in(argv[1])
    unlisted = [(key, reason) for key, reason in skips if key not in allowed]
    for key, reason in skips:
        if key in allowed:
            print(f"skipped, as allowed: {key} ({reason}); allowed because {allowed[key]}")
    for key, reason in unlisted:
        print(f"SKIPPED AND NOT ALLOWED: {key} ({reason})")
    for problem in problems:
        print(f"CANNOT CHECK: {problem}")
    if unlisted or problems:
        print(f"{len(unlisted)} skip(s) not listed in the allowed skips; a skip that is meant "
              "to be must be listed there with its reason")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
