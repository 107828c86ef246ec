"""A USB frame, through the simulated USB transport that velmora.exe turns on with --usb-sim=N
(a developer aid; test_hid_frame.py plays the same scenarios through a HID device)."""
import pytest

import usb_scenarios as usb

USB_COM = 8


def usb_frame(e2e, script, shortcut, vendor):
    """A USB frame that plays `script` once the server has greeted it, and the server."""
    e2e.need("send_message")
    e2e.settings_file(f"[Setup]\r\nAUTORUN=1\r\nSHORTCUT={shortcut}\r\n")
    fs = e2e.framesim(script, "--wait-start",
                      "--usb-pty-link", e2e.prefix.dir / "dosdevices" / f"com{USB_COM}")
    vm = e2e.velmora(args=[f"--usb-sim={USB_COM}"])
    return fs, vm


@pytest.mark.parametrize("shortcut, ss", [(1, "07"), (0, "00")])
def test_usb_frame_greeted_at_start_and_left_without_shortcuts_at_exit(e2e, shortcut, ss):
    usb.greeted_at_start_and_left_without_shortcuts_at_exit(e2e, usb_frame, shortcut, ss)


def test_usb_buttons_and_area_reach_the_reader_and_calibration_replies_are_ignored(e2e):
    usb.buttons_and_area_reach_the_reader_and_calibration_replies_are_ignored(e2e, usb_frame)


def test_usb_shortcut_reports_pass_a_20ms_gate(e2e):
    usb.shortcut_reports_pass_a_20ms_gate(e2e, usb_frame)


def test_usb_shortcut_reports_are_dropped_when_shortcuts_are_off(e2e):
    usb.shortcut_reports_are_dropped_when_shortcuts_are_off(e2e, usb_frame)
