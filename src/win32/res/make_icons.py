#!/usr/bin/env python3
"""Draws the program's icons (16, 32 and 48 px, 32-bit with alpha) into .ico files.

    python3 make_icons.py          # writes app.ico, connected.ico, not_connected.ico, paused.ico here

The tray shows connected (green), not connected (grey with a red slash) and touch paused (amber
with the two bars of a pause); they must be told apart at 16 px, so they differ in their dominant
colour, not in detail.
"""
import math
import os
import struct

SIZES = (16, 32, 48)
SUPERSAMPLE = 4

WHITE = (255, 255, 255)
BLUE = (32, 86, 168)
LIGHT_BLUE = (120, 190, 255)
GREEN = (38, 160, 70)
GREY = (128, 128, 128)
RED = (214, 40, 40)
AMBER = (232, 150, 20)


def inside_rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rounded_rect(x0, y0, x1, y1, r):
    return lambda x, y: inside_rounded_rect(x, y, x0, y0, x1, y1, r)


def frame_outline(x0, y0, x1, y1, r, width):
    outer = rounded_rect(x0, y0, x1, y1, r)
    inner = rounded_rect(x0 + width, y0 + width, x1 - width, y1 - width, max(r - width, 0))
    return lambda x, y: outer(x, y) and not inner(x, y)


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def test(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        px, py = ax + t * dx, ay + t * dy
        return math.hypot(x - px, y - py) <= width / 2

    return test


# Each icon is a list of (shape, colour) layers in unit coordinates, painted in order.
BACKGROUND = rounded_rect(0.02, 0.02, 0.98, 0.98, 0.18)
FRAME = frame_outline(0.18, 0.22, 0.82, 0.78, 0.06, 0.10)

ICONS = {
    "app.ico": [
        (BACKGROUND, BLUE),
        (FRAME, WHITE),
        (disc(0.5, 0.5, 0.12), LIGHT_BLUE),
    ],
    "connected.ico": [
        (BACKGROUND, GREEN),
        (FRAME, WHITE),
        (disc(0.5, 0.5, 0.12), WHITE),
    ],
    "not_connected.ico": [
        (BACKGROUND, GREY),
        (FRAME, WHITE),
        (segment(0.14, 0.86, 0.86, 0.14, 0.30), WHITE),
        (segment(0.14, 0.86, 0.86, 0.14, 0.17), RED),
    ],
    "paused.ico": [
        (BACKGROUND, AMBER),
        (FRAME, WHITE),
        (rounded_rect(0.37, 0.36, 0.45, 0.64, 0.02), WHITE),
        (rounded_rect(0.55, 0.36, 0.63, 0.64, 0.02), WHITE),
    ],
}


def render(layers, size):
    """Returns rows of (b, g, r, a), top row first."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied r, g, b, alpha
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    colour = None
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            samples = n * n
            alpha = acc[3] / samples
            if acc[3] > 0:
                r, g, b = (round(acc[i] / acc[3]) for i in range(3))
            else:
                r = g = b = 0
            row.append((b, g, r, round(alpha * 255)))
        rows.append(row)
    return rows


def icon_image(rows, size):
    """One icon image: BITMAPINFOHEADER, 32-bit XOR bitmap bottom-up, 1-bit AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(p) for row in reversed(rows) for p in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + pixels + bytes(mask)


def write_ico(path, layers):
    images = [(size, icon_image(render(layers, size), size)) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, layers in ICONS.items():
        write_ico(os.path.join(here, name), layers)
