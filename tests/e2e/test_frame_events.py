"""Frame events on the serial link reach the board application's tool window (class "#32770",
caption "Trellion"): side buttons and shortcut keys as message 1930, an area as message 1994."""
import time

import pytest

# The server decodes these reports but does not act on them yet. Strict: once it does, these
# tests report XPASS as a failure, and this marker must go.
pytestmark = pytest.mark.xfail(strict=True, reason="frame buttons, shortcut keys and areas are "
                               "not yet passed on to the board application")

MSG_TOOL = 1930
MSG_AREA = 1994

# framesim reports a 32767 x 32767 frame: the shortcut strips lie within 7 units of the left and
# right edges, in a band 146 units high centred on the frame's height.
BAND_LOW = (32767 - 146) // 2      # 16310
BAND_HIGH = BAND_LOW + 146         # 16456
LEFT_STRIP, RIGHT_STRIP = 3, 32762


def tool_messages(board, message):
    return [(r["wparam"], r["lparam"]) for r in board.records()
            if r["kind"] == "MSG" and r["msg"] == message]


def wait_messages(board, message, count, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = tool_messages(board, message)
        if len(got) >= count:
            return got
        time.sleep(0.1)
    return tool_messages(board, message)


def test_side_buttons_post_newly_pressed_codes(e2e):
    board = e2e.board("--tool", "--no-register")
    script = "\n".join([
        "buttons 0 0 1 0",   # byte 4 pressed: 22
        "wait 100",
        "buttons 0 0 1 1",   # byte 5 pressed too: 23
        "wait 100",
        "buttons 0 0 0 1",   # byte 4 released, byte 5 still held: 23 again
        "wait 100",
        "buttons 0 0 0 1",   # nothing changed: nothing
        "wait 100",
        "buttons 1 0 0 0",   # byte 5 released, byte 2 pressed: 20 is the only one held
        "wait 500",
    ])
    fs, vm = e2e.connected(script, "--exit-after-script")
    fs.proc.wait(30)
    got = wait_messages(board, MSG_TOOL, 4)
    assert got == [(22, 0), (23, 0), (23, 0), (20, 0)]


def test_shortcut_strip_touches_post_key_numbers(e2e):
    board = e2e.board("--tool", "--no-register")
    script = "\n".join([
        # A finger held on the strip: one key, for the last position, once the port is quiet.
        f"shortcut {LEFT_STRIP} {BAND_LOW + 80} repeat 10 every 10",
        f"shortcut {LEFT_STRIP} {BAND_HIGH} repeat 5 every 10",
        "wait 500",
        f"shortcut {RIGHT_STRIP} {BAND_HIGH - 10}",
        "wait 500",
        f"shortcut {LEFT_STRIP} {BAND_LOW}",
        "wait 500",
        f"shortcut 100 {BAND_HIGH}",             # not on a strip
        "wait 500",
        f"shortcut {LEFT_STRIP} {BAND_LOW - 1}",  # below the band
        "wait 500",
        f"shortcut {LEFT_STRIP} {BAND_HIGH + 1}",  # above the band
        "wait 500",
    ])
    fs, vm = e2e.connected(script, "--exit-after-script")
    fs.proc.wait(30)
    got = wait_messages(board, MSG_TOOL, 3)
    # Top of the band is key 1000, 10 units below it 1001, the bottom 1024.
    assert got == [(1000, 1000), (1001, 1001), (1024, 1024)]
    assert [s for s in vm.statuses() if s.startswith("Shortcut key")] == [
        "Shortcut key: 1000\r\n", "Shortcut key: 1001\r\n", "Shortcut key: 1024\r\n"]


def test_area_goes_to_the_tool_window_as_an_ordered_screen_rectangle(e2e):
    # The tool window also asks for contact tables: an area counts only during a requested stroke.
    board = e2e.board("--tool")
    script = "\n".join([
        "rate 1000",
        "area 16000 8000 12000 4000",   # corners given right-to-left and bottom-to-top
        "area 16000 8000 12000 4000",   # 1 ms later: within 15 ms of the last 1994, dropped
        "wait 500",
    ])
    fs, vm = e2e.connected(script, "--exit-after-script")
    fs.proc.wait(30)
    w, h = e2e.session.screen_size()
    got = wait_messages(board, MSG_AREA, 1)
    left, right = 8000 * w // 32767, 16000 * w // 32767
    top, bottom = 4000 * h // 32767, 12000 * h // 32767
    assert got == [(left | top << 16, right | bottom << 16)]
