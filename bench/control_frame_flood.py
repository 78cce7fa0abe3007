#!/usr/bin/python3
"""HTTP/2 connections that send frames doing no work, as fast as they can,
and never read: what they cost the server, and how soon it ends them.
bench/control_frame_flood.sh starts the server and runs every kind; this file
is the client side.

  control_frame_flood.py PORT SERVER_PID KIND [connections (4)] [seconds (5)]

KIND is one of: priority (PRIORITY on idle streams), window_update
(WINDOW_UPDATE on stream 0, increment 1), unknown (a frame type no one
defined), empty_data_closed (empty DATA on a stream already answered),
rst_closed (RST_STREAM on a stream already answered), ping_ack (PING with the
ACK flag, answering nothing).

Each connection is a process of its own; one the server ends is opened again
at once, so the server is flooded for the whole time. Meanwhile the server's
CPU time is read from /proc. Printed: the cores the server used, connections
made, how long the server kept each one (median and longest; one still open
when the flood ends counts as kept until then), and the frames the kernel took
from the clients. Target: at most 1.5 cores, or every connection ended within 2 s.
"""

import multiprocessing
import os
import socket
import ssl
import statistics
import struct
import sys
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PING, WINDOW_UPDATE = 0x0, 0x1, 0x2, 0x3, 0x4, 0x6, 0x8
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4
CORES_TARGET = 1.5
ENDED_WITHIN_TARGET_S = 2.0
# Bytes of frames written at once.
BATCH_BYTES = 64 * 1024
CONNECT_TIMEOUT_S = 10.0


def frame(kind, flags, stream_id, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + \
        struct.pack(">I", stream_id) + payload


def literal(name, value):
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


GET_ROOT = b"".join(literal(n, v) for n, v in (
    (b":method", b"GET"), (b":scheme", b"https"), (b":authority", b"localhost"), (b":path", b"/")))
# Stream 1 is asked for and answered first; the kinds that name a closed
# stream name it.
OPEN_AND_ANSWER = frame(HEADERS, END_STREAM | END_HEADERS, 1, GET_ROOT)


def flood_frames(kind, count):
    if kind == "priority":
        # Idle streams above 1, each made to depend on the one before.
        return b"".join(frame(PRIORITY, 0, 2 * (i % 100) + 3, struct.pack(">IB", 0, 15))
                        for i in range(count))
    if kind == "window_update":
        return frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1)) * count
    if kind == "unknown":
        return frame(0xFA, 0, 0, b"12345678") * count
    if kind == "empty_data_closed":
        return frame(DATA, 0, 1) * count
    if kind == "rst_closed":
        return frame(RST_STREAM, 0, 1, struct.pack(">I", 0x8)) * count
    if kind == "ping_ack":
        return frame(PING, ACK, 0, b"12345678") * count
    raise SystemExit(f"unknown kind {kind}")


KINDS = ("priority", "window_update", "unknown", "empty_data_closed", "rst_closed", "ping_ack")


def context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_alpn_protocols(["h2"])
    return ctx


def read_answer_to_stream_1(sock, deadline):
    """Reads until stream 1 has ended, so that it is closed on both sides."""
    buffer = b""
    while time.monotonic() < deadline:
        chunk = sock.recv(65536)
        if not chunk:
            return False
        buffer += chunk
        while len(buffer) >= 9:
            length = int.from_bytes(buffer[:3], "big")
            if len(buffer) < 9 + length:
                break
            kind, flags, stream = buffer[3], buffer[4], int.from_bytes(buffer[5:9], "big")
            buffer = buffer[9 + length:]
            if kind == SETTINGS and not flags & ACK:
                sock.sendall(frame(SETTINGS, ACK, 0))
            if stream == 1 and kind in (HEADERS, DATA) and flags & END_STREAM:
                return True
    return False


def flood(port, kind, seconds, results):
    ctx = context()
    batch = flood_frames(kind, BATCH_BYTES // len(flood_frames(kind, 1)))
    frames_per_batch = BATCH_BYTES // len(flood_frames(kind, 1))
    deadline = time.monotonic() + seconds
    lifetimes, frames, connects, failed = [], 0, 0, 0
    kept_open = 0
    while time.monotonic() < deadline:
        try:
            raw = socket.create_connection(("127.0.0.1", port), timeout=CONNECT_TIMEOUT_S)
            sock = ctx.wrap_socket(raw, server_hostname="localhost")
        except OSError:
            failed += 1
            time.sleep(0.05)
            continue
        connects += 1
        opened = time.monotonic()
        try:
            sock.sendall(PREFACE + frame(SETTINGS, 0, 0) + OPEN_AND_ANSWER)
            if not read_answer_to_stream_1(sock, deadline):
                raise OSError("no answer to stream 1")
            # From here on nothing is read.
            while time.monotonic() < deadline:
                sock.sendall(batch)
                frames += frames_per_batch
            # Still open when the flood ended: how long it had been kept
            # counts, though it may have been kept longer.
            kept_open += 1
            lifetimes.append(time.monotonic() - opened)
        except OSError:
            lifetimes.append(time.monotonic() - opened)
        finally:
            sock.close()
    results.put((lifetimes, frames, connects, failed, kept_open))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    if len(sys.argv) < 4 or sys.argv[3] not in KINDS:
        sys.exit(__doc__)
    port, pid, kind = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    connections = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 5.0
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=flood, args=(port, kind, seconds, results))
               for _ in range(connections)]
    cpu_before, started = cpu_seconds(pid), time.monotonic()
    for w in workers:
        w.start()
    gathered = [results.get() for _ in workers]
    cpu_after, elapsed = cpu_seconds(pid), time.monotonic() - started
    for w in workers:
        w.join()
    lifetimes = [t for g in gathered for t in g[0]]
    frames = sum(g[1] for g in gathered)
    connects = sum(g[2] for g in gathered)
    failed = sum(g[3] for g in gathered)
    kept_open = sum(g[4] for g in gathered)
    cores = (cpu_after - cpu_before) / elapsed
    ended = (f"kept for median {statistics.median(lifetimes) * 1000:.0f} ms, "
             f"longest {max(lifetimes) * 1000:.0f} ms" if lifetimes else "none kept")
    print(f"{kind}: {cores:.2f} cores over {elapsed:.1f} s; {connects} connections "
          f"({failed} failed connects, {kept_open} still open at the end), {ended}; "
          f"{frames:,} frames sent")
    quick = lifetimes and max(lifetimes) <= ENDED_WITHIN_TARGET_S
    met = cores <= CORES_TARGET or quick
    print(f"  target (<= {CORES_TARGET} cores, or every connection ended within "
          f"{ENDED_WITHIN_TARGET_S:.0f} s): {'met' if met else 'missed'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
