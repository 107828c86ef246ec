"""Start-up and exit of the real velmora.exe under Wine: the serial connection to a frame on COM5,
the Exit command, the missing SDK, the single instance, the settings file and the autostart value."""
import re
import time

import pytest

from harness import RUN_KEY, ini_keys, rx_commands

STATUS_TIMEOUT = 30


def test_connects_to_serial_frame_and_ends_on_exit(e2e):
    fs, vm = e2e.connected()

    statuses = vm.statuses()
    steps = [r"^Find Com\.Com port:5\r\n$",
             r"^Com Write: 06 62\.\.\.\.\r\n$",
             r"^Com Read: 06 62 00 7f ff 00 00 7f \r\n$",   # framesim's size: 32767 x 32767
             r"^Com Write: 06 65\.\.\.\.\.\r\n$",
             r"^Com Read: 06 65 00 00 00 00 00 00\n$"]
    at = -1
    for step in steps:
        found = next((i for i in range(at + 1, len(statuses)) if re.search(step, statuses[i])), None)
        assert found is not None, f"no status line {step!r} after line {at}: {statuses}"
        at = found
    assert not any("failed" in s for s in statuses), statuses

    # The frame saw the stop command and then the start command with shortcuts on (default 1).
    commands = rx_commands(fs)
    assert commands[:2] == ["06 62 00 00 00 00 00 00", "06 65 01 00 00 00 00 07"], commands

    assert vm.main_window() is not None
    assert vm.exit(15), "velmora did not end after its Exit command"
    code, out = e2e.fixtures.send("--wait-gone", 3000)
    assert code == 0, "the board-link window outlived the program"


def _message_boxes(fixtures, text):
    return [w for w in fixtures.windows("#32770")
            if any(text in c["text"] for c in w["children"]) or text in w["caption"]]


def test_without_sdk_shows_load_failure_and_opens_no_frame(e2e):
    e2e.need("window_list", "send_message")
    fs = e2e.framesim()
    vm = e2e.velmora(folder="Velmora NoSDK", with_sdk=False)

    deadline = time.monotonic() + STATUS_TIMEOUT
    boxes = []
    while not boxes and time.monotonic() < deadline and vm.running():
        boxes = _message_boxes(e2e.fixtures, "加载OrvixSDK失败")
        time.sleep(0.3)
    assert boxes, "no message box with the SDK load failure; windows: %s" % e2e.fixtures.windows("#32770")
    box = boxes[0]
    assert box["visible"]
    assert box["caption"] == "velmora"

    # Longer than the 2000 ms retry and probe timers: none may run.
    time.sleep(2.5)
    assert rx_commands(fs) == [], "the frame was opened although the SDK is missing"
    assert not any(s.startswith(("Find Com", "Com Write", "FindCom")) for s in vm.statuses())

    # Dismissed, the program stays idle in the tray until Exit.
    r = e2e.fixtures.run("window_list", "--close-dialogs-of-pid", str(box["pid"]))
    assert "closed 1" in r.stdout
    time.sleep(2.5)
    assert vm.running()
    assert rx_commands(fs) == []
    assert vm.exit(15), "velmora did not end after its Exit command"


def test_second_copy_ends_at_once_and_leaves_the_first_alone(e2e):
    fs, first = e2e.connected()
    window = first.main_window()
    assert window

    second = e2e.velmora()  # same folder, same program
    assert second.wait_exit(15), "the second copy kept running"
    assert second.statuses() == [], "the second copy did work before ending"

    assert first.running()
    assert first.main_window() == window
    assert rx_commands(fs).count("06 62 00 00 00 00 00 00") == 1, "the second copy touched the port"
    assert first.exit(15)


@pytest.mark.parametrize("initial, registers, final", [
    (None, True, {"Setup.AUTORUN": "1"}),                       # very first start
    ("[Setup]\r\nAUTORUN=2\r\n", True, {"Setup.AUTORUN": "1"}),  # 2: never set, so first start
    ("[Setup]\r\nAUTORUN=0\r\nCALIBRATE=9\r\n", False,           # turned off by the user
     {"Setup.AUTORUN": "0", "Setup.CALIBRATE": "9"}),
], ids=["no-file", "autorun-2", "autorun-0"])
def test_first_start_writes_settings_and_registers_autostart(e2e, initial, registers, final):
    ini = e2e.settings_file(initial)
    e2e.prefix.reg_delete(RUN_KEY, "KVVelmora")
    assert e2e.prefix.reg_query(RUN_KEY, "KVVelmora") is None

    fs, vm = e2e.connected()  # settings are read before the frame is opened

    assert ini.exists(), "Para.ini was not written"
    assert ini_keys(ini) == final
    value = e2e.prefix.reg_query(RUN_KEY, "KVVelmora")
    if registers:
        # The program's folder, lower-cased, names the companion program; quoted, so that the
        # space in the folder cannot make the system start another program.
        assert value == '"c:\\program files\\velmora e2e\\RunServer.exe"'
    else:
        assert value is None
    assert vm.exit(15)
