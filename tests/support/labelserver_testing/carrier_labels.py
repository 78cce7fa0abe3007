"""Carrier-like shipping labels made for the tests (with PIL, and zint for the codes), their
encodings, and the reading back of what a printer got: PostScript through ghostscript, a Zebra
printer's ZPL graphic decoded by hand, codes read with zbarimg."""

import io
import os
import random
import struct
import subprocess
import tempfile

from PIL import Image, ImageDraw

from labelserver_testing import label_images

ROUTE = "ROUTE 420 90210"
TRACKING = "1Z999AA10123456784"
QR_TEXT = "https://example.com/track/1Z999AA10123456784"


def _zint(kind, text, scale):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "code.png")
        subprocess.run(["zint", f"--barcode={kind}", f"--scale={scale}", "--notext",
                        "--height=40", "-d", text, "-o", path], check=True, capture_output=True,
                       timeout=30)
        return Image.open(path).convert("L").point(lambda v: 0 if v < 128 else 255)


def carrier_label(dpi, width_in=4, height_in=6, page=1):
    """A 1-bit label: border, an inverse band, two Code 128 of 0.25 and 0.375 mm modules (2 and 3
    dots at 203 dpi, 3 and 4 at 300; zint's scale 0.5 is one dot), a QR code; `page` > 1 draws
    a block marking the page."""
    width, height = round(width_in * dpi), round(height_in * dpi)
    label = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(label)
    draw.rectangle([0, 0, width - 1, height - 1], outline=0, width=4)
    draw.rectangle([8, 8, width - 9, 8 + dpi // 3], fill=0)
    draw.text((24, 20), "PRIORITY OVERNIGHT", fill=255)
    y = 16 + dpi // 3
    for text, dots in zip((ROUTE, TRACKING), (2, 3) if dpi < 250 else (3, 4)):
        code = _zint(20, text, dots / 2)
        if code.width > width - 32:
            raise ValueError(f"{text} does not fit at {dots} dots a module")
        label.paste(code, (16, y))
        y += code.height + dpi // 8
    qr = _zint(58, QR_TEXT, 2)
    label.paste(qr, (width - qr.width - 24, height - qr.height - 24))
    for block in range(page - 1):
        draw.rectangle([24 + block * 40, height - 80, 48 + block * 40, height - 40], fill=0)
    return label.convert("1").convert("L")


def gray_label(dpi):
    """The carrier label with a sender's picture in eight gray levels beside the QR code, as a
    photograph or antialiased art gives: as 8-bit gray PNG it is some 31 KB, as GIF or LZW TIFF
    some 45 KB, too long for the Windows command line in base64. No level lies near the middle
    gray, so a printer's rounding of a level cannot move a pixel across the black-white line."""
    label = carrier_label(dpi)
    side = round(230 * dpi / 203)
    levels = [0, 36, 73, 109, 146, 182, 219, 255]
    chooser = random.Random(6)
    picture = Image.frombytes("L", (side, side),
                              bytes(chooser.choice(levels) for _ in range(side * side)))
    label.paste(picture, (24, label.height - side - 100))
    return label


def as_image(picture):
    """A PIL picture as label_images.Image, for pixel comparisons."""
    gray = picture.convert("L")
    data = gray.tobytes()
    return label_images.Image(gray.width, gray.height,
                              [data[y * gray.width:(y + 1) * gray.width]
                               for y in range(gray.height)])


def encode(picture, kind, dpi):
    """The label in one encoding: (format member, bytes)."""
    out = io.BytesIO()
    if kind == "png-1":
        picture.convert("1").save(out, "PNG", dpi=(dpi, dpi))
    elif kind == "png-8":
        picture.save(out, "PNG", dpi=(dpi, dpi))
    elif kind == "png-24":
        picture.convert("RGB").save(out, "PNG", dpi=(dpi, dpi))
    elif kind == "jpeg":
        picture.save(out, "JPEG", quality=95, dpi=(dpi, dpi))
    elif kind == "gif":
        picture.convert("P").save(out, "GIF")
    elif kind == "bmp":
        picture.convert("1").save(out, "BMP", dpi=(dpi, dpi))
    elif kind == "bmp-top-down":
        return "bmp", top_down_bmp(picture)
    elif kind == "tiff":
        picture.convert("1").save(out, "TIFF", compression=None, dpi=(dpi, dpi))
    elif kind == "tiff-lzw":
        picture.save(out, "TIFF", compression="tiff_lzw", dpi=(dpi, dpi))
    elif kind == "pdf":
        picture.save(out, "PDF", resolution=dpi)
    else:
        raise ValueError(kind)
    return kind.split("-")[0], out.getvalue()


def top_down_bmp(picture):
    """The BMP PIL writes (bottom row first) turned into one with a negative height and the rows
    top first, as many Windows programs write."""
    out = io.BytesIO()
    picture.convert("1").save(out, "BMP")
    header = bytearray(out.getvalue())
    offset, = struct.unpack_from("<I", header, 10)
    height, = struct.unpack_from("<i", header, 22)
    bits, = struct.unpack_from("<H", header, 28)
    stride = ((picture.width * bits + 31) // 32) * 4
    rows = [header[offset + y * stride:offset + (y + 1) * stride] for y in range(height)]
    struct.pack_into("<i", header, 22, -height)
    return bytes(header[:offset]) + b"".join(bytes(row) for row in reversed(rows))


def multipage_tiff(pictures, dpi):
    out = io.BytesIO()
    pictures[0].save(out, "TIFF", save_all=True, append_images=pictures[1:], dpi=(dpi, dpi),
                     compression="tiff_lzw")
    return out.getvalue()


def zpl_graphic_pages(data):
    """The dots of each ~DG graphic a Zebra ZPL printer is sent (CUPS's rastertolabel), as
    label_images.Images: rows of hex digits, G-Y repeating the next digit 1-19 times and g-z
    20-400 times, ',' filling the row with 0, '!' with F, ':' repeating the row before."""
    text = data.decode("latin-1")
    pages, at = [], 0
    while (start := text.find("~DG", at)) >= 0:
        header_end = text.index("\n", start)
        fields = text[start + 3:header_end].split(",")
        total, per_row = int(fields[1]), int(fields[2])
        digits, rows, row, count = per_row * 2, [], "", 0
        i = header_end + 1
        while len(rows) < total // per_row:
            c = text[i]
            i += 1
            if c == "\n":
                continue
            if "G" <= c <= "Y":
                count += ord(c) - ord("G") + 1
            elif "g" <= c <= "z":
                count += (ord(c) - ord("g") + 1) * 20
            elif c == ":":
                rows.append(rows[-1])
            elif c in ",!":
                rows.append(row + ("0" if c == "," else "F") * (digits - len(row)))
                row = ""
            else:
                row += c * (count or 1)
                count = 0
                if len(row) == digits:
                    rows.append(row)
                    row = ""
        width = per_row * 8
        pixels = []
        for hex_row in rows:
            bits = int(hex_row, 16) if hex_row else 0
            pixels.append(bytes(0 if bits >> (width - 1 - x) & 1 else 255 for x in range(width)))
        pages.append(label_images.Image(width, len(pixels), pixels))
        at = i
    return pages


def codes(image):
    """What zbarimg reads on a label_images.Image, as a set of "TYPE:text"."""
    picture = Image.frombytes("L", (image.width, image.height), b"".join(image.rows))
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "page.png")
        # A quiet zone around the page, as a scanner sees paper around a label.
        framed = Image.new("L", (picture.width + 80, picture.height + 80), 255)
        framed.paste(picture, (40, 40))
        framed.save(path)
        found = subprocess.run(["zbarimg", "-q", "--raw", "-Sdisable", "-Scode128.enable",
                                "-Sqrcode.enable", path], capture_output=True, text=True,
                               timeout=60)
        return set(line for line in found.stdout.splitlines() if line)
