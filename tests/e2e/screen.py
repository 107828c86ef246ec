"""Screenshots of the X display: xwd of the root window, turned into RGB bytes and a PNG file
(no image library needed)."""
import shutil
import struct
import subprocess
import zlib
from pathlib import Path

from harness import REPO

ARTIFACTS = REPO / "build" / "e2e-artifacts"


def available():
    return shutil.which("xwd") is not None


def read_xwd(data):
    """(width, height, RGB bytes) of an X window dump in ZPixmap format, 24 or 32 bits a pixel."""
    fields = struct.unpack(">20I", data[:80])
    header_size, pixmap_format, width, height, byte_order = fields[0], fields[2], fields[4], fields[5], fields[7]
    bpp, bytes_per_line, masks, ncolors = fields[11], fields[12], fields[14:17], fields[19]
    assert pixmap_format == 2 and bpp in (24, 32), (pixmap_format, bpp)
    step = bpp // 8
    pixels = data[header_size + 12 * ncolors:]
    where = []
    for mask in masks:
        byte = ((mask & -mask).bit_length() - 1) // 8
        where.append(byte if byte_order == 0 else step - 1 - byte)
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        for c in range(3):
            rgb[y * width * 3 + c:(y + 1) * width * 3:3] = row[where[c]::step]
    return width, height, bytes(rgb)


def write_png(path, width, height, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n"
                           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Shot:
    """One screenshot: size, pixels, and the PNG it was saved as."""

    def __init__(self, width, height, rgb, path):
        self.width, self.height, self.rgb, self.path = width, height, rgb, path

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def count(self, rect, predicate):
        """How many pixels inside rect (left, top, right, bottom; right and bottom excluded)
        satisfy predicate((r, g, b))."""
        left, top, right, bottom = rect
        n = 0
        for y in range(max(0, top), min(self.height, bottom)):
            for x in range(max(0, left), min(self.width, right)):
                if predicate(self.pixel(x, y)):
                    n += 1
        return n


def grab(display_name, name):
    """The whole X screen, saved as build/e2e-artifacts/NAME.png."""
    dump = subprocess.run(["xwd", "-root", "-silent", "-display", display_name],
                          stdout=subprocess.PIPE, check=True, timeout=30).stdout
    width, height, rgb = read_xwd(dump)
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    path = ARTIFACTS / f"{name}.png"
    write_png(path, width, height, rgb)
    return Shot(width, height, rgb, path)


def is_blue(p):
    """The cross pen 0x2828BE, allowing for anti-aliased edges."""
    r, g, b = p
    return b > 150 and r < 120 and g < 120


def is_red(p):
    r, g, b = p
    return r > 200 and g < 80 and b < 80


def is_green(p):
    r, g, b = p
    return g > 200 and r < 80 and b < 80


def is_white(p):
    return min(p) > 240
