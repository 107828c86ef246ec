"""The end of the session (logoff, shutdown, an installer's restart manager): the server agrees
to it and runs the Exit steps of the link that is up before it goes. The frame of vendor 0x1101
is in test_sdk_frame.py."""
import re
import time

from harness import clear_log_folder, control, log_lines, tray_probe, usb_commands, usb_frame, wait_for

WM_QUERYENDSESSION, WM_ENDSESSION = 0x11, 0x16


def usb_report_times(fs):
    """framesim's time stamp (CLOCK_MONOTONIC_RAW ns) of each report usb_commands lists."""
    return [int(p[0]) for p in (line.split() for line in fs.log_text().splitlines())
            if len(p) > 2 and p[1] == "usb-rx" and p[2] != "f0"]


def test_a_usb_frame_is_left_without_shortcut_keys_at_the_end_of_the_session(e2e):
    e2e.need("tray_probe")
    fs, vm = usb_frame(e2e, 0x10C4)
    window = vm.main_window()
    before = len(usb_commands(fs))
    code, out = e2e.fixtures.send("--send", WM_QUERYENDSESSION, 0, 0)
    assert (code, out) == (0, "result 1")
    asked = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)  # framesim's clock
    code, out = e2e.fixtures.send("--send", WM_ENDSESSION, 1, 0)
    assert code == 0, out
    assert wait_for(lambda: len(usb_commands(fs)) >= before + 2, 5), usb_commands(fs)
    # The stop, then the start with the shortcut byte 0, well inside the system's limit.
    assert usb_commands(fs)[before:] == ["06 62 06 12 10 10 00 01", "06 65 01 12 10 10 00 00"], \
        usb_commands(fs)[before:]
    done = usb_report_times(fs)[before + 1]
    assert (done - asked) / 1e9 < 2.0, f"the frame was left after {(done - asked) / 1e9:.2f} s"
    assert tray_probe(e2e, "--probe", window, 128) == "absent"
    assert vm.wait_exit(10)



READERS_LEFT = "The readers did not end in time: the server ends now"
HOOK_HANGS = "VelmoraE2EMouseHookHangs"


def test_the_server_ends_at_the_end_of_the_session_while_a_reader_is_held_up(e2e):
    """A reader held up past the bound (here in its mouse input, by a program whose mouse hook
    hangs) must not leave a server behind with no icon and an Exit that does nothing."""
    e2e.need("mouse_recorder")
    e2e.recorder(options=("--hang-after", 1, "--hang-ms", 30000, "--hang-event", HOOK_HANGS))
    clear_log_folder(e2e)  # only this server's lines
    fs, vm = e2e.connected("", "--control", e2e.workdir / "control")
    # The end of the session comes as soon as the reader's first mouse event waits for the hook.
    e2e.prefix.popen([e2e.fixtures.exe("send_message"), "--after-event", HOOK_HANGS, 30000,
                      "--send", WM_ENDSESSION, 1, 0])
    control(fs, "touch id=0 x=16383 y=16383")
    assert vm.wait_status("^" + re.escape(READERS_LEFT) + "$", 20) is not None, vm.statuses()
    assert vm.wait_exit(10), "the server is still running"
    # The process ended by force: the line that says why made it to the file before.
    lines = log_lines(e2e, timeout=0)
    assert any(line.endswith(" " + READERS_LEFT) for line in lines), lines[-10:]
