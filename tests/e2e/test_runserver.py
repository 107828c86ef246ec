"""RunServer.exe, the program the autostart value names: started from anywhere, it starts the
velmora.exe of its own folder and ends; started again, it leaves the one velmora that runs."""
import os
import shutil
import subprocess
import threading
import time
from pathlib import Path

import pytest

from harness import CMD_EXIT, require, rx_commands, velmora_pids, win_build_dir

FOLDER = "Program Files/Velmora Autostart"


def server_pids(prefix):
    """Linux pids of the velmora.exe processes of this Wine prefix, in order."""
    return sorted(velmora_pids(prefix))


def wait_pids(prefix, predicate, timeout):
    deadline = time.monotonic() + timeout
    pids = server_pids(prefix)
    while not predicate(pids) and time.monotonic() < deadline:
        time.sleep(0.1)
        pids = server_pids(prefix)
    return pids


class PidWatch:
    """Samples the velmora processes on a thread, to catch one that lives only briefly."""

    def __init__(self, prefix):
        self.seen = set()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(prefix,), daemon=True)
        self._thread.start()

    def _run(self, prefix):
        while not self._stop.is_set():
            self.seen.update(server_pids(prefix))
            time.sleep(0.01)

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        return self.seen


@pytest.fixture
def installed(e2e):
    """velmora.exe, OrvixSDK.dll and RunServer.exe in one folder of the prefix; every velmora of
    the prefix is ended afterwards."""
    e2e.need("send_message")
    build = win_build_dir()
    folder = e2e.prefix.dir / "drive_c" / FOLDER
    folder.mkdir(parents=True, exist_ok=True)
    try:
        for name in ("velmora.exe", "OrvixSDK.dll", "RunServer.exe"):
            shutil.copy2(require(build / name), folder / name)
    except Exception as e:  # noqa: BLE001 - a missing build skips, as elsewhere
        pytest.skip(str(e))
    yield folder
    if server_pids(e2e.prefix):
        e2e.fixtures.send("--command", CMD_EXIT)
    for pid in wait_pids(e2e.prefix, lambda p: not p, 15):
        os.kill(pid, 9)


def run_server(e2e, folder, log):
    """Runs RunServer.exe from another working folder; returns its exit code (None: still running).
    Its output goes to a file: a started child may hold inherited handles open."""
    with open(log, "wb") as out:
        proc = subprocess.Popen(["wine", str(folder / "RunServer.exe")], env=e2e.prefix.env,
                                cwd=e2e.workdir, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    try:
        return proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        return None


def test_runserver_starts_velmora_once_and_ends(e2e, installed):
    fs = e2e.framesim("", "--wait-start")
    assert server_pids(e2e.prefix) == []

    assert run_server(e2e, installed, e2e.workdir / "runserver-1.log") == 0
    code, window = e2e.fixtures.send("--wait-ms", 20000, "--find")
    assert code == 0, "no velmora window after RunServer"
    first = server_pids(e2e.prefix)
    assert len(first) == 1, first
    # It is the program of RunServer's folder, and it came up as a full server on the frame.
    cmdline = Path(f"/proc/{first[0]}/cmdline").read_bytes().replace(b"\0", b" ").decode("latin-1")
    assert "velmora autostart\\velmora.exe" in cmdline.lower(), cmdline
    deadline = time.monotonic() + 30
    while "06 65 01 00 00 00 00 07" not in rx_commands(fs) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert rx_commands(fs)[:2] == ["06 62 00 00 00 00 00 00", "06 65 01 00 00 00 00 07"]

    # Again: a second velmora starts and ends through the single-instance mutex.
    watch = PidWatch(e2e.prefix)
    assert run_server(e2e, installed, e2e.workdir / "runserver-2.log") == 0
    assert wait_pids(e2e.prefix, lambda p: p == first, 15) == first
    time.sleep(1.0)
    seen = watch.stop()
    assert len(seen - set(first)) == 1, f"RunServer did not start a second copy: {seen}"
    assert server_pids(e2e.prefix) == first
    assert e2e.fixtures.send("--find") == (0, window)
    assert rx_commands(fs).count("06 62 00 00 00 00 00 00") == 1, "the second copy touched the port"

    assert e2e.fixtures.send("--command", CMD_EXIT)[0] == 0
    assert wait_pids(e2e.prefix, lambda p: not p, 15) == []

