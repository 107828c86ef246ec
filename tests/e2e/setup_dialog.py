"""The Setup dialog of a running server, driven by dialog_driver.exe: its controls' ids, a click
or a look at its check boxes, and opening it by the menu command."""
import re

from harness import CMD_SETUP

SHORTCUTS, POINTS_4, POINTS_25, POINTS_9, AUTORUN = 1002, 1009, 1010, 1011, 1012
POINT_BOXES = (POINTS_4, POINTS_9, POINTS_25)


def drive(e2e, *actions):
    """dialog_driver on the Setup dialog; returns its output, failing the test on its failure."""
    r = e2e.fixtures.run("dialog_driver", *[str(a) for a in actions])
    assert r.returncode == 0, r.stdout + r.stderr[-500:]
    return r.stdout


def checks(out):
    """Check states of the last --checks block of dialog_driver's output."""
    states = {}
    for m in re.finditer(r"^CHECK (-?\d+) (\d+)$", out, re.M):
        states[int(m.group(1))] = int(m.group(2))
    return states


def open_setup(e2e, vm):
    """Setup opened by its menu command; returns its check states."""
    code, out = vm.command(CMD_SETUP)
    assert code == 0, out
    return checks(drive(e2e, "--checks"))
