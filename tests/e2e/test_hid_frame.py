"""test_usb.py's scenarios with the frame as a virtual HID device in the 32-bit prefix (velmora.exe
reaches it through SetupAPI, hid.dll and overlapped reads and writes on the HID handle): the
greeting at start, the reporting mode left behind at Exit, the reader's event reports and its
shortcut gate; and plugging and unplugging at run time."""
import time

import pytest

from harness import linux_threads, monotonic_raw_ns, process_cpu_s, velmora_linux_pid

STOP = "06 62 06 12 10 10 00 01"


def usb_commands(framesim):
    """First 8 bytes of every report the server wrote on the USB link."""
    out = []
    for line in framesim.log_text().splitlines():
        p = line.split()
        if len(p) > 2 and p[1] == "usb-rx":
            out.append(" ".join(p[2:10]))
    return out


def serial_commands(framesim):
    return [line for line in framesim.log_text().splitlines() if line.split()[1:2] == ["rx"]]


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


@pytest.mark.parametrize("shortcut, ss, vendor", [(1, "07", 0x0483), (0, "00", 0x10C4)])
def test_usb_frame_greeted_at_start_and_left_without_shortcuts_at_exit(hid_e2e, shortcut, ss, vendor):
    e2e = hid_e2e
    e2e.need("send_message")
    e2e.settings_file(f"[Setup]\r\nAUTORUN=1\r\nSHORTCUT={shortcut}\r\n")
    fs, _ = e2e.hid_frame("", vid=vendor)
    vm = e2e.velmora()

    greeted = wait_for(lambda: any(c.startswith("06 65") for c in usb_commands(fs)), 30)
    assert greeted, f"no start command on the USB link: {usb_commands(fs)}; {vm.statuses()}"
    assert usb_commands(fs)[:2] == [STOP, f"06 65 01 00 00 00 00 {ss}"]
    assert serial_commands(fs) == [], "the serial port was used although a USB frame is there"

    before = len(usb_commands(fs))
    assert vm.exit(15), "velmora did not end after its Exit command"
    # Exit leaves the frame reporting without shortcut keys: stop, then start-after-stop with 00.
    assert usb_commands(fs)[before:] == [STOP, "06 65 01 12 10 10 00 00"]


def frame_events(vm):
    return [s for s in vm.statuses() if s.startswith("Frame event:")]


def usb_frame(e2e, script, shortcut=1):
    """A USB frame that plays `script` once the server has greeted it, and the server."""
    e2e.need("send_message")
    e2e.settings_file(f"[Setup]\r\nAUTORUN=1\r\nSHORTCUT={shortcut}\r\n")
    fs, _ = e2e.hid_frame(script)
    vm = e2e.velmora()
    return fs, vm


# Played last in each script: once its line is there, every earlier report has been read.
MARKER = "buttons 0 0 0 1"
MARKER_LINE = "Frame event: buttons link 1 0 0 0 1\r\n"


def wait_marker(vm, fs):
    found = vm.wait_status("^" + MARKER_LINE.rstrip("\r\n") + r"\r\n$", 30)
    assert found is not None, f"the last report never arrived: {vm.statuses()}\n{fs.output()}"


def test_usb_buttons_and_area_reach_the_reader_and_calibration_replies_are_ignored(hid_e2e):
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
    fs, vm = usb_frame(hid_e2e, script)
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


def play_gate(e2e, shortcut, attempts=3):
    """Frame-event lines of the first run whose 't' reports went out as scripted."""
    for _ in range(attempts):
        fs, vm = usb_frame(e2e, GATE_SCRIPT, shortcut=shortcut)
        wait_marker(vm, fs)
        events, gaps = frame_events(vm), shortcut_gaps_ms(fs)
        commands = usb_commands(fs)
        assert vm.exit(15)
        fs.stop()
        e2e.unplug_all()  # the next run plugs its own
        assert len(gaps) == BURST + SPACED - 1, gaps
        burst, spaced = gaps[:BURST - 1], gaps[BURST:]
        if max(burst) <= BURST_VALID_MS and min(spaced) >= SPACED_VALID_MS:
            return events, commands
    pytest.fail(f"the simulator never kept its timing; last gaps {gaps}")


def test_usb_shortcut_reports_pass_a_20ms_gate(hid_e2e):
    events, _ = play_gate(hid_e2e, shortcut=1)
    assert events == (
        ["Frame event: shortcut 3 16325\r\n"]
        + [f"Frame event: shortcut 32762 {16330 + 10 * k}\r\n" for k in range(SPACED)]
        + [MARKER_LINE])


def test_usb_shortcut_reports_are_dropped_when_shortcuts_are_off(hid_e2e):
    events, commands = play_gate(hid_e2e, shortcut=0)
    assert commands[:2] == [STOP, "06 65 01 00 00 00 00 00"]
    assert events == [MARKER_LINE]


# ---------------------------------------------------------------------------------------------
# Plugging and unplugging while the server runs


def first_command_ns(framesim):
    for line in framesim.log_text().splitlines():
        p = line.split()
        if len(p) > 2 and p[1] == "usb-rx":
            return int(p[0])
    return None


def control(path, *lines):
    """Script lines framesim plays at once (its --control pipe)."""
    with open(path, "w") as pipe:
        pipe.write("\n".join(lines) + "\n")


def play_and_see(vm, fifo, mark):
    """A buttons report played through the control pipe reaches the reader."""
    start = len(vm.statuses())
    control(fifo, f"buttons 1 0 0 {mark}", "buttons 0 0 0 0")
    line = f"^Frame event: buttons link 1 1 0 0 {mark}\\r\\n$"
    assert vm.wait_status(line, 15, start) is not None, vm.statuses()[start:]


def server_up(e2e, vm):
    assert vm.main_window() is not None, f"the server did not start: {vm.statuses()}"
    # Its arrival notifications are registered once the window is there; a little slack.
    time.sleep(0.5)


def test_usb_frame_plugged_at_run_time_is_greeted_and_reports_flow(hid_e2e, tmp_path):
    e2e = hid_e2e
    e2e.need("send_message")
    fifo = tmp_path / "control"
    fs, _ = e2e.hid_frame("", "--control", fifo, plug=False)
    vm = e2e.velmora()
    server_up(e2e, vm)
    assert usb_commands(fs) == []

    dev = e2e.plug_frame()
    greeted = wait_for(lambda: any(c.startswith("06 65") for c in usb_commands(fs)), 15)
    assert greeted, f"no greeting after the frame appeared: {usb_commands(fs)}; {vm.statuses()}"
    assert usb_commands(fs)[:2] == [STOP, "06 65 01 00 00 00 00 07"]
    latency_ms = (first_command_ns(fs) - dev.seen_ns) / 1e6
    print(f"\nplug to first command: {latency_ms:.0f} ms after the HID interface appeared, "
          f"{(first_command_ns(fs) - dev.plug_ns) / 1e6:.0f} ms after the device was created")
    # Wanted within a second; the figure above is the measurement, this only catches a greeting
    # that waited for some later poll instead of the arrival.
    assert latency_ms < 5000
    play_and_see(vm, fifo, 1)
    assert vm.exit(15)


def greeted_again(fs, since):
    return wait_for(lambda: any(c.startswith("06 65") for c in usb_commands(fs)[since:]), 15)


def running_frame(e2e, tmp_path):
    """A greeted HID frame fed through framesim's control pipe, the server and the pipe."""
    e2e.need("send_message")
    fifo = tmp_path / "control"
    fs, dev = e2e.hid_frame("", "--control", fifo)
    vm = e2e.velmora()
    assert greeted_again(fs, 0), f"the frame was not greeted: {vm.statuses()}"
    play_and_see(vm, fifo, 1)
    return fs, dev, vm, fifo


def test_usb_frame_unplugged_under_a_pending_read_ends_the_reader_at_once(hid_e2e, tmp_path):
    e2e = hid_e2e
    fs, dev, vm, fifo = running_frame(e2e, tmp_path)
    pid = velmora_linux_pid(e2e.prefix)
    time.sleep(0.5)  # the reader is back in its ReadFile
    threads = linux_threads(pid)

    dev.unplug()
    deadline = time.monotonic() + 10
    while linux_threads(pid) >= threads and time.monotonic() < deadline:
        time.sleep(0.002)
    gone_ns = monotonic_raw_ns()
    assert linux_threads(pid) < threads, "the reader outlived the frame's removal"
    print(f"\nunplug to reader gone: {(gone_ns - dev.unplug_ns) / 1e6:.0f} ms after the removal "
          f"began; the HID interface took {dev.unplug_ms} ms to go")

    # The reader does not spin on the dead handle, nor does anything else.
    cpu = process_cpu_s(pid)
    time.sleep(1.0)
    assert process_cpu_s(pid) - cpu < 0.2, "the server kept busy after the removal"
    assert linux_threads(pid) < threads

    # The link was torn down: the frame plugged again is greeted anew and read by one reader.
    since = len(usb_commands(fs))
    e2e.plug_frame()
    assert greeted_again(fs, since), f"no greeting after plugging again: {vm.statuses()}"
    play_and_see(vm, fifo, 1)
    assert vm.exit(15)


def test_foreign_hid_device_coming_and_going_leaves_the_frame_alone(hid_e2e, tmp_path):
    e2e = hid_e2e
    fs, _, vm, fifo = running_frame(e2e, tmp_path)
    commands = len(usb_commands(fs))
    foreign = e2e.plug(0x046D, 0xC077, index=1)
    play_and_see(vm, fifo, 1)
    foreign.unplug()
    play_and_see(vm, fifo, 1)
    assert len(usb_commands(fs)) == commands, "the frame was greeted again for another device"
    assert vm.exit(15)


@pytest.mark.parametrize("report_size", [32, 128])
def test_frame_vendor_device_with_other_report_sizes_is_not_opened(hid_e2e, report_size):
    e2e = hid_e2e
    e2e.need("send_message")
    e2e.plug(0x0483, 0x5751, index=2, report_size=report_size)
    vm = e2e.velmora()
    server_up(e2e, vm)
    # Another HID arrival makes the server look again: still one line.
    e2e.plug(0x046D, 0xC077, index=1).unplug()
    time.sleep(1.0)
    assert vm.running(), vm.statuses()
    size = report_size + 1
    lines = [s for s in vm.statuses() if "not opened" in s]
    assert lines == [f"USB frame 0483 not opened: reports of {size}/{size} bytes.\r\n"], vm.statuses()
    assert not [s for s in vm.statuses() if s.startswith("Frame event")]
    assert vm.exit(15)


CYCLES = 20
HANDLE_SLACK = 6  # a few handles come and go with Wine's own housekeeping


def test_twenty_plug_unplug_cycles_keep_one_reader_and_no_leaked_handles(hid_e2e, tmp_path):
    e2e = hid_e2e
    e2e.need("proc_counts")
    fs, dev, vm, fifo = running_frame(e2e, tmp_path)
    pid = velmora_linux_pid(e2e.prefix)
    counts = []
    for cycle in range(CYCLES):
        dev.unplug()
        since = len(usb_commands(fs))
        dev.plug()
        assert greeted_again(fs, since), f"cycle {cycle}: no greeting: {vm.statuses()[-10:]}"
        # One reader: each report read once.
        start = len(vm.statuses())
        play_and_see(vm, fifo, 1)
        time.sleep(0.3)
        seen = [s for s in vm.statuses()[start:] if s.startswith("Frame event")]
        assert seen == ["Frame event: buttons link 1 1 0 0 1\r\n"], seen
        if cycle in (0, CYCLES - 1):
            time.sleep(1.0)
            counts.append((e2e.fixtures.server_counts()[0], linux_threads(pid)))
    print(f"\nhandles, threads after the first cycle {counts[0]}, after the last {counts[1]}")
    assert counts[1][0] <= counts[0][0] + HANDLE_SLACK, counts
    assert counts[1][1] <= counts[0][1], counts
    assert vm.exit(15)
