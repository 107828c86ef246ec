"""The frame-mode calibration screen as the tests see it: where each cross goes, the command that
enters the calibration, and screenshot checks of the cross and of the window covering the screen."""
import screen
from harness import wait_for, window_info

CROSS_BLUE = (0x28, 0x28, 0xBE)
WHITE = (255, 255, 255)
CROSS_HALF = 30
POINT_CODE = {4: "a1", 9: "2a", 25: "a2"}


# Where the crosses go: 10 % and 90 % of the screen, inner lines a quarter of the span apart,
# the corners exactly on the outer lines; rows alternate direction with 25 points.

def grid_point(points, k, mirrored, width, height):
    if points == 4:
        col, row = [(0, 0), (4, 0), (4, 4), (0, 4)][k - 1]
    elif points == 9:
        col, row = ((k - 1) % 3) * 2, ((k - 1) // 3) * 2
    else:
        row, along = divmod(k - 1, 5)
        col = along if row % 2 == 0 else 4 - along
    if mirrored:
        col = 4 - col
    corner = col in (0, 4) and row in (0, 4)

    def coord(size, i):
        first, last = size // 10, 9 * size // 10
        return last if corner and i == 4 else first + i * ((last - first) // 4)
    return coord(width, col), coord(height, row)


def enter_command(points):
    return f"06 71 {POINT_CODE[points]} 00 00 00 00 00"


def check_cross(e2e, point, name=None, timeout=15):
    """Waits for a screenshot with one blue cross centred on point and the two-line prompt under
    it, on an otherwise white screen; saves it as NAME.png when a name is given."""
    x, y = point
    found = {}

    def look():
        shot = screen.grab(e2e.session.display.name)
        cross = screen.find_cross(shot, CROSS_BLUE)
        found.update(shot=shot, cross=cross)
        return cross is not None and abs(cross.centre[0] - x) <= 1 and abs(cross.centre[1] - y) <= 1
    ok = wait_for(look, timeout, 0.3)
    shot, cross = found["shot"], found["cross"]
    path = shot.save(name) if name else None
    if not ok:
        path = path or shot.save("calibration-failed-check")
    assert ok, f"no cross centred on {point}: {cross}; screenshot {path}"
    assert abs(cross.half_width - CROSS_HALF) <= 1 and abs(cross.half_height - CROSS_HALF) <= 1, cross
    assert cross.strays == 0, f"blue pixels off the cross: {cross}; screenshot {path}"

    # The prompt: two lines of dark text starting at (x - 100, y + 40) and (x - 50, y + 60); near
    # the right edge both move left together, just far enough to stay whole on the screen.
    lines = shot.dark_rows(x - 130, y + 35, x + 250, y + 90)
    assert len(lines) == 2, f"prompt lines under {point}: {lines}; screenshot {path}"
    (top1, _, left1, right1), (top2, _, left2, right2) = lines
    # Where it fits it starts at x - 100 (a glyph's bearing aside); moved, it ends at the edge:
    # how far it moves is the text's measure in this machine's font, not a number here.
    assert y + 40 <= top1 < y + 60 and right1 < shot.width, lines
    moved = left1 < x - 100
    assert x - 100 <= left1 <= x - 95 or (moved and right1 >= shot.width - 6), lines
    assert y + 60 <= top2 < y + 80 and 45 <= left2 - left1 <= 55, lines
    assert right1 - left1 > right2 - left2, "the first line is the longer one"

    # Everything else is white: the window covers the whole screen.
    for sy in range(0, shot.height, 24):
        for sx in range(0, shot.width, 24):
            if abs(sx - x) <= CROSS_HALF + 2 and abs(sy - y) <= CROSS_HALF + 2:
                continue
            if x - 130 <= sx <= x + 250 and y + 35 <= sy <= y + 90:
                continue
            assert shot.pixel(sx, sy) == WHITE, f"({sx}, {sy}) is not white; screenshot {path}"
    return shot


def check_covers_screen(e2e):
    w, h = e2e.session.screen_size()
    info = wait_for(lambda: (lambda i: i if i["visible"] else None)(window_info(e2e)), 10)
    assert info, "the calibration screen is not shown"
    assert info["topmost"], info
    assert info["rect"] == (0, 0, w, h), info
