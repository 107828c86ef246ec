"""Touches played by framesim on COM5 become mouse events: what a low-level mouse hook in another
process sees (event, position, extra info 8889) for taps, double taps, drags and long presses."""
import pytest

EXTRA_INFO = 8889
INJECTED = 0x1
BUTTONS = ("LDOWN", "LUP", "RDOWN", "RUP")
PIXEL_SLACK = 2   # rounding of the absolute-to-pixel conversion

# Every gesture follows a first tap somewhere else, far enough in time not to make a double tap.
FIRST = (2000, 30000)
FIRST_SCRIPT = f"tap {FIRST[0]} {FIRST[1]}\nwait 1000\n"   # longer than the 550 ms double tap


def after_first_tap(events):
    """The events after the first tap's LeftUp."""
    for i, e in enumerate(events):
        if e[1] == "LUP":
            return events[i + 1:]
    return []


def buttons(events):
    return [(e[1], e[2], e[3]) for e in events if e[1] in BUTTONS]


def near(actual, expected):
    return abs(actual[0] - expected[0]) <= PIXEL_SLACK and abs(actual[1] - expected[1]) <= PIXEL_SLACK


def play(e2e, gesture, settle_ms=800):
    """Plays the first tap and `gesture`; returns every recorded event and those after the first
    tap, once the recorder has been quiet for a while."""
    e2e.need("mouse_recorder")
    rec = e2e.recorder()
    script = FIRST_SCRIPT + gesture + f"\nwait {settle_ms}\n"
    fs, vm = e2e.connected(script, "--exit-after-script")
    fs.proc.wait(30)
    events = rec.wait_events(lambda ev: False, 1.0)   # a last second for stragglers
    return events, after_first_tap(events)


def check_common(events):
    assert events, "no mouse event was injected"
    for e in events:
        assert e[4] == EXTRA_INFO, f"event without the extra info 8889: {e}"
        assert e[5] & INJECTED, f"event not flagged as injected: {e}"


# Each case: the gesture, then the button events it must give, as (event, frame x, frame y).
A, B, C, D = (8192, 8192), (16384, 8192), (4096, 24576), (28672, 24576)
CASES = {
    "tap": (f"tap {A[0]} {A[1]}",
            [("LDOWN", A), ("LUP", A)]),
    "tap-held-under-800ms": (f"tap {A[0]} {A[1]} hold 500",
                             [("LDOWN", A), ("LUP", A)]),
    "double-tap": (f"doubletap {B[0]} {B[1]} gap 100",
                   [("LDOWN", B), ("LUP", B), ("LDOWN", B), ("LUP", B), ("LDOWN", B), ("LUP", B)]),
    "two-taps-too-slow": (f"tap {B[0]} {B[1]}\nwait 1000\ntap {B[0]} {B[1]}",
                          [("LDOWN", B), ("LUP", B), ("LDOWN", B), ("LUP", B)]),
    "drag": (f"drag {C[0]} {C[1]} {D[0]} {D[1]} duration 300",
             [("LDOWN", C), ("LUP", D)]),
    "long-press": (f"longpress {A[0]} {A[1]} hold 1200",
                   [("LDOWN", A), ("LUP", A), ("RDOWN", A), ("RUP", A)]),
}


def test_first_tap_after_start_is_a_full_click(e2e):
    # A fresh server has every contact lifted: its very first touch is a press like any other.
    events, _ = play(e2e, "")
    check_common(events)
    first = buttons(events)[:2]
    assert [f[0] for f in first] == ["LDOWN", "LUP"], f"button events {buttons(events)}"
    assert events[0][1] == "MOVE", f"the press does not start with a move: {events[:3]}"
    for f in first:
        assert near(f[1:], e2e.screen_pixel(*FIRST)), f"{f[0]} at {f[1:]}"


@pytest.mark.parametrize("name", list(CASES))
def test_gesture_gives_mouse_events(e2e, name):
    gesture, expected = CASES[name]
    events, gesture_events = play(e2e, gesture)
    check_common(events)

    got = buttons(gesture_events)
    want = [(ev, e2e.screen_pixel(*pos)) for ev, pos in expected]
    assert [g[0] for g in got] == [w[0] for w in want], f"button events {got}"
    for g, (ev, pos) in zip(got, want):
        assert near(g[1:], pos), f"{ev} at {g[1:]}, expected about {pos}"

    # The cursor goes to the press point before the first button goes down.
    first_down = next(i for i, e in enumerate(gesture_events) if e[1] == "LDOWN")
    moves_before = [e for e in gesture_events[:first_down] if e[1] == "MOVE"]
    assert moves_before and near(moves_before[-1][2:4], want[0][1])


def test_drag_moves_the_cursor_along_the_path(e2e):
    _, gesture_events = play(e2e, f"drag {C[0]} {C[1]} {D[0]} {D[1]} duration 300")
    down = next(i for i, e in enumerate(gesture_events) if e[1] == "LDOWN")
    up = next(i for i, e in enumerate(gesture_events) if e[1] == "LUP")
    xs = [e[2] for e in gesture_events[down:up + 1] if e[1] == "MOVE"]
    assert len(xs) >= 10, "a 300 ms drag at 100 reports/s should move the cursor many times"
    assert xs == sorted(xs), "the cursor went backwards during a left-to-right drag"
    y = e2e.screen_pixel(*C)[1]
    assert all(abs(e[3] - y) <= PIXEL_SLACK for e in gesture_events[down:up + 1])


def test_long_press_right_click_waits_800ms_and_release_adds_nothing(e2e):
    _, gesture_events = play(e2e, f"longpress {A[0]} {A[1]} hold 2000")
    names = [e[1] for e in gesture_events if e[1] in BUTTONS]
    assert names == ["LDOWN", "LUP", "RDOWN", "RUP"]
    t = {e[1]: e[0] for e in gesture_events if e[1] in BUTTONS}
    held_ms = (t["RDOWN"] - t["LDOWN"]) / 1e6
    # Soon after 800 ms, well before the release at 2000 ms.
    assert 780 <= held_ms <= 1500, f"right click after {held_ms:.0f} ms of holding"
    # Nothing after the right click: the held reports and the release send no event.
    last = max(i for i, e in enumerate(gesture_events) if e[1] == "RUP")
    assert gesture_events[last + 1:] == []


def test_second_contact_never_drives_the_mouse(e2e):
    # Contact 1 moves far away while contact 0 stays; every event is at contact 0's place.
    script = (f"touch 0 {A[0]} {A[1]}; touch 1 {D[0]} {D[1]}\n"
              f"touch 1 {C[0]} {C[1]}\n"
              "lift all")
    _, gesture_events = play(e2e, script)
    assert [e[1] for e in gesture_events if e[1] in BUTTONS] == ["LDOWN", "LUP"]
    where = e2e.screen_pixel(*A)
    assert all(near(e[2:4], where) for e in gesture_events), gesture_events
