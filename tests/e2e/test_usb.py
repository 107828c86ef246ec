"""A USB frame, through the simulated USB transport that velmora.exe turns on with --usb-sim=N
(there is no HID device under Wine): the greeting at start and the reporting mode left behind at
Exit."""
import time

import pytest

USB_COM = 8
STOP = "06 62 06 12 10 10 00 01"


def usb_commands(framesim):
    """First 8 bytes of every report the server wrote on the USB link."""
    out = []
    for line in framesim.log_text().splitlines():
        p = line.split()
        if len(p) > 2 and p[1] == "usb-rx" and p[2] != "f0":   # f0: the transport's identify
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


@pytest.mark.parametrize("shortcut, ss", [(1, "07"), (0, "00")])
def test_usb_frame_greeted_at_start_and_left_without_shortcuts_at_exit(e2e, shortcut, ss):
    e2e.need("send_message")
    e2e.settings_file(f"[Setup]\r\nAUTORUN=1\r\nSHORTCUT={shortcut}\r\n")
    fs = e2e.framesim("", "--usb-pty-link", e2e.prefix.dir / "dosdevices" / f"com{USB_COM}")
    vm = e2e.velmora(args=[f"--usb-sim={USB_COM}"])

    greeted = wait_for(lambda: any(c.startswith("06 65") for c in usb_commands(fs)), 30)
    assert greeted, f"no start command on the USB link: {usb_commands(fs)}; {vm.statuses()}"
    assert usb_commands(fs)[:2] == [STOP, f"06 65 01 00 00 00 00 {ss}"]
    assert serial_commands(fs) == [], "the serial port was used although a USB frame is there"

    before = len(usb_commands(fs))
    assert vm.exit(15), "velmora did not end after its Exit command"
    # Exit leaves the frame reporting without shortcut keys: stop, then start-after-stop with 00.
    assert usb_commands(fs)[before:] == [STOP, "06 65 01 12 10 10 00 00"]
