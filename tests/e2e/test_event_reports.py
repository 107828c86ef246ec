"""The frame's event reports on the serial link reach the serial reader: side buttons and areas at
once, a touch on the shortcut strip once the port has gone quiet (last position), calibration
replies as a status line. velmora.exe notes each decoded event as a "Frame event: ..." debug
line; link 2 is the serial link."""
import pytest

MARKER = "buttons 0 0 0 1"
MARKER_LINE = "Frame event: buttons link 2 0 0 0 1\r\n"


def raw_report(*head):
    """A 64-byte report given by its first bytes, as a framesim `raw` line; written by hand so
    that the byte positions do not come from the encoder the server shares with framesim."""
    data = list(head) + [0] * (64 - len(head))
    return "raw " + " ".join(f"{b:02x}" for b in data)


def frame_events(vm):
    return [s for s in vm.statuses() if s.startswith("Frame event:")]


def run_script(e2e, script, shortcut=None):
    if shortcut is not None:
        e2e.settings_file(f"[Setup]\r\nAUTORUN=1\r\nSHORTCUT={shortcut}\r\n")
    fs, vm = e2e.connected(script + f"\n{MARKER}\nwait 300\n")
    found = vm.wait_status("^" + MARKER_LINE.rstrip("\r\n") + r"\r\n$", 30)
    assert found is not None, f"the last report never arrived: {vm.statuses()}\n{fs.output()}"
    return fs, vm


def event_gaps_ms(framesim):
    """Gaps between the 't', 'u' and 'v' reports framesim actually sent, in ms."""
    times = [int(p[0]) / 1e6 for p in map(str.split, framesim.log_text().splitlines())
             if p[1:3] == ["tx", "06"] and p[3] in ("74", "75", "76")]
    return [b - a for a, b in zip(times, times[1:])]


def run_timed_script(e2e, script, shortcut, busy_gaps, attempts=3):
    """Like run_script, but plays again when the simulator was held up long enough to leave the
    port quiet where the script keeps it busy (stalls over 100 ms seen on a busy machine).
    busy_gaps(gaps) picks the gaps that must stay short."""
    for _ in range(attempts):
        fs, vm = run_script(e2e, script, shortcut)
        events, gaps = frame_events(vm), event_gaps_ms(fs)
        assert vm.exit(15)
        fs.stop()
        if max(busy_gaps(gaps)) < BUSY_LIMIT_MS:
            return events
    pytest.fail(f"the simulator never kept its timing; last gaps {gaps}")


BUSY_LIMIT_MS = 120   # well below the 200 ms of quiet that releases a pending shortcut


def test_buttons_areas_and_calibration_replies_reach_the_serial_reader(e2e):
    script = "\n".join([
        "wait 300",
        "buttons 1 0 1 0",
        "wait 100",
        # 'u': x1 = 100, x2 = 2000, y1 = 300, y2 = 30000, each 16-bit little-endian from byte 3.
        raw_report(0x06, 0x75, 0x00, 0x64, 0x00, 0xD0, 0x07, 0x2C, 0x01, 0x30, 0x75),
        "wait 100",
        # 'v': one state byte per button in bytes 2..5.
        raw_report(0x06, 0x76, 0x00, 0x01, 0x01, 0x00),
        "wait 100",
        "calreply 3 data 9",
        "wait 100",
        "area 32767 0 12345 1",
        "wait 100",
    ])
    fs, vm = run_script(e2e, script)
    assert frame_events(vm) == [
        "Frame event: buttons link 2 1 0 1 0\r\n",
        "Frame event: area link 2 100 2000 300 30000\r\n",
        "Frame event: buttons link 2 0 1 1 0\r\n",
        "Frame event: area link 2 32767 0 12345 1\r\n",
        MARKER_LINE,
    ]
    # No calibration was entered: the reply only counts (first reply, count 0).
    calib = [s for s in vm.statuses() if s.startswith("CalibrateData")]
    assert calib == ["CalibrateData return: 06 71 03 09 point:0\n"]
    assert vm.exit(15)


SHORTCUT_BURSTS = "\n".join([
    "wait 300",
    # A finger held on the strip, moving: one event for the last position, once quiet.
    "shortcut 3 16320 repeat 10 every 10",
    "shortcut 3 16456 repeat 5 every 10",
    "wait 600",
    # Written by hand: x = 32762 (0x7FFA), y = 16400 (0x4010).
    raw_report(0x06, 0x74, 0x00, 0xFA, 0x7F, 0x10, 0x40),
    "wait 600",
])


def burst_gaps(gaps):
    return gaps[:14]   # the 15 reports of the first burst


def test_shortcut_burst_gives_one_event_for_its_last_position(e2e):
    events = run_timed_script(e2e, SHORTCUT_BURSTS, 1, burst_gaps)
    assert events == [
        "Frame event: shortcut 3 16456\r\n",
        "Frame event: shortcut 32762 16400\r\n",
        MARKER_LINE,
    ]


def test_shortcut_waits_for_the_port_to_go_quiet_not_only_for_the_last_shortcut(e2e):
    # Button reports every 25 ms for 600 ms right after the 't' reports keep the port busy: the
    # pending shortcut may only come after the last of them. (A gap of 200 ms would need a stall
    # of the simulator of 175 ms.)
    stream = ["buttons 1 0 0 0\nwait 15"] * 24
    script = "\n".join(["wait 300", "shortcut 3 16400 repeat 3 every 10"] + stream + ["wait 600"])
    events = run_timed_script(e2e, script, 1, lambda gaps: gaps[:3 + 24 - 1])
    assert events == (["Frame event: buttons link 2 1 0 0 0\r\n"] * 24
                      + ["Frame event: shortcut 3 16400\r\n", MARKER_LINE])


def test_no_shortcut_event_when_shortcuts_are_off(e2e):
    events = run_timed_script(e2e, SHORTCUT_BURSTS, 0, burst_gaps)
    assert events == [MARKER_LINE]
