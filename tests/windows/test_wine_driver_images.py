"""Images printed by the Windows Ravlo.exe through the printer's own driver: labelserver.exe and
Ravlo.exe under Wine, whose PostScript driver draws for the PostScript queues of a private cupsd
(driver_world.py). The PostScript that reaches the loopback socket is rendered by ghostscript at
the device's resolution and compared with the label sent, pixel for pixel; carrier-like labels
(carrier_labels.py) have their codes read back with zbarimg.

Needs root (for cupsd), cupsd, lpadmin, lpstat, gs, zint, zbarimg and PIL; reported as skipped
(exit status 77) when no private cupsd can run here.
"""

import base64
import json
import os
import re
import shutil
import sys
import time
import unittest
import zlib
from urllib.parse import quote

from labelserver_testing import carrier_labels
from labelserver_testing import cups_fixture
from labelserver_testing import label_images
from labelserver_testing.driver_world import (DYMO_QUEUE, LABEL_DPI, LABEL_QUEUE, LETTER_DPI,
                                              LETTER_QUEUE, DriverWorld)
from test_wine_spooler import FAILED, SpoolerServer, answer, wait_until_wine_lists_the_queues  # noqa: E501
from labelserver_testing.wine_machine import WineMachine

SERVER = os.environ.get("LABELSERVER_EXE", "")
RAVLO = os.environ.get("RAVLO_EXE", "")

WORLD = DriverWorld()
SKIPPED_ALL = None
_wine = {}

FOUR_BY_SIX = {"width_mm": 101.6, "height_mm": 152.4}
FOUR_BY_TWO = {"width_mm": 101.6, "height_mm": 50.8}
LABEL = label_images.test_label()  # 812 x 1218: 4 x 6 in at 203 dpi
SMALL = label_images.test_label(120, 80)
ALL_CODES = {carrier_labels.ROUTE, carrier_labels.TRACKING, carrier_labels.QR_TEXT}
# The whole command line Windows gives a program, in UTF-16 units.
COMMAND_LINE_LIMIT = 32767


def setUpModule():
    global SKIPPED_ALL
    if not os.path.isfile(SERVER) or not os.path.isfile(RAVLO):
        raise AssertionError("LABELSERVER_EXE and RAVLO_EXE must name the Windows builds")
    try:
        for tool, package in (("gs", "ghostscript"), ("zint", "zint"),
                              ("zbarimg", "zbar-tools")):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(f"{tool} is not installed ({package})")
        WORLD.start()
        _wine["machine"] = WineMachine("ravlo-driver", base_environment=WORLD.client_env())
        _wine["server"] = SpoolerServer(_wine["machine"])
        wait_until_wine_lists_the_queues(_wine["server"], (DYMO_QUEUE, LABEL_QUEUE, LETTER_QUEUE))
    except unittest.SkipTest as reason:
        SKIPPED_ALL = str(reason)
        tearDownModule()
        raise
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if "server" in _wine:
        _wine.pop("server").stop()
    if "machine" in _wine:
        _wine.pop("machine").remove()
    WORLD.stop()


class DriverTestCase(unittest.TestCase):
    def setUp(self):
        self.server = _wine["server"]
        WORLD.sink.clear()

    def request(self, document, **members):
        members.setdefault("printer", LABEL_QUEUE)
        members.setdefault("format", "png")
        members["data_base64"] = base64.b64encode(document).decode()
        return self.server.get("/print?version=1&settings=" +
                               quote(json.dumps(members), safe=""))

    def print_pages(self, document, render_dpi=LABEL_DPI, **members):
        """The pages the printer got for one label, rendered at `render_dpi`."""
        return self.printed(document, render_dpi, **members)[1]

    def printed(self, document, render_dpi=LABEL_DPI, **members):
        """The answer and the pages the printer got for one label; `self.elapsed` is the time
        from the request to the printer's last byte."""
        started = time.monotonic()
        printed = answer(self.request(document, **members), "print")
        self.assertEqual(printed["response"], "Printed")
        self.assertGreater(printed["job"], 0)
        [postscript] = WORLD.sink.wait_for_documents(1, timeout=60)
        self.elapsed = time.monotonic() - started
        WORLD.sink.clear()
        self.assertTrue(postscript.startswith(b"%!PS"), postscript[:40])
        return printed, label_images.render(postscript, render_dpi)


class OneToOne(DriverTestCase):
    def test_a_black_and_white_png_prints_pixel_for_pixel(self):
        started = time.monotonic()
        [page] = self.print_pages(label_images.png(LABEL), paper=FOUR_BY_SIX)
        print(f"\none 4x6 label at 203 dpi, request to PostScript: "
              f"{time.monotonic() - started:.1f} s", file=sys.stderr)
        self.assertEqual((page.width, page.height), (812, 1218))
        self.assertEqual(label_images.differing_pixels(page, LABEL), 0)

    def test_every_png_kind_and_the_other_formats_print(self):
        transparent = label_images.Image(
            LABEL.width, LABEL.height, [bytes(LABEL.width)] * LABEL.height,
            alpha=[bytes(0 if level else 255 for level in row) for row in LABEL.rows])
        cases = [
            ("png", "L", label_images.png(LABEL, "L")),
            ("png", "RGB", label_images.png(LABEL, "RGB")),
            # Black under transparent parts: composed onto white, only the label's black shows.
            ("png", "RGBA", label_images.png(transparent, "RGBA")),
            ("gif", "", label_images.gif(LABEL)),
        ]
        for format, kind, document in cases:
            with self.subTest(format=format, kind=kind):
                WORLD.sink.clear()
                [page] = self.print_pages(document, format=format)
                self.assertEqual(label_images.differing_pixels(page, LABEL), 0)

    def test_small_images_at_their_own_size_land_in_the_middle(self):
        # 120 x 80 at 203 dpi on 812 x 1218: 346 pixels in, 569 down.
        cases = [("bmp", label_images.bmp(SMALL), 0), ("tiff", label_images.tiff(SMALL), 0),
                 # JPEG rings at sharp edges; a few pixels of its single-pixel checks may turn.
                 ("jpeg", label_images.jpeg(SMALL), SMALL.width * SMALL.height // 100),
                 ("png", label_images.png(SMALL), 0)]
        for format, document, tolerance in cases:
            with self.subTest(format=format):
                WORLD.sink.clear()
                [page] = self.print_pages(document, format=format, fit="none", dpi=203)
                self.assertLessEqual(label_images.differing_pixels(page, SMALL, 346, 569),
                                     tolerance)
                self.assertEqual(label_images.black_box(page), (346, 569, 120, 80))


class Geometry(DriverTestCase):
    def test_paper_size_fit_and_copies_shape_the_pages(self):
        document = label_images.png(LABEL)
        # 4 x 2 in is 812 x 406 at 203 dpi, a wide page; the 812 x 1218 label is tall, so it is
        # turned to lie across it (1218 x 812) and contained at half its size, 609 x 406.
        cases = [
            ({"fit": "contain"}, (101, 0, 609, 406)),
            ({"fit": "fill"}, (0, 0, 812, 406)),
        ]
        for members, box in cases:
            with self.subTest(**members):
                WORLD.sink.clear()
                pages = self.print_pages(document, paper=FOUR_BY_TWO, copies=2, **members)
                self.assertEqual(len(pages), 2)
                for page in pages:
                    self.assertEqual((page.width, page.height), (812, 406))
                    self.assertEqual(label_images.black_box(page), box)

    def test_landscape_turns_the_page_for_a_wide_label(self):
        wide = LABEL.turned()  # 1218 x 812
        [page] = self.print_pages(label_images.png(wide), paper=FOUR_BY_SIX,
                                  orientation="landscape")
        # The paper still feeds 4 in wide; the label lies across it, pixel for pixel.
        self.assertEqual((page.width, page.height), (812, 1218))
        self.assertEqual(min(label_images.differing_pixels(page, LABEL),
                             label_images.differing_pixels(page, wide.turned())),
                         0)

    def test_a_larger_page_scales_by_a_fraction_within_a_small_tolerance(self):
        # Letter at 150 dpi, printable 540 x 720 pt from 0.5 in in: the label is scaled by
        # 1500 / 1218 and centred across.
        [page] = self.print_pages(label_images.png(LABEL), render_dpi=LETTER_DPI,
                                  printer=LETTER_QUEUE)
        self.assertEqual((page.width, page.height), (1275, 1650))
        x, y, width, height = label_images.black_box(page)
        self.assertEqual((x, y, width, height), (137, 75, 1000, 1500))
        # Each printed pixel shows the label's pixel under its centre; where the scaled grid
        # meets an edge of the label a pixel may go either way (some 0.15 % of them here).
        differing = 0
        for row in range(height):
            source = LABEL.rows[min(LABEL.height - 1, int((row + 0.5) * LABEL.height / height))]
            printed = page.rows[y + row]
            differing += sum(
                (printed[x + column] < 128) !=
                (source[min(LABEL.width - 1, int((column + 0.5) * LABEL.width / width))] < 128)
                for column in range(width))
        self.assertLess(differing, width * height // 400)


class LabelWriterRaster(DriverTestCase):
    def test_a_raster_driver_queue_gets_the_label_as_dots(self):
        # 200 x 300 at 300 dpi on the DYMO's address label: one dot a pixel, somewhere in the
        # printable area.
        label = label_images.test_label(200, 300)
        printed = answer(self.request(label_images.png(label), printer=DYMO_QUEUE, fit="none",
                                      dpi=300), "print")
        self.assertEqual(printed["response"], "Printed")
        [raster] = WORLD.sink.wait_for_documents(1, timeout=60)
        [page] = label_images.labelwriter_raster(raster)
        x, y, width, height = label_images.black_box(page)
        self.assertEqual((width, height), (200, 300))
        self.assertEqual(label_images.differing_pixels(page, label, x, y), 0)


class CarrierLabels(DriverTestCase):
    """Carrier-like 4x6 in labels at 203 dpi: Code 128 of 2 and 3 dot modules, a QR code, an
    inverse band."""

    def assert_same(self, page, picture, tolerance=0):
        wanted = carrier_labels.as_image(picture)
        self.assertEqual((page.width, page.height), (wanted.width, wanted.height))
        self.assertLessEqual(label_images.differing_pixels(page, wanted), tolerance)

    def test_one_label_per_encoding_through_the_server(self):
        plain = carrier_labels.carrier_label(LABEL_DPI)
        # Gray: too long for the command line, so the server hands the settings over on the
        # utility's standard input.
        gray = carrier_labels.gray_label(LABEL_DPI)
        cases = [("png-1", plain, 0), ("png-8", gray, 0), ("png-24", plain, 0),
                 # JPEG rings at sharp edges: a few pixels may turn, the codes must not.
                 ("jpeg", plain, plain.width * plain.height // 100),
                 ("gif", gray, 0), ("bmp", plain, 0), ("bmp-top-down", plain, 0),
                 ("tiff", plain, 0), ("tiff-lzw", gray, 0)]
        report = []
        for kind, picture, tolerance in cases:
            with self.subTest(kind=kind):
                format, document = carrier_labels.encode(picture, kind, LABEL_DPI)
                if picture is gray:
                    settings = json.dumps({"printer": LABEL_QUEUE, "format": format,
                                           "data_base64": base64.b64encode(document).decode()})
                    self.assertGreater(len(settings), COMMAND_LINE_LIMIT)
                printed, [page] = self.printed(document, format=format, paper=FOUR_BY_SIX)
                self.assertEqual(printed["pages"], 1)
                wanted = carrier_labels.as_image(picture)
                differing = label_images.differing_pixels(page, wanted)
                report.append(f"{kind:13} {len(document):7} bytes  {differing:5} differing  "
                              f"{self.elapsed:.1f} s")
                self.assert_same(page, picture, tolerance)
                self.assertEqual(carrier_labels.codes(page), ALL_CODES)
        print("\n" + "\n".join(report), file=sys.stderr)

    def test_papers_by_the_shared_names_and_by_the_drivers(self):
        # (paper member, label size in inches); the driver's names are its PPD's.
        cases = [("4x2in", (4, 2)), ("custom_4x2in_4x2in", (4, 2)), ("101.6x50.8mm", (4, 2)),
                 ("w288h144", (4, 2)), ("4 x 2 in", (4, 2)),
                 ("4x4in", (4, 4)), ("custom_4x4in_4x4in", (4, 4)), ("4 x 4 in", (4, 4)),
                 ("6x4in", (6, 4)), ("custom_6x4in_6x4in", (6, 4)), ("152.4x101.6mm", (6, 4)),
                 ("6 x 4 in", (6, 4)), ("na_index-4x6_4x6in", (4, 6))]
        for paper, (width, height) in cases:
            with self.subTest(paper=paper):
                picture = carrier_labels.carrier_label(LABEL_DPI, width, height)
                _, document = carrier_labels.encode(picture, "png-1", LABEL_DPI)
                _, [page] = self.printed(document, paper=paper)
                self.assert_same(page, picture)

    def test_a_label_that_fits_only_turned_is_turned_anticlockwise(self):
        wide = carrier_labels.carrier_label(LABEL_DPI, 6, 4)
        _, document = carrier_labels.encode(wide, "png-1", LABEL_DPI)
        _, [page] = self.printed(document, paper=FOUR_BY_SIX)
        self.assertEqual((page.width, page.height), (812, 1218))
        self.assertEqual(label_images.differing_pixels(page, carrier_labels.as_image(wide).turned()),
                         0)
        self.assertEqual(carrier_labels.codes(page), ALL_CODES)
        # Asked for portrait, it is not turned but made to fit: 812 x 541 across the page.
        _, [page] = self.printed(document, paper=FOUR_BY_SIX, orientation="portrait")
        self.assertEqual((page.width, page.height), (812, 1218))
        x, y, width, height = label_images.black_box(page)
        self.assertEqual(width, 812)
        self.assertLess(height, 560)

    def test_every_page_of_a_tiff_prints_in_order_once_a_copy(self):
        pictures = [carrier_labels.carrier_label(LABEL_DPI, page=n) for n in (1, 2, 3)]
        printed, pages = self.printed(carrier_labels.multipage_tiff(pictures, LABEL_DPI),
                                      format="tiff", paper=FOUR_BY_SIX, copies=2)
        self.assertEqual(printed["pages"], 3)
        self.assertEqual(len(pages), 6)
        for page, picture in zip(pages, pictures * 2):
            self.assert_same(page, picture)

    def test_a_300_dpi_label_at_the_request_limit_keeps_its_codes_at_203_dpi(self):
        # As an uncompressed BMP the request is nearly the most the server takes (its head at
        # most 1 MiB), the settings some eleven command lines long.
        picture = carrier_labels.carrier_label(300)
        format, document = carrier_labels.encode(picture, "bmp", 300)
        printed, [page] = self.printed(document, format=format, paper=FOUR_BY_SIX)
        print(f"\n{len(document)} bytes of BMP at 300 dpi: {self.elapsed:.1f} s", file=sys.stderr)
        self.assertEqual((page.width, page.height), (812, 1218))
        self.assertEqual(carrier_labels.codes(page), ALL_CODES)

    def test_the_aliases_jpg_and_tif(self):
        for alias, kind in (("jpg", "jpeg"), ("tif", "tiff-lzw")):
            with self.subTest(alias=alias):
                _, document = carrier_labels.encode(carrier_labels.carrier_label(LABEL_DPI), kind,
                                                    LABEL_DPI)
                printed, [page] = self.printed(document, format=alias)
                self.assertEqual(printed["pages"], 1)
                self.assertEqual(carrier_labels.codes(page), ALL_CODES)


class Refusals(DriverTestCase):
    def test_bad_images_and_impossible_pages_create_no_job(self):
        whole = label_images.png(LABEL)
        _, gray = carrier_labels.encode(carrier_labels.carrier_label(LABEL_DPI), "png-8",
                                        LABEL_DPI)
        idat = gray.index(b"IDAT")
        flipped = bytearray(gray)
        flipped[idat + 20] ^= 0x01
        huge = bytearray(gray[:33])
        huge[16:24] = (100000).to_bytes(4, "big") * 2
        huge[29:33] = zlib.crc32(bytes(huge[12:29])).to_bytes(4, "big")
        zpl = b"^XA^FO50,50^FDHello^FS^XZ"
        # (case, label, members, what Ravlo.exe says as a pattern), the first ones as on Linux.
        refused = [
            ("truncated png", gray[:len(gray) // 2], {}, "not a whole PNG"),
            # Windows's decoder reads the header alone before the size is asked; Wine's reads
            # the whole image as it opens it, and finds the data too short for the header.
            ("100000 x 100000", bytes(huge) + gray[33:], {},
             "(more than 40 million pixels|not a whole PNG)"),
            ("flipped IDAT byte", bytes(flipped), {}, "not a whole PNG"),
            ("ZPL sent as tiff", zpl, {"format": "tiff"}, "not a whole TIFF"),
            ("PNG sent as pdf", gray, {"format": "pdf"}, "pdf cannot be printed on Windows"),
            ("PNG sent as jpeg", gray, {"format": "jpeg"}, "not a whole JPEG"),
            ("10000 copies", gray, {"copies": 10000}, "at most 9999 copies are printed"),
            ("not an image", b"not an image at all", {}, "not a whole PNG"),
            ("PNG sent as gif", whole, {"format": "gif"}, "not a whole GIF"),
            ("GIF sent as png", label_images.gif(SMALL), {}, "not a whole PNG"),
            ("a paper too small", whole, {"paper": {"width_mm": 50, "height_mm": 30}},
             "the printer has no paper of 50 x 30 mm"),
            ("a paper it lacks", whole, {"paper": "A0"}, 'the printer has no paper named "A0"'),
            ("fit cover", whole, {"fit": "cover"}, '"fit"'),
            ("orientation sideways", whole, {"orientation": "sideways"}, '"orientation"'),
            ("a PDF", b"%PDF-1.4\n", {"format": "pdf"}, "pdf cannot be printed on Windows"),
        ]
        jobs_before = WORLD.job_ids()
        for case, document, members, reason in refused:
            with self.subTest(case=case):
                self.assertEqual(self.request(document, **members), FAILED["print"])
                members = dict({"printer": LABEL_QUEUE, "format": "png"}, **members)
                members["data_base64"] = base64.b64encode(document).decode()
                run = _wine["machine"].run(RAVLO, "print", "1", '"' + json.dumps(members) + '"')
                self.assertEqual((run.status, run.out), (1, ""))
                self.assertRegex(run.err, r"^Ravlo\.exe: [^\n]*" + reason + r"[^\n]*\n$")
        self.assertEqual(WORLD.job_ids(), jobs_before)
        self.assertEqual(WORLD.sink.documents(), [])


if __name__ == "__main__":
    cups_fixture.run_tests(__name__)
