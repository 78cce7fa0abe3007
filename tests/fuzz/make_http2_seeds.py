#!/usr/bin/env python3
"""Writes the seed corpus of the HTTP/2 session harness: client frames after
the connection preface (which the harness sends itself), each input led by
the harness's piece-size byte. Header blocks use HPACK's static table and
plain literals, so the seeds stay readable in a hex dump."""

import os
import struct

DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, \
    CONTINUATION = range(10)
END_STREAM, ACK, END_HEADERS, PADDED, PRIORITY_FLAG = 0x1, 0x1, 0x4, 0x8, 0x20
INITIAL_WINDOW_SIZE, MAX_FRAME_SIZE, HEADER_TABLE_SIZE = 0x4, 0x5, 0x1


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + \
        struct.pack(">I", stream) + payload


def integer(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out, value = [first | limit], value - limit
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    return bytes(out + [value])


def text(value):
    return integer(len(value), 7) + value


def literal(name, value, indexing=False):
    return bytes([0x40 if indexing else 0x00]) + text(name) + text(value)


def request(method, path, extra=b"", authority=b"localhost"):
    # Static table: 2 GET, 3 POST, 7 https; 1 :authority and 4 :path by name.
    methods = {b"GET": b"\x82", b"POST": b"\x83"}
    block = methods.get(method) or literal(b":method", method)
    block += b"\x87" + bytes([0x04]) + text(path) + bytes([0x01]) + text(authority)
    return block + extra


def settings(*entries, flags=0):
    return frame(SETTINGS, flags, 0, b"".join(struct.pack(">HI", k, v) for k, v in entries))


def get(stream, path, method=b"GET", extra=b""):
    return frame(HEADERS, END_STREAM | END_HEADERS, stream, request(method, path, extra))


SEEDS = {
    "getprinters": settings() + get(1, b"/getprinters?version=1"),
    "all_routes": settings() + get(1, b"/print?version=1&settings=%7B%22printer%22%3A%22a%22%7D")
    + get(3, b"/printerinfo?version=2&version=3") + get(5, b"/") + get(7, b"/favicon.ico")
    + get(9, b"//print?x=1") + get(11, b"/a/../getprinters/") + get(13, b"/", b"POST")
    + get(15, b"/print", b"HEAD") + get(17, b"/print", b"OPTIONS"),
    "asterisk": settings() + get(1, b"*", b"OPTIONS") + get(3, b"*", b"POST"),
    "body_after_headers": settings() + frame(HEADERS, END_HEADERS, 1, request(b"POST", b"/print"))
    + frame(DATA, 0, 1, b"part one") + frame(DATA, END_STREAM | PADDED, 1, b"\x03abc\x00\x00\x00"),
    "continuation": settings() + frame(HEADERS, END_STREAM, 1, request(b"GET", b"/")[:5])
    + frame(CONTINUATION, 0, 1, request(b"GET", b"/")[5:]
            + literal(b"x-long", b"v" * 200)) + frame(CONTINUATION, END_HEADERS, 1, b""),
    "control_frames": settings((HEADER_TABLE_SIZE, 0), (MAX_FRAME_SIZE, 16384))
    + settings(flags=ACK) + frame(PING, 0, 0, b"12345678")
    + frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1000))
    + frame(PRIORITY, 0, 3, struct.pack(">IB", 1, 16))
    + frame(HEADERS, END_HEADERS | PRIORITY_FLAG, 1, struct.pack(">IB", 0, 7)
            + request(b"GET", b"/getprinters")) + frame(RST_STREAM, 0, 1, struct.pack(">I", 8))
    + get(3, b"/") + frame(GOAWAY, 0, 0, struct.pack(">II", 0, 0)),
    "small_window": settings((INITIAL_WINDOW_SIZE, 10)) + get(1, b"/getprinters?version=1")
    + frame(WINDOW_UPDATE, 0, 1, struct.pack(">I", 100)),
    "dynamic_table": settings() + frame(HEADERS, END_STREAM | END_HEADERS, 1, request(
        b"GET", b"/", literal(b"apikey", b"secret", indexing=True)))
    + frame(HEADERS, END_STREAM | END_HEADERS, 3, request(b"GET", b"/print", b"\xbe")),
    "malformed_fields": settings() + get(1, b"/", extra=literal(b"Upper", b"x"))
    + frame(HEADERS, END_STREAM | END_HEADERS, 3, b"\x82\x87")
    + get(5, b"/", extra=literal(b"connection", b"close"))
    + get(7, b"/", extra=literal(b"te", b"trailers") + literal(b":path", b"/again"))
    + get(9, b"/%zz") + get(11, b"/", method=b"get"),
    "trailers": settings() + frame(HEADERS, END_HEADERS, 1, request(b"POST", b"/"))
    + frame(DATA, 0, 1, b"x") + frame(HEADERS, END_STREAM | END_HEADERS, 1,
                                      literal(b"x-trailer", b"t")),
    "bad_first_frame": frame(PING, 0, 0, b"12345678") + get(1, b"/"),
    "in_pieces": settings() + get(1, b"/print?settings=%22a%20b%22"),
}
PIECES = {"in_pieces": 7, "small_window": 13}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "http2_session")
    os.makedirs(folder, exist_ok=True)
    for name, frames in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes([PIECES.get(name, 0)]) + frames)


if __name__ == "__main__":
    main()
