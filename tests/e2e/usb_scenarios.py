"""The USB frame scenarios, played over either transport: a frame started by `start(e2e, script,
shortcut, vendor)` (framesim's USB side playing `script` once the server has greeted it; returns
framesim and the server) and the server reading it."""
import pytest

from harness import usb_commands, wait_for

STOP = "06 62 06 12 10 10 00 01"


def serial_commands(framesim):
    return [line for line in framesim.log_text().splitlines() if line.split()[1:2] == ["rx"]]


def frame_events(vm):
    return [s for s in vm.statuses() if s.startswith("Frame event:")]


# Played last in each script: once its line is there, every earlier report has been read.
MARKER = "buttons 0 0 0 1"
MARKER_LINE = "Frame event: buttons link 1 0 0 0 1\r\n"


def wait_marker(vm, fs):
    found = vm.wait_status("^" + MARKER_LINE.rstrip("\r\n") + r"\r\n$", 30)
    assert found is not None, f"the last report never arrived: {vm.statuses()}\n{fs.output()}"


def greeted_at_start_and_left_without_shortcuts_at_exit(e2e, start, shortcut, ss, vendor=0x0483):
    fs, vm = start(e2e, "", shortcut, vendor)
    greeted = wait_for(lambda: any(c.startswith("06 65") for c in usb_commands(fs)), 30)
    assert greeted, f"no start command on the USB link: {usb_commands(fs)}; {vm.statuses()}"
    assert usb_commands(fs)[:2] == [STOP, f"06 65 01 00 00 00 00 {ss}"]
    assert serial_commands(fs) == [], "the serial port was used although a USB frame is there"

    before = len(usb_commands(fs))
    assert vm.exit(15), "velmora did not end after its Exit command"
    # Exit leaves the frame reporting without shortcut keys: stop, then start-after-stop with 00.
    assert usb_commands(fs)[before:] == [STOP, "06 65 01 12 10 10 00 00"]


def buttons_and_area_reach_the_reader_and_calibration_replies_are_ignored(e2e, start):
    script = "\n".join([
        "wait 300",
        "buttons 1 0 1 0",
        "wait 100",
        "area 100 2000 300 30000",
        "wait 100",
        "calreply 2 data 5",         # the USB reader leaves calibration replies to the timer
        "wait 100",
        "area 32767 0 12345 1",
        "wait 100",
        MARKER,
        "wait 300",
    ])
    fs, vm = start(e2e, script, 1, 0x0483)
    wait_marker(vm, fs)
    assert usb_commands(fs)[:2] == [STOP, "06 65 01 00 00 00 00 07"]
    assert frame_events(vm) == [
        "Frame event: buttons link 1 1 0 1 0\r\n",
        "Frame event: area link 1 100 2000 300 30000\r\n",
        "Frame event: area link 1 32767 0 12345 1\r\n",
        MARKER_LINE,
    ]
    assert not [s for s in vm.statuses() if s.startswith("CalibrateData")], vm.statuses()
    assert vm.exit(15)


# Shortcut positions need not be on a strip here: the reader passes every one on. The gate acts
# on the times the reports are read, so the spacings keep well clear of the 20 ms gate on either
# side, and a run whose simulator was itself held up (stalls over 60 ms seen on a busy machine)
# is played again rather than judged.
BURST_GAP_MS, SPACED_GAP_MS = 2, 200
BURST_VALID_MS, SPACED_VALID_MS = 10, 60
BURST, SPACED = 10, 5
GATE_SCRIPT = "\n".join(
    ["wait 300",
     # A held finger: reports close together; only the first passes the gate. (16325 is key
     # 1022: key 1023 would start a calibration.)
     f"shortcut 3 16325 every {BURST_GAP_MS}",
     f"shortcut 3 16400 repeat {BURST - 1} every {BURST_GAP_MS}",
     "wait 500"]
    # Reports well apart: each one passes.
    + [f"shortcut 32762 {16330 + 10 * k} every {SPACED_GAP_MS}" for k in range(SPACED)]
    + ["wait 300", MARKER, "wait 300"])


def shortcut_gaps_ms(framesim):
    """Gaps between the 't' reports framesim actually sent on the USB link."""
    times = []
    for line in framesim.log_text().splitlines():
        p = line.split()
        if len(p) > 3 and p[1] == "usb-tx" and p[3] == "74":
            times.append(int(p[0]) / 1e6)
    return [b - a for a, b in zip(times, times[1:])]


def play_gate(e2e, start, shortcut, after=None, attempts=3):
    """Frame-event lines of the first run whose 't' reports went out as scripted."""
    for _ in range(attempts):
        fs, vm = start(e2e, GATE_SCRIPT, shortcut, 0x0483)
        wait_marker(vm, fs)
        events, gaps = frame_events(vm), shortcut_gaps_ms(fs)
        commands = usb_commands(fs)
        assert vm.exit(15)
        fs.stop()
        if after:
            after(e2e)  # the next run starts a frame of its own
        assert len(gaps) == BURST + SPACED - 1, gaps
        burst, spaced = gaps[:BURST - 1], gaps[BURST:]
        if max(burst) <= BURST_VALID_MS and min(spaced) >= SPACED_VALID_MS:
            return events, commands
    pytest.fail(f"the simulator never kept its timing; last gaps {gaps}")


def shortcut_reports_pass_a_20ms_gate(e2e, start, after=None):
    events, _ = play_gate(e2e, start, 1, after)
    assert events == (
        ["Frame event: shortcut 3 16325\r\n"]
        + [f"Frame event: shortcut 32762 {16330 + 10 * k}\r\n" for k in range(SPACED)]
        + [MARKER_LINE])


def shortcut_reports_are_dropped_when_shortcuts_are_off(e2e, start, after=None):
    events, commands = play_gate(e2e, start, 0, after)
    assert commands[:2] == [STOP, "06 65 01 00 00 00 00 00"]
    assert events == [MARKER_LINE]
