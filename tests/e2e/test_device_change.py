"""Serial frames unplugged and plugged in while the server runs (WM_DEVICECHANGE with a
DEV_BROADCAST_PORT_W, as Windows broadcasts it), and a frame that is not there at start: the link
is torn down and brought up again."""
import time

from harness import BRIDGE_ENUM_KEY, BRIDGE_INSTANCE

BUTTONS = ("LDOWN", "LUP", "RDOWN", "RUP")


def test_serial_frame_unplugged_and_plugged_in_again(e2e):
    rec = e2e.recorder()
    fs1, vm = e2e.connected()

    # Unplugged: the bridge disappears from the registry and from the system.
    e2e.prefix.reg_delete(BRIDGE_ENUM_KEY, "0")
    try:
        fs1.stop()
        mark = len(vm.statuses())
        code, out = e2e.fixtures.send("--port-removal", "COM5")
        assert code == 0, out
        assert vm.wait_status(r"^Com device plug out\.\r\n$", 10, mark) is not None, vm.statuses()
        assert vm.wait_status(r"^Stop read data\.\r\n$", 10, mark) is not None, vm.statuses()
    finally:
        e2e.prefix.reg_add(BRIDGE_ENUM_KEY, "0", BRIDGE_INSTANCE)

    # A removal of some other port while the bridge is there is ignored.
    mark = len(vm.statuses())
    e2e.fixtures.send("--port-removal", "COM3")
    # Plugged in again: a new frame on COM5 that plays a tap once started.
    fs2 = e2e.framesim("wait 300\ntap 2000 2000\nwait 1000\ntap 20000 10000\nwait 300\n", "--wait-start")
    code, out = e2e.fixtures.send("--port-arrival", "COM5")
    assert code == 0, out
    later = vm.statuses()[mark:]
    assert "Com device plug out.\r\n" not in later, later
    steps = [r"^Com device plug in\.\r\n$", r"^Start  connect\.\.\.\r\n$", r"^Com Write: 06 62",
             r"^Com Read: 06 62", r"^Com Write: 06 65", r"^Com Read: 06 65",
             r"^Com connection OK\.Start read data\.\n\n$"]
    at = mark
    for step in steps:
        found = vm.wait_status(step, 15, at)
        assert found is not None, f"no {step!r} after the arrival: {vm.statuses()[mark:]}"
        at = found + 1

    # Touches flow again through the new link.
    events = rec.wait_events(lambda ev: sum(e[1] == "LUP" for e in ev) >= 2, 15)
    x, y = e2e.screen_pixel(20000, 10000)
    last = [e for e in events if e[1] in BUTTONS][-2:]
    assert [e[1] for e in last] == ["LDOWN", "LUP"], events
    assert all(abs(e[2] - x) <= 2 and abs(e[3] - y) <= 2 for e in last)
    assert vm.exit(15)


def test_frame_missing_at_start_is_retried_until_it_answers(e2e):
    # The bridge is registered but nothing answers on COM5 yet.
    assert not e2e.prefix.com5.exists()
    vm = e2e.velmora()
    assert vm.wait_status(r"^Com connection failed in InitApp\.\.Retry!\r\n$", 30) is not None, \
        vm.statuses()
    time.sleep(2.5)   # a retry or two against the missing frame
    mark = len(vm.statuses())
    fs = e2e.framesim()
    found = vm.wait_status(r"^Com connection OK\.Start read data\.\r\n$", 15, mark)
    assert found is not None, f"no reconnection by the retry timer: {vm.statuses()[mark:]}"
    rx = [line.split(None, 2)[2] for line in fs.log_text().splitlines() if line.split()[1:2] == ["rx"]]
    assert rx[:2] == ["06 62 00 00 00 00 00 00", "06 65 01 00 00 00 00 07"], rx
    assert vm.exit(15)
