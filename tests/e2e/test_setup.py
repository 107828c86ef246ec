"""The Setup dialog of the real velmora.exe, opened by its menu command and driven by clicks on its
controls: what OK and Cancel leave in Para.ini, under the Run key and on the serial line."""
import re
import shutil

import pytest

from harness import (CMD_SETUP, IDCANCEL, IDOK, RUN_KEY, START_WITH_SHORTCUTS, START_WITHOUT_SHORTCUTS,
                     ini_keys, rx_commands, usb_frame, wait_for)
from setup_dialog import AUTORUN, POINT_BOXES, POINTS_4, POINTS_9, POINTS_25, SHORTCUTS, checks, drive, open_setup

RUN_VALUE = '"c:\\program files\\velmora e2e\\RunServer.exe"'


@pytest.fixture
def setup_env(e2e):
    e2e.need("dialog_driver", "send_message")
    return e2e


def start(e2e, ini_text, run_value=None):
    """Para.ini with ini_text, the Run value set or removed, then a velmora on a serial frame."""
    ini = e2e.settings_file(ini_text)
    if run_value is None:
        e2e.prefix.reg_delete(RUN_KEY, "KVVelmora")
    else:
        e2e.prefix.reg_add(RUN_KEY, "KVVelmora", run_value)
    fs, vm = e2e.connected()
    return ini, fs, vm


@pytest.mark.parametrize("clicks, shortcut, points, start_command", [
    ((), "1", "4", START_WITH_SHORTCUTS),
    ((SHORTCUTS, POINTS_25), "0", "25", START_WITHOUT_SHORTCUTS),
    ((POINTS_9,), "1", "9", START_WITH_SHORTCUTS),
], ids=["unchanged", "no-shortcuts-25-points", "9-points"])
def test_ok_writes_the_three_settings_and_registers_autostart(setup_env, clicks, shortcut, points,
                                                               start_command):
    e2e = setup_env
    # Registered at no start before: only OK can write the Run value here.
    ini, fs, vm = start(e2e, "[Setup]\r\nAUTORUN=1\r\n")
    assert e2e.prefix.reg_query(RUN_KEY, "KVVelmora") is None
    before = len(rx_commands(fs))
    open_setup(e2e, vm)

    actions = [a for c in clicks for a in ("--click", c)]
    drive(e2e, *actions, "--click", IDOK, "--wait-gone", 5000)

    assert ini_keys(ini) == {"Setup.SHORTCUT": shortcut, "Setup.CALIBRATE": points,
                             "Setup.AUTORUN": "1"}
    assert e2e.prefix.reg_query(RUN_KEY, "KVVelmora") == RUN_VALUE
    # The frame is told the shortcut mode: stop three times, then start three times.
    sent = rx_commands(fs)[before:]
    assert sent == ["06 62 00 00 00 00 00 00"] * 3 + [start_command] * 3, sent
    assert vm.running()

    # The dialog shows what OK stored when it opens again.
    shown = open_setup(e2e, vm)
    assert shown[SHORTCUTS] == int(shortcut)
    assert [shown[b] for b in POINT_BOXES] == [int(points == n) for n in ("4", "9", "25")]
    drive(e2e, "--click", IDCANCEL, "--wait-gone", 5000)


def test_ok_without_autostart_removes_the_run_value_for_good(setup_env):
    e2e = setup_env
    ini, fs, vm = start(e2e, "[Setup]\r\nAUTORUN=1\r\n", run_value=RUN_VALUE)
    assert open_setup(e2e, vm)[AUTORUN] == 1
    drive(e2e, "--click", AUTORUN, "--click", IDOK, "--wait-gone", 5000)

    assert e2e.prefix.reg_query(RUN_KEY, "KVVelmora") is None
    assert ini_keys(ini)["Setup.AUTORUN"] == "0"

    # The next start reads AUTORUN=0: no registration, and the dialog shows the box unchecked.
    assert vm.exit(15)
    fs.stop()
    fs2, vm2 = e2e.connected()
    assert e2e.prefix.reg_query(RUN_KEY, "KVVelmora") is None
    assert ini_keys(ini)["Setup.AUTORUN"] == "0"
    assert open_setup(e2e, vm2)[AUTORUN] == 0
    drive(e2e, "--click", IDCANCEL, "--wait-gone", 5000)


def test_point_boxes_exclude_each_other(setup_env):
    e2e = setup_env
    ini, fs, vm = start(e2e, "[Setup]\r\nAUTORUN=1\r\n")
    assert [open_setup(e2e, vm)[b] for b in POINT_BOXES] == [1, 0, 0]
    for box in (POINTS_25, POINTS_9, POINTS_4, POINTS_9):
        shown = checks(drive(e2e, "--click", box, "--checks"))
        assert {b: shown[b] for b in POINT_BOXES} == {b: int(b == box) for b in POINT_BOXES}, box
    # Unchecking the one checked box leaves none checked, and the count stays the last chosen.
    shown = checks(drive(e2e, "--click", POINTS_9, "--checks"))
    assert [shown[b] for b in POINT_BOXES] == [0, 0, 0]
    drive(e2e, "--click", IDOK, "--wait-gone", 5000)
    assert ini_keys(ini)["Setup.CALIBRATE"] == "9"


def test_cancel_after_9_points_leaves_the_file_but_keeps_the_count(setup_env):
    e2e = setup_env
    text = "[Setup]\r\nAUTORUN=1\r\nSHORTCUT=1\r\nCALIBRATE=25\r\n"
    ini, fs, vm = start(e2e, text, run_value=RUN_VALUE)
    before = ini.read_bytes()
    assert open_setup(e2e, vm)[POINTS_25] == 1
    drive(e2e, "--click", SHORTCUTS, "--click", AUTORUN, "--click", POINTS_9,
          "--click", IDCANCEL, "--wait-gone", 5000)

    assert ini.read_bytes() == before
    assert e2e.prefix.reg_query(RUN_KEY, "KVVelmora") == RUN_VALUE
    # The point count took effect at the click; the other two boxes only count on OK.
    shown = open_setup(e2e, vm)
    assert [shown[b] for b in POINT_BOXES] == [0, 1, 0]
    assert shown[SHORTCUTS] == 1 and shown[AUTORUN] == 1
    drive(e2e, "--click", IDCANCEL, "--wait-gone", 5000)
    assert ini.read_bytes() == before


def test_a_count_other_than_4_9_25_shows_no_box_and_is_written_back(setup_env):
    e2e = setup_env
    ini, fs, vm = start(e2e, "[Setup]\r\nAUTORUN=1\r\nCALIBRATE=16\r\n")
    shown = open_setup(e2e, vm)
    assert [shown[b] for b in POINT_BOXES] == [0, 0, 0]
    drive(e2e, "--click", IDOK, "--wait-gone", 5000)
    assert ini_keys(ini)["Setup.CALIBRATE"] == "16"


IDENTIFY, DISPLAY_NOTE, TABLET_SETTINGS = 1015, 1016, 1017


def test_a_usb_frame_gets_tablet_pc_settings_in_place_of_identify(setup_env):
    """Windows maps a USB frame's touches: Identify is off with a line saying why, and "Tablet PC
    Settings" starts Windows' own tool by its full path in the (native) system folder."""
    e2e = setup_env
    e2e.need("launch_recorder")
    windows = e2e.prefix.dir / "drive_c" / "windows"
    tool = windows / "system32" / "MultiDigiMon.exe"
    # The recorder notes its start beside itself; it is a 32-bit program, whose writes into the
    # system folder of a 64-bit Windows land in SysWOW64.
    wow64 = (windows / "syswow64").is_dir()
    launches = windows / ("syswow64" if wow64 else "system32") / "launches.txt"
    shutil.copy(e2e.fixtures.exe("launch_recorder"), tool)
    try:
        fs, vm = usb_frame(e2e, 0x10C4)
        code, out = vm.command(CMD_SETUP)
        assert code == 0, out
        out = drive(e2e, "--enabled", "--click", TABLET_SETTINGS)
        assert f"ENABLED {IDENTIFY} 0 1" in out, out
        assert f"ENABLED {DISPLAY_NOTE} 1 1" in out, out
        assert f"ENABLED {TABLET_SETTINGS} 1 1" in out, out
        assert wait_for(launches.exists, 10), "the tool was not started"
        line = launches.read_text().splitlines()[0].split("\t")
        assert line[1] == "MultiDigiMon.exe", line
        assert re.fullmatch(r'"?[A-Za-z]:\\.*\\MultiDigiMon\.exe"? -touch', line[2], re.I), line
        drive(e2e, "--click", IDCANCEL, "--wait-gone", 5000)
    finally:
        tool.unlink()
        if launches.exists():
            launches.unlink()
