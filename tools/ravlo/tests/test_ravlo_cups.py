#!/usr/bin/python3
"""Ravlo.exe against a real cupsd and a virtual IPP printer.

Needs RAVLO_EXE (the built utility). Run as root; skipped when no private cupsd can start.
"""

import base64
import json
import os
import subprocess
import struct
import unittest
import zlib

from labelserver_testing import cups_fixture
from labelserver_testing.cups_fixture import DEFAULT_QUEUE, FANCY_INFO, FANCY_LOCATION, FANCY_QUEUE, STOPPED_QUEUE  # noqa: E501

WORLD = cups_fixture.CupsWorld()
RAVLO = os.environ.get("RAVLO_EXE", "")

ZPL_LABEL = "^XA\r\n^FO50,50^A0N,40,40^FD\u00c9tiquette \"42\" \\ 100%^FS\r\n^XZ\r\n"


def _png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


# A whole 2 x 1 gray PNG: the utility checks an image before any job.
TINY_PNG = (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 0, 0, 0, 0)) +
            _png_chunk(b"IDAT", zlib.compress(b"\x00\x00\xff")) + _png_chunk(b"IEND", b""))
MINIMAL_PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
               b"2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")


setUpModule, tearDownModule = cups_fixture.module_fixtures(__name__, WORLD)


def settings(**members):
    return '"' + json.dumps(members) + '"'


def ravlo(*args, server=None, stdin=None):
    """Runs Ravlo.exe; `stdin` (bytes) is its standard input, else the null device."""
    return subprocess.run([RAVLO, *args], input=stdin,
                          stdin=subprocess.DEVNULL if stdin is None else None,
                          capture_output=True, env=WORLD.client_env(server),
                          timeout=cups_fixture.COMMAND_TIMEOUT)


class AnswerTest(unittest.TestCase):
    def answer(self, *args, stdin=None):
        """The members Ravlo.exe printed, read the way the service's envelope would hold them."""
        run = ravlo(*args, stdin=stdin)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        text = run.stdout.decode("ascii")  # anything else would be a fault
        self.assertNotRegex(text, r"[\r\n]")
        return json.loads("{" + text + "}")


class ListingAndInfo(AnswerTest):
    def test_printers_lists_every_queue_and_the_default(self):
        answer = self.answer("printers", "1")
        self.assertCountEqual(answer["printers"], [DEFAULT_QUEUE, FANCY_QUEUE, STOPPED_QUEUE])
        self.assertEqual(answer["default"], DEFAULT_QUEUE)

    def test_version_argument_does_not_matter(self):
        self.assertEqual(self.answer("printers", ""), self.answer("printers", "2.7 beta"))

    def test_printinfo_describes_the_queue(self):
        cases = [
            ('""', {"printer": DEFAULT_QUEUE, "state": "idle", "accepting": True,
                    "make_and_model": "Local Raw Printer", "location": "Front desk",
                    "info": "Front desk labels"}),
            (settings(), {"printer": DEFAULT_QUEUE}),
            (settings(printer=FANCY_QUEUE),
             {"printer": FANCY_QUEUE, "location": FANCY_LOCATION, "info": FANCY_INFO,
              "accepting": True}),
            (settings(printer=STOPPED_QUEUE),
             {"printer": STOPPED_QUEUE, "state": "stopped", "accepting": False}),
            # Queue names are not case-sensitive; the answer spells the server's name.
            (settings(printer="label_1"), {"printer": DEFAULT_QUEUE}),
        ]
        for argument, expected in cases:
            with self.subTest(argument=argument):
                answer = self.answer("printinfo", "1", argument)
                self.assertEqual(list(answer), ["printer", "state", "accepting", "make_and_model",
                                                "location", "info", "jobs", "reasons", "papers",
                                                "default_paper", "resolutions"])
                self.assertIsInstance(answer["jobs"], int)
                self.assertEqual({k: answer[k] for k in expected}, expected)

    def test_printinfo_counts_queued_jobs(self):
        # A held job stays queued, so the count is deterministic.
        subprocess.run(["lp", "-h", WORLD.server, "-d", FANCY_QUEUE, "-H", "indefinite", "-o",
                        "raw"], input=b"held", env=WORLD.client_env(), check=True,
                       capture_output=True, timeout=cups_fixture.COMMAND_TIMEOUT)
        self.addCleanup(subprocess.run, ["cancel", "-h", WORLD.server, "-a", FANCY_QUEUE],
                        env=WORLD.client_env(), capture_output=True,
                        timeout=cups_fixture.COMMAND_TIMEOUT)
        answer = self.answer("printinfo", "1", settings(printer=FANCY_QUEUE))
        self.assertEqual(answer["jobs"], 1)


class Printing(AnswerTest):
    def print_label(self, **members):
        jobs_before = WORLD.job_ids()
        answer = self.answer("print", "1", settings(**members))
        image = members.get("format") == "png"
        self.assertEqual(list(answer), ["response", "job"] + (["pages"] if image else []))
        self.assertEqual(answer["response"], "Printed")
        self.assertEqual(WORLD.job_ids() - jobs_before, {answer["job"]})
        return WORLD.received(members["title"])

    def test_raw_zpl_reaches_the_printer_byte_for_byte(self):
        document, entry = self.print_label(data=ZPL_LABEL, title="zpl-raw")
        self.assertEqual(document, ZPL_LABEL.encode())
        self.assertEqual(entry["format"], "application/vnd.cups-raw")
        self.assertEqual(entry["copies"], "1")

    def test_formats_reach_the_printer_with_their_mime_type(self):
        every_byte = bytes(range(256))
        cases = [
            ("pdf", MINIMAL_PDF, "application/pdf"),
            # A raw queue has no driver to draw for: the checked image goes as it came.
            ("png", TINY_PNG, "image/png"),
            ("text", "Plain label \u00e9\n".encode(), "text/plain"),
            ("raw", every_byte, "application/vnd.cups-raw"),
        ]
        for format_name, payload, mime in cases:
            with self.subTest(format=format_name):
                document, entry = self.print_label(
                    data_base64=base64.b64encode(payload).decode(), format=format_name,
                    title=f"format-{format_name}", printer=FANCY_QUEUE)
                self.assertEqual(document, payload)
                self.assertEqual(entry["format"], mime)

    def test_settings_on_standard_input_print_a_label_no_argument_could_hold(self):
        """Past 128 KiB an argument cannot reach a program on Linux: the service sends such
        settings on standard input, with "@stdin" in their place."""
        label = os.urandom(400 * 1024)
        members = dict(data_base64=base64.b64encode(label).decode(), title="on-stdin")
        jobs_before = WORLD.job_ids()
        answer = self.answer("print", "1", "@stdin", stdin=settings(**members).encode())
        self.assertEqual(WORLD.job_ids() - jobs_before, {answer["job"]})
        document, _ = WORLD.received("on-stdin")
        self.assertEqual(document, label)
        info = self.answer("printinfo", "1", "@stdin",
                           stdin=settings(printer=FANCY_QUEUE).encode())
        self.assertEqual(info["printer"], FANCY_QUEUE)

    def test_copies_reach_the_printer(self):
        document, entry = self.print_label(data="^XA^FDcopies^FS^XZ", copies=3, title="copies-3")
        self.assertEqual(entry["copies"], "3")
        self.assertEqual(document, b"^XA^FDcopies^FS^XZ")


    def test_layout_members_reach_the_printer_as_ipp_attributes(self):
        png = base64.b64encode(TINY_PNG).decode()
        pdf = base64.b64encode(MINIMAL_PDF).decode()
        letter = {"width_mm": 215.9, "height_mm": 279.4}
        cases = [
            ("png", {"paper": letter, "orientation": "landscape", "fit": "none", "dpi": 203},
             {"media": "na_letter_8.5x11in", "orientation-requested": "landscape",
              "print-scaling": "none"}),
            ("pdf", {"paper": "Letter", "orientation": "portrait"},
             {"media": "na_letter_8.5x11in", "orientation-requested": "portrait",
              "print-scaling": "fit"}),
            ("text", {"orientation": "landscape", "fit": "none"},
             {"orientation-requested": "landscape", "print-scaling": None}),
            # A raw label's bytes are the printer's: nothing is asked of it.
            ("raw", {"paper": letter, "orientation": "landscape"},
             {"media": None, "orientation-requested": None, "print-scaling": None}),
        ]
        for format_name, members, wanted in cases:
            with self.subTest(format=format_name):
                _, entry = self.print_label(data_base64=pdf if format_name == "pdf" else png,
                                            format=format_name,
                                            title=f"layout-{format_name}", **members)
                attributes = entry["attributes"]
                for name, value in wanted.items():
                    if name == "media" and value is not None:
                        # CUPS may pass the paper as media or as media-col's size name.
                        self.assertIn(value, attributes.get("media", "") +
                                      attributes.get("media-col", ""))
                    elif name == "media":
                        self.assertNotIn("media", attributes)
                    else:
                        self.assertEqual(attributes.get(name), value, name)


class BadInput(unittest.TestCase):
    def assert_refused(self, *args, server=None, stdin=None):
        jobs_before = WORLD.job_ids()
        run = ravlo(*args, server=server, stdin=stdin)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(run.stdout, b"")
        lines = run.stderr.decode(errors="replace").split("\n")
        self.assertEqual(lines[-1], "", "the reason must end in a line feed")
        self.assertEqual(len(lines), 2, f"one line expected: {run.stderr!r}")
        self.assertTrue(lines[0].strip())
        self.assertEqual(WORLD.job_ids(), jobs_before)

    def test_bad_settings_are_refused_without_a_job(self):
        cases = {
            "not JSON": '"{printer: Label_1}"',
            "truncated JSON": '"{\\"data\\":\\"^XA"',
            "an array": '"[1,2]"',
            "a string": '"\\"data\\""',
            "no data": settings(printer=DEFAULT_QUEUE),
            "empty data": settings(data=""),
            "data not text": settings(data=42),
            "both data kinds": settings(data="^XA^XZ", data_base64="Xlg="),
            "bad base64 character": settings(data_base64="XlhB*XlhA"),
            "base64 blank from a lost plus": settings(data_base64="Xlh BXlhA"),
            "cut base64": settings(data_base64="XlhBX"),
            "unknown printer": settings(printer="No_Such_Queue", data="^XA^XZ"),
            "printer with a line break": settings(printer="Label_1\nx", data="^XA^XZ"),
            # C strings end at the NUL, which leaves the name of an existing queue.
            "printer with a NUL": settings(printer="Label_1\0", data="^XA^XZ"),
            "stopped queue rejects jobs": settings(printer=STOPPED_QUEUE, data="^XA^XZ"),
            "zero copies": settings(data="^XA^XZ", copies=0),
            "fractional copies": settings(data="^XA^XZ", copies=1.5),
            "more copies than CUPS allows": settings(data="^XA^XZ", copies=10000),
            "copies as text": settings(data="^XA^XZ", copies="2"),
            "unknown format": settings(data="^XA^XZ", format="zpl"),
            "stretching, which CUPS cannot do": settings(data="x", format="pdf", fit="fill"),
            "unknown fit": settings(data="x", format="pdf", fit="cover"),
            "bad paper": settings(data="x", format="pdf", paper={"width_mm": 0,
                                                                 "height_mm": 10}),
        }
        for name, argument in cases.items():
            with self.subTest(name):
                self.assert_refused("print", "1", argument)
        # The same settings on standard input are read the same way.
        for name in ("not JSON", "no data", "zero copies"):
            with self.subTest(name, on="standard input"):
                self.assert_refused("print", "1", "@stdin", stdin=cases[name].encode())
        with self.subTest("nothing on standard input"):
            self.assert_refused("print", "1", "@stdin")

    def test_a_paper_the_queue_does_not_list_is_refused(self):
        # An IPP Everywhere queue lists the virtual printer's papers: letter, legal, A4 and
        # others, but no 4 x 6 in label.
        queue = "Label_Everywhere"
        WORLD.admin("-p", queue, "-E", "-v",
                    f"ipp://127.0.0.1:{WORLD.printer_port}/ipp/print", "-m", "everywhere")
        self.addCleanup(WORLD.admin, "-x", queue)
        for paper in ({"width_mm": 101.6, "height_mm": 152.4}, "No such paper"):
            with self.subTest(paper=paper):
                self.assert_refused("print", "1", settings(printer=queue, data="x",
                                                           format="pdf", paper=paper))

    def test_bad_printinfo_requests_are_refused(self):
        for argument in (settings(printer="No_Such_Queue"), settings(printer="Label_1\0x"),
                         '"[]"', '"{"'):
            with self.subTest(argument=argument):
                self.assert_refused("printinfo", "1", argument)

    def test_bad_command_lines_are_refused(self):
        cases = [
            (),
            ("printer", "1"),
            ("printerinfo", "1", settings()),
            ("printers",),
            ("printers", "1", settings()),
            ("print", "1"),
            ("print", "1", settings(data="^XA^XZ"), "extra"),
            ("printinfo", "1"),
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assert_refused(*args)

    def test_unreachable_server_is_a_failure(self):
        closed = f"127.0.0.1:{cups_fixture.free_port()}"
        for args in (("printers", "1"), ("printinfo", "1", '""'),
                     ("print", "1", settings(data="^XA^XZ"))):
            with self.subTest(args=args):
                self.assert_refused(*args, server=closed)


if __name__ == "__main__":
    cups_fixture.run_tests(__name__)
