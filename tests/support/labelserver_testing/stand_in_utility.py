#!/usr/bin/python3
"""The stand-in print utility of the tests, in the mode utility-control.json's "mode" names:

"record" (the default) notes how it was run (its argument
vector, byte for byte; its open descriptors; whether standard input is at its
end and where standard error goes), then prints the bytes of
utility-output.bin, sleeps and exits as utility-control.json says. The files
live in its working directory, which is the server's.

Two controls let a test tell runs apart and finish them out of order:
"echo_run" appends `,"run":"<id of this run>","args":[...its arguments]` to the
output, and "sleep_as_settings_say" sleeps for the `"delay_ms":N` that the
last argument holds, if any.

Settings given as the argument @stdin are read from standard input to its
end, as the service's convention for settings too long for a command line
has it, and noted by length and SHA-256 ("input_length", "input_sha256");
"leave_input_unread" makes it close its input unread and exit at once.

"hold" notes the version asked for (its second argument) in held-runs.txt as it starts, then runs
until the test lets it go (a file named release appears) or its working directory is gone (a run
the server was stopped before it saw the release), and prints `"held":1`.

"print" prints utility-output.bin and nothing else, as fast as it can: for answers far larger
than a socket's buffers, where noting each run would only slow the many runs down."""

import hashlib
import json
import os
import re
import resource
import sys
import time
import uuid

args = [os.fsencode(a).decode("utf-8", "surrogateescape") for a in sys.argv[1:]]
control = {"mode": "record", "status": 0, "sleep": 0, "barrier": 0, "barrier_timeout": 20,
           "echo_run": False,
           "sleep_as_settings_say": False, "leave_input_unread": False}
try:
    with open("utility-control.json") as f:
        control.update(json.load(f))
except FileNotFoundError:
    pass
if control["mode"] == "hold":
    with open("held-runs.txt", "a") as f:
        f.write((args[1] if len(args) > 1 else "") + "\n")
    while not os.path.exists("release") and os.path.exists("Ravlo.exe"):
        time.sleep(0.02)
    os.write(1, b'"held":1')
    sys.exit(0)
if control["mode"] == "print":
    with open("utility-output.bin", "rb") as f:
        while chunk := f.read(1 << 16):
            os.write(1, chunk)
    sys.exit(0)
settings_on_input = len(args) == 3 and args[2] == "@stdin"
if settings_on_input and control["leave_input_unread"]:
    os.close(0)
    sys.exit(control["status"])
settings_input = None
if settings_on_input:
    chunks = []
    while chunk := os.read(0, 1 << 16):
        chunks.append(chunk)
    settings_input = b"".join(chunks)
    args[2] = settings_input.decode("utf-8", "surrogateescape")
run = {
    "id": uuid.uuid4().hex,
    "argv0": sys.argv[0],
    "args_hex": [os.fsencode(a).hex() for a in sys.argv[1:]],
    "args": [os.fsencode(a).decode("utf-8", "replace") for a in sys.argv[1:]],
    "fds": sorted(int(fd) for fd in os.listdir("/proc/self/fd")),
    "stdin_at_end": os.read(0, 1) == b"",
    "stderr": os.readlink("/proc/self/fd/2"),
    "stdin": os.readlink("/proc/self/fd/0"),
    "open_file_limit": list(resource.getrlimit(resource.RLIMIT_NOFILE)),
    "started": time.time(),
}
if settings_input is not None:
    run["input_length"] = len(settings_input)
    run["input_sha256"] = hashlib.sha256(settings_input).hexdigest()
try:
    with open("utility-output.bin", "rb") as f:
        output = f.read()
except FileNotFoundError:
    output = b""
# listdir itself opened a descriptor that is gone by now.
run["fds"] = [fd for fd in run["fds"] if os.path.exists(f"/proc/self/fd/{fd}")]
with open("utility-runs.jsonl", "a") as f:
    f.write(json.dumps(run) + "\n")
if control["barrier"]:
    deadline = time.monotonic() + control["barrier_timeout"]
    met = False
    while time.monotonic() < deadline:
        with open("utility-runs.jsonl") as f:
            if sum(1 for line in f if line.strip()) >= control["barrier"]:
                met = True
                break
        time.sleep(0.02)
    with open("utility-barrier.jsonl", "a") as f:
        f.write(json.dumps({"args": run["args"], "met": met}) + "\n")
if control["sleep"]:
    time.sleep(control["sleep"])
if control["sleep_as_settings_say"] and args:
    delay = re.search(r'"delay_ms":(\d+)', args[-1])
    if delay:
        time.sleep(int(delay.group(1)) / 1000)
if control["echo_run"]:
    output += ("," + json.dumps({"run": run["id"], "args": run["args"]})[1:-1]).encode()
os.write(1, output)
with open("utility-ends.jsonl", "a") as f:
    f.write(json.dumps({"id": run["id"], "args": run["args"], "started": run["started"], "ended": time.time()}) + "\n")
sys.exit(control["status"])
