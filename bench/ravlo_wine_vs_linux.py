#!/usr/bin/python3
"""Ravlo.exe for Windows under Wine beside Ravlo.exe for Linux, against the same private cupsd
whose raw queue ends in a loopback socket: the median time from process start to exit of one
`printers` call and of one raw print, over RUNS runs each. Wine's own process start (Ravlo.exe
with no arguments, which exits at once with its usage line) is measured too, since that is part
of the difference that is not the utility's. It includes Wine's spooler DLL, which Ravlo.exe
imports: on loading, winspool.drv asks CUPS for its printers and brings its registry up to date.
Opening a printer then loads Wine's local spooler and printer driver, another Wine cost.

A label travels on the command line, so its size is bounded there: Windows allows 32,767 UTF-16
units for a whole command line and Linux 128 KiB for one argument. The print uses the largest
label whose settings fit both, PRINT_BYTES of raw data as base64.

Usage (as root, for cupsd):
  bench/ravlo_wine_vs_linux.py build/tools/ravlo/Ravlo.exe build-windows/tools/ravlo/Ravlo.exe
"""

import base64
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
import support_path  # noqa: F401  (puts labelserver_testing on the path)
from labelserver_testing import cups_fixture  # noqa: E402
from labelserver_testing.wine_machine import WineMachine  # noqa: E402

RUNS = 20
PRINT_BYTES = 20 * 1024


def median_seconds(argv, env, check=True):
    times = []
    for _ in range(RUNS):
        start = time.monotonic()
        run = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120)
        times.append(time.monotonic() - start)
        if check and run.returncode != 0:
            raise SystemExit(f"{argv[:2]} failed: {run.stderr.decode(errors='replace')}")
    return statistics.median(times)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    linux_ravlo, windows_ravlo = (os.path.abspath(path) for path in sys.argv[1:])
    label = bytes(i % 256 for i in range(PRINT_BYTES))
    print_settings = '"' + json.dumps({"data_base64": base64.b64encode(label).decode()}) + '"'
    world = cups_fixture.SocketSinkWorld()
    world.start()
    machine = None
    try:
        # Wine's spooler takes its printers from the CUPS server the environment names.
        machine = WineMachine("ravlo-bench", base_environment=world.client_env())
        wine_env = machine.environment()
        loader = machine.loader
        # The first run of a prefix loads and registers the spooler's printers.
        subprocess.run([loader, windows_ravlo, "printers", "1"], env=wine_env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        rows = [
            ("Wine process start (usage line)",
             median_seconds([loader, windows_ravlo], wine_env, check=False), None),
            ("printers",
             median_seconds([loader, windows_ravlo, "printers", "1"], wine_env),
             median_seconds([linux_ravlo, "printers", "1"], world.client_env())),
            (f"print {PRINT_BYTES // 1024} KiB raw",
             median_seconds([loader, windows_ravlo, "print", "1", print_settings], wine_env),
             median_seconds([linux_ravlo, "print", "1", print_settings], world.client_env())),
        ]
        print(f"median of {RUNS} runs, process start to exit, seconds")
        print(f"{'':34} {'Windows (Wine)':>15} {'Linux':>8}")
        for name, windows, linux in rows:
            linux_text = f"{linux:8.3f}" if linux is not None else f"{'':8}"
            print(f"{name:34} {windows:15.3f} {linux_text}")
    finally:
        if machine is not None:
            machine.remove()
        world.stop()


if __name__ == "__main__":
    main()
