"""Two monitors (Xorg with the dummy video driver, laid out with xrandr): the frame's taps land on
the display that DISPLAY names, follow it when it is switched off and on again, and land on the
primary as before without the setting. One Xorg and one Wine prefix serve the whole module."""
import re
import time

import pytest

import harness
import screen
import two_monitors
from conftest import Session, e2e_on, probe_sessions
from harness import Missing
from two_monitors import DummyXorg

WM_DISPLAYCHANGE = 0x007E
PRIMARY = (0, 0, 1024, 768)
SECOND = (1024, 0, 1824, 600)   # DUMMY1, 800 x 600 right of the primary
NOT_FOUND = "The chosen display is not connected: touches go to the primary display"
BACK = "The chosen display is connected again"


class TwoMonitorSession(Session):
    def __init__(self, workdir):
        display = DummyXorg(workdir)
        try:
            # A new prefix keeps the layout it first saw: two monitors from the start.
            display.second(True)
            time.sleep(1)
        except BaseException:
            display.close()
            raise
        super().__init__(display=display)

    def monitors(self):
        return self.display.monitors(self.fixtures)

    def wait_layout(self, rects, timeout=20):
        return self.display.wait_layout(self.fixtures, rects, timeout)


@pytest.fixture(scope="module")
def two(tmp_path_factory):
    try:
        s = TwoMonitorSession(tmp_path_factory.mktemp("xorg"))
    except Missing as e:
        pytest.skip(str(e))
    yield s
    try:
        probe_sessions("test_displays", [s])
    finally:
        s.close()


@pytest.fixture
def e2e2(two, tmp_path):
    yield from e2e_on(two, tmp_path)
    two.display.second(True)


def pixel_on(rect, fx, fy):
    """Where frame (fx, fy) must land on a monitor: the frame's 0..32767 span its pixels."""
    left, top, right, bottom = rect
    return (left + fx * 2 * (right - left) // 65535, top + fy * 2 * (bottom - top) // 65535)


def display_setting(two):
    """The DISPLAY value naming the second monitor, as Wine lists it."""
    monitors = two.wait_layout([PRIMARY, SECOND])
    second = [m for m in monitors if m[1] == SECOND]
    assert second and not second[0][2], f"no second monitor: {monitors}"
    return two_monitors.display_setting(second[0])


class Taps:
    """Taps through framesim's control pipe; each one's button events from the mouse hook."""

    def __init__(self, e2e, settings):
        e2e.need("mouse_recorder", "window_list")
        e2e.settings_file(settings)
        self.rec = e2e.recorder()
        self.fs, self.vm = e2e.connected("", "--control", e2e.workdir / "control")
        self.pipe = e2e.workdir / "control"
        self.seen = 0

    def tap(self, fx, fy):
        """The (x, y) of the LDOWN and LUP of one tap."""
        with open(self.pipe, "w") as pipe:
            pipe.write(f"tap {fx} {fy}\n")
        start = self.seen
        ev = self.rec.wait_events(
            lambda ev: sum(1 for e in ev[start:] if e[1] == "LUP") >= 1, 10)
        self.seen = len(ev)
        time.sleep(0.7)   # no double tap with the next one
        return [(e[2], e[3]) for e in ev[start:] if e[1] in ("LDOWN", "LUP")]


def assert_lands(points, want, slack=1):
    assert points, "no click"
    for p in points:
        assert abs(p[0] - want[0]) <= slack and abs(p[1] - want[1]) <= slack, (points, want)


PROBES = [(0, 0), (32767, 0), (0, 32767), (32767, 32767), (16383, 16383)]


def display_change(e2e2, vm, expected, timeout=20):
    """WM_DISPLAYCHANGE to the server, as the system sends it, until the status line shows
    (Wine's processes see a RandR change within seconds, and Wine sends none itself)."""
    start = len(vm.statuses())
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        e2e2.fixtures.send("--send", WM_DISPLAYCHANGE, 24, 768 << 16 | 1024)
        if vm.wait_status("^" + expected + "$", 1, start=start) is not None:
            return
    pytest.fail(f"no status line {expected!r}; status lines:\n" + "\n".join(vm.statuses()))


def test_taps_land_on_the_chosen_display_and_follow_it_off_and_on(two, e2e2):
    t = Taps(e2e2, f"[Setup]\r\nAUTORUN=1\r\nDISPLAY={display_setting(two)}\r\n")

    for fx, fy in PROBES:
        assert_lands(t.tap(fx, fy), pixel_on(SECOND, fx, fy))
    # The last row and column are the monitor's own.
    assert_lands(t.tap(32767, 32767), (SECOND[2] - 1, SECOND[3] - 1), slack=0)

    two.display.second(False)
    two.wait_layout([PRIMARY])
    display_change(e2e2, t.vm, NOT_FOUND)
    assert_lands(t.tap(16383, 16383), pixel_on(PRIMARY, 16383, 16383))

    two.display.second(True)
    two.wait_layout([PRIMARY, SECOND])
    display_change(e2e2, t.vm, BACK)
    assert_lands(t.tap(16383, 16383), pixel_on(SECOND, 16383, 16383))
    assert [s for s in t.vm.statuses() if s in (NOT_FOUND, BACK)] == [NOT_FOUND, BACK]


def test_without_the_setting_taps_land_on_the_primary_as_before(two, e2e2):
    two.wait_layout([PRIMARY, SECOND])
    t = Taps(e2e2, "[Setup]\r\nAUTORUN=1\r\n")
    for fx, fy in [(32767, 32767), (16383, 16383)]:
        assert_lands(t.tap(fx, fy),
                     (harness.frame_to_pixel(fx, 1024), harness.frame_to_pixel(fy, 768)))


CMD_CALIBRATION = 32773
CROSS_BLUE = (0x28, 0x28, 0xBE)
WHITE = (255, 255, 255)


def test_calibration_screen_covers_the_chosen_display_only(two, e2e2):
    Taps(e2e2, f"[Setup]\r\nAUTORUN=1\r\nDISPLAY={display_setting(two)}\r\n")
    e2e2.fixtures.send("--command", CMD_CALIBRATION)
    # Point 1 of 4 on a serial frame (mirrored): the top-right corner of the grid, 90 % and 10 %
    # of the monitor's size.
    want = (SECOND[0] + 9 * 800 // 10, SECOND[1] + 600 // 10)
    deadline = time.monotonic() + 15
    while True:
        shot = screen.grab(two.display.name)
        cross = screen.find_cross(shot, CROSS_BLUE)
        if cross and abs(cross.centre[0] - want[0]) <= 1 and abs(cross.centre[1] - want[1]) <= 1:
            break
        assert time.monotonic() < deadline, f"no cross at {want}: {cross}; {shot.save('displays-failed')}"
        time.sleep(0.3)
    path = shot.save("calibration-second-display")
    assert cross.strays == 0, f"blue pixels off the cross; {path}"
    # The second monitor is white around the cross and its prompt; the primary shows none of it.
    for y in range(SECOND[1], SECOND[3], 40):
        for x in range(SECOND[0], SECOND[2], 40):
            if abs(x - want[0]) > 40 and not (want[0] - 140 <= x and want[1] <= y <= want[1] + 90):
                assert shot.pixel(x, y) == WHITE, f"({x}, {y}) not white; {path}"
    # (Wine's tray window sits in the primary's top-left corner.)
    for y in range(PRIMARY[1] + 64, PRIMARY[3], 24):
        for x in range(PRIMARY[0], PRIMARY[2], 24):
            assert shot.pixel(x, y) not in (WHITE, CROSS_BLUE), f"({x}, {y}) calibration on the primary; {path}"


CMD_SETUP = 32804
IDOK, IDCANCEL = 1, 2
IDC_DISPLAY = 1014


def test_setup_lists_the_displays_and_ok_applies_the_choice_without_a_restart(two, e2e2):
    two.wait_layout([PRIMARY, SECOND])
    e2e2.need("dialog_driver")
    t = Taps(e2e2, "[Setup]\r\nAUTORUN=1\r\n")
    assert_lands(t.tap(16383, 16383), pixel_on(PRIMARY, 16383, 16383))

    code, out = t.vm.command(CMD_SETUP)
    assert code == 0, out
    r = e2e2.fixtures.run("dialog_driver", "--combo", IDC_DISPLAY, "--layout", IDC_DISPLAY,
                          "--select", IDC_DISPLAY, 2, "--click", IDOK, "--wait-gone", 5000)
    assert r.returncode == 0, r.stdout + r.stderr[-500:]
    items = [line.split(" ", 2)[2] for line in r.stdout.splitlines() if line.startswith("ITEM ")]
    assert items == ["Primary display", "Display 1: 1024 x 768 at (0, 0)",
                     "Display 2: 800 x 600 at (1024, 0)"], r.stdout
    assert "SELECTED 0" in r.stdout
    # The longest item shows whole, in the list and beside the box's arrow, inside the dialog.
    m = re.search(r"^LAYOUT widest=(\d+) dropped=(\d+) box=(-?\d+) (-?\d+) client=(\d+) arrow=(\d+)",
                  r.stdout, re.M)
    assert m, r.stdout
    widest, dropped, box_left, box_right, client, arrow = (int(v) for v in m.groups())
    assert dropped >= widest + arrow, r.stdout
    assert box_right - box_left >= widest + arrow, r.stdout
    assert box_left + dropped <= client, r.stdout

    assert_lands(t.tap(16383, 16383), pixel_on(SECOND, 16383, 16383))
    ini = (e2e2.prefix.documents() / "tempclass" / "Para.ini").read_bytes().decode("latin-1")
    assert f"DISPLAY={display_setting(two)}" in ini, ini


IDC_IDENTIFY = 1015
WM_SYSCOMMAND, SC_CLOSE = 0x0112, 0xF060   # what Alt+F4 sends
PROMPT_CLASS = "VelmoraIdentifyPrompt"
EXTRA_INFO = 8889   # on every mouse event of the frame's touches
# The answering touch: it lingers past a long press (800 ms), drags and lifts.
LINGERING_TOUCH = "touch id=0 x=16383 y=16383; wait 1500; touch id=0 x=24000 y=24000; wait 100; lift all"
LINGERING_TOUCH_S = 1.6


def test_identify_selects_the_display_whose_prompt_is_touched_and_ok_applies_it(two, e2e2):
    two.wait_layout([PRIMARY, SECOND])
    e2e2.need("dialog_driver")
    t = Taps(e2e2, "[Setup]\r\nAUTORUN=1\r\n")
    code, out = t.vm.command(CMD_SETUP)
    assert code == 0, out
    # The click returns once the prompts are over: it runs beside the test.
    identify = e2e2.prefix.popen([e2e2.fixtures.exe("dialog_driver"), "--click", IDC_IDENTIFY])
    # A close request leaves the prompt up; Setup takes no input meanwhile (its OK would save
    # the choice it had before).
    code, out = e2e2.fixtures.send("--class", PROMPT_CLASS, "--wait-ms", 5000,
                                   "--send", WM_SYSCOMMAND, SC_CLOSE, 0)
    assert code == 0, out
    code, out = e2e2.fixtures.send("--class", PROMPT_CLASS, "--wait-ms", 0, "--info")
    assert code == 0 and "visible=1" in out and out.endswith(" ".join(map(str, PRIMARY))), out
    r = e2e2.fixtures.run("dialog_driver", "--enabled")
    assert "ENABLED 0 0" in r.stdout, r.stdout
    # Prompt 1 for 4 s, then prompt 2: wait until the second monitor shows it (not white the
    # rest of the time: nothing covers it).
    deadline = time.monotonic() + 15
    while True:
        shot = screen.grab(two.display.name)
        if shot.pixel(SECOND[0] + 10, SECOND[3] - 10) != (0, 0, 0):
            break
        assert time.monotonic() < deadline, f"no prompt on the second monitor; {shot.save('identify-failed')}"
        time.sleep(0.2)
    shot.save("identify-prompt-2")
    with open(t.pipe, "w") as pipe:   # a touch, anywhere on the frame
        pipe.write(LINGERING_TOUCH + "\n")
    touched = time.monotonic()
    identify.wait(15)
    r = e2e2.fixtures.run("dialog_driver", "--enabled", "--combo", IDC_DISPLAY, "--click", IDOK,
                          "--wait-gone", 5000)
    assert r.returncode == 0, r.stdout + r.stderr[-500:]
    assert "SELECTED 2" in r.stdout and "ENABLED 0 1" in r.stdout, r.stdout
    # The answering touch, from its landing to its lift, gave no mouse input at all (Wine moves
    # the cursor onto a full-screen window itself, with no extra info).
    time.sleep(max(0.0, touched + LINGERING_TOUCH_S + 1.0 - time.monotonic()))
    touch_events = [e for e in t.rec.events() if e[4] == EXTRA_INFO]
    assert touch_events == [], touch_events
    assert_lands(t.tap(16383, 16383), pixel_on(SECOND, 16383, 16383))


def server_lists(e2e2, item, timeout=20):
    """Opens Setup until the server's drop-down lists `item` (a process sees a new layout within
    seconds), then cancels it."""
    deadline = time.monotonic() + timeout
    while True:
        code, out = e2e2.fixtures.send("--command", CMD_SETUP)
        assert code == 0, out
        r = e2e2.fixtures.run("dialog_driver", "--combo", IDC_DISPLAY, "--click", IDCANCEL,
                              "--wait-gone", 5000)
        assert r.returncode == 0, r.stdout + r.stderr[-500:]
        if item in r.stdout or time.monotonic() > deadline:
            return r.stdout
        time.sleep(0.5)


# The user chose the primary while the chosen monitor was off: the monitor coming back takes
# nothing.
def test_the_primary_chosen_while_the_chosen_display_is_off_stays_when_it_comes_back(two, e2e2):
    e2e2.need("dialog_driver")
    t = Taps(e2e2, f"[Setup]\r\nAUTORUN=1\r\nDISPLAY={display_setting(two)}\r\n")
    two.display.second(False)
    two.wait_layout([PRIMARY])
    display_change(e2e2, t.vm, NOT_FOUND)

    code, out = t.vm.command(CMD_SETUP)
    assert code == 0, out
    r = e2e2.fixtures.run("dialog_driver", "--combo", IDC_DISPLAY, "--select", IDC_DISPLAY, 0,
                          "--click", IDOK, "--wait-gone", 5000)
    assert r.returncode == 0, r.stdout + r.stderr[-500:]

    two.display.second(True)
    two.wait_layout([PRIMARY, SECOND])
    listed = server_lists(e2e2, "ITEM 2 Display 2: 800 x 600 at (1024, 0)")
    e2e2.fixtures.send("--send", WM_DISPLAYCHANGE, 24, 768 << 16 | 1024)
    assert_lands(t.tap(16383, 16383), pixel_on(PRIMARY, 16383, 16383))
    ini = (e2e2.prefix.documents() / "tempclass" / "Para.ini").read_bytes().decode("latin-1")
    assert "DISPLAY=\r\n" in ini, ini
    # While it was off, the chosen monitor had an item of its own, so that the primary was a choice.
    assert "ITEM 2 Chosen display, not connected: 800 x 600 at (1024, 0)" in r.stdout, r.stdout
    assert "SELECTED 2" in r.stdout, r.stdout
    assert "SELECTED 0" in listed, listed
