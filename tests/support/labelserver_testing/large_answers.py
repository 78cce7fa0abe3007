"""Answers far larger than a socket's buffers, and clients that never take
them: a print utility stand-in that prints a file of the test's choosing,
HTTP/1.1 connections that send a request and never read, and HTTP/2
connections that shut their flow-control window before asking."""

import socket
import struct

from labelserver_testing.h2_clients import PREFACE, SETTINGS, FrameClient, frame, request_frames
from labelserver_testing.harness import client_context, server_send_queue
from labelserver_testing.route_table import PRINTERS_OK

SETTINGS_INITIAL_WINDOW_SIZE = 0x4
MAX_STREAMS = 250  # what the server lets one HTTP/2 connection have open


def server_holds_open(server_port, sock):
    """Whether the server's end of the loopback connection `sock` is still
    established: once the server has closed it, its end is gone or waiting
    for the client to take what was already in flight."""
    return server_send_queue(server_port, sock.getsockname()[1]) is not None


def install_cat_utility(wd, output):
    """The stand-in utility in `wd`, printing `output` and doing nothing else."""
    wd.install_recording_utility()
    wd.utility_mode("print")
    wd.write("utility-output.bin", output)


def answer_for(output):
    """The /getprinters answer around `output`, which holds no line break."""
    return PRINTERS_OK + output + b"})"


def deaf_http1(port, count, target="/getprinters?version=1"):
    """`count` TLS connections that each ask once and never read a byte."""
    opened = []
    for _ in range(count):
        raw = socket.create_connection(("127.0.0.1", port), timeout=30)
        # A small receive buffer: the server is soon left waiting to write.
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock = client_context().wrap_socket(raw, server_hostname="localhost")
        sock.sendall(f"GET {target} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
        opened.append(sock)
    return opened


def shut_window_http2(port, streams=MAX_STREAMS, target="/getprinters?version="):
    """An HTTP/2 connection announcing a flow-control window of zero, never
    opened, with `streams` requests on it; it reads nothing."""
    client = FrameClient(port, timeout=30, preface=False)
    shut = struct.pack(">HI", SETTINGS_INITIAL_WINDOW_SIZE, 0)
    client.send(PREFACE + frame(SETTINGS, 0, 0, shut))
    client.send(b"".join(request_frames(1 + 2 * k, "GET", f"{target}{k}") for k in range(streams)))
    return client


def deaf_http2(port, streams=1, target="/getprinters?version="):
    """An HTTP/2 connection with the usual windows, `streams` requests on it,
    that never reads."""
    client = FrameClient(port, timeout=30)
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    client.send(b"".join(request_frames(1 + 2 * k, "GET", f"{target}{k}") for k in range(streams)))
    return client
