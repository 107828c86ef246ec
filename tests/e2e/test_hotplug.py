"""Many unplug/plug-in cycles of a serial frame while the server runs: every removal stops the
serial reader, every arrival brings one new reader up, and nothing piles up over the cycles
(threads, handles, readers fighting over the port's bytes)."""
import time

import pytest

from harness import BRIDGE_ENUM_KEY, BRIDGE_INSTANCE, linux_threads, velmora_linux_pid

CYCLES = 50
EARLY = 10             # handle count is compared between this cycle and the last
HANDLE_SLACK = 6       # a few handles come and go with Wine's own housekeeping
THREAD_SLACK = 1
SETTLE_S = 1.5         # retired readers notice their stop flag within a few ms; be generous
TAP = (20000, 10000)
BUTTONS = ("LDOWN", "LUP", "RDOWN", "RUP")


def unplug(e2e, vm):
    e2e.prefix.reg_delete(BRIDGE_ENUM_KEY, "0")
    mark = len(vm.statuses())
    code, out = e2e.fixtures.send("--port-removal", "COM5")
    assert code == 0, out
    out_at = vm.wait_status(r"^Com device plug out\.\r\n$", 10, mark)
    assert out_at is not None, vm.statuses()[mark:]
    assert vm.wait_status(r"^Stop read data\.\r\n$", 10, out_at) is not None, vm.statuses()[mark:]


def plug_in(e2e, vm):
    e2e.prefix.reg_add(BRIDGE_ENUM_KEY, "0", BRIDGE_INSTANCE)
    mark = len(vm.statuses())
    code, out = e2e.fixtures.send("--port-arrival", "COM5")
    assert code == 0, out
    ok = vm.wait_status(r"^Com connection OK\.Start read data\.\n\n$", 15, mark)
    assert ok is not None, f"no reconnection after the arrival: {vm.statuses()[mark:]}"


def test_fifty_unplug_plug_cycles_leave_one_working_reader_and_no_leaks(e2e):
    e2e.need("proc_counts")
    rec = e2e.recorder()
    # A priming tap turns contact 0 Up, so that the final tap starts a fresh press.
    fs, vm = e2e.connected("wait 300\ntap 2000 2000\nwait 300\n")
    primed = rec.wait_events(lambda ev: any(e[1] == "LUP" for e in ev), 15)
    assert any(e[1] == "LUP" for e in primed), primed

    pid = velmora_linux_pid(e2e.prefix)
    time.sleep(SETTLE_S)
    base_threads = linux_threads(pid)
    _, base_win_threads = e2e.fixtures.server_counts()

    handles_early = None
    before = None
    try:
        for cycle in range(1, CYCLES + 1):
            unplug(e2e, vm)
            if cycle == CYCLES:
                # The last frame plays a tap once the server starts it.
                fs.stop()
                before = len(rec.events())
                fs = e2e.framesim(f"wait 300\ntap {TAP[0]} {TAP[1]}\nwait 300\n", "--wait-start")
            plug_in(e2e, vm)
            if cycle == EARLY:
                time.sleep(SETTLE_S)
                handles_early, _ = e2e.fixtures.server_counts()
    finally:
        # Leave the bridge registered for the tests that follow.
        e2e.prefix.reg_add(BRIDGE_ENUM_KEY, "0", BRIDGE_INSTANCE)

    # One reader: the tap's reports arrive whole, giving exactly one press and one release at
    # the tapped place. Two readers would share the bytes and tear or lose reports.
    events = rec.wait_events(lambda ev: any(e[1] == "LUP" for e in ev[before:]), 15)
    time.sleep(1.0)   # anything a second reader might add
    new = [e for e in rec.events()[before:] if e[1] in BUTTONS]
    assert [e[1] for e in new] == ["LDOWN", "LUP"], events[before:]
    x, y = e2e.screen_pixel(*TAP)
    assert all(abs(e[2] - x) <= 2 and abs(e[3] - y) <= 2 for e in new), new

    time.sleep(SETTLE_S)
    threads = linux_threads(pid)
    handles_late, win_threads = e2e.fixtures.server_counts()
    assert threads <= base_threads + THREAD_SLACK, \
        f"threads grew from {base_threads} to {threads} over {CYCLES} cycles"
    assert win_threads <= base_win_threads + THREAD_SLACK, \
        f"Windows threads grew from {base_win_threads} to {win_threads} over {CYCLES} cycles"
    assert handles_late <= handles_early + HANDLE_SLACK, \
        f"handles grew from {handles_early} after {EARLY} cycles to {handles_late} after {CYCLES}"
    assert vm.exit(15)
