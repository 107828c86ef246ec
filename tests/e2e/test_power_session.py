"""Sleep, resume and the console changing hands. Wine sends neither WM_POWERBROADCAST nor
WM_WTSSESSION_CHANGE: the tests send them to the server's window as the system would, with the
session id that the system reports. The frame is let go as Exit leaves it, taken back with one
greeting, and taps click again."""
import time

from calibration_screen import check_cross, enter_command, grid_point
from harness import (CMD_CALIBRATION, check_tap_clicks, check_usb_reader_reads, control, serial_frame, serial_stream,
                     usb_commands, usb_frame, wait_for, wait_hidden, window_info)

WM_POWERBROADCAST = 0x0218
WM_WTSSESSION_CHANGE = 0x02B1
PBT_APMSUSPEND = 0x4
PBT_APMRESUMESUSPEND = 0x7
PBT_APMRESUMEAUTOMATIC = 0x12
WTS_CONSOLE_CONNECT = 0x1
WTS_CONSOLE_DISCONNECT = 0x2
WTS_SESSION_LOCK = 0x7
WTS_SESSION_UNLOCK = 0x8

SERIAL_START = "06 65 01 00 00 00 00"
DRAG_MS = 3000
USB_EXIT_PAIR = ["06 62 06 12 10 10 00 01", "06 65 01 12 10 10 00 00"]


def send(e2e, message, wparam, lparam=0):
    code, out = e2e.fixtures.send("--send", message, wparam, lparam)
    assert code == 0, out


def own_session(e2e):
    code, out = e2e.fixtures.send("--own-session")
    assert code == 0, out
    return int(out.split()[0])


def greetings(fs):
    return serial_stream(fs).count(SERIAL_START)


def suspend(e2e, vm):
    mark = len(vm.statuses())
    send(e2e, WM_POWERBROADCAST, PBT_APMSUSPEND)
    assert vm.wait_status(r"^Frame released: the computer is going to sleep\.", 10, mark) is not None, \
        vm.statuses()[mark:]


def resume(e2e):
    # Windows sends both when a user is there: the first always, the second for the user.
    send(e2e, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC)
    send(e2e, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND)


def test_a_finger_down_at_suspend_is_released_and_the_resume_greets_the_frame_once(e2e):
    fs, vm, rec = serial_frame(e2e)
    control(fs, f"drag 4000 4000 28000 20000 duration {DRAG_MS}")
    started = time.monotonic()
    events = rec.wait_events(lambda ev: sum(e[1] == "MOVE" for e in ev) >= 5 and any(e[1] == "LDOWN" for e in ev), 10)
    down = next(i for i, e in enumerate(events) if e[1] == "LDOWN")
    before = greetings(fs)

    suspend(e2e, vm)
    events = rec.wait_events(lambda ev: any(e[1] == "LUP" for e in ev[down:]), 10)
    assert [e[1] for e in events[down:] if e[1] in ("LDOWN", "LUP")] == ["LDOWN", "LUP"], events[down:]
    assert greetings(fs) == before, "nothing is sent to a frame about to sleep"
    # The frame asleep: the rest of its drag is lost with it.
    time.sleep(max(0.0, DRAG_MS / 1000 + 0.5 - (time.monotonic() - started)))

    resume(e2e)
    assert wait_for(lambda: greetings(fs) == before + 1, 15), serial_stream(fs)
    time.sleep(1.0)   # a second greeting would come now
    assert greetings(fs) == before + 1, "the two resume messages greeted twice"
    check_tap_clicks(e2e, fs, rec)


def test_suspend_during_calibration_hides_its_screen_for_good(e2e):
    fs, vm, rec = serial_frame(e2e)
    w, h = e2e.session.screen_size()
    e2e.fixtures.send("--command", CMD_CALIBRATION)
    assert wait_for(lambda: enter_command(4) in serial_stream(fs), 15)
    check_cross(e2e, grid_point(4, 1, True, w, h))
    control(fs, "confirm")
    check_cross(e2e, grid_point(4, 2, True, w, h))

    suspend(e2e, vm)
    assert wait_hidden(e2e), "the calibration screen stayed up through the sleep"
    resume(e2e)
    check_tap_clicks(e2e, fs, rec)
    assert not window_info(e2e)["visible"], "the resume brought the calibration screen back"


def test_a_usb_frame_gets_the_exit_pair_at_suspend_and_is_greeted_at_resume(hid_e2e):
    e2e = hid_e2e
    fs, vm = usb_frame(e2e, 0x0483, "hid")
    before = len(usb_commands(fs))
    suspend(e2e, vm)
    assert usb_commands(fs)[before:] == USB_EXIT_PAIR
    resume(e2e)
    starts = lambda: [c for c in usb_commands(fs)[before + 2:] if c.startswith("06 65")]
    assert wait_for(lambda: len(starts()) == 1, 15), usb_commands(fs)[before:]
    time.sleep(1.0)   # a second greeting would come now
    assert len(starts()) == 1, usb_commands(fs)[before:]
    check_usb_reader_reads(vm, fs)


def test_console_switch_lets_the_frame_go_and_back_and_lock_changes_nothing(e2e):
    fs, vm, rec = serial_frame(e2e)
    session = own_session(e2e)
    before = greetings(fs)
    mark = len(vm.statuses())
    stream = serial_stream(fs)

    # Lock, unlock and another session's disconnect: nothing reaches the frame, taps still click.
    send(e2e, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, session)
    send(e2e, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, session)
    send(e2e, WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, session + 1)
    check_tap_clicks(e2e, fs, rec)
    assert serial_stream(fs) == stream and vm.statuses()[mark:] == [], vm.statuses()[mark:]

    send(e2e, WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, session)
    assert vm.wait_status(r"^Frame released: another user is at the console\.", 10, mark) is not None
    quiet = len(rec.events())
    control(fs, "tap 16000 12000")
    time.sleep(1.5)
    assert not [e for e in rec.events()[quiet:] if e[1] in ("LDOWN", "LUP")], "a tap clicked for another user"

    send(e2e, WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, session)
    assert wait_for(lambda: greetings(fs) == before + 1, 15), serial_stream(fs)
    check_tap_clicks(e2e, fs, rec)
