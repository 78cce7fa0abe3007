"""HTTP/2 clients for the end-to-end tests: curl for whole requests with
decoded headers, and a small frame-level client for what a finished client
program cannot do (resets, bad prefaces, huge header blocks, hanging up)."""

import os
import struct
import subprocess
import tempfile

from labelserver_testing.harness import Response, TlsClient, client_context

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"

DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = (
    0x0, 0x1, 0x2, 0x3, 0x4, 0x6, 0x7, 0x8, 0x9)
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4
PROTOCOL_ERROR, STREAM_CLOSED, CANCEL, ENHANCE_YOUR_CALM = 0x1, 0x5, 0x8, 0xB
MAX_FRAME = 16384
# Statuses the server's encoder sends as one index into HPACK's static table.
STATIC_STATUS = {8: 200, 9: 204, 10: 206, 11: 304, 12: 400, 13: 404, 14: 500}


def curl(port, method, target, http2=True, headers=None, timeout=30):
    """One request through curl, the target sent exactly as given."""
    with tempfile.TemporaryDirectory(prefix="labelserver-curl-") as tmp:
        head_file, body_file = os.path.join(tmp, "head"), os.path.join(tmp, "body")
        args = ["curl", "-sS", "-k", "--path-as-is", "-D", head_file, "-o", body_file,
                "--http2" if http2 else "--http1.1"]
        # curl waits for the counted body of a HEAD reply unless told it is one.
        args += ["-I"] if method == "HEAD" else ["-X", method]
        base = f"https://127.0.0.1:{port}"
        if target.startswith("/"):
            args.append(base + target)
        else:
            args += ["--request-target", target, base + "/"]
        for name, value in (headers or {}).items():
            args += ["-H", f"{name}: {value}"]
        done = subprocess.run(args, capture_output=True, timeout=timeout)
        if done.returncode != 0:
            raise AssertionError(f"curl failed ({done.returncode}): {done.stderr.decode()}")
        with open(head_file, "rb") as f:
            raw_head = f.read().rstrip(b"\r\n")
        body = b""
        if os.path.exists(body_file):
            with open(body_file, "rb") as f:
                body = f.read()
        if method == "HEAD":
            # -I writes the head to the output as well; only what follows it is body.
            body = body[len(raw_head):].lstrip(b"\r\n")
    lines = raw_head.decode("latin-1").split("\r\n")
    version, status = lines[0].split(" ")[:2]
    headers = [tuple(line.split(": ", 1)) for line in lines[1:]]
    response = Response(int(status), "", headers, body, raw_head)
    response.version = version
    return response


def hpack_int(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = [first | limit]
    value -= limit
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def hpack_literal(name, value):
    """A field as a literal without indexing, no Huffman coding."""
    name, value = name.encode("latin-1"), value.encode("latin-1")
    return b"\x00" + hpack_int(len(name), 7) + name + hpack_int(len(value), 7) + value


def fields_block(fields):
    return b"".join(hpack_literal(n, v) for n, v in fields)


def request_fields(method, path, extra=()):
    return [(":method", method), (":scheme", "https"), (":authority", "localhost"),
            (":path", path)] + list(extra)


def request_block(method, path, extra=()):
    return fields_block(request_fields(method, path, extra))


def frame(kind, flags, stream_id, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + \
        struct.pack(">I", stream_id) + payload


def header_frames(stream_id, block, end_stream=True):
    """A header block as HEADERS and as many CONTINUATION frames as it needs."""
    pieces = [block[i:i + MAX_FRAME] for i in range(0, len(block), MAX_FRAME)] or [b""]
    flags = END_STREAM if end_stream else 0
    out = frame(HEADERS, flags | (END_HEADERS if len(pieces) == 1 else 0), stream_id, pieces[0])
    for i, piece in enumerate(pieces[1:], start=2):
        out += frame(CONTINUATION, END_HEADERS if i == len(pieces) else 0, stream_id, piece)
    return out


def request_frames(stream_id, method, path, extra=(), end_stream=True):
    return header_frames(stream_id, request_block(method, path, extra), end_stream)


def rst_frame(stream_id, code=CANCEL):
    return frame(RST_STREAM, 0, stream_id, struct.pack(">I", code))


class Stream:
    def __init__(self):
        self.status = None  # when the reply's first field is a static-table status
        self.header_frames = 0
        self.data = b""
        self.ended = False
        self.reset = None  # error code of a RST_STREAM


class FrameClient(TlsClient):
    """HTTP/2 over TLS, frame by frame. Frames of the server are read as they
    come; SETTINGS are acknowledged and DATA is credited back at once."""

    def __init__(self, port, timeout=15, preface=True):
        super().__init__(port, client_context(alpn=("h2",)), timeout=timeout)
        self.streams = {}
        self.goaway = None  # error code of a GOAWAY
        self.ping_acks = []
        if preface:
            self.send(PREFACE + frame(SETTINGS, 0, 0))

    def request(self, stream_id, method, path, extra=(), end_stream=True):
        self.send(request_frames(stream_id, method, path, extra, end_stream))
        self.streams.setdefault(stream_id, Stream())

    def reset(self, stream_id, code=CANCEL):
        self.send(rst_frame(stream_id, code))

    def ping(self, opaque=b"labelsrv"):
        self.send(frame(PING, 0, 0, opaque))

    def _recv_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def read_frame(self):
        head = self._recv_exact(9)
        length = int.from_bytes(head[:3], "big")
        kind, flags = head[3], head[4]
        stream_id = int.from_bytes(head[5:9], "big") & 0x7FFFFFFF
        payload = self._recv_exact(length)
        self._note(kind, flags, stream_id, payload)
        return kind, flags, stream_id, payload

    def _note(self, kind, flags, stream_id, payload):
        if kind == SETTINGS and not flags & ACK:
            self.send(frame(SETTINGS, ACK, 0))
        elif kind == PING and flags & ACK:
            self.ping_acks.append(payload)
        elif kind == GOAWAY:
            self.goaway = int.from_bytes(payload[4:8], "big")
        elif kind in (HEADERS, CONTINUATION, DATA, RST_STREAM) and stream_id:
            stream = self.streams.setdefault(stream_id, Stream())
            if kind == DATA:
                stream.data += payload
                if payload:
                    credit = struct.pack(">I", len(payload))
                    self.send(frame(WINDOW_UPDATE, 0, 0, credit) +
                              frame(WINDOW_UPDATE, 0, stream_id, credit))
            elif kind == RST_STREAM:
                stream.reset = int.from_bytes(payload, "big")
            elif kind == HEADERS:
                stream.header_frames += 1
                if stream.status is None and payload and payload[0] & 0x80:
                    stream.status = STATIC_STATUS.get(payload[0] & 0x7F)
            if kind in (HEADERS, DATA) and flags & END_STREAM:
                stream.ended = True

    def wait_for(self, stream_ids):
        """Reads until every named stream has ended or been reset."""
        while not all(self.streams.get(s) and (self.streams[s].ended or
                                                self.streams[s].reset is not None)
                      for s in stream_ids):
            self.read_frame()
        return [self.streams[s] for s in stream_ids]

    def round_trip(self):
        """A PING answered: everything the server sent before it has been read."""
        before = len(self.ping_acks)
        self.ping()
        while len(self.ping_acks) == before:
            self.read_frame()

    def read_until_closed(self):
        """Reads frames until the server ends the connection."""
        try:
            while True:
                self.read_frame()
        except TimeoutError:
            raise AssertionError("the server kept the connection open")
        except (EOFError, OSError):
            pass
