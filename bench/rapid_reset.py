#!/usr/bin/python3
"""Clients that cancel utility requests as fast as they can send them, against
a running server, while the server's child processes and the latency of a
fresh GET / are sampled. bench/rapid_reset.sh starts the server and runs both
patterns; this file is the client side.

  rapid_reset.py h2 PORT SERVER_PID [connections (4)] [resets per connection (5000)]
      each connection sends HEADERS for /getprinters?version=1 and RST_STREAM
      at once, again and again; a connection the server ends is opened again
      until its count of resets the server has taken is reached.
  rapid_reset.py h1 PORT SERVER_PID [connections (4000)]
      each connection sends GET /getprinters?version=1 and closes at once.

Sampled meanwhile, each in a process of its own so the flooding threads cannot
starve it: every ~10 ms the processes whose parent is the server (all of
/proc/*/stat; less often once thousands of processes make a scan slow), and
every ~100 ms one GET / over a new TLS connection (2 s timeout; one that times
out counts as 2 s in the median). After the burst it waits, at most DRAIN_LIMIT_S, until the server has
no children left. Should the children pass CHILD_CAP the server is killed, so a
run can never exhaust the machine's process table.

Targets: peak children <= 32 (the server's bound on concurrent utility runs);
GET / median <= 50 ms while the burst and its aftermath last. Exit status 1
when either is missed, 2 when the run was cut short or the server died.
"""

import multiprocessing
import os
import select
import signal
import socket
import ssl
import statistics
import struct
import sys
import threading
import time

PEAK_TARGET = 32
MEDIAN_TARGET_MS = 50.0
MAX_RESETS_PER_CONNECTION = 5000
SAMPLE_INTERVAL_S = 0.010
PROBE_INTERVAL_S = 0.100
PROBE_TIMEOUT_S = 2.0
DRAIN_LIMIT_S = float(os.environ.get("DRAIN_LIMIT_S", "120"))
# Children counted as gone once none has been seen for this long: a run the
# server still has queued would show up within it.
DRAIN_QUIET_S = 0.5
CHILD_CAP = int(os.environ.get("CHILD_CAP", "12000"))
# The flood itself stops after this long, sent or not: a server that has
# stopped reading must not keep the bench going.
FLOOD_LIMIT_S = float(os.environ.get("FLOOD_LIMIT_S", "300"))
# A client gives up when it could not connect for this long.
CONNECT_LIMIT_S = 10.0
# The probes go on at least this long, so a quick burst still gets a few.
MIN_PROBE_WINDOW_S = 2.0

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY = 0x1, 0x3, 0x4, 0x6, 0x7
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4
CANCEL = 0x8
UTILITY_PATH = "/getprinters?version=1"
WELCOME = b"Welcome to the morvane label print server version 1.5"
# Frame pairs written at once: big enough that Python is not what limits the
# rate, small enough that a GOAWAY is noticed soon after it arrives.
BATCH = 64


def client_context(protocol):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_alpn_protocols([protocol])
    return ctx


def tls_connect(port, ctx, timeout):
    raw = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        return ctx.wrap_socket(raw, server_hostname="localhost")
    except BaseException:
        raw.close()
        raise


# ---- sampling the server's children -------------------------------------

def scan_children(server_pid):
    """(children, zombies) whose parent is the server."""
    children = zombies = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        # Bare descriptors: a flood leaves thousands of entries to read, and
        # this is over twice as fast as open().
        try:
            fd = os.open(f"/proc/{name}/stat", os.O_RDONLY)
        except OSError:  # gone between the listing and the read
            continue
        try:
            stat = os.read(fd, 1024)
        except OSError:
            continue
        finally:
            os.close(fd)
        # The command name may hold blanks and parentheses; the fields after
        # its last ')' are "state ppid ...".
        fields = stat[stat.rfind(b")") + 2:].split(b" ", 2)
        if int(fields[1]) == server_pid:
            children += 1
            zombies += fields[0] == b"Z"
    return children, zombies


def server_alive(server_pid):
    try:
        with open(f"/proc/{server_pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(b")") + 2:][:1] not in (b"Z", b"X")


def sample_children(server_pid, stop, shared):
    """Runs in its own process until `stop` is set. With thousands of
    processes a scan takes tens of milliseconds; it then rests as long as it
    scanned, so it never takes more than half a core from the server it
    measures."""
    peak = peak_zombies = samples = 0
    slowest = 0.0
    while not stop.is_set():
        started = time.monotonic()
        children, zombies = scan_children(server_pid)
        took = time.monotonic() - started
        slowest = max(slowest, took)
        samples += 1
        peak = max(peak, children)
        peak_zombies = max(peak_zombies, zombies)
        with shared.get_lock():
            shared[0], shared[1], shared[2], shared[3] = children, peak, peak_zombies, samples
            shared[4] = slowest * 1000
        if children > CHILD_CAP:
            os.kill(server_pid, signal.SIGKILL)
            shared[5] = 1
            return
        # Its children then belong to another parent and would pass for gone.
        if not server_alive(server_pid):
            shared[6] = 1
            return
        time.sleep(max(SAMPLE_INTERVAL_S - took, took))


# ---- probing GET / ------------------------------------------------------

def get_root_ms(port, ctx):
    """Milliseconds for a GET / on a new TLS connection, None on timeout or failure."""
    started = time.monotonic()
    deadline = started + PROBE_TIMEOUT_S
    try:
        with tls_connect(port, ctx, PROBE_TIMEOUT_S) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            reply = b""
            while WELCOME not in reply:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                s.settimeout(left)
                chunk = s.recv(4096)
                if not chunk:
                    return None
                reply += chunk
    except OSError:
        return None
    return (time.monotonic() - started) * 1000


def probe_root(port, stop, results):
    """Runs in its own process until `stop` is set; sends its times through `results`."""
    ctx = client_context("http/1.1")
    times = []
    next_at = time.monotonic()
    while not stop.is_set():
        times.append(get_root_ms(port, ctx))
        next_at = max(next_at + PROBE_INTERVAL_S, time.monotonic())
        stop.wait(max(0.0, next_at - time.monotonic()))
    results.put(times)


# ---- the flooding clients -----------------------------------------------

def hpack_literal(name, value):
    """A field as a literal without indexing; names and values here are short."""
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


REQUEST_BLOCK = b"".join(hpack_literal(n, v) for n, v in (
    (b":method", b"GET"), (b":scheme", b"https"), (b":authority", b"localhost"),
    (b":path", UTILITY_PATH.encode())))


def frame(kind, flags, stream_id, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + \
        struct.pack(">I", stream_id) + payload


def request_and_reset(stream_id):
    return frame(HEADERS, END_STREAM | END_HEADERS, stream_id, REQUEST_BLOCK) + \
        frame(RST_STREAM, 0, stream_id, struct.pack(">I", CANCEL))


class ConnectionEnded(Exception):
    pass


class ResettingConnection:
    """One HTTP/2 connection that requests and resets; reads whatever the
    server sends between batches, answering SETTINGS and PING."""

    def __init__(self, port, ctx):
        self.sock = tls_connect(port, ctx, 10)
        if self.sock.selected_alpn_protocol() != "h2":
            raise RuntimeError("the server did not choose h2")
        self.buffer = b""
        self.goaway_last_stream = None
        self.goaway_code = None
        self.ping_acked = False
        self.sock.sendall(PREFACE + frame(SETTINGS, 0, 0))

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError as e:
            raise ConnectionEnded(str(e))

    def read_available(self, wait=0.0):
        while self.sock.pending() or select.select([self.sock], [], [], wait)[0]:
            try:
                chunk = self.sock.recv(65536)
            except ssl.SSLWantReadError:
                break
            except OSError as e:
                raise ConnectionEnded(str(e))
            if not chunk:
                raise ConnectionEnded("closed by the server")
            self.buffer += chunk
            self._take_frames()
            wait = 0.0

    def _take_frames(self):
        while len(self.buffer) >= 9:
            length = int.from_bytes(self.buffer[:3], "big")
            if len(self.buffer) < 9 + length:
                return
            kind, flags = self.buffer[3], self.buffer[4]
            payload = self.buffer[9:9 + length]
            self.buffer = self.buffer[9 + length:]
            if kind == SETTINGS and not flags & ACK:
                self.send(frame(SETTINGS, ACK, 0))
            elif kind == PING and flags & ACK:
                self.ping_acked = True
            elif kind == PING:
                self.send(frame(PING, ACK, 0, payload))
            elif kind == GOAWAY:
                self.goaway_last_stream = int.from_bytes(payload[:4], "big") & 0x7FFFFFFF
                self.goaway_code = int.from_bytes(payload[4:8], "big")

    def settle(self, deadline):
        """Waits for a PING's answer: the server has read everything sent
        before it. A flooded server can take many seconds to get there, and
        closing earlier would not stop it: it reads on to the end of what it
        has been sent."""
        self.ping_acked = False
        self.send(frame(PING, 0, 0, b"resetbnc"))
        while not self.ping_acked and self.goaway_last_stream is None:
            if time.monotonic() > deadline:
                raise ConnectionEnded("no PING answer")
            self.read_available(0.1)

    def close(self):
        self.sock.close()


def out_of_time(deadline, tally, lock):
    if time.monotonic() < deadline:
        return False
    with lock:
        tally["out_of_time"] = True
    return True


def flood_h2(port, resets, deadline, tally, lock):
    """Sends `resets` request-and-reset pairs that the server has taken,
    over as many connections in a row as the server makes it need."""
    ctx = client_context("h2")
    taken = 0
    failing_since = None
    while taken < resets and not out_of_time(deadline, tally, lock):
        try:
            conn = ResettingConnection(port, ctx)
        except (OSError, RuntimeError):
            with lock:
                tally["connect_failures"] += 1
            failing_since = failing_since or time.monotonic()
            if time.monotonic() - failing_since > CONNECT_LIMIT_S:
                return
            time.sleep(0.05)
            continue
        failing_since = None
        with lock:
            tally["connections"] += 1
        sent = 0  # pairs on this connection; stream n is 2n - 1
        try:
            conn.read_available(1.0)  # the server's SETTINGS
            while (taken + sent < resets and conn.goaway_last_stream is None and
                   not out_of_time(deadline, tally, lock)):
                # Each stream is reset right after its HEADERS, so at most one
                # is open at a time: MAX_CONCURRENT_STREAMS is never passed.
                count = min(BATCH, resets - taken - sent)
                conn.send(b"".join(request_and_reset(2 * (sent + i) + 1) for i in range(count)))
                sent += count
                conn.read_available()
            with lock:
                tally["last_sent"] = max(tally["last_sent"], time.monotonic())
            if conn.goaway_last_stream is None:
                conn.settle(deadline)
                if conn.ping_acked and conn.goaway_last_stream is None:
                    with lock:
                        tally["settled"] += 1
        except ConnectionEnded as e:
            # A GOAWAY may still be waiting to be read.
            try:
                conn.read_available()
            except ConnectionEnded:
                pass
            with lock:
                tally["ended"] += 1
                tally["last_end"] = str(e)
        finally:
            conn.close()
        if conn.goaway_last_stream is not None:
            # Streams above the last one the server took were ignored by it.
            sent = min(sent, (conn.goaway_last_stream + 1) // 2)
            with lock:
                tally["goaways"] += 1
                tally["goaway_codes"].add(conn.goaway_code)
        taken += sent
        with lock:
            tally["resets"] += sent


def flood_h1(port, count, deadline, tally, lock):
    ctx = client_context("http/1.1")
    request = f"GET {UTILITY_PATH} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode()
    for _ in range(count):
        if out_of_time(deadline, tally, lock):
            return
        try:
            with tls_connect(port, ctx, 10) as s:
                s.sendall(request)
            with lock:
                tally["requests"] += 1
        except OSError:
            with lock:
                tally["connect_failures"] += 1


def run_threads(target, port, shares):
    tally = {"connections": 0, "connect_failures": 0, "ended": 0, "goaways": 0, "settled": 0,
             "resets": 0, "requests": 0, "last_end": "", "last_sent": 0.0, "out_of_time": False,
             "goaway_codes": set()}
    lock = threading.Lock()
    deadline = time.monotonic() + FLOOD_LIMIT_S
    threads = [threading.Thread(target=target, args=(port, n, deadline, tally, lock))
               for n in shares]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return tally


# ---- the run --------------------------------------------------------------

def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("h2", "h1"):
        sys.exit(__doc__)
    mode, port, server_pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if mode == "h2":
        connections = int(sys.argv[4]) if len(sys.argv) > 4 else 4
        resets = int(sys.argv[5]) if len(sys.argv) > 5 else 5000
        if resets > MAX_RESETS_PER_CONNECTION:
            sys.exit(f"at most {MAX_RESETS_PER_CONNECTION} resets per connection")
        target, shares = flood_h2, [resets] * connections
        label = f"rapid reset ({connections} HTTP/2 connections x {resets} resets)"
    else:
        connections = int(sys.argv[4]) if len(sys.argv) > 4 else 4000
        # A few threads, so handshakes overlap as a page's many connections would.
        threads = min(8, connections)
        target = flood_h1
        shares = [connections // threads + (i < connections % threads) for i in range(threads)]
        label = f"HTTP/1.1 request-and-close ({connections} connections)"

    ctx = client_context("http/1.1")
    idle = [t for t in (get_root_ms(port, ctx) for _ in range(10)) if t is not None]
    if not idle:
        sys.exit("GET / does not answer")

    stop_sampling, stop_probing = multiprocessing.Event(), multiprocessing.Event()
    # current, peak, peak zombies, samples, slowest scan (ms), cut short, server died
    shared = multiprocessing.Array("d", 7)
    probe_results = multiprocessing.Queue()
    sampler = multiprocessing.Process(target=sample_children, args=(server_pid, stop_sampling, shared))
    prober = multiprocessing.Process(target=probe_root, args=(port, stop_probing, probe_results))
    sampler.start()
    prober.start()

    started = time.monotonic()
    tally = run_threads(target, port, shares)
    burst_end = time.monotonic()

    # Gone once no child has been seen for DRAIN_QUIET_S; the drain time runs to
    # the start of that quiet spell.
    drained_at = quiet_since = None
    while time.monotonic() - burst_end < DRAIN_LIMIT_S and not shared[5] and not shared[6]:
        now = time.monotonic()
        if shared[0] == 0:
            quiet_since = quiet_since or now
            if now - quiet_since >= DRAIN_QUIET_S:
                drained_at = quiet_since
                break
        else:
            quiet_since = None
        time.sleep(SAMPLE_INTERVAL_S)
    time.sleep(max(0.0, started + MIN_PROBE_WINDOW_S - time.monotonic()))
    stop_probing.set()
    probes = probe_results.get()
    prober.join()
    stop_sampling.set()
    sampler.join()

    peak, peak_zombies, samples, slowest = int(shared[1]), int(shared[2]), int(shared[3]), shared[4]
    cut_short, server_died = bool(shared[5]), bool(shared[6])
    # A probe that timed out (or failed) counts as the timeout: leaving it out
    # would let a server that answers half its clients show a fine median.
    timeouts = probes.count(None)
    counted = [PROBE_TIMEOUT_S * 1000 if t is None else t for t in probes] or [float("inf")]
    median, worst = statistics.median(counted), max(counted)
    burst_s = burst_end - started

    print(label)
    if mode == "h2":
        print(f"  {tally['resets']} resets taken by the server over {tally['connections']} connections "
              f"({tally['goaways']} ended by GOAWAY"
              f"{' (error codes ' + ', '.join(map(hex, sorted(tally['goaway_codes']))) + ')' if tally['goaways'] else ''}, "
              f"{tally['ended']} otherwise"
              f"{': ' + tally['last_end'] if tally['last_end'] else ''}; "
              f"{tally['connect_failures']} failed connects)")
        print(f"  sent in {tally['last_sent'] - started:.2f} s; burst over after {burst_s:.2f} s "
              f"(on {tally['settled']} of {connections} the server answered a PING after the last "
              f"frame, so it had read them all)")
    else:
        print(f"  {tally['requests']} requests sent and closed ({tally['connect_failures']} failed connects) "
              f"in {burst_s:.2f} s")
    print(f"  GET / before the burst: median {statistics.median(idle):.1f} ms over {len(idle)}")
    window = time.monotonic() - started
    print(f"  {samples} child samples in {window:.1f} s (one per {window / max(samples, 1) * 1000:.0f} ms, "
          f"slowest scan {slowest:.1f} ms), {len(probes)} GET / probes")
    if cut_short:
        print(f"  CUT SHORT: more than {CHILD_CAP} children, server killed")
    if tally["out_of_time"]:
        print(f"  CUT SHORT: the flood was stopped after {FLOOD_LIMIT_S:.0f} s")
    if server_died:
        print("  THE SERVER DIED during the run (its log says why)")
    if drained_at is not None:
        print(f"  children gone {drained_at - burst_end:.2f} s after the burst")
    elif not cut_short and not server_died:
        print(f"  children still there {DRAIN_LIMIT_S:.0f} s after the burst ({int(shared[0])} at the end)")
    name = "rapid reset" if mode == "h2" else "h1 request-and-close"
    print(f"{name}: peak children {peak} (zombies {peak_zombies}), GET / median {median:.1f} ms, "
          f"max {worst:.1f} ms, timeouts {timeouts} of {len(probes)}")
    met = peak <= PEAK_TARGET and median <= MEDIAN_TARGET_MS
    print(f"  target (peak <= {PEAK_TARGET}, GET / median <= {MEDIAN_TARGET_MS:.0f} ms): "
          f"{'met' if met else 'missed'}")
    return 2 if cut_short or server_died or tally["out_of_time"] else 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
