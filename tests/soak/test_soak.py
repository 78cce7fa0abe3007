"""A long, bounded run of mixed requests over both protocols against the real
server: every answer must be exact, and afterwards the server must hold what
it held before (memory, descriptors, threads) with no child left behind.

A warm-up of the same mix comes first, so that what the server keeps for good
(allocator arenas, cached dates, the first TLS sessions) is in place before
the figures the soak is measured against are taken."""

import os
import shutil
import sys
import unittest

from labelserver_testing.harness import RunningServer, WorkingDirectory
from request_mix import build_plan
from server_resources import holdings, settled
from soak_clients import run_clients

SERVER = os.environ.get("LABELSERVER_BIN", "")
UTILITY = os.environ.get("SOAK_UTILITY_BIN", "")
WARMUP_REQUESTS = int(os.environ.get("SOAK_WARMUP_REQUESTS", "10000"))
SOAK_REQUESTS = int(os.environ.get("SOAK_REQUESTS", "100000"))
CHECK_MEMORY = os.environ.get("SOAK_CHECK_MEMORY", "1") == "1"
PIPELINING_CLIENTS = 3
MULTIPLEXING_CLIENTS = 3
# The allocator keeps freed heap for reuse, so the first long stretch of load ends
# with more of it resident than the warm-up did (seen: 5 to 10 % of VmRSS, all of
# it given back by malloc_trim), and that retention then levels off. A leak does
# not: it grows with every request. So the soak runs in two equal halves and only
# the second half's growth counts. The smallest leak, one malloc chunk (32 bytes)
# a request, grows a half of 50,000 requests by 1.5 MiB, far past this bound.
HEAP_GROWTH_ALLOWED_KIB = 512
# One allocator arena for all the event loops: with one per loop, each grows
# to its own working set at its own pace, and what the heap gains over a
# half of the soak says more about when the arenas settle than about what
# the server holds.
ONE_ARENA = {"GLIBC_TUNABLES": "glibc.malloc.arena_max=1"}


def open_descriptors(pid):
    """What each descriptor of `pid` refers to, for a failure message."""
    found = []
    for fd in sorted(os.listdir(f"/proc/{pid}/fd"), key=int):
        try:
            found.append(f"{fd} -> {os.readlink(f'/proc/{pid}/fd/{fd}')}")
        except OSError:
            pass  # closed meanwhile
    return found


def report(text):
    print(text, file=sys.stderr, flush=True)


class Soak(unittest.TestCase):
    def setUp(self):
        for name, path in (("LABELSERVER_BIN", SERVER), ("SOAK_UTILITY_BIN", UTILITY)):
            if not path or not os.path.exists(path):
                self.fail(f"{name} does not name a built program")
        self.wd = WorkingDirectory(utility=False)
        shutil.copy(UTILITY, self.wd.file("Ravlo.exe"))
        self.server = RunningServer(self.wd, env=ONE_ARENA)
        self.pid = self.server.process.pid

    def tearDown(self):
        self.server.stop()
        self.wd.remove()

    def run_phase(self, name, requests, seed, tag=None):
        plan = build_plan(requests, tag or name[0], seed, PIPELINING_CLIENTS, MULTIPLEXING_CLIENTS)
        self.assertEqual(plan.total(), requests)
        tally, seconds = run_clients(self.wd.port, plan)
        report(f"{name}: {tally.requests()} requests in {seconds:.1f} s "
               f"({tally.requests() / seconds:.0f}/s): HTTP/1.1 {tally.requests('HTTP/1.1')}, "
               f"HTTP/2 {tally.requests('HTTP/2')}; {tally.answered} answered and checked, "
               f"{tally.abandoned} abandoned by the client; clients ran " +
               ", ".join(f"{client} {seconds:.1f} s" for client, seconds in tally.seconds))
        if tally.failures:
            self.fail(f"{tally.failure_count} wrong answers in the {name}; the first:\n" +
                      "\n".join(tally.failures))
        self.assertEqual(tally.requests(), requests)
        self.assertEqual(tally.answered + tally.abandoned, requests)
        return tally

    def settled_like(self, before):
        return settled(self.pid, done=lambda now: (now.descriptors, now.threads) <=
                       (before.descriptors, before.threads))

    def test_long_mixed_load_leaves_the_server_as_it_was(self):
        self.run_phase("warm-up", WARMUP_REQUESTS, seed=1)
        before = settled(self.pid)
        self.assertEqual(before.children, [], "utility runs outlived the warm-up")

        tally = self.run_phase("soak, first half", SOAK_REQUESTS // 2, seed=2)
        middle = self.settled_like(before)
        tally.add(self.run_phase("soak, second half", SOAK_REQUESTS - SOAK_REQUESTS // 2,
                                 seed=3, tag="t"))
        report("soak requests by kind: " + ", ".join(
            f"{protocol} {kind} {n}" for (protocol, kind), n in sorted(tally.sent.items())))
        after = self.settled_like(before)
        report(f"server after warm-up / half the soak / the soak: VmRSS {before.rss_kib} / "
               f"{middle.rss_kib} / {after.rss_kib} KiB, anonymous {before.anonymous_kib} / "
               f"{middle.anonymous_kib} / {after.anonymous_kib} KiB, "
               f"descriptors {before.descriptors} / {after.descriptors}, "
               f"threads {before.threads} / {after.threads}, children {after.children}")

        self.assertIsNone(self.server.process.poll(), self.server.log())
        self.assertEqual(self.server.log(), "", "the server logged during the soak")
        self.assertEqual(after.zombies(), [], "unreaped utility runs")
        self.assertEqual(after.children, [], "utility runs still going after the soak")
        self.assertEqual(after.descriptors, before.descriptors, open_descriptors(self.pid))
        self.assertEqual(after.threads, before.threads)
        if CHECK_MEMORY:
            # Only growth is a fault; memory given back is not.
            self.assertLessEqual(after.anonymous_kib - middle.anonymous_kib, HEAP_GROWTH_ALLOWED_KIB,
                                 f"the heap grew from {middle.anonymous_kib} KiB over the second half")
        self.assertEqual(holdings(self.pid).zombies(), [])


if __name__ == "__main__":
    unittest.main()
