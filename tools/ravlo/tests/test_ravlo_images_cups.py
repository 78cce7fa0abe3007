"""Images printed by Ravlo.exe through CUPS as the page itself: a private cupsd with PostScript
queues at 203 and 300 dpi (4x6, 4x2, 4x4 and 6x4 in), CUPS's sample Zebra ZPL raster driver
and a raw queue, all ending in one loopback socket. PostScript that arrives is rendered by
ghostscript at the queue's resolution, the Zebra printer's graphic decoded, and both compared
with the carrier-like label sent, dot for dot, and read with zbarimg.

Needs root (for cupsd), cupsd, lpadmin, lpstat, gs, zint, zbarimg and PIL; reported as skipped
(exit status 77) when they are missing or no private cupsd can run here.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

from labelserver_testing import cups_fixture
from labelserver_testing import driver_world
from labelserver_testing import label_images

RAVLO = os.environ.get("RAVLO_EXE", "")
try:
    from labelserver_testing import carrier_labels  # needs PIL
except ImportError as missing:
    carrier_labels = None
    PIL_MISSING = str(missing)

PS_203, PS_300, ZPL, RAW = "Label_203", "Label_300", "Zebra_ZPL", "Raw_Label"
ZPL_DPI = 203
PAPERS = driver_world.LABEL_PAPERS
FOUR_BY_SIX = {"width_mm": 101.6, "height_mm": 152.4}
ALL_CODES = {carrier_labels and carrier_labels.ROUTE, carrier_labels and carrier_labels.TRACKING,
             carrier_labels and carrier_labels.QR_TEXT}


class ImageWorld(cups_fixture.SocketSinkWorld):
    def _add_queues(self, device=None):
        device = f"socket://127.0.0.1:{self.sink.port}"
        for queue, dpi in ((PS_203, 203), (PS_300, 300)):
            path = os.path.join(self.root, queue + ".ppd")
            with open(path, "w") as f:
                f.write(driver_world.ppd(queue, dpi, PAPERS))
            self.admin("-p", queue, "-E", "-v", device, "-P", path)
        self.admin("-p", ZPL, "-E", "-v", device, "-m", "drv:///sample.drv/zebra.ppd")
        self.admin("-p", RAW, "-E", "-v", device, "-m", "raw")
        deadline = time.monotonic() + cups_fixture.START_TIMEOUT
        while not self.answers():
            if time.monotonic() > deadline:
                raise unittest.SkipTest("cupsd does not answer")
            time.sleep(0.1)


WORLD = ImageWorld()
LABELS = {}


def make_labels():
    if carrier_labels is None:
        raise unittest.SkipTest(f"PIL is not installed (python3-pil): {PIL_MISSING}")
    for tool, package in (("gs", "ghostscript"), ("zint", "zint"), ("zbarimg", "zbar-tools")):
        if shutil.which(tool) is None:
            raise unittest.SkipTest(f"{tool} is not installed ({package})")
    for dpi in (203, 300):
        LABELS[dpi] = carrier_labels.carrier_label(dpi)


setUpModule, tearDownModule = cups_fixture.module_fixtures(__name__, WORLD, needs=make_labels)


def ravlo_print(document, **members):
    members["data_base64"] = base64.b64encode(document).decode()
    return subprocess.run([RAVLO, "print", "1", '"' + json.dumps(members) + '"'],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          env=WORLD.client_env(), timeout=60)


class PrintedImages(unittest.TestCase):
    def setUp(self):
        WORLD.sink.clear()

    def printed(self, document, render_dpi=203, **members):
        """The answer and the pages the printer got, as Images."""
        started = time.monotonic()
        run = ravlo_print(document, **members)
        self.assertEqual(run.returncode, 0, run.stderr)
        answer = json.loads("{" + run.stdout + "}")
        [data] = WORLD.sink.wait_for_documents(1, timeout=60)
        self.elapsed = time.monotonic() - started
        WORLD.sink.clear()
        if data.startswith(b"%!PS"):
            return answer, label_images.render(data, render_dpi)
        self.assertIn(b"~DG", data[:200], data[:80])
        return answer, carrier_labels.zpl_graphic_pages(data)

    def assert_same(self, page, wanted, tolerance=0):
        if 0 < page.width - wanted.width < 8:
            # A Zebra graphic's rows are whole bytes: the dots past the page's are padding.
            page = unpadded(page, wanted.width)
        self.assertEqual((page.width, page.height), (wanted.width, wanted.height))
        self.assertLessEqual(label_images.differing_pixels(page, wanted), tolerance)


class Encodings(PrintedImages):
    def test_one_label_per_encoding_prints_dot_for_dot(self):
        full = LABELS[203]
        # Uncompressed ones are sent as a 4x2 in label, which fits one command-line argument.
        short = full.crop((0, 0, 812, 406))
        four_by_six = {"paper": FOUR_BY_SIX}
        cases = [("png-1", full, four_by_six, 0), ("png-8", full, four_by_six, 0),
                 ("png-24", full, four_by_six, 0),
                 ("jpeg", full, four_by_six, full.width * full.height // 100),
                 ("gif", full, four_by_six, 0), ("tiff-lzw", full, four_by_six, 0),
                 ("bmp", short, {"paper": "4x2in"}, 0),
                 ("bmp-top-down", short, {"paper": "4x2in"}, 0),
                 ("tiff", short, {"paper": "4x2in"}, 0)]
        timings = []
        for kind, picture, members, tolerance in cases:
            for queue in (PS_203, ZPL):
                with self.subTest(kind=kind, queue=queue):
                    format, document = carrier_labels.encode(picture, kind, 203)
                    answer, [page] = self.printed(document, printer=queue, format=format,
                                                  **members)
                    timings.append(self.elapsed)
                    self.assertEqual(answer["pages"], 1)
                    wanted = carrier_labels.as_image(picture)
                    self.assert_same(page, wanted, tolerance)
                    if picture is full:
                        self.assertEqual(carrier_labels.codes(page), ALL_CODES)
        print(f"\nper print, request to the printer's bytes: {min(timings):.2f} to "
              f"{max(timings):.2f} s", file=sys.stderr)

    def test_pdf_passes_to_cups_and_its_codes_decode(self):
        _, document = carrier_labels.encode(LABELS[203], "pdf", 203)
        answer, pages = self.printed(document, printer=PS_203, format="pdf")
        self.assertEqual(len(pages), 1)
        self.assertEqual(carrier_labels.codes(pages[0]), ALL_CODES)

    def test_aliases_jpg_and_tif(self):
        for alias, kind in (("jpg", "jpeg"), ("tif", "tiff-lzw")):
            with self.subTest(alias=alias):
                _, document = carrier_labels.encode(LABELS[203], kind, 203)
                answer, [page] = self.printed(document, printer=PS_203, format=alias)
                self.assertEqual(carrier_labels.codes(page), ALL_CODES)

    def test_a_300_dpi_label_on_the_203_dpi_zebra_keeps_its_codes(self):
        _, document = carrier_labels.encode(LABELS[300], "png-1", 300)
        answer, [page] = self.printed(document, printer=ZPL, format="png",
                                      paper=FOUR_BY_SIX)
        self.assertEqual((page.height, unpadded(page, 812).width), (1218, 812))
        self.assertEqual(carrier_labels.codes(page), ALL_CODES)

    def test_the_300_dpi_queue_prints_a_300_dpi_label_dot_for_dot(self):
        _, document = carrier_labels.encode(LABELS[300], "png-1", 300)
        answer, [page] = self.printed(document, 300, printer=PS_300, format="png")
        self.assert_same(page, carrier_labels.as_image(LABELS[300]))


class Pages(PrintedImages):
    def test_every_page_of_a_tiff_prints_in_order(self):
        pictures = [carrier_labels.carrier_label(203, page=n) for n in (1, 2, 3)]
        answer, pages = self.printed(carrier_labels.multipage_tiff(pictures, 203),
                                     printer=PS_203, format="tiff")
        self.assertEqual(answer["pages"], 3)
        self.assertEqual(len(pages), 3)
        for page, picture in zip(pages, pictures):
            self.assert_same(page, carrier_labels.as_image(picture))

    def test_papers_by_size_queue_name_ppd_name_and_shorthand(self):
        # (paper member, label size in inches)
        cases = [({"width_mm": 101.6, "height_mm": 50.8}, (4, 2)), ("custom_4x2in_4x2in", (4, 2)),
                 ("w288h144", (4, 2)), ("4x2in", (4, 2)), ("101.6x50.8mm", (4, 2)),
                 ({"width_mm": 101.6, "height_mm": 101.6}, (4, 4)), ("w288h288", (4, 4)),
                 ({"width_mm": 152.4, "height_mm": 101.6}, (6, 4)), ("6x4in", (6, 4)),
                 ("w288h432", (4, 6)), ("na_index-4x6_4x6in", (4, 6)),
                 # Within 1 mm of a listed size.
                 ({"width_mm": 101.0, "height_mm": 51.5}, (4, 2))]
        for paper, (width, height) in cases:
            with self.subTest(paper=paper):
                picture = carrier_labels.carrier_label(203, width, height)
                _, document = carrier_labels.encode(picture, "png-1", 203)
                answer, [page] = self.printed(document, printer=PS_203, format="png",
                                              paper=paper)
                self.assert_same(page, carrier_labels.as_image(picture))

    def test_a_label_that_fits_only_turned_is_turned_anticlockwise(self):
        wide = carrier_labels.carrier_label(203, 6, 4)
        _, document = carrier_labels.encode(wide, "png-1", 203)
        turned = carrier_labels.as_image(wide).turned()
        for queue in (PS_203, ZPL):
            with self.subTest(queue=queue):
                answer, [page] = self.printed(document, printer=queue, format="png",
                                              paper=FOUR_BY_SIX)
                self.assert_same(page, turned)
                self.assertEqual(carrier_labels.codes(page), ALL_CODES)
        # Asked for portrait, it is not turned but made to fit: 812 x 541 across the page.
        answer, [page] = self.printed(document, printer=PS_203, format="png",
                                      paper=FOUR_BY_SIX, orientation="portrait")
        self.assertEqual(label_images.black_box(page)[2], 812)
        self.assertLess(label_images.black_box(page)[3], 560)

    def test_fit_none_and_dpi_mean_the_size_on_paper(self):
        # At 406 dpi a 4x6 in label at 203 dpi is 2 x 3 in, in the middle of the page.
        _, document = carrier_labels.encode(LABELS[203], "png-1", 203)
        for queue in (PS_203, ZPL):
            with self.subTest(queue=queue):
                answer, [page] = self.printed(document, printer=queue, format="png",
                                              paper=FOUR_BY_SIX, fit="none", dpi=406)
                self.assertEqual((unpadded(page, 812).width, page.height), (812, 1218))
                self.assertEqual(label_images.black_box(page), (203, 304, 406, 609))


def unpadded(page, width):
    return label_images.Image(width, page.height, [row[:width] for row in page.rows])


class Refused(unittest.TestCase):
    def test_bad_images_are_refused_before_any_job(self):
        _, png = carrier_labels.encode(LABELS[203], "png-8", 203)
        idat = png.index(b"IDAT")
        flipped = bytearray(png)
        flipped[idat + 20] ^= 0x01
        huge = bytearray(png[:33])
        huge[16:24] = (100000).to_bytes(4, "big") * 2
        huge[29:33] = __import__("zlib").crc32(bytes(huge[12:29])).to_bytes(4, "big")
        zpl = b"^XA^FO50,50^FDHello^FS^XZ"
        cases = [("truncated png", png[:len(png) // 2], "png", "not a whole PNG"),
                 ("100000 x 100000", bytes(huge) + png[33:], "png", "more than 40 million"),
                 ("flipped IDAT byte", bytes(flipped), "png", "not a whole PNG"),
                 ("ZPL sent as tiff", zpl, "tiff", "not a whole TIFF"),
                 ("PNG sent as pdf", png, "pdf", "not a PDF"),
                 ("PNG sent as jpeg", png, "jpeg", "not a whole JPEG"),
                 ("truncated jpeg", carrier_labels.encode(LABELS[203], "jpeg", 203)[1][:30000],
                  "jpeg", "not a whole JPEG"),
                 ("truncated gif", carrier_labels.encode(LABELS[203], "gif", 203)[1][:5000],
                  "gif", "not a whole GIF"),
                 ("truncated bmp", carrier_labels.top_down_bmp(LABELS[203])[:5000], "bmp",
                  "not a whole BMP"),
                 ("10000 copies", png, "png", "at most 9999 copies")]
        for name, document, format, reason in cases:
            for queue in (PS_203, ZPL, RAW):
                with self.subTest(case=name, queue=queue):
                    before = WORLD.job_ids()
                    members = {"copies": 10000} if "copies" in name else {}
                    run = ravlo_print(document, printer=queue, format=format, **members)
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(run.stdout, "")
                    self.assertIn(reason, run.stderr)
                    self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                    self.assertEqual(WORLD.job_ids(), before)

    def test_a_paper_the_queue_lacks_is_refused(self):
        _, png = carrier_labels.encode(LABELS[203], "png-1", 203)
        for paper in ("A4", "4x5in", {"width_mm": 101.6, "height_mm": 76.2}, "no_such_paper"):
            with self.subTest(paper=paper):
                before = WORLD.job_ids()
                run = ravlo_print(png, printer=PS_203, format="png", paper=paper)
                self.assertEqual(run.returncode, 1)
                self.assertIn("the printer has no paper", run.stderr)
                self.assertEqual(WORLD.job_ids(), before)


if __name__ == "__main__":
    cups_fixture.run_tests(__name__)
