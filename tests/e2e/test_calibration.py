"""Screen calibration in frame mode, end to end: command 32773 puts framesim's frame into
calibration, the main window covers the screen and shows one blue cross at a time (checked on
screenshots, kept in build/e2e-artifacts), each confirmation of the frame moves the cross, a key
press abandons it, and touch works afterwards. Serial frames on COM5; USB frames of vendor 0x0483
and 0x10C4 through the simulated USB transport, and one as a virtual HID device. framesim takes
its confirmations through its control pipe."""
import subprocess
import time

import pytest

import screen
from harness import frame_to_pixel, wait_for
from usb_scenarios import usb_commands

CMD_RESET_CALIBRATION = 32772
CMD_CALIBRATION = 32773
USB_COM = 8
CROSS_BLUE = (0x28, 0x28, 0xBE)
WHITE = (255, 255, 255)
CROSS_HALF = 30
POINT_CODE = {4: "a1", 9: "2a", 25: "a2"}
EXTRA_INFO = 8889
TAP = (16000, 12000)


# ---------------------------------------------------------------------------------------------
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


# ---------------------------------------------------------------------------------------------
# Helpers


def control(fs, line):
    """A line for framesim's control pipe."""
    with open(fs.workdir / "control", "w") as pipe:
        pipe.write(line + "\n")


def window_info(e2e):
    code, out = e2e.fixtures.send("--info")
    assert code == 0, out
    p = out.split()
    info = dict(kv.split("=") for kv in p[1:4])
    return {"visible": info["visible"] == "1", "topmost": info["topmost"] == "1",
            "rect": tuple(int(v) for v in out.split("rect=")[1].split())}


def serial_stream(fs):
    """Every byte the server wrote on COM5, as one hex string (commands may arrive split)."""
    out = []
    for line in fs.log_text().splitlines():
        p = line.split()
        if len(p) > 2 and p[1] == "rx":
            out.extend(p[2:])
    return " ".join(out)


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


def wait_hidden(e2e, timeout=10):
    return wait_for(lambda: not window_info(e2e)["visible"], timeout)


def screen_click(events):
    """The click the server makes on its calibration screen: extra info 0."""
    return [(e[1], e[2], e[3]) for e in events if e[4] == 0 and e[1] in ("LDOWN", "LUP")]


def check_screen_click(e2e, rec):
    w, h = e2e.session.screen_size()
    events = rec.wait_events(lambda ev: len(screen_click(ev)) >= 2, 10)
    clicks = screen_click(events)
    assert [c[0] for c in clicks] == ["LDOWN", "LUP"], events
    for _, cx, cy in clicks:
        assert abs(cx - 65500 * w // 65536) <= 1 and abs(cy - 100 * h // 65536) <= 1, clicks


def check_tap_clicks(e2e, fs, rec):
    """A tap played now becomes a click at its place, tagged as a touch."""
    before = len(rec.events())
    control(fs, f"tap {TAP[0]} {TAP[1]}")
    w, h = e2e.session.screen_size()
    want = (frame_to_pixel(TAP[0], w), frame_to_pixel(TAP[1], h))
    taps = lambda ev: [(e[1], e[2], e[3]) for e in ev[before:] if e[4] == EXTRA_INFO and e[1] in ("LDOWN", "LUP")]
    events = rec.wait_events(lambda ev: len(taps(ev)) >= 2, 10)
    got = taps(events)
    assert [g[0] for g in got] == ["LDOWN", "LUP"], f"touch does not click: {events[before:]}"
    assert all(abs(g[1] - want[0]) <= 2 and abs(g[2] - want[1]) <= 2 for g in got), got


def check_usb_reader_reads(vm, fs):
    """The USB reader takes the frame's reports again: a button report reaches it."""
    def seen():
        start = len(vm.statuses())
        control(fs, "buttons 0 0 1 1")
        return vm.wait_status(r"^Frame event: buttons link 1 0 0 1 1", 1.5, start) is not None
    assert wait_for(seen, 25, 0), "the USB reader does not read: " + " | ".join(vm.statuses()[-8:])


def press_key(e2e):
    """A real key press on the X display; it goes to the window in front."""
    env = {"DISPLAY": e2e.session.display.name, "PATH": "/usr/bin:/bin"}
    subprocess.run(["xdotool", "key", "space"], env=env, check=True, timeout=10)


def serial_frame(e2e, points=None):
    e2e.need("send_message", "mouse_recorder", "window_list")
    if points:
        e2e.settings_file(f"[Setup]\r\nAUTORUN=1\r\nCALIBRATE={points}\r\n")
    fs, vm = e2e.connected("", "--control", e2e.workdir / "control")
    rec = e2e.recorder()
    return fs, vm, rec


def usb_frame(e2e, vendor, link="usb"):
    """A USB frame on the simulated transport, or ("hid") as a virtual HID device."""
    e2e.need("send_message", "window_list")
    if link == "hid":
        fs, _ = e2e.hid_frame("", "--control", e2e.workdir / "control", vid=vendor)
        vm = e2e.velmora()
    else:
        fs = e2e.framesim("", "--wait-start", "--usb-pty-link", e2e.prefix.dir / "dosdevices" / f"com{USB_COM}",
                          "--vendor", hex(vendor), "--control", e2e.workdir / "control")
        vm = e2e.velmora(args=[f"--usb-sim={USB_COM}"])
    assert wait_for(lambda: any(c.startswith("06 65") for c in usb_commands(fs)), 30), \
        f"the USB frame was not greeted: {vm.statuses()}"
    return fs, vm


# ---------------------------------------------------------------------------------------------
# A whole calibration


def calibrate(e2e, fs, points, mirrored, sent, name=None):
    """Runs command 32773 and confirms every point; `sent()` is what the server wrote so far."""
    w, h = e2e.session.screen_size()
    e2e.fixtures.send("--command", CMD_CALIBRATION)
    assert wait_for(lambda: enter_command(points) in sent(), 15), \
        f"no enter-calibration command with code {POINT_CODE[points]}: {sent()}"
    check_covers_screen(e2e)
    for k in range(1, points + 1):
        point = grid_point(points, k, mirrored, w, h)
        check_cross(e2e, point, f"{name}-point{k}" if name else None)
        control(fs, "confirm")
    # Judged by the window itself: Xvfb leaves a hidden window's last picture on its root.
    assert wait_hidden(e2e), "the calibration screen stayed after the last point"


def test_serial_four_points_cross_by_cross(e2e):
    fs, vm, rec = serial_frame(e2e)
    calibrate(e2e, fs, 4, True, lambda: serial_stream(fs), name="calibration-serial-4")
    check_screen_click(e2e, rec)
    assert serial_stream(fs).split(enter_command(4))[1].strip() == "", \
        "the server wrote to the frame after the enter command"
    assert vm.wait_status(r"^CalibrateData return: 06 71 04 00 point:4", 5) is not None
    check_tap_clicks(e2e, fs, rec)


def test_serial_nine_points_take_ten_replies(e2e):
    fs, vm, rec = serial_frame(e2e, points=9)
    calibrate(e2e, fs, 9, True, lambda: serial_stream(fs))
    check_tap_clicks(e2e, fs, rec)


@pytest.mark.parametrize("link, vendor, mirrored",
                         [("usb", 0x0483, True), ("hid", 0x0483, True), ("hid", 0x10C4, False)],
                         ids=["0483", "hid-0483", "hid-10c4"])
def test_usb_four_points_cross_by_cross(e2e, link, vendor, mirrored):
    fs, vm = usb_frame(e2e, vendor, link)
    calibrate(e2e, fs, 4, mirrored, lambda: " | ".join(usb_commands(fs)),
              name=None if mirrored else f"calibration-{link}-10c4")
    assert usb_commands(fs)[-1] == enter_command(4), "the server wrote to the frame after the enter command"
    check_usb_reader_reads(vm, fs)


# ---------------------------------------------------------------------------------------------
# Abort, failure, reset


def test_serial_key_press_abandons_and_touch_works(e2e):
    fs, vm, rec = serial_frame(e2e)
    w, h = e2e.session.screen_size()
    e2e.fixtures.send("--command", CMD_CALIBRATION)
    assert wait_for(lambda: enter_command(4) in serial_stream(fs), 15)
    check_covers_screen(e2e)
    check_cross(e2e, grid_point(4, 1, True, w, h))
    check_screen_click(e2e, rec)
    press_key(e2e)
    assert wait_hidden(e2e), "a key press did not take the calibration screen down"
    stop, start = "06 62 00 00 00 00 00 00", "06 65 01 00 00 00 00"
    after = wait_for(lambda: (lambda s: s if s.count(start) >= 3 else None)(
        serial_stream(fs).split(enter_command(4))[1]), 10)
    assert after and after.count(stop) == 3 and after.count(start) == 3, after
    assert after.index(stop) < after.index(start)
    check_tap_clicks(e2e, fs, rec)


@pytest.mark.parametrize("link, vendor", [("usb", 0x0483), ("usb", 0x10C4), ("hid", 0x0483)],
                         ids=["0483", "10c4", "hid-0483"])
def test_usb_key_press_abandons_and_the_reader_reads(e2e, link, vendor):
    fs, vm = usb_frame(e2e, vendor, link)
    w, h = e2e.session.screen_size()
    e2e.fixtures.send("--command", CMD_CALIBRATION)
    assert wait_for(lambda: enter_command(4) in usb_commands(fs), 15)
    check_covers_screen(e2e)
    press_key(e2e)
    assert wait_hidden(e2e), "a key press did not take the calibration screen down"
    after = wait_for(lambda: (lambda c: c if len(c) >= 2 else None)(
        usb_commands(fs)[usb_commands(fs).index(enter_command(4)) + 1:]), 10)
    assert after and after[0] == "06 62 06 12 10 10 00 01" and after[1].startswith("06 65 01 00 00 00 00"), after
    check_usb_reader_reads(vm, fs)


def message_box(e2e, text, timeout=15):
    def find():
        for w in e2e.fixtures.windows("#32770"):
            if w["visible"] and any(c["text"] == text for c in w["children"]):
                return w
        return None
    return wait_for(find, timeout, 0.3)


def dismiss(e2e, box):
    r = e2e.fixtures.run("window_list", "--close-dialogs-of-pid", str(box["pid"]))
    assert "closed 1" in r.stdout, r.stdout


def test_serial_frame_silent_during_enter_leaves_touch_working(e2e):
    fs, vm, rec = serial_frame(e2e)
    control(fs, "silent on")
    e2e.fixtures.send("--command", CMD_CALIBRATION)
    box = message_box(e2e, "Com port Stop command failed,retry!")
    assert box, "no message about the failed stop command"
    assert box["caption"] == ""
    assert not window_info(e2e)["visible"], "a calibration screen came up"
    control(fs, "silent off")
    dismiss(e2e, box)
    assert "06 71" not in serial_stream(fs), "the enter command was sent to a silent frame"
    check_tap_clicks(e2e, fs, rec)


@pytest.mark.parametrize("link", ["usb", "hid"])
def test_usb_frame_silent_during_enter_leaves_the_reader_reading(e2e, link):
    fs, vm = usb_frame(e2e, 0x0483, link)
    control(fs, "silent on")
    e2e.fixtures.send("--command", CMD_CALIBRATION)
    box = message_box(e2e, "Stop command failed,retry!")
    assert box, "no message about the failed stop command"
    dismiss(e2e, box)
    box = message_box(e2e, "Calibration Failed,retry!")
    assert box and box["caption"] == "velmora", box
    control(fs, "silent off")
    dismiss(e2e, box)
    assert not window_info(e2e)["visible"], "a calibration screen came up"
    assert not any(c.startswith("06 71") for c in usb_commands(fs))
    check_usb_reader_reads(vm, fs)


def test_reset_calibration_on_both_links(e2e):
    # Serial: three stops, then three resets, no start.
    e2e.need("send_message")
    fs, vm = e2e.connected("")
    e2e.fixtures.send("--command", CMD_RESET_CALIBRATION)
    reset = "06 73 00 00 00 00 00 00"
    assert wait_for(lambda: serial_stream(fs).count(reset) == 3, 10), serial_stream(fs)
    tail = serial_stream(fs).split("06 65 01 00 00 00 00", 1)[1]   # after the greeting's start
    assert tail.count("06 62 00 00 00 00 00 00") == 3 and "06 65" not in tail, tail
    assert tail.index("06 62") < tail.index(reset)
    assert vm.exit(15)
    fs.stop()

    check_usb_reset(e2e, "usb")


@pytest.mark.parametrize("link", ["hid"])
def test_reset_calibration_of_a_hid_frame(e2e, link):
    check_usb_reset(e2e, link)


def check_usb_reset(e2e, link):
    """USB: the stop exchange, then the reset until the frame answers; no start."""
    fs, vm = usb_frame(e2e, 0x10C4, link)
    before = len(usb_commands(fs))
    e2e.fixtures.send("--command", CMD_RESET_CALIBRATION)
    assert wait_for(lambda: any(c.startswith("06 73") for c in usb_commands(fs)), 10), usb_commands(fs)
    time.sleep(1.0)
    assert usb_commands(fs)[before:] == ["06 62 06 12 10 10 00 01", "06 73 00 00 00 00 00 00"], usb_commands(fs)


# ---------------------------------------------------------------------------------------------
# Alt+F4, WM_CLOSE and Cancel: only Exit ends the server; during a calibration they abandon it.

WM_CLOSE, WM_COMMAND, WM_SYSKEYDOWN, VK_F4, IDCANCEL = 0x10, 0x111, 0x104, 0x73, 2
ALT_DOWN = 1 << 29  # the context bit of a key pressed with Alt


def serial_abort_commands(fs, since):
    """The stops and starts of an abort written after the stream had `since` characters."""
    def done():
        tail = serial_stream(fs)[since:]
        return tail if tail.count("06 65 01 00 00 00 00") >= 3 else None
    return wait_for(done, 10)


def start_serial_calibration(e2e, fs):
    before = len(serial_stream(fs))
    e2e.fixtures.send("--command", CMD_CALIBRATION)
    assert wait_for(lambda: enter_command(4) in serial_stream(fs)[before:], 15)
    assert wait_for(lambda: window_info(e2e)["visible"], 10)
    time.sleep(0.5)  # past the click that brings the screen to the front
    return len(serial_stream(fs))


def test_close_requests_end_nothing_and_abandon_a_calibration(e2e):
    fs, vm = e2e.connected("", "--control", e2e.workdir / "control")
    before = serial_stream(fs)
    for args in (["--post", WM_SYSKEYDOWN, VK_F4, ALT_DOWN], ["--send", WM_CLOSE, 0, 0],
                 ["--post", WM_COMMAND, IDCANCEL, 0]):
        code, out = e2e.fixtures.send(*args)
        assert code == 0, out
    time.sleep(1.0)
    assert vm.running(), "a close request ended the server without its Exit steps"
    assert vm.main_window(1000), "the main window is gone"
    assert serial_stream(fs) == before

    # During a calibration: Alt+F4 pressed as a user would, then WM_CLOSE from outside.
    for close in (lambda: subprocess.run(["xdotool", "key", "alt+F4"], check=True, timeout=10,
                                         env={"DISPLAY": e2e.session.display.name, "PATH": "/usr/bin:/bin"}),
                  lambda: e2e.fixtures.send("--send", WM_CLOSE, 0, 0)):
        since = start_serial_calibration(e2e, fs)
        close()
        assert wait_hidden(e2e), "the calibration screen stayed"
        after = serial_abort_commands(fs, since)
        assert after and after.count("06 62 00 00 00 00 00 00") == 3, after
        assert vm.running()
