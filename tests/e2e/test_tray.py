"""The tray icon's menu, driven as the shell and a user drive it: the icon's callback message 1929,
then the keyboard in the pop-up menu. Wine does not let another process read a menu's items, so
each item is checked by what choosing it does."""
import time

import pytest

from harness import MSG_TRAY

ICON_ID = 128
WM_LBUTTONUP, WM_RBUTTONUP, WM_LBUTTONDBLCLK = 0x0202, 0x0205, 0x0203
IDCANCEL = 2
# Items of the tray menu of a serial frame, in order.
ABOUT, RESET, CALIBRATION, SETUP, EXIT = range(5)


def open_menu(e2e, mouse_message=WM_RBUTTONUP):
    code, out = e2e.fixtures.send("--post", MSG_TRAY, ICON_ID, mouse_message)
    assert code == 0, out


def menu(e2e, *args, wait_ms=5000):
    r = e2e.fixtures.run("menu_reader", "--wait-ms", str(wait_ms), *args)
    return r.returncode, r.stdout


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
    e2e.need("menu_reader", "window_list", "send_message")
    fs, vm = e2e.connected()
    return vm


@pytest.mark.parametrize("mouse_message", [WM_LBUTTONUP, WM_LBUTTONDBLCLK],
                         ids=["left-click", "double-click"])
def test_only_the_right_button_opens_the_menu(e2e, tray, mouse_message):
    open_menu(e2e, mouse_message)
    code, out = menu(e2e, wait_ms=1500)
    assert out.strip() == "no-menu"


def test_about_item_shows_the_about_box(e2e, tray):
    open_menu(e2e)
    code, out = menu(e2e, "--choose", str(ABOUT))
    assert code == 0, out
    about = wait_dialog(e2e, lambda w: "Velmora" in texts(w))
    assert about, e2e.fixtures.windows("#32770")
    assert "OK" in texts(about)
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
    open_menu(e2e)
    code, out = menu(e2e, "--choose", str(EXIT))
    assert code == 0, out
    assert tray.wait_exit(15), "choosing Exit in the tray menu did not end the program"
