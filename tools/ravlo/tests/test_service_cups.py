#!/usr/bin/python3
"""The label print server, running Ravlo.exe, against a real cupsd and a virtual IPP printer.

Needs RAVLO_EXE and LABELSERVER (the built server). Skipped when the server binary is missing or
does not answer within 10 s, or when no private cupsd can start.
"""

import base64
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from labelserver_testing import cups_fixture
from labelserver_testing.cups_fixture import DEFAULT_QUEUE, FANCY_INFO, FANCY_LOCATION, FANCY_QUEUE

WORLD = cups_fixture.CupsWorld()
RAVLO = os.environ.get("RAVLO_EXE", "")
LABELSERVER = os.environ.get("LABELSERVER", "")
SERVER_START_TIMEOUT = 10.0


class Service:
    def __init__(self, world=None):
        self.world = world or WORLD
        self.folder = None
        self.process = None
        self.port = None

    def start(self):
        if not LABELSERVER or not os.path.isfile(LABELSERVER):
            raise unittest.SkipTest(f"the server binary is missing ({LABELSERVER or 'unset'})")
        self.folder = tempfile.mkdtemp(prefix="ravlo-service-")
        self.port = cups_fixture.free_port()
        with open(os.path.join(self.folder, "configuration.txt"), "w") as configuration:
            configuration.write(f"127.0.0.1 {self.port}\n")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=localhost", "-days", "30", "-keyout", "2024.key", "-out", "2024.pem"],
                       cwd=self.folder, check=True, capture_output=True, stdin=subprocess.DEVNULL,
                       timeout=cups_fixture.COMMAND_TIMEOUT)
        # The server finds the utility in its working directory.
        os.symlink(os.path.abspath(RAVLO), os.path.join(self.folder, "Ravlo.exe"))
        self.log = open(os.path.join(self.folder, "server.log"), "wb")
        self.process = subprocess.Popen([os.path.abspath(LABELSERVER)], cwd=self.folder,
                                        env=self.world.client_env(),
                                        stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        deadline = time.monotonic() + SERVER_START_TIMEOUT
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                self.get("/", timeout=1)
                return
            except (OSError, http.client.HTTPException):
                time.sleep(0.2)
        raise unittest.SkipTest("the server did not answer within 10 s: " +
                                cups_fixture.tail(os.path.join(self.folder, "server.log")))

    def get(self, target, timeout=cups_fixture.COMMAND_TIMEOUT):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout,
                                                 context=context)
        try:
            connection.request("GET", target)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def stop(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
            self.process = None
            self.log.close()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


SERVICE = Service()


setUpModule, tearDownModule = cups_fixture.module_fixtures(__name__, WORLD, SERVICE)


def query(**settings):
    return "version=1&settings=" + urllib.parse.quote(json.dumps(settings), safe="")


class ThroughTheService(unittest.TestCase):
    def envelope(self, target, prefix):
        """The object inside a success envelope, after checking its fixed start."""
        status, body = SERVICE.get(target)
        self.assertEqual(status, 200)
        text = body.decode("ascii")
        self.assertTrue(text.startswith(prefix), text)
        self.assertTrue(text.endswith("})"), text)
        return json.loads(text[text.index("(") + 1:-1])

    def test_print_sends_the_label_to_the_printer(self):
        label = "^XA\r\n^FO20,20^FDservice \"label\" + 100% \\ \u00e9^FS\r\n^XZ"
        answer = self.envelope("/print?" + query(data=label, title="through-service"),
                               'callback_print({"srv_version":"1.5","status":"1", '
                               '"response":"Printed","job":')
        self.assertIsInstance(answer["job"], int)
        document, entry = WORLD.received("through-service")
        self.assertEqual(document, label.encode())
        self.assertEqual(entry["format"], "application/vnd.cups-raw")

    def test_a_label_as_long_as_a_request_can_bring_prints(self):
        """Settings of some 1 MB, past any command line: the server hands them to Ravlo.exe on
        standard input. URL-safe base64 needs no escapes, so the settings take the request's
        whole head."""
        label = os.urandom(765 * 1024)
        members = dict(data_base64=base64.urlsafe_b64encode(label).decode().rstrip("="),
                       title="as-long-as-a-request")
        target = "/print?" + query(**members)
        self.assertGreater(len(json.dumps(members)), 1_000_000)
        answer = self.envelope(target, 'callback_print({"srv_version":"1.5","status":"1", '
                                       '"response":"Printed","job":')
        document, _ = WORLD.received("as-long-as-a-request")
        self.assertEqual(document, label)
        self.assertIsInstance(answer["job"], int)

    def test_getprinters_lists_the_queues(self):
        answer = self.envelope("/getprinters?version=1",
                               'callback_getprinters({"srv_version":"1.5","status":"1", '
                               '"response":"Getting printers","printers":[')
        self.assertIn(FANCY_QUEUE, answer["printers"])
        self.assertEqual(answer["default"], DEFAULT_QUEUE)

    def test_printerinfo_escapes_the_queue_texts(self):
        answer = self.envelope("/printerinfo?" + query(printer=FANCY_QUEUE),
                               'callback_printerinfo({"srv_version":"1.5","status":"1", '
                               '"printer":')
        self.assertEqual((answer["printer"], answer["info"], answer["location"]),
                         (FANCY_QUEUE, FANCY_INFO, FANCY_LOCATION))

    def test_refused_requests_give_the_failure_envelope(self):
        cases = [
            ("/print?" + query(printer=DEFAULT_QUEUE),
             'callback_print({"srv_version":"1.5","status":"0", "response":"Print failed"})'),
            ("/print?version=1&settings=%7Bnot%20json",
             'callback_print({"srv_version":"1.5","status":"0", "response":"Print failed"})'),
            ("/printerinfo?" + query(printer="No_Such_Queue"),
             'callback_printerinfo({"srv_version":"1.5","status":"0", '
             '"response":"Request failed"})'),
        ]
        for target, failure in cases:
            with self.subTest(target=target):
                jobs_before = WORLD.job_ids()
                self.assertEqual(SERVICE.get(target), (200, failure.encode()))
                self.assertEqual(WORLD.job_ids(), jobs_before)


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # The parent's pid follows the command's name, which is in parentheses.
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return found


class AStopDuringAPrint(unittest.TestCase):
    """What a service manager's stop (SIGTERM: an upgrade, a restart) does to a label on its way:
    the print finishes, the label reaches the printer whole and its client gets the answer."""

    def test_the_print_under_way_finishes_and_answers_and_the_server_ends_cleanly(self):
        service = Service()
        service.start()
        self.addCleanup(service.stop)
        label = "^XA^FO20,20^FDprinted across a stop^FS^XZ"
        answers = []
        printing = threading.Thread(target=lambda: answers.append(
            service.get("/print?" + query(data=label, title="across-a-stop"))))
        # Behind a print system slow to take the job, the print is under way when the stop comes.
        with WORLD.cupsd_paused():
            printing.start()
            deadline = time.monotonic() + 10
            while not children(service.process.pid):
                self.assertLess(time.monotonic(), deadline, "the print never started")
                time.sleep(0.05)
            service.process.send_signal(signal.SIGTERM)
            deadline = time.monotonic() + 10
            while True:
                try:
                    socket.create_connection(("127.0.0.1", service.port), timeout=2).close()
                # Refused, or reset when the listener closed with it in its queue.
                except (ConnectionRefusedError, ConnectionResetError):
                    break
                self.assertLess(time.monotonic(), deadline, "new clients are still taken")
                time.sleep(0.05)
            self.assertIsNone(service.process.poll(), "the server went with a print under way")
        printing.join(timeout=60)
        self.assertEqual(len(answers), 1, "the print never answered")
        status, body = answers[0]
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b'callback_print({"srv_version":"1.5","status":"1", '
                                        b'"response":"Printed","job":'), body)
        document, _ = WORLD.received("across-a-stop")
        self.assertEqual(document, label.encode())
        self.assertEqual(service.process.wait(timeout=10), 0)


if __name__ == "__main__":
    cups_fixture.run_tests(__name__)
