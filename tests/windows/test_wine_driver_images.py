"""Images printed by the Windows Ravlo.exe through the printer's own driver: labelserver.exe and
Ravlo.exe under Wine, whose PostScript driver draws for the PostScript queues of a private cupsd
(driver_world.py). The PostScript that reaches the loopback socket is rendered by ghostscript at
the device's resolution and compared with the label sent, pixel for pixel.

Needs root (for cupsd), cupsd, lpadmin, lpstat and gs; reported as skipped (exit status 77) when
no private cupsd can run here.
"""

import base64
import json
import os
import shutil
import sys
import time
import unittest
from urllib.parse import quote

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


def setUpModule():
    global SKIPPED_ALL
    if not os.path.isfile(SERVER) or not os.path.isfile(RAVLO):
        raise AssertionError("LABELSERVER_EXE and RAVLO_EXE must name the Windows builds")
    try:
        if shutil.which("gs") is None:
            raise unittest.SkipTest("ghostscript (gs) is not installed")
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


def black_box(page):
    """The smallest rectangle (x, y, width, height) that holds every black pixel."""
    xs, ys = [], []
    for y, row in enumerate(page.rows):
        dark = [x for x, level in enumerate(row) if level < 128]
        if dark:
            ys.append(y)
            xs += (dark[0], dark[-1])
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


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
        printed = answer(self.request(document, **members), "print")
        self.assertEqual(printed["response"], "Printed")
        self.assertGreater(printed["job"], 0)
        [postscript] = WORLD.sink.wait_for_documents(1, timeout=60)
        self.assertTrue(postscript.startswith(b"%!PS"), postscript[:40])
        return label_images.render(postscript, render_dpi)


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
                self.assertEqual(black_box(page), (346, 569, 120, 80))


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
                    self.assertEqual(black_box(page), box)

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
        x, y, width, height = black_box(page)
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
        x, y, width, height = black_box(page)
        self.assertEqual((width, height), (200, 300))
        self.assertEqual(label_images.differing_pixels(page, label, x, y), 0)


class Refusals(DriverTestCase):
    def test_bad_images_and_impossible_pages_create_no_job(self):
        whole = label_images.png(LABEL)
        refused = [
            (whole[:len(whole) // 2], {}),
            (b"not an image at all", {}),
            (whole, {"format": "gif"}),
            (label_images.gif(SMALL), {"format": "png"}),
            (whole, {"paper": {"width_mm": 50, "height_mm": 30}}),
            (whole, {"paper": "A0"}),
            (whole, {"fit": "cover"}),
            (whole, {"orientation": "sideways"}),
            (b"%PDF-1.4\n", {"format": "pdf"}),
        ]
        jobs_before = WORLD.job_ids()
        for document, members in refused:
            with self.subTest(size=len(document), **{k: str(v) for k, v in members.items()}):
                self.assertEqual(self.request(document, **members), FAILED["print"])
        self.assertEqual(WORLD.job_ids(), jobs_before)
        self.assertEqual(WORLD.sink.documents(), [])


if __name__ == "__main__":
    cups_fixture.run_tests(__name__)
