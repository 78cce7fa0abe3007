"""The Windows Ravlo.exe run by labelserver.exe under Wine, printing through Wine's spooler into a
private cupsd whose raw queues end in a loopback socket, so the bytes a request sends can be
compared with the bytes that reach the "printer".

Wine's spooler takes its printers from the CUPS server that CUPS_SERVER names and hands each
finished document to that queue. Needs root (for cupsd), cupsd, lpadmin and lpstat; reported as
skipped (exit status 77) when no private cupsd can run here.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import time
import unittest
from urllib.parse import quote

from labelserver_testing import cups_fixture
from labelserver_testing import harness
from wine_label_server import WineLabelServer
from labelserver_testing.wine_machine import WineMachine
from labelserver_testing.cups_fixture import DEFAULT_QUEUE, FANCY_INFO, FANCY_LOCATION, FANCY_QUEUE, STOPPED_QUEUE  # noqa: E501

SERVER = os.environ.get("LABELSERVER_EXE", "")
RAVLO = os.environ.get("RAVLO_EXE", "")

WORLD = cups_fixture.SocketSinkWorld()
SKIPPED_ALL = None
_wine = {}

# Every byte value, framed as a ZPL label, to prove that nothing on the way (command line, UTF-16
# conversion, spooler, CUPS) alters binary data.
EVERY_BYTE_LABEL = b"^XA^FO10,10^FD" + bytes(range(256)) + b"^FS^XZ\r\n"
FANCY_LABEL = "^XA^FO50,50^A0N,40,40^FD\u00c9tiquette \u201e42\u201c \u2013 \u65e5\u672c \U0001F3F7^FS^XZ"

DESCRIPTION = ["printer", "state", "accepting", "make_and_model", "location", "info", "jobs",
               "reasons"]

FAILED = {
    "print": b'callback_print({"srv_version":"1.5","status":"0", "response":"Print failed"})',
    "printerinfo":
        b'callback_printerinfo({"srv_version":"1.5","status":"0", "response":"Request failed"})',
}

# What a Windows program may import: the system's own DLLs, never a runtime of the toolchain.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "winspool.drv",
               "gdi32.dll", "ole32.dll", "msvcrt.dll", "ws2_32.dll", "mswsock.dll", "crypt32.dll",
               "bcrypt.dll"}


class SpoolerServer(WineLabelServer):
    """labelserver.exe under Wine in a working directory that holds the real Ravlo.exe."""

    def __init__(self, machine):
        workdir = harness.WorkingDirectory(utility=False)
        shutil.copy(RAVLO, workdir.file("Ravlo.exe"))
        try:
            super().__init__(machine, SERVER, workdir)
        except BaseException:
            workdir.remove()
            raise

    def get(self, target):
        with harness.Connection(self.workdir.port, timeout=60) as connection:
            response = connection.request("GET", target)
        assert response.status == 200, (target, response.status, response.body)
        return response.body

    def stop(self):
        super().stop()
        self.workdir.remove()


def setUpModule():
    global SKIPPED_ALL
    if not os.path.isfile(SERVER) or not os.path.isfile(RAVLO):
        raise AssertionError("LABELSERVER_EXE and RAVLO_EXE must name the Windows builds")
    try:
        # cupsd must answer before the first Wine process: Wine's spooler blocks while loading
        # when CUPS accepts connections but does not answer.
        WORLD.start()
        # Wine's spooler takes its printers from the CUPS server the environment names.
        _wine["machine"] = WineMachine("ravlo", base_environment=WORLD.client_env())
        _wine["server"] = SpoolerServer(_wine["machine"])
        wait_until_wine_lists_the_queues(_wine["server"])
    except unittest.SkipTest as reason:
        SKIPPED_ALL = str(reason)
        tearDownModule()
        raise
    except BaseException:
        tearDownModule()
        raise


def wait_until_wine_lists_the_queues(server, queues=(DEFAULT_QUEUE, FANCY_QUEUE, STOPPED_QUEUE),
                                     timeout=30):
    """Wine's spooler copies its printer list from CUPS as it loads; the first
    Wine processes may see it before every queue is in."""
    wanted = sorted(queues)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        body = server.get("/getprinters?version=1")
        if b'"status":"1"' in body and sorted(answer(body, "getprinters")["printers"]) == wanted:
            return
        time.sleep(0.5)


def tearDownModule():
    if "server" in _wine:
        _wine.pop("server").stop()
    if "machine" in _wine:
        _wine.pop("machine").remove()
    WORLD.stop()


def settings(**members):
    return quote(json.dumps(members), safe="")


def answer(body, verb):
    """The members of a success envelope, as JSON."""
    match = re.fullmatch(rb'callback_' + verb.encode() +
                         rb'\(\{"srv_version":"1\.5","status":"1", (.*)\}\)', body, re.S)
    assert match is not None, body
    return json.loads(b"{" + match.group(1) + b"}")


class SpoolerTestCase(unittest.TestCase):
    def setUp(self):
        self.server = _wine["server"]
        WORLD.sink.clear()

    def print_label(self, **members):
        return answer(self.server.get("/print?version=1&settings=" + settings(**members)),
                      "print")


class StaticBuild(unittest.TestCase):
    def test_both_programs_import_only_system_dlls(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if objdump is None:
            self.skipTest("x86_64-w64-mingw32-objdump is not installed")
        for program in (RAVLO, SERVER):
            with self.subTest(program=os.path.basename(program)):
                headers = subprocess.run([objdump, "-p", program], capture_output=True,
                                         check=True, text=True).stdout
                imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
                self.assertIn("kernel32.dll", imports)
                self.assertLessEqual(imports, SYSTEM_DLLS)


class Queries(SpoolerTestCase):
    def test_getprinters_lists_the_cups_queues_and_the_default(self):
        printers = answer(self.server.get("/getprinters?version=1"), "getprinters")
        self.assertEqual(sorted(printers["printers"]),
                         sorted([DEFAULT_QUEUE, FANCY_QUEUE, STOPPED_QUEUE]))
        self.assertEqual(printers["default"], DEFAULT_QUEUE)

    def test_printerinfo_describes_a_named_queue_and_the_default(self):
        fancy = answer(self.server.get("/printerinfo?settings=" + settings(printer=FANCY_QUEUE)),
                       "printerinfo")
        # Wine reports no printer state and names each queue's driver after the queue.
        self.assertEqual({k: fancy[k] for k in DESCRIPTION},
                         {"printer": FANCY_QUEUE, "state": "idle", "accepting": True,
                          "make_and_model": FANCY_QUEUE, "location": FANCY_LOCATION,
                          "info": FANCY_INFO, "jobs": 0, "reasons": []})
        default = answer(self.server.get("/printerinfo"), "printerinfo")
        self.assertEqual((default["printer"], default["info"], default["location"]),
                         (DEFAULT_QUEUE, "Front desk labels", "Front desk"))

    def test_printerinfo_for_an_unknown_queue_is_the_failure_envelope(self):
        # A NUL would end the name the spooler reads, leaving an existing queue's name.
        for name in ("No such printer", DEFAULT_QUEUE + "\0x"):
            with self.subTest(printer=name):
                self.assertEqual(
                    self.server.get("/printerinfo?settings=" + settings(printer=name)),
                    FAILED["printerinfo"])


class Status(SpoolerTestCase):
    def test_papers_of_the_test_queues(self):
        for queue in (DEFAULT_QUEUE, FANCY_QUEUE):
            with self.subTest(queue=queue):
                info = answer(self.server.get("/printerinfo?settings=" +
                                              settings(printer=queue)), "printerinfo")
                self.assertEqual(list(info), DESCRIPTION + ["papers", "default_paper",
                                                            "resolutions"])
                sizes = {paper["name"]: (paper["width_mm"], paper["height_mm"])
                         for paper in info["papers"]}
                # A raw CUPS queue has no PPD, so Wine's driver offers its generic one's sizes,
                # which it rounds from points to tenths of a millimetre (A4 is 209.9 wide).
                for name, size in (("Letter", (215.9, 279.4)), ("A4", (210, 297))):
                    self.assertIn(name, sizes)
                    self.assertAlmostEqual(sizes[name][0], size[0], delta=0.15, msg=sizes)
                    self.assertAlmostEqual(sizes[name][1], size[1], delta=0.15, msg=sizes)
                self.assertIn(info["default_paper"], sizes)
                self.assertTrue(info["resolutions"])
                for resolution in info["resolutions"]:
                    self.assertGreater(resolution["x_dpi"], 0)
                    self.assertGreater(resolution["y_dpi"], 0)

    def test_a_printed_job_is_waited_for_and_then_unknown_to_wine(self):
        printed = self.print_label(data="waited for", wait=True, wait_seconds=5)
        self.assertEqual(list(printed), ["response", "job", "job_status", "final"])
        # Wine's spooler hands the job to CUPS at EndDocPrinter and forgets it, which a queue
        # that keeps no printed documents means by "completed".
        self.assertTrue(printed["final"])
        self.assertEqual(printed["job_status"]["id"], printed["job"])
        self.assertEqual(printed["job_status"]["state"], "completed")
        self.assertEqual(WORLD.sink.wait_for_documents(1), [b"waited for"])
        asked = self.server.get("/printerinfo?settings=" +
                                settings(printer=DEFAULT_QUEUE, job=printed["job"]))
        self.assertEqual(asked, FAILED["printerinfo"])


class Printing(SpoolerTestCase):
    def test_every_byte_value_reaches_the_printer_unchanged(self):
        printed = self.print_label(data_base64=base64.b64encode(EVERY_BYTE_LABEL).decode(),
                                   title="every byte")
        self.assertEqual(printed["response"], "Printed")
        self.assertIsInstance(printed["job"], int)
        self.assertGreater(printed["job"], 0)
        self.assertEqual(WORLD.sink.wait_for_documents(1), [EVERY_BYTE_LABEL])

    def test_non_ascii_label_reaches_a_non_ascii_queue_as_utf8(self):
        self.assertEqual(self.print_label(printer=FANCY_QUEUE, data=FANCY_LABEL)["response"],
                         "Printed")
        self.assertEqual(WORLD.sink.wait_for_documents(1), [FANCY_LABEL.encode()])

    def test_copies_are_one_job_holding_the_label_that_many_times(self):
        label = b"^XA^FDcopy^FS^XZ\r\n"
        self.print_label(data_base64=base64.b64encode(label).decode(), copies=2)
        self.assertEqual(WORLD.sink.wait_for_documents(1), [label * 2])

    def test_refused_settings_create_no_job(self):
        jobs_before = WORLD.job_ids()
        refused = [
            "not json",
            json.dumps({"data": ""}),
            json.dumps({"printer": DEFAULT_QUEUE}),
            json.dumps({"data_base64": "not base64!"}),
            json.dumps({"data": "x", "data_base64": "eA=="}),
            json.dumps({"data": "x", "copies": 0}),
            json.dumps({"data": "x", "copies": 1.5}),
            json.dumps({"data": "x", "copies": 10000}),
            json.dumps({"data": "x", "format": "zpl"}),
            json.dumps({"data": "%PDF-1.4", "format": "pdf"}),
            json.dumps({"data": "\x89PNG", "format": "png"}),
            json.dumps({"data": "x", "printer": "No such printer"}),
            json.dumps({"data": "x", "printer": DEFAULT_QUEUE + "\0"}),
        ]
        for text in refused:
            with self.subTest(settings=text):
                self.assertEqual(
                    self.server.get("/print?version=1&settings=" + quote(text, safe="")),
                    FAILED["print"])
        self.assertEqual(WORLD.job_ids(), jobs_before)
        # A label sent after them is the first and only document the printer gets: none of the
        # refused ones was merely slower.
        self.print_label(data="after the refused ones")
        self.assertEqual(WORLD.sink.wait_for_documents(1), [b"after the refused ones"])
        self.assertEqual(len(WORLD.sink.documents()), 1)


if __name__ == "__main__":
    cups_fixture.run_tests(__name__)
