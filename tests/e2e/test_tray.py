"""The tray icon's menu, driven as the shell and a user drive it: the icon's callback message 1929,
then the keyboard in the pop-up menu. Wine does not let another process read a menu's items, so
each item is checked by what choosing it does, and a screenshot of the open menu is kept in
build/e2e-artifacts for a person to look at. Also: the icon coming back on "TaskbarCreated"."""
import re
import time

import pytest

import screen
from calibration_screen import enter_command
from harness import (ICON_ID, IDCANCEL, WM_RBUTTONUP, Notepad, close_menu_and_type, menu, open_menu, press_key,
                     serial_stream, tray_probe, wait_for, wait_hidden, window_info)

WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_RBUTTONDOWN = 0x0200, 0x0201, 0x0204
WM_LBUTTONUP, WM_LBUTTONDBLCLK = 0x0202, 0x0203
# Items of the tray menu of a serial frame, in order.
ITEMS = ["About", "Reset Calibration", "Calibration", "Set Up", "Pause Touch", "Exit"]
ABOUT, RESET, CALIBRATION, SETUP, PAUSE, EXIT = range(len(ITEMS))


def wait_dialog(e2e, predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = [w for w in e2e.fixtures.windows("#32770") if w["visible"] and predicate(w)]
        if found:
            return found[0]
        time.sleep(0.2)
    return None


def texts(dialog):
    return {c["text"] for c in dialog["children"]}


@pytest.fixture
def tray(e2e):
    e2e.need("menu_reader", "window_list", "send_message", "tray_probe")
    fs, vm = e2e.connected()
    vm.frame = fs
    return vm


@pytest.mark.parametrize("mouse_message, icon_id", [
    (WM_LBUTTONUP, ICON_ID), (WM_LBUTTONDBLCLK, ICON_ID), (WM_MOUSEMOVE, ICON_ID),
    (WM_RBUTTONDOWN, ICON_ID), (WM_LBUTTONDOWN, ICON_ID),
    (WM_RBUTTONUP, ICON_ID + 1),  # a right click, but not on this program's icon
], ids=["left-click", "double-click", "mouse-move", "right-down", "left-down", "other-icon"])
def test_only_the_right_button_opens_the_menu(e2e, tray, mouse_message, icon_id):
    open_menu(e2e, mouse_message, icon_id)
    code, out = menu(e2e, wait_ms=1500)
    assert out.strip() == "no-menu"
    # The same program does open it for a right-button release on its icon.
    open_menu(e2e)
    code, out = menu(e2e, "--cancel")
    assert code == 0 and "no-menu" not in out


def test_about_item_shows_the_about_box(e2e, tray):
    open_menu(e2e)
    code, out = menu(e2e, "--choose", str(ABOUT))
    assert code == 0, out
    about = wait_dialog(e2e, lambda w: "Velmora" in texts(w))
    assert about, e2e.fixtures.windows("#32770")
    assert "OK" in texts(about)
    # Where the support log is, for whoever has to find it.
    assert any(re.search(r"\\AppData\\Local\\Velmora\\velmora\.log$", t) for t in texts(about)), \
        texts(about)
    code, _ = e2e.fixtures.send("--hwnd", about["hwnd"], "--command", IDCANCEL)
    assert code == 0
    code, out = e2e.fixtures.send("--hwnd", about["hwnd"], "--wait-gone", 5000)
    assert code == 0, "the About box did not close"
    assert tray.running()


def test_setup_item_shows_the_settings_in_force(e2e, tray):
    open_menu(e2e)
    code, out = menu(e2e, "--choose", str(SETUP))
    assert code == 0, out
    setup = wait_dialog(e2e, lambda w: w["caption"] == "Setup")
    assert setup, e2e.fixtures.windows("#32770")
    boxes = {c["id"]: c for c in setup["children"]}
    labels = {1: "Ok", 2: "Cancel", 1002: "Enable Shortcuts", 1009: "4 Points Calibrating",
              1010: "25 Points Calibrating", 1011: "9 Points Calibrating", 1012: "Auto run at start"}
    assert {i: boxes[i]["text"] for i in labels if i in boxes} == labels
    # The file holds only AUTORUN=1; the others take their defaults: shortcuts on, 4 points.
    assert boxes[1002]["check"] == 1
    assert boxes[1012]["check"] == 1
    assert [boxes[i]["check"] for i in (1009, 1011, 1010)] == [1, 0, 0]
    code, _ = e2e.fixtures.send("--hwnd", setup["hwnd"], "--command", IDCANCEL)
    assert code == 0
    assert tray.running()


def test_exit_item_ends_the_program(e2e, tray):
    window = tray.main_window()
    open_menu(e2e)
    code, out = menu(e2e, "--choose", str(EXIT))
    assert code == 0, out
    assert tray.wait_exit(15), "choosing Exit in the tray menu did not end the program"
    assert tray_probe(e2e, "--probe", window, ICON_ID) == "absent", "the icon outlived the program"


def close_about(e2e, about):
    e2e.fixtures.send("--hwnd", about["hwnd"], "--command", IDCANCEL)
    code, _ = e2e.fixtures.send("--hwnd", about["hwnd"], "--wait-gone", 5000)
    assert code == 0, "the About box did not close"


def test_a_step_down_past_the_last_item_wraps_to_about(e2e, tray):
    # One Down key per item passes them all; the next wraps to the first: exactly that many items.
    open_menu(e2e)
    code, out = menu(e2e, "--choose", str(len(ITEMS)))
    assert code == 0, out
    about = wait_dialog(e2e, lambda w: "Velmora" in texts(w))
    assert about, f"the position after the last is not About again: the menu has not {len(ITEMS)} items"
    close_about(e2e, about)
    assert tray.running()


def test_pause_touch_item_pauses_and_chosen_again_resumes(e2e, tray):
    for status in (r"^Touch paused for 2 minutes", r"^Touch resumed: Pause Touch chosen again"):
        mark = len(tray.statuses())
        open_menu(e2e)
        code, out = menu(e2e, "--choose", str(PAUSE))
        assert code == 0, out
        assert tray.wait_status(status, 10, mark) is not None, tray.statuses()[mark:]
    assert tray.running()


def check_menu_opens_again(e2e):
    # The menu closed on the choice, so the program takes the next right click.
    assert menu(e2e, wait_ms=300)[1].strip() == "no-menu"
    open_menu(e2e)
    code, out = menu(e2e, "--cancel")
    assert code == 0, out


def test_reset_calibration_item_resets_the_frame(e2e, tray):
    open_menu(e2e)
    code, out = menu(e2e, "--choose", str(RESET))
    assert code == 0, out
    reset = "06 73 00 00 00 00 00 00"
    assert wait_for(lambda: serial_stream(tray.frame).count(reset) == 3, 10), serial_stream(tray.frame)
    assert wait_dialog(e2e, lambda w: "Velmora" in texts(w) or w["caption"] == "Setup", 1) is None
    assert tray.running()
    check_menu_opens_again(e2e)


def test_calibration_item_starts_a_calibration(e2e, tray):
    open_menu(e2e)
    code, out = menu(e2e, "--choose", str(CALIBRATION))
    assert code == 0, out
    # The file holds only AUTORUN=1: 4 points by default.
    assert wait_for(lambda: enter_command(4) in serial_stream(tray.frame), 15), serial_stream(tray.frame)
    assert wait_for(lambda: window_info(e2e)["visible"], 10), "the calibration screen is not shown"
    assert window_info(e2e)["topmost"]
    press_key(e2e)
    assert wait_hidden(e2e), "a key did not end the calibration"
    assert tray.running()
    check_menu_opens_again(e2e)


# ---------------------------------------------------------------------------------------------
# After the menu: the keyboard goes back where the user was, and a stray key does nothing.


def test_a_stray_key_after_the_menu_reaches_neither_the_frame_nor_the_server(e2e, tray):
    notepad = Notepad(e2e)
    try:
        before = serial_stream(tray.frame)
        handed_back = close_menu_and_type(e2e, notepad)
        assert serial_stream(tray.frame) == before, "a key after the menu reached the frame"
        assert not window_info(e2e)["visible"]
        assert tray.running()
        assert handed_back, "the hidden main window kept the foreground after the menu closed"
    finally:
        notepad.close()


# ---------------------------------------------------------------------------------------------
# Screenshot of the open menu, kept in build/e2e-artifacts for a person to look at.


def screenshot(e2e, name):
    """The whole X screen, saved as build/e2e-artifacts/NAME.png."""
    shot = screen.grab(e2e.session.display.name)
    shot.save(name)
    return shot


def test_screenshot_of_the_open_menu_shows_a_line_per_item(e2e, tray):
    # xwd comes with scripts/install-deps.sh: without it this fails rather than skips.
    open_menu(e2e)
    code, out = menu(e2e, "--rect")
    rect = [int(v) for v in out.split("RECT", 1)[1].split()[:4]] if "RECT" in out else None
    assert rect, out
    inset = 3  # inside the menu's frame
    left, top, right, bottom = rect
    found = {}

    def painted():
        # The menu paints a moment after it opens: look until its lines are there.
        found["shot"] = screen.grab(e2e.session.display.name)
        found["lines"] = found["shot"].dark_rows(left + inset, top + inset, right - inset, bottom - inset)
        return len(found["lines"]) == len(ITEMS)
    wait_for(painted, 5, 0.3)
    shot, lines = found["shot"], found["lines"]
    shot.save("tray-menu")
    menu(e2e, "--cancel")
    assert len(lines) == len(ITEMS), f"{len(lines)} text lines in the menu at {rect}: {lines}"
    widths = [x1 - x0 for _, _, x0, x1 in lines]
    # Of ITEMS, "Reset Calibration" is the longest text and "Exit" the shortest, whatever the font.
    assert max(widths) == widths[RESET] and min(widths) == widths[EXIT], widths


# ---------------------------------------------------------------------------------------------
# "TaskbarCreated": a restarted shell has lost every icon and asks programs to add theirs again.


def tray_icon_windows(e2e):
    """Icon windows in Wine's own tray window (shown when no X tray runs), or None without it."""
    trays = e2e.fixtures.windows("__winex11_standalone_tray")
    if not trays:
        return None
    return [c for t in trays for c in t["children"] if c["class"] == "__winex11_tray_icon"]


@pytest.mark.parametrize("how", ["to-window", "broadcast"])
def test_taskbar_created_puts_the_lost_icon_back(e2e, tray, how):
    window = tray.main_window()
    assert window
    assert tray_probe(e2e, "--probe", window, ICON_ID) == "present"

    # The shell loses the icon, as a restarted taskbar would have.
    assert tray_probe(e2e, "--delete", window, ICON_ID) == "deleted"
    assert tray_probe(e2e, "--wait", "present", window, ICON_ID, 1500) == "absent"

    if how == "broadcast":
        assert tray_probe(e2e, "--broadcast") == "posted"
    else:
        assert tray_probe(e2e, "--taskbar-created", window) == "result 0"
    assert tray_probe(e2e, "--wait", "present", window, ICON_ID, 5000) == "present", \
        "the icon did not come back after TaskbarCreated"
    icons = tray_icon_windows(e2e)
    if icons is not None:
        assert len(icons) == 1, icons
    screenshot(e2e, f"tray-icon-after-taskbar-created-{how}")

    # The icon put back is the one the program keeps: Exit removes it.
    assert tray.exit(15)
    assert tray_probe(e2e, "--probe", window, ICON_ID) == "absent"
