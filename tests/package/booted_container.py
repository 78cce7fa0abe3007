"""A Debian root booted with its own systemd by systemd-nspawn, for the package tests: a
read-only cached root under a throwaway overlay, a network namespace of its own holding only
loopback, commands run inside through nsenter. Boot problems raise ContainerUnavailable with
the reason, so that a test can report itself skipped instead of passed."""

import os
import signal
import subprocess
import time
from pathlib import Path

CONTAINER_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class ContainerUnavailable(Exception):
    pass


def _children(pid):
    try:
        text = Path(f"/proc/{pid}/task/{pid}/children").read_text()
    except OSError:
        return []
    return [int(child) for child in text.split()]


def _command_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def _bpf_capability():
    # CAP_BPF (39) exists from Linux 5.8; before it, bpf() needed only CAP_SYS_ADMIN, which
    # nspawn grants anyway, and naming an unknown capability would stop it.
    try:
        last = int(Path("/proc/sys/kernel/cap_last_cap").read_text())
    except (OSError, ValueError):
        return []
    return ["--capability=CAP_BPF"] if last >= 39 else []


class BootedContainer:
    def __init__(self, nspawn, root, share, log_path, name="labelserver-package-test"):
        self.nspawn = Path(nspawn)
        self.root = Path(root)
        self.share = Path(share)
        self.log_path = Path(log_path)
        self.name = name
        self.process = None
        self.leader = None

    def boot(self, timeout=180):
        if os.geteuid() != 0:
            raise ContainerUnavailable("systemd-nspawn needs root")
        for needed in (self.nspawn, self.root / "sbin/init"):
            if not needed.exists():
                raise ContainerUnavailable(
                    f"{needed} is missing: run tests/package/prepare_container.sh")
        log = open(self.log_path, "wb")
        # --volatile=overlay keeps the cached root untouched: every write lands in a tmpfs.
        # The container's systemd gets the unified cgroup hierarchy and the bpf() call, which
        # it needs to enforce a unit's IPAddressDeny= (on a hybrid host too); nspawn withholds
        # bpf() by default.
        environment = dict(os.environ, SYSTEMD_NSPAWN_UNIFIED_HIERARCHY="1")
        self.process = subprocess.Popen(
            [self.nspawn, "--quiet", "-D", self.root, "-b", "--register=no", "--keep-unit",
             "--private-network", "--volatile=overlay", "-M", self.name, "--console=pipe",
             "--system-call-filter=bpf", *_bpf_capability(),
             f"--bind-ro={self.share}:/srv/labelserver-test"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=environment)
        log.close()
        deadline = time.monotonic() + timeout
        while self.leader is None:
            if self.process.poll() is not None:
                raise ContainerUnavailable(
                    f"systemd-nspawn ended with status {self.process.returncode}: "
                    f"{self.log_tail()}")
            if time.monotonic() > deadline:
                self.stop()
                raise ContainerUnavailable("the container's init did not start")
            for child in _children(self.process.pid):
                if _command_name(child) == "systemd":
                    self.leader = child
            time.sleep(0.2)
        remaining = max(1, deadline - time.monotonic())
        state = self.run("systemctl is-system-running --wait", check=False, timeout=remaining)
        if state.stdout.strip() not in ("running", "degraded"):
            failed = self.run("systemctl --failed --no-legend", check=False).stdout
            self.stop()
            raise ContainerUnavailable(
                f"the container's systemd did not finish booting ({state.stdout.strip()!r}; "
                f"failed units: {failed.strip()!r}; {self.log_tail()})")

    def run(self, script, check=True, timeout=60, input=None):
        """Runs a shell script inside the container as root; returns the completed process."""
        command = ["nsenter", "-t", str(self.leader), "-m", "-u", "-i", "-n", "-p", "-C", "-r",
                   "-w", "env", "-i", f"PATH={CONTAINER_PATH}", "HOME=/root", "LANG=C.UTF-8",
                   "DEBIAN_FRONTEND=noninteractive", "sh", "-c", script]
        result = subprocess.run(command, capture_output=True, text=input is None or
                                isinstance(input, str), input=input, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"in the container, {script!r} exited {result.returncode}:\n"
                                 f"{result.stdout}{result.stderr}")
        return result

    def wait_for(self, script, predicate, timeout, what):
        """Runs script until predicate(result) holds, for at most timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            result = self.run(script, check=False)
            if predicate(result):
                return result
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} within {timeout} s; last: {result.stdout!r} "
                                     f"{result.stderr!r}")
            time.sleep(0.5)

    def log_tail(self, lines=15):
        try:
            text = self.log_path.read_text(errors="replace")
        except OSError:
            return "(no log)"
        return " | ".join(text.strip().splitlines()[-lines:])

    def stop(self, timeout=60):
        if self.process is None or self.process.poll() is not None:
            return
        # nspawn turns SIGTERM into an orderly shutdown of the container's systemd.
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=30)
