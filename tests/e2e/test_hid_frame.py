"""test_usb.py's scenarios with the frame as a virtual HID device in the 32-bit prefix (velmora.exe
reaches it through SetupAPI, hid.dll and overlapped reads and writes on the HID handle): the
greeting at start, the reporting mode left behind at Exit, the reader's event reports and its
shortcut gate; and plugging and unplugging at run time."""
import time

import pytest

import screen
import sdk_scenarios as sdk
import usb_scenarios as usb
from harness import (LineCollector, linux_threads, monotonic_raw_ns, parse_debugstr, process_cpu_s,
                     stop_process, usb_commands, velmora_linux_pid, wait_for)
from usb_scenarios import STOP


def hid_frame(e2e, script, shortcut, vendor):
    """A frame as a virtual HID device that plays `script` once the server has greeted it, and
    the server."""
    e2e.need("send_message")
    e2e.settings_file(f"[Setup]\r\nAUTORUN=1\r\nSHORTCUT={shortcut}\r\n")
    fs, _ = e2e.hid_frame(script, vid=vendor)
    return fs, e2e.velmora()


@pytest.mark.parametrize("shortcut, ss, vendor", [(1, "07", 0x0483), (0, "00", 0x10C4)])
def test_usb_frame_greeted_at_start_and_left_without_shortcuts_at_exit(hid_e2e, shortcut, ss, vendor):
    usb.greeted_at_start_and_left_without_shortcuts_at_exit(hid_e2e, hid_frame, shortcut, ss, vendor)


def test_usb_buttons_and_area_reach_the_reader_and_calibration_replies_are_ignored(hid_e2e):
    usb.buttons_and_area_reach_the_reader_and_calibration_replies_are_ignored(hid_e2e, hid_frame)


def unplug_all(e2e):
    e2e.unplug_all()


def test_usb_shortcut_reports_pass_a_20ms_gate(hid_e2e):
    usb.shortcut_reports_pass_a_20ms_gate(hid_e2e, hid_frame, unplug_all)


def test_usb_shortcut_reports_are_dropped_when_shortcuts_are_off(hid_e2e):
    usb.shortcut_reports_are_dropped_when_shortcuts_are_off(hid_e2e, hid_frame, unplug_all)


# ---------------------------------------------------------------------------------------------
# Plugging and unplugging while the server runs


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


def greeting_seen(fs, since, timeout=15):
    """Watched closely: what is played next follows the greeting by a few ms."""
    return wait_for(lambda: any(c.startswith("06 65") for c in usb_commands(fs)[since:]), timeout, 0.005)


def pressed(vm, start):
    return [s for s in vm.statuses()[start:] if s.startswith("Frame event: buttons link 1 1")]


def test_frame_plugged_at_run_time_is_greeted_and_every_report_after_the_greeting_arrives(hid_e2e, tmp_path):
    e2e = hid_e2e
    e2e.need("send_message")
    fifo = tmp_path / "control"
    fs, dev = e2e.hid_frame("", "--control", fifo, plug=False)
    vm = e2e.velmora()
    server_up(e2e, vm)
    assert usb_commands(fs) == []
    for plug in range(2):
        since = len(usb_commands(fs))
        dev = e2e.plug_frame() if dev is None else dev.plug()
        assert greeting_seen(fs, since), f"plug {plug}: no greeting: {usb_commands(fs)}; {vm.statuses()}"
        assert usb_commands(fs)[since:since + 2] == [STOP, "06 65 01 00 00 00 00 07"]
        first_ns = command_times(fs)[since]
        latency_ms = (first_ns - dev.seen_ns) / 1e6
        print(f"\nplug to first command: {latency_ms:.0f} ms after the HID interface appeared, "
              f"{(first_ns - dev.plug_ns) / 1e6:.0f} ms after the device was created")
        # Wanted within a second; the figure above is the measurement, this only catches a
        # greeting that waited for some later poll instead of the arrival.
        assert latency_ms < 5000
        start = len(vm.statuses())
        # At once (the server still finishing its greeting), then once its reader runs.
        for marks in ([1, 2, 3], [4, 5, 6]):
            for m in marks:
                control(fifo, f"buttons 1 0 0 {m}", "buttons 0 0 0 0")
                time.sleep(0.05)
            time.sleep(0.3)
        vm.wait_status(r"^Frame event: buttons link 1 1 0 0 6\r\n$", 10, start)
        assert pressed(vm, start) == [f"Frame event: buttons link 1 1 0 0 {m}\r\n" for m in range(1, 7)], \
            f"plug {plug}: {vm.statuses()[start:]}"
        dev.unplug()
    assert vm.exit(15)


def running_frame(e2e, tmp_path):
    """A greeted HID frame fed through framesim's control pipe, the server and the pipe. A board
    tool window is up: without one a USB button press keeps the reader waiting a second or more
    for the board programs it starts, away from its ReadFile."""
    e2e.need("send_message")
    e2e.board("--tool", "--no-register")
    fifo = tmp_path / "control"
    fs, dev = e2e.hid_frame("", "--control", fifo)
    vm = e2e.velmora()
    assert greeting_seen(fs, 0), f"the frame was not greeted: {vm.statuses()}"
    play_and_see(vm, fifo, 1)
    return fs, dev, vm, fifo


# The tray icons' dominant colours: 139 (connected) green, 140 (not connected) grey.
ICON_COLOURS = {139: (38, 160, 70), 140: (128, 128, 128)}


def tray_icon(e2e):
    """139 or 140 by the colours on screen (the only icon in Wine's tray), None when unclear."""
    shot = screen.grab(e2e.session.display.name)
    shown = [icon for icon, rgb in ICON_COLOURS.items() if shot.pixels_of(rgb)]
    return shown[0] if len(shown) == 1 else None


def test_usb_frame_unplugged_under_a_pending_read_ends_the_reader_at_once(hid_e2e, tmp_path):
    e2e = hid_e2e
    fs, dev, vm, fifo = running_frame(e2e, tmp_path)
    pid = velmora_linux_pid(e2e.prefix)
    assert wait_for(lambda: tray_icon(e2e) == 139, 5), "no connected icon while the frame runs"
    time.sleep(0.5)  # the reader is back in its ReadFile
    threads = linux_threads(pid)

    dev.unplug()
    deadline = time.monotonic() + 10
    while linux_threads(pid) >= threads and time.monotonic() < deadline:
        time.sleep(0.002)
    gone_ns = monotonic_raw_ns()
    assert linux_threads(pid) < threads, "the reader outlived the frame's removal"
    assert wait_for(lambda: tray_icon(e2e) == 140, 5), "the icon did not turn to not connected"
    print(f"\nunplug to reader gone: {(gone_ns - dev.unplug_ns) / 1e6:.0f} ms after the removal "
          f"began, icon 140 seen {(monotonic_raw_ns() - dev.unplug_ns) / 1e6:.0f} ms after it; the HID "
          f"interface took {dev.unplug_ms} ms to go")

    # The reader does not spin on the dead handle, nor does anything else.
    cpu = process_cpu_s(pid)
    time.sleep(1.0)
    assert process_cpu_s(pid) - cpu < 0.2, "the server kept busy after the removal"
    assert linux_threads(pid) < threads

    # The link was torn down: the frame plugged again is greeted anew and read by one reader.
    since = len(usb_commands(fs))
    start = len(vm.statuses())
    e2e.plug_frame()
    assert greeting_seen(fs, since), f"no greeting after plugging again: {vm.statuses()}"
    play_and_see(vm, fifo, 1)
    time.sleep(0.3)
    assert pressed(vm, start) == ["Frame event: buttons link 1 1 0 0 1\r\n"], vm.statuses()[start:]
    assert wait_for(lambda: tray_icon(e2e) == 139, 5)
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


def command_times(fs):
    """framesim's clock (ns) of every report the server wrote."""
    return [int(l.split()[0]) for l in fs.log_text().splitlines() if l.split()[1:2] == ["usb-rx"]]


def status_raw_ns(vm, index):
    """When the status line `index` reached the test, on framesim's and Wine's clock."""
    return int(vm.status.parsed[index][0] * 1e9) + monotonic_raw_ns() - time.monotonic_ns()


def spread(values):
    values = sorted(values)
    return f"median {values[len(values) // 2]:.0f}, max {values[-1]:.0f} ms"


def test_twenty_plug_unplug_cycles_keep_one_reader_and_no_leaked_handles(hid_e2e, tmp_path):
    e2e = hid_e2e
    e2e.need("proc_counts")
    fs, dev, vm, fifo = running_frame(e2e, tmp_path)
    pid = velmora_linux_pid(e2e.prefix)
    counts, gone, greeted, first_event = [], [], [], []
    for cycle in range(CYCLES):
        threads = linux_threads(pid)
        dev.unplug()
        gone_ns = wait_for(lambda: linux_threads(pid) < threads and monotonic_raw_ns(), 10, 0.002)
        assert gone_ns, f"cycle {cycle}: the reader outlived the removal"
        gone.append((gone_ns - dev.unplug_ns) / 1e6)
        since, start = len(command_times(fs)), len(vm.statuses())
        dev.plug()
        assert greeting_seen(fs, since), f"cycle {cycle}: no greeting: {vm.statuses()[-10:]}"
        greeted.append((command_times(fs)[since] - dev.seen_ns) / 1e6)
        # One reader: each report read once.
        play_and_see(vm, fifo, 1)
        first_event.append((status_raw_ns(vm, vm.wait_status("^Frame event", 1, start)) - dev.seen_ns) / 1e6)
        time.sleep(0.3)
        assert pressed(vm, start) == ["Frame event: buttons link 1 1 0 0 1\r\n"], vm.statuses()[start:]
        if cycle in (0, CYCLES - 1):
            time.sleep(1.0)
            counts.append((e2e.fixtures.server_counts()[0], linux_threads(pid)))
    # From the HID interface's appearance (hid_plug's first sight of it; the arrival message
    # reaches the server a little earlier) and from the start of the removal.
    print(f"\n{CYCLES} cycles: plug to first command {spread(greeted)}; plug to the first report "
          f"read, played as the greeting was seen, {spread(first_event)}; unplug to reader gone "
          f"{spread(gone)}")
    print(f"handles, threads after the first cycle {counts[0]}, after the last {counts[1]}")
    assert counts[1][0] <= counts[0][0] + HANDLE_SLACK, counts
    assert counts[1][1] <= counts[0][1], counts
    assert vm.exit(15)


# ---------------------------------------------------------------------------------------------
# The HID transport on its own (hid_link_probe.exe drives CMyUsb2 against the devices present)

FOREIGN = (0x046D, 0xC077)


def probe(e2e, *args, timeout=60):
    r = e2e.fixtures.run("hid_link_probe", *args, timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr[-2000:]
    return r.stdout.splitlines()


class Probe:
    """hid_link_probe.exe running in the background, its stdout collected line by line."""

    def __init__(self, e2e, *args):
        self.proc = e2e.prefix.popen([e2e.fixtures.exe("hid_link_probe")] + list(args))
        self.out = LineCollector(self.proc.stdout)

    def wait(self, pattern, timeout):
        i = self.out.wait_for(pattern, timeout, parsed=False)
        return None if i is None else self.out.texts(False)[i]

    def stop(self):
        stop_process(self.proc)


def test_transport_opens_the_frame_with_65_byte_reports_and_passes_a_foreign_device_over(hid_e2e):
    e2e = hid_e2e
    e2e.need("hid_link_probe")
    e2e.plug(*FOREIGN, index=1)
    assert probe(e2e, "open") == ["open 0000 0 0"]
    e2e.plug(0x0483, 0x5750)
    # No report id: the caps count one byte more than the 64 the frame sends.
    assert probe(e2e, "open") == ["open 0483 65 65"]


def test_transport_opened_by_two_threads_at_once_notes_a_passed_over_device_once(hid_e2e):
    # The UI thread and the USB reader both open the link; a frame-vendor device with other
    # report sizes is noted once per transport, whoever looks.
    e2e = hid_e2e
    e2e.need("hid_link_probe")
    e2e.plug(0x0483, 0x5751, index=2, report_size=32)
    rounds = 12
    r = e2e.fixtures.run("hid_link_probe", "open-race", rounds)
    assert r.returncode == 0, r.stdout + r.stderr[-2000:]
    assert r.stdout.splitlines() == ["round 0000 0000"] * rounds, r.stdout
    notes = [l for l in map(parse_debugstr, r.stderr.splitlines()) if l and "not opened" in l]
    assert len(notes) == rounds, notes


def test_transport_write_then_read_round_trip(hid_e2e):
    e2e = hid_e2e
    e2e.need("hid_link_probe")
    fs, _ = e2e.hid_frame("wait 200\nbuttons 1 0 1 0\nwait 100\narea 100 2000 300 30000")
    start = "06 65 01 00 00 00 00 07"
    lines = probe(e2e, "roundtrip", start.replace(" ", ""), 3)
    assert lines[:2] == ["open 0483 65 65", "wrote 8"], lines
    # The report reached framesim as one 64-byte block, zero-padded.
    received = [l.split()[2:] for l in fs.log_text().splitlines() if l.split()[1:2] == ["usb-rx"]]
    assert received == [start.split() + ["00"] * 56], received
    # Every block framesim sent (its reply to the start command, then the script's reports) was
    # read as one report, whole and in order.
    sent = [" ".join(l.split()[2:66]) for l in fs.log_text().splitlines() if l.split()[1:2] == ["usb-tx"]]
    assert len(sent) == 3, fs.log_text()
    assert [l[len("read "):] for l in lines[2:]] == sent, lines


def test_transport_removal_ends_a_pending_wait_at_once(hid_e2e):
    e2e = hid_e2e
    e2e.need("hid_link_probe")
    dev = e2e.plug(0x0483, 0x5750)
    p = e2e._track(Probe(e2e, "wait", 30))
    assert p.wait("^waiting", 30) is not None, p.out.texts(False)
    time.sleep(0.5)  # into its ReadFile
    dev.unplug()
    ended = p.wait("^ended", 10)
    assert ended is not None, "the wait outlived the device's removal"
    result, ns = ended.split()[1], int(ended.split()[2])
    assert result == "failed" and ns > dev.unplug_ns, ended
    print(f"\nunplug to the pending wait failing: {(ns - dev.unplug_ns) / 1e6:.0f} ms after the "
          f"removal began; the HID interface took {dev.unplug_ms} ms to go")
    assert p.wait("^read-after", 5) == "read-after -1"


# ---------------------------------------------------------------------------------------------
# A frame of the SDK's vendor


def test_sdk_frame_serial_number_read_its_layout_applied_and_hotkeys_reach_the_board(hid_e2e):
    e2e = hid_e2e
    fs, vm, log = sdk.start_sdk_frame(
        e2e, lambda: e2e.hid_frame("", "--serial-number", sdk.SERIAL_T, vid=0x1101, pid=0x5750)[0])
    sdk.layout_of_the_serial_number_at_start_and_hotkeys_reach_the_board(e2e, fs, log)
    assert vm.exit(15)
