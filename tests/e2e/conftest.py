"""pytest fixtures of the end-to-end level: one X display and one Wine prefix per session, and a
per-test `e2e` object that starts framesim, velmora.exe and the fixture programs and stops them
all afterwards."""
import os
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
from harness import (BoardApp, Display, Fixtures, Framesim, HidDevice, Missing,  # noqa: E402
                     MouseRecorder, Velmora, WinePrefix)

# The COM port of the virtual HID frame's bridge to framesim.
HID_COM = 9

# Sessions whose prefix is open, checked after each test module (see prefix_probe).
LIVE_SESSIONS = []
# VELMORA_PROBE_EACH_TEST=1: the check after every test, each one's time written to this log.
PROBE_LOG = os.environ.get("VELMORA_PROBE_LOG")


class Session:
    """hid: a 32-bit prefix of its own, where the virtual HID frame's driver loads; it has no
    serial bridge, so a frame there is reached through HID alone. display: an X server of the
    caller's (two monitors), else an Xvfb of its own."""

    def __init__(self, hid=False, display=None):
        self.display = display or Display()
        try:
            self.prefix = WinePrefix(self.display, arch="win32" if hid else None)
            if not hid:
                self.prefix.add_serial_bridge("COM5")
        except BaseException:
            self.display.close()
            raise
        self.fixtures = Fixtures(self.prefix)
        self.screen = None
        LIVE_SESSIONS.append(self)

    def screen_size(self):
        if self.screen is None:
            self.screen = self.fixtures.screen_size()
        return self.screen

    def close(self):
        if self in LIVE_SESSIONS:
            LIVE_SESSIONS.remove(self)
        self.prefix.close()
        self.display.close()


def probe_sessions(after, sessions=None):
    """Fails when a live prefix can no longer start a program, naming what ran before: a test
    that leaves such a prefix behind makes every later one fail for a reason not its own."""
    problems = []
    for s in list(LIVE_SESSIONS if sessions is None else sessions):
        seconds, problem = s.prefix.probe()
        if PROBE_LOG:
            with open(PROBE_LOG, "a") as log:
                log.write(f"{time.strftime('%H:%M:%S')} {after} {s.prefix.dir} {seconds:.2f} s"
                          + (f" FAILED: {problem}" if problem else "") + "\n")
        if problem:
            problems.append(f"{s.prefix.dir}: {problem}")
    if problems:
        pytest.fail(f"after {after}, a Wine prefix cannot start a program: " + "\n".join(problems),
                    pytrace=False)


@pytest.fixture(scope="module", autouse=True)
def prefix_probe(request):
    yield
    probe_sessions(request.module.__name__)


@pytest.fixture(autouse=True)
def prefix_probe_each_test(request):
    yield
    if os.environ.get("VELMORA_PROBE_EACH_TEST") == "1":
        probe_sessions(request.node.nodeid)


@pytest.fixture(scope="session")
def session():
    try:
        s = Session()
    except Missing as e:
        pytest.skip(str(e))
    yield s
    s.close()


@pytest.fixture(scope="session")
def hid_session():
    """The prefix shared by every HID test of the session. Nothing is skipped here: a missing
    driver or helper fails each test that needs it."""
    s = Session(hid=True)
    try:
        HidDevice.ready(s.prefix, s.fixtures)
    except BaseException:
        s.close()
        raise
    yield s
    s.close()


class E2E:
    """What one test started; everything is stopped at the end of the test."""

    def __init__(self, session, workdir):
        self.session = session
        self.prefix = session.prefix
        self.fixtures = session.fixtures
        self.workdir = Path(workdir)
        self.started = []

    def _track(self, thing):
        self.started.append(thing)
        return thing

    def need(self, *exes):
        """Skips the test when a cross-built program is missing."""
        for name in exes:
            try:
                self.fixtures.exe(name)
            except Missing as e:
                pytest.skip(str(e))

    def framesim(self, script="", *options):
        try:
            return self._track(Framesim(self.prefix, script, self.workdir, *options))
        except Missing as e:
            pytest.skip(str(e))

    def plug(self, vid, pid, **kwargs):
        """A virtual HID device, unplugged at the end of the test (see harness.HidDevice)."""
        return self._track(HidDevice(self.prefix, self.fixtures, vid, pid, **kwargs))

    def unplug_all(self):
        for thing in self.started:
            if isinstance(thing, HidDevice):
                thing.stop()

    def hid_frame(self, script="", *framesim_options, vid=0x0483, pid=0x5750, plug=True, **plug_kwargs):
        """framesim on the HID bridge's port (playing `script` once the server has greeted the
        frame) and, unless plug is False, the frame's HID device plugged."""
        fs = self.framesim(script, "--wait-start", "--hid-pty-link", self.prefix.com(HID_COM),
                           *framesim_options)
        dev = self.plug_frame(vid, pid, **plug_kwargs) if plug else None
        return fs, dev

    def plug_frame(self, vid=0x0483, pid=0x5750, **plug_kwargs):
        """A HID device whose reports travel to and from framesim's --hid-pty-link."""
        return self.plug(vid, pid, port=f"COM{HID_COM}", **plug_kwargs)

    def velmora(self, **kwargs):
        try:
            return self._track(Velmora(self.prefix, self.fixtures, **kwargs))
        except Missing as e:
            pytest.skip(str(e))

    def recorder(self, name="mouse.txt", options=()):
        self.need("mouse_recorder")
        return self._track(MouseRecorder(self.prefix, self.fixtures, self.workdir / name,
                                         options=options))

    def board(self, *options, name="board.txt", wait_ready=True):
        self.need("board_app")
        return self._track(BoardApp(self.prefix, self.fixtures, self.workdir / name, *options,
                                    wait_ready=wait_ready))

    def connected(self, script="", *framesim_options, **velmora_kwargs):
        """framesim on COM5 (playing `script` once the server starts reporting) and a velmora
        that has connected to it."""
        self.need("send_message")
        fs = self.framesim(script, "--wait-start", *framesim_options)
        vm = self.velmora(**velmora_kwargs)
        if vm.wait_status(r"^Com Read: 06 65", 30) is None:
            pytest.fail("velmora did not connect to the frame on COM5; status lines:\n"
                        + "\n".join(vm.statuses()) + "\nframesim:\n" + "\n".join(fs.output()))
        return fs, vm

    def settings_file(self, text=None):
        """Para.ini in Documents\\tempclass: removed, or written with `text`; returns its path."""
        folder = self.prefix.documents() / "tempclass"
        folder.mkdir(parents=True, exist_ok=True)
        ini = folder / "Para.ini"
        if ini.exists():
            ini.unlink()
        if text is not None:
            ini.write_bytes(text.encode("latin-1"))
        return ini

    def screen_pixel(self, fx, fy):
        w, h = self.session.screen_size()
        return harness.frame_to_pixel(fx, w), harness.frame_to_pixel(fy, h)

    def close(self):
        report = []
        for thing in reversed(self.started):
            if isinstance(thing, Velmora):
                if thing.running() and not thing.exit(10):
                    report.append("velmora did not end on Exit; killed")
                thing.kill()
                report.append("velmora status lines:\n  " + "\n  ".join(s.rstrip("\r\n") for s in thing.statuses()))
            else:
                try:
                    thing.stop()
                except Exception as e:  # the next test must still get its turn
                    report.append(f"could not stop {type(thing).__name__}: {e}")
            if isinstance(thing, Framesim):
                report.append("framesim output:\n  " + "\n  ".join(thing.output()))
        # Shown by pytest only for failing tests.
        print("\n".join(report))


def e2e_on(session, tmp_path):
    """The body of an `e2e` fixture on a session."""
    env = E2E(session, tmp_path)
    # Every test starts from the same settings: defaults, autostart already registered.
    env.settings_file("[Setup]\r\nAUTORUN=1\r\n")
    yield env
    env.close()
    # Let the Wine side settle (tray icon removal, window destruction) before the next test.
    time.sleep(0.2)


@pytest.fixture
def e2e(request, tmp_path):
    """A test parametrized with link "hid" runs in the HID session, any other in the session."""
    callspec = getattr(request.node, "callspec", None)
    hid = callspec is not None and callspec.params.get("link") == "hid"
    yield from e2e_on(request.getfixturevalue("hid_session" if hid else "session"), tmp_path)


@pytest.fixture
def hid_e2e(hid_session, tmp_path):
    """As e2e, in the 32-bit prefix where USB frames are virtual HID devices."""
    yield from e2e_on(hid_session, tmp_path)


@pytest.fixture(scope="session")
def signing_ca(tmp_path_factory):
    """A throwaway CA and code-signing certificates (signing.py), made once per session in a
    temporary folder."""
    from signing import ThrowawayCa
    return ThrowawayCa(tmp_path_factory.mktemp("signing-ca"))
