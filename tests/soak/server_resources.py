"""What the server holds, read from /proc: resident memory, open descriptors,
threads and child processes."""

import os
import time
from dataclasses import dataclass

from labelserver_testing.harness import children_with_state


@dataclass
class Holdings:
    rss_kib: int
    anonymous_kib: int  # the heap and stacks: what a leak grows, unlike code pages first run late
    descriptors: int
    threads: int
    children: list  # (pid, state) of every child, zombies included

    def zombies(self):
        return [pid for pid, state in self.children if state == "Z"]


def holdings(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value
    kib = lambda name: int(fields[name].split()[0])
    return Holdings(kib("VmRSS"), kib("RssAnon"), len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task")),
                    children_with_state(pid))


def settled(pid, done=None, timeout=5.0, steady_for=0.3):
    """The server's holdings once it has no children and its descriptor and
    thread counts have held still for `steady_for` seconds (and satisfy
    `done`, when given), or at `timeout`, whichever comes first."""
    deadline = time.monotonic() + timeout
    last, since = None, time.monotonic()
    while True:
        now = holdings(pid)
        counts = (now.descriptors, now.threads)
        if counts != last:
            last, since = counts, time.monotonic()
        quiet = not now.children and time.monotonic() - since >= steady_for
        if (quiet and (done is None or done(now))) or time.monotonic() > deadline:
            return now
        time.sleep(0.05)
