"""A lift report lost on the wire (framesim's `drop-lift`): the server lifts the contact once the
frame has not named it for the expiry time, so a drag's button goes up, and a pinch's Ctrl, and
the taps after it click as ever. Seen by low-level mouse and keyboard hooks in another process;
the time from the frame's last report (framesim's log) to the release is measured on the one
clock both use (Wine's QueryPerformanceCounter counts CLOCK_MONOTONIC_RAW)."""
from harness import CENTRE, GESTURES_ON

EXPIRY_MS = 300       # the server's contact expiry
CLOCK_SLACK_MS = 2    # the server's tick count is in whole milliseconds
OFF = "[Setup]\r\nAUTORUN=1\r\n"
BUTTONS = ("LDOWN", "LUP", "RDOWN", "RUP")
# After the gesture, three taps far apart (no double tap), each 1 s after the one before.
TAPS = ((4000, 8000), (16000, 8000), (28000, 8000))
TAPS_SCRIPT = "".join(f"wait 1000\ntap {x} {y}\n" for x, y in TAPS) + "wait 800\n"


def hooked(rec):
    """What the hooks saw, in order: (qpc ns, name, x, y, value); keys have their virtual key
    as value and no position."""
    out = []
    for line in rec.path.read_text(errors="replace").splitlines() if rec.path.exists() else []:
        p = line.split()
        if len(p) < 6:
            continue
        if p[1].startswith("KEY"):
            out.append((int(p[0]), p[1], 0, 0, int(p[2])))
        else:
            out.append((int(p[0]), p[1], int(p[2]), int(p[3]), int(p[6]) if len(p) > 6 else 0))
        assert int(p[4]) == 8889, f"an event without the extra info 8889: {line}"
    return out


def play(e2e, gesture, settings):
    """Plays `gesture` with its lift dropped, then the taps; returns what the hooks saw and when
    framesim wrote the gesture's last report."""
    e2e.need("mouse_recorder", "window_list")
    e2e.settings_file(settings)
    rec = e2e.recorder(options=("--keys",))
    fs, _ = e2e.connected(f"drop-lift\n{gesture}\n{TAPS_SCRIPT}", "--exit-after-script")
    fs.proc.wait(60)
    rec.wait_events(lambda ev: False, 1.0)   # a last second for stragglers
    reports = [int(p[0]) for p in (line.split() for line in fs.log_text().splitlines())
               if len(p) > 2 and p[1] == "tx" and p[2] == "02"]
    assert len(reports) > 2 * len(TAPS), reports
    return hooked(rec), reports[-1 - 2 * len(TAPS)]   # each tap is two reports


def released(events, name, last_report_ns):
    """The one `name` event after the gesture's last report, and its delay from it in ms."""
    after = [e for e in events if e[1] == name and e[0] > last_report_ns]
    assert after, f"no {name} after the gesture: {events[-10:]}"
    delay = (after[0][0] - last_report_ns) / 1e6
    print(f"{name} {delay:.1f} ms after the frame's last report (expiry {EXPIRY_MS} ms)")
    assert delay >= EXPIRY_MS - CLOCK_SLACK_MS, f"{name} {delay:.1f} ms after the last report"
    # Well before the next touch, 1 s on: the reader wakes at the deadline by itself.
    assert delay <= 2 * EXPIRY_MS, f"{name} as late as {delay:.1f} ms after the last report"
    return after[0]


def check_taps_click(e2e, events, since_ns):
    buttons = [e for e in events if e[1] in BUTTONS and e[0] > since_ns]
    assert [e[1] for e in buttons] == ["LDOWN", "LUP"] * len(TAPS), buttons
    for (x, y), down in zip(TAPS, buttons[::2]):
        px, py = e2e.screen_pixel(x, y)
        assert abs(down[2] - px) <= 2 and abs(down[3] - py) <= 2, (down, (px, py))


def test_drag_whose_lift_is_lost_is_released_at_the_expiry(e2e):
    start, end = (4096, 24576), (28672, 24576)
    events, last = play(e2e, f"drag {start[0]} {start[1]} {end[0]} {end[1]} duration 300", OFF)
    downs = [e for e in events if e[1] == "LDOWN" and e[0] <= last]
    assert len(downs) == 1 and not [e for e in events if e[1] == "LUP" and e[0] <= last], events
    up = released(events, "LUP", last)
    px, py = e2e.screen_pixel(*end)
    assert abs(up[2] - px) <= 2 and abs(up[3] - py) <= 2, (up, (px, py))   # where the drag ended
    check_taps_click(e2e, events, up[0])


def test_pinch_whose_lift_is_lost_lets_ctrl_go_and_the_next_taps_click(e2e):
    events, last = play(e2e, f"pinch {CENTRE[0]} {CENTRE[1]} 3000 15000 duration 500", GESTURES_ON)
    keys = [e for e in events if e[1].startswith("KEY")]
    assert [e[1] for e in keys] == ["KEYDOWN", "KEYUP"], keys
    assert keys[0][0] <= last
    up = released(events, "KEYUP", last)
    assert [e for e in events if e[1] in ("WHEEL", "HWHEEL") and e[0] > up[0]] == []
    assert [e for e in events if e[1] in BUTTONS and e[0] <= up[0]] == []
    check_taps_click(e2e, events, up[0])
