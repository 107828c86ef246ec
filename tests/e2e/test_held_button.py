"""A finger held on the frame when the link goes away: unplugging the frame or choosing Exit mid
-touch gives the system its LeftUp (seen by a low-level mouse hook in another process), so the
desktop does not go on dragging."""
import time

from harness import BRIDGE_ENUM_KEY, BRIDGE_INSTANCE

PRIME = "wait 300\ntap 2000 2000\nwait 700\n"   # record 0 turns Up: the drag starts a new press
# A long drag: the contact keeps moving, so no long-press right click lets the button go.
DRAG = "drag 4000 4000 28000 20000 duration 30000\n"


def held(events):
    """Index of the drag's LeftDown (the second one) once some moves followed it, else None."""
    downs = [i for i, e in enumerate(events) if e[1] == "LDOWN"]
    if len(downs) < 2:
        return None
    moves = [e for e in events[downs[1]:] if e[1] == "MOVE"]
    return downs[1] if len(moves) >= 5 else None


def start_dragging(e2e):
    e2e.need("mouse_recorder", "send_message")
    rec = e2e.recorder()
    fs, vm = e2e.connected(PRIME + DRAG)
    events = rec.wait_events(lambda ev: held(ev) is not None, 30)
    down = held(events)
    assert down is not None, events
    assert not any(e[1] == "LUP" for e in events[down:]), "released before the link went"
    return rec, vm, down


def released_after(rec, down, timeout=15):
    events = rec.wait_events(lambda ev: any(e[1] == "LUP" for e in ev[down:]), timeout)
    ups = [e for e in events[down:] if e[1] == "LUP"]
    return events, ups


def test_unplugging_the_frame_mid_touch_releases_the_button(e2e):
    rec, vm, down = start_dragging(e2e)
    try:
        e2e.prefix.reg_delete(BRIDGE_ENUM_KEY, "0")
        mark = len(vm.statuses())
        code, out = e2e.fixtures.send("--port-removal", "COM5")
        assert code == 0, out
        assert vm.wait_status(r"^Stop read data\.\r\n$", 10, mark) is not None, vm.statuses()[mark:]
        events, ups = released_after(rec, down)
        assert len(ups) == 1, events[down:]
        # At the last place the cursor was put, and nothing after it: the link is gone.
        last = [e for e in events[down:] if e[1] == "MOVE"][-1]
        assert abs(ups[0][2] - last[2]) <= 2 and abs(ups[0][3] - last[3]) <= 2, (ups, last)
        time.sleep(1.0)
        after = rec.events()
        assert after[-1][1] == "LUP", after[-5:]
    finally:
        e2e.prefix.reg_add(BRIDGE_ENUM_KEY, "0", BRIDGE_INSTANCE)
    assert vm.exit(15)


def test_exit_mid_touch_releases_the_button(e2e):
    rec, vm, down = start_dragging(e2e)
    assert vm.exit(15), "velmora did not end on Exit"
    events, ups = released_after(rec, down)
    assert len(ups) == 1, events[down:]
    assert events[-1][1] == "LUP", events[-5:]
