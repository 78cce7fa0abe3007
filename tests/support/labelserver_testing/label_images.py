"""Label images for the driver tests, encoded here with the standard library alone (PNG, GIF,
BMP, TIFF; JPEG through ghostscript), and the rendering of a printer's PostScript back into
pixels with ghostscript."""

import os
import struct
import subprocess
import tempfile
import zlib


class Image:
    """Gray levels 0 (black) to 255 (white), rows top to bottom; `alpha` likewise when some
    pixels are transparent."""

    def __init__(self, width, height, rows, alpha=None):
        self.width, self.height, self.rows, self.alpha = width, height, rows, alpha

    def black(self, x, y):
        return self.rows[y][x] < 128

    def turned(self):
        """The image a quarter turn anticlockwise, as a landscape page shows a portrait one."""
        rows = [bytes(self.rows[y][self.width - 1 - x] for y in range(self.height))
                for x in range(self.width)]
        return Image(self.height, self.width, rows)


def test_label(width=812, height=1218):
    """A black-and-white label that shows any shift, flip, turn or smoothing: a border, a block
    in the top left corner only, bars of 1 to 8 pixels, and a field of single-pixel checks."""
    rows = []
    for y in range(height):
        row = bytearray(b"\xff" * width)
        for x in range(width):
            border = x < 4 or y < 4 or x >= width - 4 or y >= height - 4
            corner = 16 <= x < 120 and 16 <= y < 80
            bars = 160 <= y < 400 and x >= 40 and ((x - 40) // ((x - 40) // 96 + 1)) % 2 == 0
            checks = 480 <= y < 600 and 200 <= x < 600 and (x + y) % 2 == 0
            diagonal = 700 <= y < 1100 and abs((x - 100) - (y - 700)) < 3
            if border or corner or bars or checks or diagonal:
                row[x] = 0
        rows.append(bytes(row))
    return Image(width, height, rows)


def _png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(image, mode="1"):
    """mode "1": 1-bit gray; "L": 8-bit gray; "RGB"; "RGBA" with the image's alpha."""
    depth, colour = {"1": (1, 0), "L": (8, 0), "RGB": (8, 2), "RGBA": (8, 6)}[mode]
    raw = bytearray()
    for y, row in enumerate(image.rows):
        raw.append(0)
        if mode == "1":
            packed = bytearray((image.width + 7) // 8)
            for x, level in enumerate(row):
                if level >= 128:
                    packed[x // 8] |= 0x80 >> (x % 8)
            raw += packed
        elif mode == "L":
            raw += row
        else:
            for x, level in enumerate(row):
                raw += bytes((level, level, level))
                if mode == "RGBA":
                    raw.append(image.alpha[y][x] if image.alpha else 255)
    header = struct.pack(">IIBBBBB", image.width, image.height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", header) +
            _png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _png_chunk(b"IEND", b""))


def bmp(image):
    """8 bits a pixel through a gray palette, bottom row first, rows padded to four bytes."""
    stride = (image.width + 3) & ~3
    pixels = b"".join(row + b"\0" * (stride - image.width) for row in reversed(image.rows))
    palette = b"".join(bytes((level, level, level, 0)) for level in range(256))
    info = struct.pack("<IiiHHIIiiII", 40, image.width, image.height, 1, 8, 0, len(pixels),
                       7992, 7992, 256, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + \
        pixels


def tiff(image):
    """8-bit gray, uncompressed, one strip, little-endian."""
    pixels = b"".join(image.rows)
    entries = [(256, 3, image.width), (257, 3, image.height), (258, 3, 8), (259, 3, 1),
               (262, 3, 1), (273, 4, 8), (277, 3, 1), (278, 3, image.height),
               (279, 4, len(pixels))]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3
                                                     else struct.pack("<I", value))
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 8 + len(pixels)) + pixels + ifd


def _lzw(indices, minimum_size):
    """GIF's LZW, with the table reset before it would grow past 12-bit codes."""
    clear, end = 1 << minimum_size, (1 << minimum_size) + 1
    out, bits, count = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bits, count
        bits |= code << count
        count += size
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, end + 1, minimum_size + 1

    table, next_code, size = reset()
    emit(clear, size)
    current = b""
    for index in indices:
        candidate = current + bytes([index])
        if candidate in table:
            current = candidate
            continue
        emit(table[current], size)
        if next_code == 4096:
            emit(clear, size)
            table, next_code, size = reset()
        else:
            table[candidate] = next_code
            if next_code == (1 << size) and size < 12:
                size += 1
            next_code += 1
        current = bytes([index])
    emit(table[current], size)
    emit(end, size)
    if count:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(image):
    """Two colours, black and white."""
    indices = bytes(1 if level >= 128 else 0 for row in image.rows for level in row)
    data = _lzw(indices, 2)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                      for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", image.width, image.height, 0x80, 0, 0) +
            b"\0\0\0\xff\xff\xff" + b"," + struct.pack("<HHHHB", 0, 0, image.width, image.height, 0) +
            b"\x02" + blocks + b"\0;")


def jpeg(image):
    """8-bit gray at the best quality, written by ghostscript from the image's pixels."""
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "image.ps")
        with open(program, "wb") as ps:
            ps.write(b"<</PageSize[%d %d]>>setpagedevice\n" % (image.width, image.height))
            ps.write(b"/line %d string def\n" % image.width)
            ps.write(b"%d %d 8 [1 0 0 -1 0 %d] {currentfile line readstring pop} image\n" %
                     (image.width, image.height, image.height))
            ps.write(b"".join(image.rows) + b"\nshowpage\n")
        output = os.path.join(folder, "image.jpg")
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=jpeggray",
                        "-r72", "-dJPEGQ=100", "-sOutputFile=" + output, program], check=True,
                       capture_output=True, timeout=60)
        with open(output, "rb") as f:
            return f.read()


def render(postscript, dpi):
    """Each page of `postscript` rendered by ghostscript at `dpi`, as Images."""
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "job.ps")
        with open(source, "wb") as f:
            f.write(postscript)
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw",
                        f"-r{dpi}", "-sOutputFile=" + os.path.join(folder, "page-%03d.pgm"),
                        source], check=True, capture_output=True, timeout=120)
        return [_read_pgm(os.path.join(folder, name)) for name in sorted(os.listdir(folder))
                if name.endswith(".pgm")]


def _read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, offset = [], 0
    while len(fields) < 4:
        while data[offset:offset + 1].isspace():
            offset += 1
        if data[offset:offset + 1] == b"#":
            offset = data.index(b"\n", offset)
            continue
        start = offset
        while not data[offset:offset + 1].isspace():
            offset += 1
        fields.append(data[start:offset])
    width, height = int(fields[1]), int(fields[2])
    offset += 1
    rows = [data[offset + y * width:offset + (y + 1) * width] for y in range(height)]
    return Image(width, height, rows)


def differing_pixels(printed, wanted, dx=0, dy=0):
    """How many of `wanted`'s pixels are not black where `printed`, offset by (dx, dy), is, and
    the other way round."""
    count = 0
    for y in range(wanted.height):
        printed_row, wanted_row = printed.rows[y + dy], wanted.rows[y]
        for x in range(wanted.width):
            if (printed_row[x + dx] < 128) != (wanted_row[x] < 128):
                count += 1
    return count


def labelwriter_raster(data):
    """The dots of each page a DYMO LabelWriter is sent (CUPS's rastertolabel), as Images: rows
    after SYN (0x16) of the width ESC D set, ESC f 1 n feeding n blank rows, ESC E ending a
    page; 1 bits are black dots, the first bit the leftmost."""
    pages, rows, width, i = [], [], 0, 0

    def blank():
        return b"\xff" * (width * 8)

    while i < len(data):
        byte = data[i]
        if byte == 0x16:
            line = data[i + 1:i + 1 + width]
            rows.append(bytes(0 if line[x // 8] & (0x80 >> (x % 8)) else 255
                              for x in range(width * 8)))
            i += 1 + width
        elif byte == 0x1B and i + 1 < len(data):
            command = data[i + 1]
            if command == ord("D"):
                width = data[i + 2]
                i += 3
            elif command == ord("f"):
                rows += [blank()] * data[i + 3]
                i += 4
            elif command == ord("L"):
                i += 4
            elif command in (ord("E"), ord("G")):
                if rows:
                    pages.append(Image(width * 8, len(rows), rows))
                rows = []
                i += 2
            elif command == 0x1B:
                i += 1
            else:
                i += 2
        else:
            i += 1
    if rows:
        pages.append(Image(width * 8, len(rows), rows))
    return pages


def black_box(page):
    """The smallest rectangle (x, y, width, height) that holds every black pixel."""
    xs, ys = [], []
    for y, row in enumerate(page.rows):
        dark = [x for x, level in enumerate(row) if level < 128]
        if dark:
            ys.append(y)
            xs += (dark[0], dark[-1])
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
