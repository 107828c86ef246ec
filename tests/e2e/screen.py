"""Screenshots of the X display (xwd of the root window, turned into PNG here: no image library)
and what the calibration tests look for in them: a cross of one colour and the text under it."""
import struct
import zlib

from harness import REPO, run_tool

ARTIFACTS = REPO / "build" / "e2e-artifacts"


class Shot:
    """One screenshot: width, height and RGB bytes, row by row."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def save(self, name):
        """Writes build/e2e-artifacts/NAME.png; returns its path."""
        return self.save_to(ARTIFACTS / f"{name}.png")

    def save_to(self, path):
        path.parent.mkdir(parents=True, exist_ok=True)
        write_png(path, self.width, self.height, self.rgb)
        return path

    def pixels_of(self, rgb):
        """Every (x, y) whose colour is exactly rgb."""
        pattern, found, start = bytes(rgb), [], 0
        while True:
            i = self.rgb.find(pattern, start)
            if i < 0:
                return found
            if i % 3 == 0:
                found.append(((i // 3) % self.width, (i // 3) // self.width))
                start = i + 3
            else:
                start = i + 1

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

    def dark_rows(self, left, top, right, bottom, limit=300):
        """Lines of dark pixels (text) in the rectangle: (first row, last row, leftmost x,
        rightmost x) for each band of consecutive rows holding a pixel darker than limit."""
        left, top = max(left, 0), max(top, 0)
        right, bottom = min(right, self.width), min(bottom, self.height)
        lines = []
        for y in range(top, bottom):
            row = self.rgb[(y * self.width + left) * 3:(y * self.width + right) * 3]
            dark = [i for i in range(len(row) // 3) if sum(row[i * 3:i * 3 + 3]) < limit]
            if not dark:
                continue
            x0, x1 = left + dark[0], left + dark[-1]
            if lines and lines[-1][1] == y - 1:
                lines[-1] = (lines[-1][0], y, min(lines[-1][2], x0), max(lines[-1][3], x1))
            else:
                lines.append((y, y, x0, x1))
        return lines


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
    path.write_bytes(b"\x89PNG\r\n\x1a\n"
                     + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def grab(display_name, command=("xwd", "-root", "-silent", "-display"), **retry):
    """The whole X screen now; a failed grab is tried again (harness.run_tool)."""
    dump = run_tool([*command, display_name], **retry).stdout
    return Shot(*read_xwd(dump))


class Cross:
    """A cross found in a screenshot: its centre (the middle of the rows and columns that hold
    its two lines), how far its lines reach, and how many pixels of its colour are elsewhere."""

    def __init__(self, centre, half_width, half_height, strays):
        self.centre, self.half_width, self.half_height, self.strays = centre, half_width, half_height, strays

    def __repr__(self):
        return (f"Cross(centre={self.centre}, half_width={self.half_width}, "
                f"half_height={self.half_height}, strays={self.strays})")


def find_cross(shot, rgb, min_line=20):
    """The cross drawn in colour rgb, or None. The horizontal line is the set of rows holding
    the most pixels of that colour, the vertical one the set of columns; a pen 2 pixels wide
    gives two rows and two columns, so the centre may be a half pixel."""
    pixels = shot.pixels_of(rgb)
    if not pixels:
        return None
    rows, cols = {}, {}
    for x, y in pixels:
        rows[y] = rows.get(y, 0) + 1
        cols[x] = cols.get(x, 0) + 1
    top_row, top_col = max(rows.values()), max(cols.values())
    if top_row < min_line or top_col < min_line:
        return None
    line_rows = [y for y, n in rows.items() if n >= top_row - 2]
    line_cols = [x for x, n in cols.items() if n >= top_col - 2]
    cx = sum(line_cols) / len(line_cols)
    cy = sum(line_rows) / len(line_rows)
    on_h = [x for x, y in pixels if y in line_rows]
    on_v = [y for x, y in pixels if x in line_cols]
    half_width = (max(on_h) - min(on_h)) / 2
    half_height = (max(on_v) - min(on_v)) / 2
    strays = sum(1 for x, y in pixels if y not in line_rows and x not in line_cols)
    return Cross((cx, cy), half_width, half_height, strays)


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
