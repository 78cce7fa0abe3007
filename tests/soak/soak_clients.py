"""The soak's clients: HTTP/1.1 connections that pipeline, HTTP/2 connections
that keep many streams in flight, and clients that walk away mid-request.
Each runs through a fixed list of jobs on a thread of its own and notes in a
Tally what it sent and every answer that was not the expected one."""

import collections
import struct
import threading
import time

import hpack

from labelserver_testing.h2_clients import (CANCEL, CONTINUATION, DATA, END_HEADERS, END_STREAM, HEADERS, PREFACE,
                                            RST_STREAM, SETTINGS, WINDOW_UPDATE, FrameClient, Stream, frame,
                                            request_block)
from labelserver_testing.harness import Connection, Response

PIPELINE_DEPTH = 16
STREAMS_IN_FLIGHT = 16
# Fresh connections now and then, so that setting up and tearing down
# connections is part of what runs for long.
REQUESTS_PER_CONNECTION = 2500
# How long a client that walks away waits first: long enough for the server
# to have started the utility, far shorter than the utility's run.
GRACE_BEFORE_CLOSE = 0.02
TIMEOUT = 30
PADDED, PRIORITY = 0x8, 0x20
LARGEST_WINDOW = (1 << 31) - 1
DEFAULT_WINDOW = 65535
KEPT_FAILURES = 20


class Tally:
    """What one client sent and how the answers came out."""

    def __init__(self):
        self.sent = collections.Counter()  # (protocol, kind) -> requests
        self.answered = 0
        self.abandoned = 0
        self.failure_count = 0
        self.failures = []  # the first few, described
        self.seconds = []  # (client, seconds it ran)

    def note_sent(self, protocol, job):
        self.sent[(protocol, job.kind)] += 1
        if job.expected is None:
            self.abandoned += 1

    def check(self, protocol, job, response):
        self.answered += 1
        problem = job.expected.problem(response)
        if problem:
            self.fail(f"{protocol} {job.method} {job.target}: {problem}")

    def fail(self, description):
        self.failure_count += 1
        if len(self.failures) < KEPT_FAILURES:
            self.failures.append(description)

    def add(self, other):
        self.sent.update(other.sent)
        self.answered += other.answered
        self.abandoned += other.abandoned
        self.failure_count += other.failure_count
        self.failures += other.failures[:KEPT_FAILURES - len(self.failures)]
        self.seconds += other.seconds

    def requests(self, protocol=None):
        return sum(n for (p, _), n in self.sent.items() if protocol in (None, p))


def pipelining_client(port, jobs, tally):
    """HTTP/1.1 on keep-alive connections, PIPELINE_DEPTH requests a write."""
    connection, used = None, 0
    try:
        for start in range(0, len(jobs), PIPELINE_DEPTH):
            batch = jobs[start:start + PIPELINE_DEPTH]
            if connection is None or used >= REQUESTS_PER_CONNECTION:
                if connection:
                    connection.close()
                connection, used = Connection(port, timeout=TIMEOUT), 0
            connection.send(b"".join(job.http1_bytes() for job in batch))
            used += len(batch)
            for job in batch:
                tally.note_sent("HTTP/1.1", job)
                tally.check("HTTP/1.1", job, connection.read_response(job.method))
    finally:
        if connection:
            connection.close()


class MultiplexingClient(FrameClient):
    """HTTP/2 whose every answer is decoded, header block included. The
    connection's window is opened wide at once and each answer fits the
    stream's first window, so nothing is credited back per answer."""

    def __init__(self, port):
        super().__init__(port, timeout=TIMEOUT, preface=False)
        self.decoder = hpack.Decoder()
        self.blocks = {}  # stream -> header block still awaiting its CONTINUATION
        self.finished = []  # streams answered or reset since last looked at
        self.next_stream = 1
        self.send(PREFACE + frame(SETTINGS, 0, 0) +
                  frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", LARGEST_WINDOW - DEFAULT_WINDOW)))

    def open_stream(self, job, end_stream=True, tracked=True):
        """The frames that open a stream for `job`, to be sent with others."""
        stream_id, self.next_stream = self.next_stream, self.next_stream + 2
        if tracked:
            self.streams[stream_id] = Stream()
        flags = END_HEADERS | (END_STREAM if end_stream else 0)
        return stream_id, frame(HEADERS, flags, stream_id, request_block(job.method, job.target))

    def _note(self, kind, flags, stream_id, payload):
        if kind in (HEADERS, CONTINUATION):
            self._header_fragment(kind, flags, stream_id, payload)
        elif kind == DATA:
            stream = self.streams.get(stream_id)
            if stream:
                stream.data += unpadded(payload, flags)
                self._maybe_ended(stream_id, stream, flags)
        else:
            known = stream_id in self.streams
            super()._note(kind, flags, stream_id, payload)
            if stream_id and not known:
                # A stream this client gave up; the base class noted it anew.
                self.streams.pop(stream_id, None)
            elif stream_id and self.streams[stream_id].reset is not None:
                self.finished.append(stream_id)

    def _header_fragment(self, kind, flags, stream_id, payload):
        if kind == HEADERS:
            payload = unpadded(payload, flags)
            if flags & PRIORITY:
                payload = payload[5:]
            self.blocks[stream_id] = (payload, flags)
        else:
            block, first_flags = self.blocks[stream_id]
            self.blocks[stream_id] = (block + payload, first_flags)
        if not flags & END_HEADERS:
            return
        block, first_flags = self.blocks.pop(stream_id)
        # Every block is decoded, those of abandoned streams too: the
        # decoder's table must follow the server's encoder step by step.
        fields = self.decoder.decode(block, raw=True)
        stream = self.streams.get(stream_id)
        if stream:
            stream.header_frames += 1
            stream.fields = [(n.decode("latin-1"), v.decode("latin-1")) for n, v in fields]
            self._maybe_ended(stream_id, stream, first_flags)

    def _maybe_ended(self, stream_id, stream, flags):
        if flags & END_STREAM:
            stream.ended = True
            self.finished.append(stream_id)

    def take_finished(self):
        """Reads until a stream is answered or reset; returns those that are."""
        while not self.finished:
            self.read_frame()
        done, self.finished = self.finished, []
        return done


def unpadded(payload, flags):
    return payload[1:len(payload) - payload[0]] if flags & PADDED else payload


def as_response(stream):
    fields = getattr(stream, "fields", [])
    status = [v for n, v in fields if n == ":status"]
    headers = [(n, v) for n, v in fields if not n.startswith(":")]
    return Response(int(status[0]) if len(status) == 1 else 0, "", headers, stream.data, b"")


def reset_frame(stream_id):
    return frame(RST_STREAM, 0, stream_id, struct.pack(">I", CANCEL))


def multiplexing_client(port, jobs, tally):
    """HTTP/2 with up to STREAMS_IN_FLIGHT streams open, topped up as answers
    come. Abandoned streams are reset in the same write as their HEADERS,
    or, for a slow run, in the next write, while the utility is at work."""
    pending = collections.deque(jobs)
    client, opened = None, 0
    in_flight = {}  # stream -> job
    to_reset = []  # streams to reset in the next write
    try:
        while pending or in_flight:
            if client is None or (opened >= REQUESTS_PER_CONNECTION and not in_flight):
                if client:
                    closing(client, tally)
                client, opened, to_reset = MultiplexingClient(port), 0, []
            out = [reset_frame(s) for s in to_reset if s in client.streams]
            for s in to_reset:
                client.streams.pop(s, None)
            to_reset = []
            while pending and len(in_flight) < STREAMS_IN_FLIGHT and \
                    opened < REQUESTS_PER_CONNECTION:
                job = pending.popleft()
                opened += 1
                tally.note_sent("HTTP/2", job)
                if job.kind == "h2 reset while running":
                    stream_id, frames = client.open_stream(job)
                    out.append(frames)
                    to_reset.append(stream_id)
                elif job.expected is None:
                    end = job.kind != "h2 reset before end"
                    stream_id, frames = client.open_stream(job, end_stream=end, tracked=False)
                    out += [frames, reset_frame(stream_id)]
                else:
                    stream_id, frames = client.open_stream(job)
                    out.append(frames)
                    in_flight[stream_id] = job
            if out:
                client.send(b"".join(out))
            if not in_flight:
                continue
            for stream_id in client.take_finished():
                stream = client.streams.pop(stream_id, None)
                job = in_flight.pop(stream_id, None)
                if job is None or stream is None:
                    continue  # about to be reset: answered first, so it was quick
                if stream.reset is not None:
                    tally.fail(f"HTTP/2 {job.method} {job.target}: reset {stream.reset}")
                else:
                    tally.check("HTTP/2", job, as_response(stream))
    finally:
        if client:
            closing(client, tally)


def closing(client, tally):
    if client.goaway is not None:
        tally.fail(f"HTTP/2: GOAWAY {client.goaway} on a connection in use")
    client.close()


def cutting_client(port, events, tally):
    """Each event on a fresh connection: the answered requests first, then
    half of a request head, then the connection closed."""
    for _, jobs in events:
        with Connection(port, timeout=TIMEOUT) as connection:
            for job in jobs:
                tally.note_sent("HTTP/1.1", job)
                head = job.http1_bytes()
                if job.expected is None:
                    connection.send(head[:len(head) // 2])
                else:
                    connection.send(head)
                    tally.check("HTTP/1.1", job, connection.read_response(job.method))


def leaving_client(port, events, tally):
    """Each event on a fresh connection: requests for slow runs (and, over
    HTTP/2, a quick one beside them) sent, then the connection closed while
    the utility works."""
    for kind, jobs in events:
        if kind.startswith("h1"):
            client = Connection(port, timeout=TIMEOUT)
            client.send(b"".join(job.http1_bytes() for job in jobs))
            protocol = "HTTP/1.1"
        else:
            client = MultiplexingClient(port)
            client.send(b"".join(client.open_stream(job, tracked=False)[1] for job in jobs))
            protocol = "HTTP/2"
        for job in jobs:
            tally.note_sent(protocol, job)
        time.sleep(GRACE_BEFORE_CLOSE)
        client.close()


def run_clients(port, plan):
    """Runs every client of `plan` at once; returns the merged Tally and the
    seconds it took."""
    work = [(pipelining_client, jobs) for jobs in plan.h1] + \
        [(multiplexing_client, jobs) for jobs in plan.h2] + \
        [(cutting_client, plan.cuts), (leaving_client, plan.closes)]
    tallies = [Tally() for _ in work]

    def run(client, jobs, tally):
        began = time.monotonic()
        try:
            client(port, jobs, tally)
        except Exception as error:  # noqa: BLE001 - any way a client stops is a finding
            tally.fail(f"{client.__name__} stopped: {error!r}")
        tally.seconds.append((client.__name__.replace("_client", ""), time.monotonic() - began))

    threads = [threading.Thread(target=run, args=(client, jobs, tally), daemon=True)
               for (client, jobs), tally in zip(work, tallies)]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    # Each client ends by itself: its jobs are counted and every socket read
    # has a time-out. The bound here only keeps a fault from hanging the test.
    deadline = started + 600
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    elapsed = time.monotonic() - started
    total = Tally()
    for tally in tallies:
        total.add(tally)
    for thread in threads:
        if thread.is_alive():
            total.fail("a client was still running after 600 s")
    return total, elapsed
