"""A frame of vendor 0x1101 on the simulated USB link, served through the recording SDK
(tests/fixtures/sdk): the hotkey layout of its serial number, a hotkey reaching the board
application, the SDK-mode screen calibration, the hotkey-area calibration and the abort by a key.
The recording SDK logs every call to OrvixSDK.log beside it and calls back when a message to its
window "OrvixSdkRecorder" asks."""
import os
import shutil
import time

import pytest

import harness
import screen
from harness import USB_COM, Notepad, close_menu_and_type, dismiss, message_box, run_tool, tray_probe, wait_for
from sdk_scenarios import (MSG_CALL_CALPOINT, MSG_JOIN_IN_STOP, RECORDER, SERIAL_T,
                           expected_layout_t, layout_of_the_serial_number_at_start_and_hotkeys_reach_the_board,
                           sdk_callback, start_sdk_frame, without_padding)

WM_QUERYENDSESSION, WM_ENDSESSION, WM_NULL = 0x11, 0x16, 0
WM_KEYDOWN, WM_LBUTTONUP = 0x100, 0x202
CMD_RESET_1101, CMD_CALIBRATE_SCREEN, CMD_CALIBRATE_HOTKEY, CMD_EXIT_1101 = 32807, 32808, 32809, 32810


@pytest.fixture
def sdk_frame(e2e):
    fs, vm, sdk = start_sdk_frame(
        e2e, lambda: e2e.framesim("", "--usb-pty-link", e2e.prefix.dir / "dosdevices" / f"com{USB_COM}",
                                  "--vendor", "0x1101", "--serial-number", SERIAL_T),
        [f"--usb-sim={USB_COM}"])
    yield e2e, fs, vm, sdk
    vm.exit(15)


def post_to_velmora(e2e, message, wparam=0, lparam=0):
    code, out = e2e.fixtures.send("--post", message, wparam, lparam)
    assert code == 0, out


def move_cursor(e2e, x, y):
    env = dict(os.environ, DISPLAY=e2e.session.display.name)
    run_tool(["xdotool", "mousemove", x, y], env=env)


def main_window_visible(e2e, vm):
    hwnd = vm.main_window()
    return any(w["visible"] for w in e2e.fixtures.windows() if w["hwnd"] == hwnd)


def test_layout_of_the_serial_number_at_start_and_hotkeys_reach_the_board(sdk_frame):
    e2e, fs, vm, sdk = sdk_frame
    layout_of_the_serial_number_at_start_and_hotkeys_reach_the_board(e2e, fs, sdk)


def test_screen_calibration_follows_the_cursor_to_both_targets_and_saves(sdk_frame):
    e2e, fs, vm, sdk = sdk_frame
    w, h = e2e.session.screen_size()
    tx, ty, fx, fy = w // 8, h // 8, 7 * w // 8, 7 * h // 8

    assert vm.command(CMD_CALIBRATE_SCREEN)[0] == 0
    start = sdk.wait("DLLStartCalibration", 15)
    assert start is not None, sdk.lines()
    move_cursor(e2e, 400, 300)
    assert sdk.wait(f"DLLDeviceCalibration 1 {400 - tx}", 10, start) is not None, sdk.lines()[-5:]
    time.sleep(0.3)
    shot = screen.grab(e2e.session.display.name)
    shot.save("sdk-calibration-step0")
    # The cross at (W/8, H/8): 61 px each way, 2 px wide.
    assert shot.count((tx - 28, ty - 2, tx + 29, ty + 3), screen.is_blue) >= 80
    assert shot.count((tx - 2, ty - 28, tx + 3, ty + 29), screen.is_blue) >= 80
    # The red dot of diameter 20 at the cursor, on white.
    assert shot.count((390, 290, 411, 311), screen.is_red) >= 200
    assert screen.is_white(shot.pixel(400, 330)) and screen.is_white(shot.pixel(w // 2, h // 2))
    assert screen.is_white(shot.pixel(tx + 40, ty + 40))

    # x within 3 px: step 1, where the SDK gets the y distance.
    move_cursor(e2e, tx + 3, 300)
    i = sdk.wait(f"DLLDeviceCalibration 2 {300 - ty}", 10, start)
    assert i is not None, sdk.lines()[-5:]
    assert f"DLLDeviceCalibration 1 0" in sdk.lines()[start:i]
    move_cursor(e2e, tx + 3, ty - 2)
    i = sdk.wait("DLLDeviceCalibration 2 0", 10, i)
    assert i is not None, sdk.lines()[-5:]
    time.sleep(0.3)
    shot = screen.grab(e2e.session.display.name)
    shot.save("sdk-calibration-step1-on-target")
    assert shot.count((tx + 3 - 10, ty - 2 - 10, tx + 3 + 11, ty - 2 + 11), screen.is_green) >= 100

    # Lifting the finger on target moves on to the second target.
    post_to_velmora(e2e, WM_LBUTTONUP)
    i = sdk.wait(f"DLLDeviceCalibration 3 {tx + 3 - fx}", 10, i)
    assert i is not None, sdk.lines()[-5:]
    move_cursor(e2e, fx - 1, fy + 1)
    i = sdk.wait("DLLDeviceCalibration 4 0", 10, i)
    assert i is not None, sdk.lines()[-5:]
    assert "DLLDeviceCalibration 3 0" in sdk.lines()[:i]
    # On the target the ticks stop.
    time.sleep(0.5)
    n = len(sdk.lines())
    time.sleep(0.5)
    assert len(sdk.lines()) == n, sdk.lines()[n:]

    post_to_velmora(e2e, WM_LBUTTONUP)
    box = message_box(e2e, "Calibration is successful!")
    assert box is not None, e2e.fixtures.windows("#32770")
    assert box["caption"] == ""
    assert sdk.lines()[n:n + 2] == ["DLLSaveCalibration", "DLLEndCalibration"]
    dismiss(e2e, box)
    assert wait_for(lambda: not main_window_visible(e2e, vm), 10)


def test_a_key_aborts_the_screen_calibration(sdk_frame):
    e2e, fs, vm, sdk = sdk_frame
    assert vm.command(CMD_CALIBRATE_SCREEN)[0] == 0
    start = sdk.wait("DLLStartCalibration", 15)
    assert start is not None
    assert sdk.wait("DLLDeviceCalibration*", 10, start) is not None
    assert wait_for(lambda: main_window_visible(e2e, vm), 10)

    post_to_velmora(e2e, WM_KEYDOWN, 0x41)
    i = sdk.wait("DLLResetCalibration", 10, start)
    assert i is not None, sdk.lines()[-5:]
    assert sdk.lines()[i + 1] == "DLLStopHotKeyCal"
    assert wait_for(lambda: not main_window_visible(e2e, vm), 10)
    time.sleep(0.5)
    assert not [l for l in sdk.lines()[i:] if l.startswith("DLLDeviceCalibration")]


def test_hotkey_area_calibration_takes_four_strip_points_and_sets_the_layout_again(sdk_frame):
    e2e, fs, vm, sdk = sdk_frame
    w, h = e2e.session.screen_size()

    assert vm.command(CMD_CALIBRATE_HOTKEY)[0] == 0
    start = sdk.wait("DLLSetHotKeyCalPointCallBack 1", 15)
    assert start is not None, sdk.lines()
    assert sdk.lines()[start - 1] == "DLLStartHotKeyCal"
    assert wait_for(lambda: main_window_visible(e2e, vm), 10)
    time.sleep(0.3)
    shot = screen.grab(e2e.session.display.name)
    shot.save("hotkey-calibration-step11")
    assert shot.count((91, 291, 110, 310), screen.is_red) >= 150          # marker 1
    assert shot.count((99, 400, 102, 600), screen.is_blue) >= 300         # left area, left edge
    assert shot.count((w - 201, 400, w - 198, 600), screen.is_blue) >= 300  # right area
    assert shot.count((191, 691, 210, 710), screen.is_red) == 0           # marker 2 not yet

    sdk_callback(e2e, MSG_CALL_CALPOINT, 3, (500 << 16) | 20)  # accepted: y is not looked at
    sdk_callback(e2e, MSG_CALL_CALPOINT, 3, 100)               # between the strips
    sdk_callback(e2e, MSG_CALL_CALPOINT, 2, 10)                # not a touch
    assert sdk.wait("callback calpoint 2 10", 10, start) is not None
    time.sleep(0.3)
    shot = screen.grab(e2e.session.display.name)
    shot.save("hotkey-calibration-step12")
    assert shot.count((91, 291, 110, 310), screen.is_green) >= 150        # marker 1 done
    assert shot.count((191, 691, 210, 710), screen.is_red) >= 150         # marker 2 now
    assert shot.count((w - 209, 291, w - 190, 310), screen.is_red) == 0

    for x in (27, 233, 250):
        sdk_callback(e2e, MSG_CALL_CALPOINT, 3, x)
    box = message_box(e2e, "Hotkey calibration is successful!")
    assert box is not None, (sdk.lines()[-8:], e2e.fixtures.windows("#32770"))
    assert box["caption"] == ""
    last = sdk.wait("callback calpoint 3 250", 5, start)
    after = [without_padding(l) for l in sdk.lines()[last + 1:]]
    assert after[0] == "DLLStopHotKeyCal"
    assert after[1:1 + len(expected_layout_t())] == expected_layout_t()
    assert len(sdk.layouts()) == 2
    dismiss(e2e, box)
    assert wait_for(lambda: not main_window_visible(e2e, vm), 10)


# ---------------------------------------------------------------------------------------------
# What users do that no list names: a stray key, StopServer, the end of the session; and an
# SDK that joins its callback thread when told to stop.


def test_a_stray_key_after_the_tray_menu_leaves_the_sdk_calibration_alone(sdk_frame):
    e2e, fs, vm, sdk = sdk_frame
    e2e.need("menu_reader")
    notepad = Notepad(e2e)
    try:
        start = len(sdk.lines())
        handed_back = close_menu_and_type(e2e, notepad)
        assert sdk.lines()[start:] == [], "a key after the menu reached the SDK"
        assert handed_back, "the hidden main window kept the foreground after the menu closed"
    finally:
        notepad.close()


def test_stop_server_closes_the_hotkeys(sdk_frame):
    e2e, fs, vm, sdk = sdk_frame
    stop = harness.require(harness.win_build_dir() / "StopServer.exe")
    shutil.copy2(stop, vm.dir / "StopServer.exe")
    start = len(sdk.lines())
    r = e2e.prefix.run([vm.dir / "StopServer.exe"], timeout=60)
    assert r.returncode == 0, r.stderr[-2000:]
    assert vm.wait_exit(15)
    after = sdk.lines()[start:]
    assert "DLLCloseHotKey" in after, after


def test_the_end_of_the_session_closes_the_hotkeys(sdk_frame):
    e2e, fs, vm, sdk = sdk_frame
    e2e.need("tray_probe")
    window = vm.main_window()
    code, out = e2e.fixtures.send("--send", WM_QUERYENDSESSION, 0, 0)
    assert (code, out) == (0, "result 1"), "the server stood in the way of the session's end"
    start = len(sdk.lines())
    code, out = e2e.fixtures.send("--send", WM_ENDSESSION, 1, 0)
    assert code == 0, out
    # (The bound is measured on the USB frame, whose frame log has times: test_session_end.py.)
    assert sdk.lines()[start:] == ["DLLCloseHotKey"], sdk.lines()[start:]
    assert tray_probe(e2e, "--probe", window, 128) == "absent", "the tray icon outlived the session"
    assert vm.wait_exit(10)


def test_an_sdk_that_joins_its_callback_thread_in_stop_does_not_hang_the_server(sdk_frame):
    e2e, fs, vm, sdk = sdk_frame
    assert vm.command(CMD_CALIBRATE_HOTKEY)[0] == 0
    start = sdk.wait("DLLSetHotKeyCalPointCallBack 1", 15)
    assert start is not None, sdk.lines()
    # From now on the SDK calls back once more inside DLLStopHotKeyCal and joins that thread.
    code, out = e2e.fixtures.send("--class", RECORDER, "--send", MSG_JOIN_IN_STOP, 3, 20)
    assert code == 0, out

    assert vm.command(CMD_RESET_1101)[0] == 0
    i = sdk.wait("DLLStopHotKeyCal joined", 10, start)
    assert i is not None, f"the SDK's callback thread never ended: {sdk.lines()[start:]}"
    assert sdk.lines()[i - 2:i] == ["DLLStopHotKeyCal", "callback calpoint 3 20"], sdk.lines()[start:]
    assert sdk.wait("DLLResetCalibration", 5, i) is not None
    code, out = e2e.fixtures.send("--send", WM_NULL, 0, 0)
    assert code == 0, "the server's window does not answer"
