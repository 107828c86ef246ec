#!/usr/bin/env python3
"""The guides' pictures, taken from the program itself under Wine: the tray icon's states (drawn
from the icon files the program carries), the open tray menu (also while paused), Setup, the About box, a calibration
cross, the Identify prompt and the Touch Test with two fingers.

    /usr/bin/python3 scripts/pictures.py [--out DIR] [--update]

Writes the pictures to DIR (build/pictures); with --update also copies them to docs/images. Each
run says which pictures differ from the committed ones, so a changed dialog shows there. Runs on
existing builds (VELMORA_WIN_BUILD, VELMORA_NATIVE_BUILD); scripts/pictures.sh builds first."""
import argparse
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import (CMD_CALIBRATION, CMD_SETUP, IDCANCEL, MSG_TRAY, Display,  # noqa: E402
                     Fixtures, Framesim, Velmora, WinePrefix, native_build_dir, shut_down, wait_for,
                     win_build_dir)
import screen  # noqa: E402

COMMITTED = REPO / "docs" / "images"
ICONS = REPO / "src" / "win32" / "res"
# The tray's states and the icon file of each; a state whose file is not there is left out.
ICON_STATES = {"icon-connected": "connected.ico", "icon-not-connected": "not_connected.ico",
               "icon-paused": "paused.ico"}
ICON_PX = 48
CMD_ABOUT, CMD_PAUSE_TOUCH = 32771, 32820
IDC_IDENTIFY, IDC_TOUCH_TEST = 1015, 1020
WM_RBUTTONUP = 0x0205
TRAY_ICON_ID = 128
CROSS_BLUE = (0x28, 0x28, 0xBE)
IDENTIFY_PROMPT = "VelmoraIdentifyPrompt"
TOUCH_TEST = "VelmoraTouchTest"
MARGIN = 1   # a line of the root window round a window: its edge shows on a white page


def say(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------------------------
# Pictures from bytes: PNG with alpha, crops, half size.

def write_png(path, width, height, pixels, channels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    row = width * channels
    raw = b"".join(b"\0" + pixels[y * row:(y + 1) * row] for y in range(height))
    colour_type = 6 if channels == 4 else 2
    path.write_bytes(b"\x89PNG\r\n\x1a\n"
                     + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    return path


def icon_rgba(ico_path, size):
    """The 32-bit image of one size from an .ico file, as RGBA rows from the top."""
    data = ico_path.read_bytes()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ValueError(f"{ico_path} is not an icon file")
    for i in range(count):
        w, h, _, _, _, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if (w or 256) != size or bits != 32:
            continue
        header = struct.unpack_from("<IiiHH", data, offset)
        if data[offset:offset + 8] == b"\x89PNG\r\n\x1a\n" or header[4] != 32:
            raise ValueError(f"{ico_path}: the {size} px image is not a 32-bit bitmap")
        pixels = data[offset + header[0]:offset + header[0] + size * size * 4]
        rows = []
        for y in range(size - 1, -1, -1):   # bottom-up BGRA
            line = bytearray(pixels[y * size * 4:(y + 1) * size * 4])
            line[0::4], line[2::4] = line[2::4], line[0::4]
            rows.append(bytes(line))
        return b"".join(rows)
    raise ValueError(f"{ico_path} holds no 32-bit image of {size} px")


def crop(shot, left, top, right, bottom):
    left, top = max(0, left), max(0, top)
    right, bottom = min(shot.width, right), min(shot.height, bottom)
    rows = [shot.rgb[(y * shot.width + left) * 3:(y * shot.width + right) * 3] for y in range(top, bottom)]
    return screen.Shot(right - left, bottom - top, b"".join(rows))


def half(shot):
    """Half width and height, each pixel the mean of four: lines of one pixel stay visible."""
    w, h, src = shot.width // 2, shot.height // 2, shot.rgb
    out = bytearray(w * h * 3)
    stride = shot.width * 3
    for y in range(h):
        top, bottom = 2 * y * stride, (2 * y + 1) * stride
        for x in range(w):
            a = 6 * x
            for c in range(3):
                out[(y * w + x) * 3 + c] = (src[top + a + c] + src[top + a + 3 + c] + src[bottom + a + c]
                                            + src[bottom + a + 3 + c] + 2) // 4
    return screen.Shot(w, h, bytes(out))


def read_png(path):
    """(width, height, channels, pixels) of a PNG this script wrote (8-bit RGB or RGBA, filter 0)."""
    data = path.read_bytes()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, _, colour_type = header[:4]
    channels = 4 if colour_type == 6 else 3
    raw, row = zlib.decompress(idat), width * channels
    pixels = b"".join(raw[y * (row + 1) + 1:(y + 1) * (row + 1)] for y in range(height))
    return width, height, channels, pixels


def side_by_side(paths, gap=16, background=(255, 255, 255)):
    """The pictures in a row on one background, tops aligned; alpha blended onto it."""
    images = [read_png(p) for p in paths]
    width = sum(w for w, _, _, _ in images) + gap * (len(images) + 1)
    height = max(h for _, h, _, _ in images) + 2 * gap
    out = bytearray(bytes(background) * (width * height))
    x0 = gap
    for w, h, channels, pixels in images:
        for y in range(h):
            for x in range(w):
                i = (y * w + x) * channels
                alpha = pixels[i + 3] if channels == 4 else 255
                o = ((gap + y) * width + x0 + x) * 3
                for c in range(3):
                    out[o + c] = (pixels[i + c] * alpha + background[c] * (255 - alpha) + 127) // 255
        x0 += w + gap
    return screen.Shot(width, height, bytes(out))


def changed_box(before, after):
    """The smallest rectangle holding every pixel that differs between two shots, or None."""
    w, h = after.width, after.height
    rows = [y for y in range(h) if before.rgb[y * w * 3:(y + 1) * w * 3] != after.rgb[y * w * 3:(y + 1) * w * 3]]
    if not rows:
        return None
    left, right = w, 0
    for y in rows:
        a, b = before.rgb[y * w * 3:(y + 1) * w * 3], after.rgb[y * w * 3:(y + 1) * w * 3]
        xs = [x for x in range(w) if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3]]
        left, right = min(left, xs[0]), max(right, xs[-1])
    return left, rows[0], right + 1, rows[-1] + 1


# ---------------------------------------------------------------------------------------------
# The program's windows.

class Pictures:
    def __init__(self, out, display, fixtures, frame):
        self.out, self.display, self.fixtures, self.frame = out, display, fixtures, frame
        self.made = []

    def grab(self):
        return screen.grab(self.display.name)

    def save(self, name, shot):
        path = shot.save_to(self.out / f"{name}.png")
        self.made.append(path)
        say(f"  {path.name}: {shot.width} x {shot.height}")

    def visible(self, class_name):
        return any(w["visible"] for w in self.fixtures.windows(class_name))

    def dialog_appears(self, action, predicate, name):
        """Runs action, waits for a dialog whose window record matches and saves the part of
        the screen that changed. Returns the dialog's record."""
        before = self.grab()
        action()
        dialog = wait_for(lambda: next((w for w in self.fixtures.windows("#32770")
                                        if w["visible"] and predicate(w)), None), 15)
        if not dialog:
            raise RuntimeError(f"{name}: the dialog did not appear")
        box = None
        # The dialog paints a moment after it shows: take the box once two looks agree.
        for _ in range(20):
            time.sleep(0.4)
            now = changed_box(before, self.grab())
            if now and now == box:
                break
            box = now
        if not box:
            raise RuntimeError(f"{name}: nothing changed on the screen")
        left, top, right, bottom = box
        self.save(name, crop(self.grab(), left - MARGIN, top - MARGIN, right + MARGIN, bottom + MARGIN))
        return dialog

    def tray_menu(self, name="tray-menu"):
        code, out = self.fixtures.send("--post", MSG_TRAY, TRAY_ICON_ID, WM_RBUTTONUP)
        if code != 0:
            raise RuntimeError(f"tray menu: {out}")
        r = self.fixtures.run("menu_reader", "--wait-ms", "5000", "--rect")
        if "RECT" not in r.stdout:
            raise RuntimeError(f"tray menu: no menu opened ({r.stdout.strip()})")
        left, top, right, bottom = (int(v) for v in r.stdout.split("RECT", 1)[1].split()[:4])
        time.sleep(1.0)   # the menu paints a moment after it opens
        self.save(name, crop(self.grab(), left - MARGIN, top - MARGIN, right + MARGIN, bottom + MARGIN))
        self.fixtures.run("menu_reader", "--cancel")

    def paused_menu(self):
        """The menu while touch is paused: "Pause Touch" ticked. The pause ends again after."""
        self.fixtures.send("--command", CMD_PAUSE_TOUCH)
        try:
            self.tray_menu("tray-menu-paused")
        finally:
            self.fixtures.send("--command", CMD_PAUSE_TOUCH)

    def about(self):
        about = self.dialog_appears(lambda: self.fixtures.send("--command", CMD_ABOUT),
                                    lambda w: any(c["text"] == "Velmora" for c in w["children"]), "about")
        self.fixtures.send("--hwnd", about["hwnd"], "--command", IDCANCEL)
        self.fixtures.send("--hwnd", about["hwnd"], "--wait-gone", 5000)

    def setup(self):
        """Setup, then its Identify prompt and its Touch Test with two fingers; Setup stays open."""
        self.dialog_appears(lambda: self.fixtures.send("--command", CMD_SETUP),
                            lambda w: w["caption"] == "Setup", "setup")

    def identify(self):
        clicking = self.fixtures.prefix.popen([self.fixtures.exe("dialog_driver"), "--click", IDC_IDENTIFY])
        try:
            if not wait_for(lambda: self.visible(IDENTIFY_PROMPT), 10):
                raise RuntimeError("identify: no prompt appeared")
            time.sleep(0.8)
            self.save("identify-prompt", half(self.grab()))
        finally:
            clicking.wait(30)   # the prompts end by themselves

    def touch_test(self):
        self.fixtures.run("dialog_driver", "--click", IDC_TOUCH_TEST)
        if not wait_for(lambda: self.visible(TOUCH_TEST), 10):
            raise RuntimeError("touch test: the window did not appear")
        (self.frame.workdir / "control").write_text(
            "touch id=0 x=9000 y=10000; wait 300; touch id=0 x=10500 y=11000; touch id=1 x=23000 y=21000; "
            "wait 300; touch id=0 x=12000 y=12500; touch id=1 x=22000 y=19500; wait 4000\n")
        time.sleep(1.5)
        self.save("touch-test", half(self.grab()))
        xdotool(self.display, "key", "Escape")
        if not wait_for(lambda: not self.visible(TOUCH_TEST), 10):
            raise RuntimeError("touch test: Esc did not close it")
        self.fixtures.run("dialog_driver", "--click", IDCANCEL, "--wait-gone", "5000")

    def calibration(self):
        self.fixtures.send("--command", CMD_CALIBRATION)
        shot = cross = None
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not cross:
            time.sleep(0.5)
            shot = self.grab()
            cross = screen.find_cross(shot, CROSS_BLUE)
        if not cross:
            raise RuntimeError("calibration: no cross appeared")
        time.sleep(0.5)   # the prompt under the cross
        shot = self.grab()
        self.save("calibration-screen", half(shot))
        cx, cy = (int(c + 0.5) for c in cross.centre)
        # The cross and its prompt, which is written under it, at their own size.
        left = max(0, min(cx - 200, shot.width - 400))
        top = max(0, min(cy - 60, shot.height - 200))
        self.save("calibration-cross", crop(shot, left, top, left + 400, top + 200))
        xdotool(self.display, "key", "Escape")   # any key abandons the calibration
        if not wait_for(lambda: screen.find_cross(self.grab(), CROSS_BLUE) is None, 10):
            raise RuntimeError("calibration: the key did not end it")


def xdotool(display, *args):
    subprocess.run(["xdotool", *args], env={"DISPLAY": display.name, "PATH": "/usr/bin:/bin"},
                   check=False, timeout=10)


def draw_icons(out):
    made = []
    for name, file_name in ICON_STATES.items():
        ico = ICONS / file_name
        if not ico.exists():
            say(f"  {name}: no {file_name}, left out")
            continue
        made.append(write_png(out / f"{name}.png", ICON_PX, ICON_PX, icon_rgba(ico, ICON_PX), 4))
        say(f"  {name}.png: {ICON_PX} x {ICON_PX}, from {file_name}")
    return made


def take(out, win_build, native_build):
    work = Path(tempfile.mkdtemp(prefix="velmora-pictures-"))
    display = prefix = fs = vm = None
    try:
        display = Display()
        say("Creating a Wine prefix...")
        prefix = WinePrefix(display)
        prefix.add_serial_bridge("COM5")
        fixtures = Fixtures(prefix, win_build)
        fs = Framesim(prefix, "", work, "--control", work / "control", build_dir=native_build)
        vm = Velmora(prefix, fixtures, build_dir=win_build)
        if vm.wait_status(r"^Com Read: 06 65", 30) is None:
            raise RuntimeError("velmora.exe did not connect to the simulated frame: "
                               + " | ".join(vm.statuses()[-5:]))
        pictures = Pictures(out, display, fixtures, fs)
        pictures.tray_menu()
        pictures.paused_menu()
        pictures.about()
        pictures.setup()
        pictures.identify()
        pictures.touch_test()
        pictures.calibration()
        vm.exit(15)
        return pictures.made
    finally:
        shut_down((fs,), vm, prefix)
        if display:
            display.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=str(REPO / "build" / "pictures"))
    ap.add_argument("--update", action="store_true", help="copy the pictures to docs/images")
    ap.add_argument("--win-build", default=None)
    ap.add_argument("--native-build", default=None)
    args = ap.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    say(f"Pictures into {out}:")
    made = draw_icons(out)
    made += take(out, args.win_build or win_build_dir(), args.native_build or native_build_dir())
    # The README's one picture: what a user meets first.
    overview = side_by_side([out / "icon-connected.png", out / "tray-menu.png", out / "setup.png"])
    made.append(overview.save_to(out / "overview.png"))
    say(f"  overview.png: {overview.width} x {overview.height}")
    changed = [p.name for p in made
               if not (COMMITTED / p.name).exists() or (COMMITTED / p.name).read_bytes() != p.read_bytes()]
    say("Differ from docs/images: " + (", ".join(changed) if changed else "none"))
    if args.update:
        COMMITTED.mkdir(parents=True, exist_ok=True)
        for p in made:
            shutil.copy2(p, COMMITTED / p.name)
        total = sum((COMMITTED / p.name).stat().st_size for p in made)
        say(f"Copied {len(made)} pictures to docs/images ({total / 1024:.0f} KiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
