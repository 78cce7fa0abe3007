"""A private cupsd with PostScript queues, as Wine's PostScript driver sees printers through its
spooler: a label queue at 203 dpi (4x6, 4x2, 4x4 and 6x4 in) and a letter queue at 150 dpi, and
CUPS's sample DYMO raster queue, all ending in one loopback socket that keeps each job's
bytes."""

import os
import time
import unittest

from labelserver_testing import cups_fixture

LABEL_QUEUE = "Label_4x6"
LETTER_QUEUE = "Letter_PS"
# CUPS's sample DYMO LabelWriter driver: raster through CUPS's filters, at 300 dpi (Wine's
# default, listed there).
DYMO_QUEUE = "Dymo_Raster"
DYMO_DPI = 300
LABEL_DPI = 203
LETTER_DPI = 150

# Wine reads a resolution written "203dpi" as 20 dpi, so both axes are given. Only one
# resolution is listed: Wine's default page settings ask for 300 dpi and win when it is listed.
PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "{file}"
*Manufacturer: "Test"
*Product: "({name})"
*ModelName: "{name}"
*ShortNickName: "{name}"
*NickName: "{name}"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: {default}
{page_sizes}
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: {default}
{page_regions}
*CloseUI: *PageRegion
*DefaultImageableArea: {default}
{areas}
*DefaultPaperDimension: {default}
{dimensions}
*OpenUI *Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: {dpi}x{dpi}dpi
*Resolution {dpi}x{dpi}dpi/{dpi} dpi: "<</HWResolution[{dpi} {dpi}]>>setpagedevice"
*CloseUI: *Resolution
*DefaultFont: Courier
*Font Courier: Standard "(002.004S)" Standard ROM
"""


def ppd(name, dpi, papers):
    """papers: (PPD name, label, width pt, height pt, imageable area "llx lly urx ury")."""
    default = papers[0][0]
    def lines(keyword, text):
        return "\n".join(f"*{keyword} {p[0]}/{p[1]}: {text(p)}" for p in papers)
    setup = lambda p: f'"<</PageSize[{p[2]} {p[3]}]/ImagingBBox null>>setpagedevice"'
    return PPD.format(
        file=name[:8].upper() + ".PPD", name=name, default=default, dpi=dpi,
        page_sizes=lines("PageSize", setup), page_regions=lines("PageRegion", setup),
        areas="\n".join(f'*ImageableArea {p[0]}: "{p[4]}"' for p in papers),
        dimensions="\n".join(f'*PaperDimension {p[0]}: "{p[2]} {p[3]}"' for p in papers))


# The label printer prints to the very edge of its labels, shipping labels of the common sizes.
LABEL_PAPERS = [("w288h432", "4 x 6 in", 288, 432, "0 0 288 432"),
                ("w288h144", "4 x 2 in", 288, 144, "0 0 288 144"),
                ("w288h288", "4 x 4 in", 288, 288, "0 0 288 288"),
                ("w432h288", "6 x 4 in", 432, 288, "0 0 432 288")]
LABEL_PPD = ppd("Label 4x6", LABEL_DPI, LABEL_PAPERS)
LETTER_PPD = ppd("Letter PS", LETTER_DPI, [("Letter", "Letter", 612, 792, "36 36 576 756")])


class DriverWorld(cups_fixture.SocketSinkWorld):
    def _add_queues(self, device=None):
        device = f"socket://127.0.0.1:{self.sink.port}"
        for queue, text in ((LABEL_QUEUE, LABEL_PPD), (LETTER_QUEUE, LETTER_PPD)):
            path = os.path.join(self.root, queue + ".ppd")
            with open(path, "w") as f:
                f.write(text)
            self.admin("-p", queue, "-E", "-v", device, "-P", path)
        self.admin("-p", DYMO_QUEUE, "-E", "-v", device, "-m", "drv:///sample.drv/dymo.ppd")
        self.admin("-d", LABEL_QUEUE)
        deadline = time.monotonic() + cups_fixture.START_TIMEOUT
        while not self.answers():
            if time.monotonic() > deadline:
                raise unittest.SkipTest("cupsd does not answer: " +
                                        cups_fixture.tail(os.path.join(self.root, "log",
                                                                       "error_log")))
            time.sleep(0.1)
