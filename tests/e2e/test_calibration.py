"""Screen calibration in frame mode, end to end: command 32773 puts framesim's frame into
calibration, the main window covers the screen and shows one blue cross at a time (checked on
screenshots, kept in build/e2e-artifacts), each confirmation of the frame moves the cross, a key
press abandons it, and touch works afterwards. Serial frames on COM5; USB frames of vendor 0x0483
and 0x10C4 through the simulated USB transport, and one as a virtual HID device. framesim takes
its confirmations through its control pipe."""
import time

import pytest

from calibration_screen import POINT_CODE, check_covers_screen, check_cross, enter_command, grid_point
from harness import (CMD_CALIBRATION, CMD_RESET_CALIBRATION, IDCANCEL, check_tap_clicks, check_usb_reader_reads,
                     control, dismiss, message_box, press_key, serial_frame, serial_stream, usb_commands,
                     usb_frame, wait_for, wait_hidden, window_info)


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

WM_CLOSE, WM_COMMAND, WM_SYSKEYDOWN, VK_F4 = 0x10, 0x111, 0x104, 0x73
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
    for close in (lambda: press_key(e2e, "alt+F4"), lambda: e2e.fixtures.send("--send", WM_CLOSE, 0, 0)):
        since = start_serial_calibration(e2e, fs)
        close()
        assert wait_hidden(e2e), "the calibration screen stayed"
        after = serial_abort_commands(fs, since)
        assert after and after.count("06 62 00 00 00 00 00 00") == 3, after
        assert vm.running()
