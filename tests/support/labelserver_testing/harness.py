"""Starts the real server binary in a temporary working directory and talks
to it through real TLS sockets."""

import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

SERVER = os.environ.get("LABELSERVER_BIN", "")
HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN_UTILITY = os.path.join(HERE, "stand_in_utility.py")

_cert_dir = None


def certificate_pair():
    """A self-signed RSA pair for localhost, made once per test process."""
    global _cert_dir
    if _cert_dir is None:
        _cert_dir = tempfile.mkdtemp(prefix="labelserver-cert-")
        make_certificate(_cert_dir, "rsa:2048")
    return os.path.join(_cert_dir, "2024.pem"), os.path.join(_cert_dir, "2024.key")


def make_certificate(directory, newkey, key_name="2024.key", cert_name="2024.pem"):
    args = ["openssl", "req", "-x509", "-nodes", "-days", "30", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1",
            "-keyout", os.path.join(directory, key_name), "-out", os.path.join(directory, cert_name)]
    if newkey.startswith("ec:"):
        args[3:3] = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:" + newkey[3:]]
    else:
        args[3:3] = ["-newkey", newkey]
    subprocess.run(args, check=True, capture_output=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WorkingDirectory:
    """A temporary folder laid out as the server expects to find it."""

    def __init__(self, config=None, certificates=True, utility=True):
        self.path = tempfile.mkdtemp(prefix="labelserver-wd-")
        self.port = free_port()
        self.write("configuration.txt", config if config is not None else f"127.0.0.1 {self.port}\n")
        if certificates:
            pem, key = certificate_pair()
            shutil.copy(pem, self.file("2024.pem"))
            shutil.copy(key, self.file("2024.key"))
        if utility:
            self.install_recording_utility()

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, content, mode=None):
        data = content.encode() if isinstance(content, str) else content
        with open(self.file(name), "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(self.file(name), mode)

    def install_recording_utility(self, name="Ravlo.exe"):
        shutil.copy(STAND_IN_UTILITY, self.file(name))
        os.chmod(self.file(name), 0o755)

    # Controls for the stand-in utility recording its runs: what it prints, its exit status, how
    # long it sleeps.
    def utility_behaviour(self, output=b"", status=0, sleep=0.0, barrier=0):
        self.write("utility-output.bin", output)
        self.write("utility-control.json", json.dumps({"status": status, "sleep": sleep, "barrier": barrier}))

    def utility_mode(self, mode):
        """The stand-in utility's mode from its next run on ("record", "hold", "print")."""
        self.write("utility-control.json", json.dumps({"mode": mode}))

    def barrier_results(self):
        """For runs told to wait for one another: whether each saw all start."""
        return self._whole_lines("utility-barrier.jsonl")

    def utility_runs(self):
        """Every run the stand-in utility noted recording, oldest first."""
        return self._whole_lines("utility-runs.jsonl")

    def utility_ends(self):
        """Each run that got to its end: its arguments, start and end times."""
        return self._whole_lines("utility-ends.jsonl")

    def _whole_lines(self, name):
        """The JSON lines the stand-in utility wrote to `name`: a run may be writing its line
        as this reads, so only whole lines count."""
        path = self.file(name)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n") and line.strip()]

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class RunningServer:
    def __init__(self, workdir, env=None, open_file_limit=None, program=None, ignored_signals=(),
                 blocked_signals=()):
        self.workdir = workdir
        self.stderr_path = workdir.file("server-stderr.log")
        full_env = dict(os.environ)
        full_env["PATH"] = "/usr/bin:/bin"
        full_env.update(env or {})
        self.stderr = open(self.stderr_path, "wb")
        def prepare_process():
            # The server inherits these as a service manager or shell may hand them on.
            for number in ignored_signals:
                signal.signal(number, signal.SIG_IGN)
            if blocked_signals:
                signal.pthread_sigmask(signal.SIG_BLOCK, blocked_signals)
            if open_file_limit:
                # A number sets both limits; a pair sets (soft, hard).
                import resource
                limits = open_file_limit if isinstance(open_file_limit, tuple) else (open_file_limit,) * 2
                resource.setrlimit(resource.RLIMIT_NOFILE, limits)

        self.process = subprocess.Popen([program or SERVER], cwd=workdir.path, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr, env=full_env,
                                        preexec_fn=prepare_process)
        self._wait_until_listening()

    def _wait_until_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"server exited with {self.process.returncode}: {self.log()}")
            for host in ("127.0.0.1", "::1"):
                try:
                    # A full handshake, so the probe leaves no handshake-error line in the log.
                    with socket.create_connection((host, self.workdir.port), timeout=2) as raw:
                        with client_context().wrap_socket(raw, server_hostname="localhost"):
                            return
                except (OSError, ssl.SSLError):
                    pass
            time.sleep(0.02)
        raise AssertionError("server did not start listening")

    def log(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_log(self, predicate, timeout=10):
        """The log once predicate(log) holds; lines may trail the client's view."""
        deadline = time.monotonic() + timeout
        while not predicate(self.log()) and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.log()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=10)
        self.stderr.close()


def resident_kib(pid):
    """The process's resident memory, VmRSS, in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for {pid}")


def _server_queues(server_port, client_port):
    """(unsent, unread) bytes at the server's end of an established loopback connection; None once
    there is no such connection."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote, state = fields[1], fields[2], fields[3]
            if (state == "01" and int(local.split(":")[1], 16) == server_port and
                    int(remote.split(":")[1], 16) == client_port):
                unsent, unread = fields[4].split(":")
                return int(unsent, 16), int(unread, 16)
    return None


def server_send_queue(server_port, client_port):
    """Bytes the server's end of an established loopback connection has not
    had taken by the client; None once there is no such connection."""
    queues = _server_queues(server_port, client_port)
    return queues and queues[0]


def server_receive_queue(server_port, client_port):
    """Bytes the client sent on an established loopback connection that the
    server has not read yet; None once there is no such connection."""
    queues = _server_queues(server_port, client_port)
    return queues and queues[1]


def run_to_exit(workdir, timeout=10):
    """Runs the server expecting it to end by itself; returns (status, stderr text)."""
    result = subprocess.run([SERVER], cwd=workdir.path, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=timeout)
    return result.returncode, result.stderr.decode("utf-8", "replace")


def client_context(alpn=("http/1.1",), minimum=None, maximum=None, ciphers=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if alpn:
        ctx.set_alpn_protocols(list(alpn))
    if minimum:
        ctx.minimum_version = minimum
    if maximum:
        ctx.maximum_version = maximum
    if ciphers:
        ctx.set_ciphers(ciphers)
    return ctx


class Response:
    def __init__(self, status, reason, headers, body, raw_head):
        self.status = status
        self.reason = reason
        self.headers = headers  # list of (name, value), as sent
        self.body = body
        self.raw_head = raw_head

    def header(self, name):
        values = self.all(name)
        return values[0] if values else None

    def all(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def names(self):
        return [n for n, _ in self.headers]


class TlsClient:
    """One TLS connection to the server, closed on leaving a with block."""

    def __init__(self, port, context=None, host="127.0.0.1", timeout=15):
        raw = socket.create_connection((host, port), timeout=timeout)
        self.sock = (context or client_context()).wrap_socket(raw, server_hostname="localhost")
        self.buffer = b""

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, data):
        self.sock.sendall(data)


class Connection(TlsClient):
    """HTTP/1.x on a TLS connection: sends raw request bytes, parses replies."""

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buffer += chunk

    def _take_line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def _take(self, n):
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def read_response(self, method="GET"):
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        _, status, reason = (lines[0].split(" ", 2) + [""])[:3]
        headers = [tuple(line.split(": ", 1)) for line in lines[1:]]
        response = Response(int(status), reason, headers, b"", head)
        if method == "HEAD" or response.status in (204, 304) or 100 <= response.status < 200:
            return response
        if (response.header("Transfer-Encoding") or "").lower() == "chunked":
            body = b""
            while True:
                size = int(self._take_line().split(b";")[0], 16)
                if size == 0:
                    self._take_line()
                    break
                body += self._take(size)
                self._take_line()
            response.body = body
        elif response.header("Content-Length") is not None:
            response.body = self._take(int(response.header("Content-Length")))
        else:
            try:
                while True:
                    self._fill()
            except (EOFError, ssl.SSLError, ConnectionError):
                pass
            response.body, self.buffer = self.buffer, b""
        return response

    def request(self, method, target, headers=None, body=b"", version="HTTP/1.1"):
        lines = [f"{method} {target} {version}", "Host: localhost"]
        for name, value in (headers or {}).items():
            lines.append(f"{name}: {value}")
        if body:
            lines.append(f"Content-Length: {len(body)}")
        self.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        return self.read_response(method)

    def closed_by_peer(self, timeout=5):
        """True when the server ends the connection with no further bytes."""
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(1)
            return data == b""
        except (ssl.SSLError, ConnectionError):
            return True
        except socket.timeout:
            return False


def get(port, target, method="GET", headers=None):
    with Connection(port) as c:
        return c.request(method, target, headers)


class WaitingTestCase(unittest.TestCase):
    """A test case that waits, bounded, for what the server does on its own time."""

    def wait_until(self, condition, what, timeout=20):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.fail(f"timed out waiting until {what}")
            time.sleep(0.02)


class ServerTestCase(WaitingTestCase):
    """A test case with one running server in a fresh working directory."""

    server_env = None

    def setUp(self):
        if not SERVER or not os.path.exists(SERVER):
            self.fail("LABELSERVER_BIN does not name the built server")
        self.wd = WorkingDirectory()
        self.wd.utility_behaviour()
        self.server = RunningServer(self.wd, self.server_env)
        self.port = self.wd.port

    def tearDown(self):
        self.server.stop()
        self.wd.remove()


FIXTURE = os.environ.get("FIXTURE_SERVER_BIN", "")


@unittest.skipUnless(FIXTURE, "FIXTURE_SERVER_BIN not set")
class FixtureServerTestCase(unittest.TestCase):
    """A test case with the fixture server (the server's own HTTP layers with routes of the
    tests' own) running in a fresh working directory."""

    def setUp(self):
        self.wd = WorkingDirectory(utility=False)
        self.server = RunningServer(self.wd, program=FIXTURE)
        self.port = self.wd.port

    def tearDown(self):
        self.server.stop()
        self.wd.remove()


# The four headers every handled response carries, as sent.
CROSS_ORIGIN_HEADERS = [
    ("Access-Control-Allow-Origin", "*"),
    ("Access-Control-Allow-Credentials", "true"),
    ("Access-Control-Allow-Methods", "GET, OPTIONS"),
    ("Access-Control-Allow-Headers", "apikey, authorization,cache-control,postman-token"),
]


def assert_cross_origin_once(test, response):
    """Each cross-origin header on exactly one line, in its canonical spelling."""
    for name, value in CROSS_ORIGIN_HEADERS:
        test.assertEqual(response.all(name), [value], name)
        test.assertIn(name, response.names())


def children_with_state(pid):
    """(pid, state) of every child process of `pid`, zombies (state Z) included."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The command name may hold blanks and parentheses; what follows
                # the last ")" is the state, then the parent's pid.
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue  # ended meanwhile
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


def children_of(pid):
    """Process ids of the live or unreaped children of `pid`."""
    children = []
    task_dir = f"/proc/{pid}/task"
    for task in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{task}/children") as f:
                children += [int(p) for p in f.read().split()]
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return children
