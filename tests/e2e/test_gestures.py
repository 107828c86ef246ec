"""Two-finger scroll and zoom (GESTURES=1): framesim plays two-finger strokes and pinches on COM5;
low-level mouse and keyboard hooks in another process see the wheel steps, the Ctrl key around a
pinch's steps, and no button; with the setting off the same strokes are the plain mouse."""
import re
import time

import pytest

from harness import (CENTRE, CMD_SETUP, EXTRA_INFO, GESTURES_ON, IDOK, LineCollector, control, ini_keys,
                     stop_process)
from setup_dialog import checks, drive

INJECTED_MOUSE, INJECTED_KEY = 0x1, 0x10
BUTTONS = ("LDOWN", "LUP", "RDOWN", "RUP", "MDOWN", "MUP")
CONTROL_KEYS = (0x11, 0xA2)  # VK_CONTROL, or the left one as a hook may name it
STEP_PX = 50                 # one wheel step per 50 px of the fingers' midpoint
GESTURES_BOX = 1013


@pytest.fixture(autouse=True)
def programs(e2e):
    e2e.need("mouse_recorder", "window_list")   # window_list gives the screen size


def recorded(rec):
    """Every line of the recorder, in order: (name, x, y, extra, flags, value), value being the
    wheel delta or the virtual key."""
    out = []
    if not rec.path.exists():
        return out
    for line in rec.path.read_text(errors="replace").splitlines():
        p = line.split()
        if len(p) < 6:
            continue
        name = p[1]
        if name.startswith("KEY"):
            out.append((name, 0, 0, int(p[4]), int(p[5]), int(p[2])))
        else:
            value = int(p[6]) if len(p) > 6 else 0
            out.append((name, int(p[2]), int(p[3]), int(p[4]), int(p[5]), value))
    return out


def play(e2e, script, settings=GESTURES_ON):
    """Plays `script` on a server started with `settings`; returns what the hooks saw."""
    e2e.settings_file(settings)
    rec = e2e.recorder(options=("--keys",))
    fs, vm = e2e.connected(script + "\nwait 500\n", "--exit-after-script")
    fs.proc.wait(30)
    rec.wait_events(lambda ev: False, 1.0)   # a last second for stragglers
    events = recorded(rec)
    for e in events:
        assert e[3] == EXTRA_INFO, f"event without the extra info 8889: {e}"
        assert e[4] & (INJECTED_KEY if e[0].startswith("KEY") else INJECTED_MOUSE), e
    return events


def frame_units(e2e, px, axis):
    """Frame units for a distance of px pixels along axis 0 (x) or 1 (y)."""
    return round(px * 32768 / e2e.session.screen_size()[axis])


def named(events, *names):
    return [e for e in events if e[0] in names]


@pytest.mark.parametrize("direction, wheel, delta", [
    ("up", "WHEEL", -120), ("down", "WHEEL", 120),
    ("left", "HWHEEL", 120), ("right", "HWHEEL", -120),
])
def test_two_finger_stroke_scrolls_with_the_wheel_and_no_button(e2e, direction, wheel, delta):
    # 320 px in the fingers' direction: six steps, content following the fingers.
    axis = 1 if direction in ("up", "down") else 0
    sign = -1 if direction in ("up", "left") else 1
    move = sign * frame_units(e2e, 320, axis)
    dx, dy = (move, 0) if axis == 0 else (0, move)
    a, b = (CENTRE[0] - 1500, CENTRE[1]), (CENTRE[0] + 1500, CENTRE[1])
    events = play(e2e, f"swipe2 {a[0]} {a[1]} {b[0]} {b[1]} {dx} {dy} duration 400")

    assert named(events, *BUTTONS) == [], "a two-finger stroke pressed a button"
    assert named(events, "KEYDOWN", "KEYUP") == []
    steps = named(events, "WHEEL", "HWHEEL")
    assert [(e[0], e[5]) for e in steps] == [(wheel, delta)] * 6, steps
    # Each step at the fingers' midpoint, which moves with them.
    w, h = e2e.session.screen_size()
    first = steps[0]
    assert abs(first[1 + (1 - axis)] - (w // 2 if axis == 1 else h // 2)) <= 2, first


def test_pinch_holds_ctrl_around_positive_wheel_steps(e2e):
    events = play(e2e, f"pinch {CENTRE[0]} {CENTRE[1]} 3000 15000 duration 500")
    relevant = named(events, "KEYDOWN", "KEYUP", "WHEEL", "HWHEEL", *BUTTONS)
    names = [e[0] for e in relevant]
    assert names and names[0] == "KEYDOWN" and names[-1] == "KEYUP", names
    assert all(e[5] in CONTROL_KEYS for e in relevant if e[0].startswith("KEY")), relevant
    steps = relevant[1:-1]
    assert steps and all(e[0] == "WHEEL" and e[5] == 120 for e in steps), relevant
    assert names.count("KEYDOWN") == 1 and names.count("KEYUP") == 1


def test_setting_off_keeps_the_plain_mouse(e2e):
    a = (CENTRE[0] - 1500, CENTRE[1])
    dy = -frame_units(e2e, 320, 1)
    events = play(e2e, f"swipe2 {a[0]} {a[1]} {CENTRE[0] + 1500} {CENTRE[1]} 0 {dy} duration 400",
                  settings="[Setup]\r\nAUTORUN=1\r\n")
    assert named(events, "WHEEL", "HWHEEL", "KEYDOWN", "KEYUP") == []
    buttons = named(events, *BUTTONS)
    assert [e[0] for e in buttons] == ["LDOWN", "LUP"], buttons
    # Contact 0 drags: pressed where it touched, released where it lifted.
    down_at = e2e.screen_pixel(*a)
    up_at = e2e.screen_pixel(a[0], a[1] + dy)
    assert abs(buttons[0][1] - down_at[0]) <= 2 and abs(buttons[0][2] - down_at[1]) <= 2
    assert abs(buttons[1][2] - up_at[1]) <= 2


class ScrollWindow:
    """scroll_window.exe: a list box over the whole screen; its first visible line as it scrolls."""

    def __init__(self, e2e):
        self.proc = e2e.prefix.popen([e2e.fixtures.exe("scroll_window"), "--timeout-ms", 60000])
        self.out = LineCollector(self.proc.stdout)
        if self.out.wait_for(r"^ready", 30, parsed=False) is None:
            self.stop()
            raise RuntimeError("scroll_window did not start")

    def tops(self):
        return [int(m.group(1)) for t in self.out.texts(False) if (m := re.match(r"top (\d+)", t))]

    def stop(self):
        stop_process(self.proc)


def test_the_window_under_the_fingers_scrolls(e2e):
    e2e.need("scroll_window")
    e2e.settings_file(GESTURES_ON)
    window = e2e._track(ScrollWindow(e2e))
    up, down = -frame_units(e2e, 270, 1), frame_units(e2e, 560, 1)
    low, high = 24000, 3000
    script = (f"swipe2 14884 {low} 17884 {low} 0 {up} duration 400\nwait 800\n"
              f"swipe2 14884 {high} 17884 {high} 0 {down} duration 600\nwait 800\n")
    fs, vm = e2e.connected(script, "--exit-after-script")
    fs.proc.wait(30)
    time.sleep(0.5)
    tops = window.tops()
    # Fingers up: the content follows them, the list shows later lines; fingers down about twice
    # as far: it goes back past where it started.
    assert tops and tops[0] == 500, tops
    peak = max(tops)
    assert peak > 500, f"the list did not scroll down: {tops}"
    assert tops[-1] < 500 and tops.index(peak) < len(tops) - 1, f"the list did not scroll back: {tops}"


def test_the_setup_box_turns_gestures_on_at_once(e2e):
    e2e.need("dialog_driver", "send_message")
    ini = e2e.settings_file("[Setup]\r\nAUTORUN=1\r\n")
    rec = e2e.recorder(options=("--keys",))
    fs, vm = e2e.connected("", "--control", e2e.workdir / "control")
    code, out = vm.command(CMD_SETUP)
    assert code == 0, out
    assert checks(drive(e2e, "--checks"))[GESTURES_BOX] == 0
    drive(e2e, "--click", GESTURES_BOX, "--click", IDOK, "--wait-gone", 5000)
    assert ini_keys(ini)["Setup.GESTURES"] == "1"

    # The running server scrolls from now on.
    dy = -frame_units(e2e, 320, 1)
    control(fs, f"swipe2 14884 20000 17884 20000 0 {dy} duration 400")
    deadline = time.monotonic() + 15
    while len(named(recorded(rec), "WHEEL")) < 6 and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(0.5)
    events = recorded(rec)
    assert [e[5] for e in named(events, "WHEEL")] == [-120] * 6, events
    assert named(events, *BUTTONS) == []
    code, out = vm.command(CMD_SETUP)
    assert code == 0, out
    assert checks(drive(e2e, "--checks"))[GESTURES_BOX] == 1
    drive(e2e, "--click", IDOK, "--wait-gone", 5000)
