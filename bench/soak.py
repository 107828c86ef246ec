#!/usr/bin/env python3
"""Soak and fault-injection run: the real velmora.exe under Wine for N minutes with a seeded mixed
workload, a fault about every 15 s, figures each minute and a verdict on the last line (and as the
exit status: 0 pass, 1 fail, 2 could not run).

    /usr/bin/python3 bench/soak.py [--minutes N] [--seed S] [--workdir DIR]
    scripts/soak.sh [--minutes N] [--seed S]      # builds what it needs first

One 32-bit Wine prefix under Xvfb: the serial frame (framesim on COM5) carries the touches, the
virtual HID frame (tests/fixtures/hid_frame, framesim's --hid-pty-link on COM9) is what the USB
fault plugs and unplugs, board_app.exe is the registered board application and mouse_recorder.exe
the low-level mouse and keyboard hook. Gestures are played one after another through framesim's
control pipe, each followed by a pause longer than the double-tap time, so that every mouse event
belongs to one gesture. The frame, the recorder and Wine's QueryPerformanceCounter share
CLOCK_MONOTONIC_RAW.

The faults come in rounds: every kind once per round, in one seeded order that every round
repeats. Rounds alternate the server's settings through Setup: odd rounds as installed, even
rounds with two-finger gestures on (GESTURES=1) and the display chosen by name (DISPLAY). Touch
must click again within RECOVERY_LIMIT_S of a fault's physical end (the replug's arrival, the key
that aborts a calibration, ...), and the server's handles and threads at the end of every round,
once it has settled, must equal those before the first.

The same seed plays the same gestures and the same faults in the same order and at the same
planned times; how the server answers them is what is judged.
"""
import argparse
import array
import bisect
import ctypes
import ctypes.util
import os
import random
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import (BRIDGE_ENUM_KEY, BRIDGE_INSTANCE, BoardApp, Display, Fixtures,  # noqa: E402
                     Framesim, HidDevice, Missing, MouseRecorder, Velmora, WinePrefix,
                     frame_to_pixel, monotonic_raw_ns, wait_for)

EXTRA_INFO = 8889               # the server's mark on the mouse input it makes from touches
RATE_HZ = 200                   # contact reports per second while a finger is on the frame
GAP_S = 0.65                    # between gestures: longer than the double-tap time (550 ms)
FAULT_FIRST_S = 6.0
FAULT_EVERY_S = 14.0            # twelve faults, one round, fit into 3 minutes
RECOVERY_LIMIT_S = 2.0          # touch must work again this soon after a fault's physical end
PROBE_EVERY_S = 0.6             # probe taps after a fault; apart by more than the double-tap time
PROBE_GIVE_UP_S = 15.0
SAMPLE_EVERY_S = 10.0           # handles, threads and private bytes of the server
# Thread handles of ended readers the server may hold at a round's end beyond those before the
# first round: the last ended reader of each link (serial and USB), kept until its next reader.
ENDED_READER_HANDLES = 2
SETTLE_SAMPLES = 6              # at a round's end: samples 1 s apart until two agree
SLOW_RECONNECT_S = 3.0          # --inject slow-reconnect: the frame's silence after a replug
PIXEL_SLACK = 2
# The server's long press: 800 ms within 350 units of the press point. A drag or stroke held
# longer than LONG_PRESS_SAFE_MS must be DRAG_CLEAR_UNITS away by then (twice the slop, whether
# the server counts frame units or doubled ones).
LONG_PRESS_SAFE_MS = 600
DRAG_CLEAR_UNITS = 1400
SWIPE_STAGGER_MS = 30
HID_COM = 9
HID_VID, HID_PID = 0x0483, 0x5750
CMD_CALIBRATION, CMD_SETUP, IDOK, IDCANCEL = 32773, 32804, 1, 2
GESTURES_BOX, DISPLAY_LIST = 1013, 1014
LAST_EVENTS = 20
PROBE_POINT = (16384, 16384)
BUTTON_EVENTS = ("LDOWN", "LUP", "RDOWN", "RUP")
KEY_EVENTS = ("KEYDOWN", "KEYUP")
# The settings of odd and even rounds: the gestures box, and the item of the Display drop-down
# (0 "Primary display", 1 the first monitor by name).
ROUND_SETTINGS = ({"gestures": False, "display": 0}, {"gestures": True, "display": 1})
# Touches played after the warm-up's faults under each round's settings: (kind, line, seconds).
WARM_UP_GESTURES = (("tap", "tap 8000 8000", 0.05),
                    ("swipe2", "swipe2 8000 8000 10000 8000 1500 0 duration 400", 0.43))
# Sleep, resume and the console changing hands, sent as the system would (Wine sends none).
WM_POWERBROADCAST = 0x0218
WM_WTSSESSION_CHANGE = 0x02B1
PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC = 0x4, 0x7, 0x12
WTS_CONSOLE_CONNECT, WTS_CONSOLE_DISCONNECT = 0x1, 0x2
RELEASE_PAUSE_S = 1.0           # the computer asleep, or the console away, this long
# Developer aids for the soak's own checks (--inject): deliberately broken runs that must fail.
INJECTIONS = {
    "slow-reconnect": f"the frame answers nothing for {SLOW_RECONNECT_S:g} s after each replug",
    "leak-handle": "one handle left in the server after each fault (proc_counts --give-handle)",
}


def ms(ns):
    return ns / 1e6


def percentile(sorted_values, q):
    """Nearest-rank percentile of a sorted list."""
    k = max(0, min(len(sorted_values) - 1, int(-(-q * len(sorted_values) // 1)) - 1))
    return sorted_values[k]


# ---------------------------------------------------------------------------------------------
# The workload: gestures with the clicks they must give


class Gesture:
    """One script line for framesim and what the mouse must show for it: `left` LeftDowns and
    `right` RightDowns (a double tap's second press brings a whole click of its own)."""

    def __init__(self, kind, line, seconds, left=0, right=0, frame_event=False):
        self.kind, self.line, self.seconds = kind, line, seconds
        self.left, self.right, self.frame_event = left, right, frame_event
        self.counted = True     # False for gestures played into a fault
        self.sent_ns = None
        self.end_ns = None      # the next gesture's (or fault's) start
        self.seen = None


def leaves_slop(dx, dy, duration_ms):
    """Whether a moving contact held this long is a drag and not also a long press: one that
    stays near its press point for the long-press time gives a right click, as it should."""
    if duration_ms < LONG_PRESS_SAFE_MS:
        return True
    return max(abs(dx), abs(dy)) * LONG_PRESS_SAFE_MS / duration_ms >= DRAG_CLEAR_UNITS


def draw_gesture(rng):
    x, y = rng.randint(2000, 30000), rng.randint(2000, 30000)
    kind = rng.choices(["tap", "doubletap", "drag", "longpress", "swipe2", "buttons", "shortcut",
                        "area"], weights=[5, 2, 6, 2, 3, 1, 1, 1])[0]
    if kind == "tap":
        return Gesture(kind, f"tap {x} {y}", 0.05, left=1)
    if kind == "doubletap":
        return Gesture(kind, f"doubletap {x} {y}", 0.25, left=3)
    if kind == "drag":
        while True:
            d = rng.randint(300, 3000)
            x2, y2 = rng.randint(2000, 30000), rng.randint(2000, 30000)
            if leaves_slop(x2 - x, y2 - y, d):
                return Gesture(kind, f"drag {x} {y} {x2} {y2} duration {d}", d / 1000, left=1)
    if kind == "longpress":
        hold = rng.randint(1000, 1600)
        return Gesture(kind, f"longpress {x} {y} hold {hold}", hold / 1000, left=1, right=1)
    if kind == "swipe2":
        x, y = min(x, 24000), min(y, 24000)
        while True:
            d = rng.randint(300, 800)
            dx, dy = rng.randint(-1500, 1500), rng.randint(-1500, 1500)
            if leaves_slop(dx, dy, d + SWIPE_STAGGER_MS):
                return Gesture(kind, f"swipe2 {x} {y} {x + 2000} {y} {dx} {dy} duration {d}",
                               (d + SWIPE_STAGGER_MS) / 1000, left=1)
    if kind == "buttons":
        b = rng.randint(1, 4)
        state = ["0"] * 4
        state[b - 1] = "1"
        return Gesture(kind, f"buttons {' '.join(state)}; wait 100; buttons 0 0 0 0", 0.15,
                       frame_event=True)
    if kind == "shortcut":
        return Gesture(kind, f"shortcut {rng.randint(100, 32000)} {rng.choice([50, 32700])}", 0.05,
                       frame_event=True)
    x1, y1 = rng.randint(2000, 20000), rng.randint(2000, 20000)
    return Gesture(kind, f"area {x1} {x1 + rng.randint(500, 8000)} {y1} {y1 + rng.randint(500, 8000)}",
                   0.05, frame_event=True)


# ---------------------------------------------------------------------------------------------
# Logs read as they grow


class GrowingFile:
    """New complete lines of a file that another program appends to."""

    def __init__(self, path):
        self.path, self.offset, self.partial = Path(path), 0, b""

    def new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        self.offset += len(data)
        data = self.partial + data
        lines = data.split(b"\n")
        self.partial = lines.pop()
        return [l.decode("utf-8", "replace") for l in lines]


class MouseLog:
    """The recorder's file: button events kept whole, moves kept as times only, and the keys
    that the server pressed (with gestures on, Ctrl around a zoom's wheel steps)."""

    def __init__(self, path):
        self.file = GrowingFile(path)
        self.buttons = []                   # (t, name, x, y, extra)
        self.keys = []                      # (t, name, virtual key) of our keys
        self.moves = array.array("q")       # times of our moves (extra info 8889)
        self.marked = array.array("q")      # times of every mouse event with our extra info

    def update(self):
        for line in self.file.new_lines():
            p = line.split()
            if len(p) < 6:
                continue
            t, name, extra = int(p[0]), p[1], int(p[4])
            if name in KEY_EVENTS:
                if extra == EXTRA_INFO:
                    self.keys.append((t, name, int(p[2])))
                continue
            if name in BUTTON_EVENTS:
                self.buttons.append((t, name, int(p[2]), int(p[3]), extra))
            elif name == "MOVE" and extra == EXTRA_INFO:
                self.moves.append(t)
            if extra == EXTRA_INFO:
                self.marked.append(t)

    def buttons_between(self, t0, t1):
        i = bisect.bisect_left(self.buttons, (t0,))
        j = bisect.bisect_left(self.buttons, (t1,))
        return self.buttons[i:j]

    def first_marked_after(self, t):
        i = bisect.bisect_left(self.marked, t)
        return self.marked[i] if i < len(self.marked) else None

    def held_at(self, t):
        """Buttons down at time t by the injected stream: {'L' or 'R': time it went down}."""
        held = {}
        for ev in self.buttons[:bisect.bisect_left(self.buttons, (t,))]:
            if ev[1].endswith("DOWN"):
                held[ev[1][0]] = ev[0]
            else:
                held.pop(ev[1][0], None)
        return held

    def keys_held_at(self, t):
        """Keys the server holds down at time t: {'VK_0x11': time it went down}."""
        held = {}
        for ev in self.keys[:bisect.bisect_left(self.keys, (t,))]:
            name = f"VK_0x{ev[2]:02x}"
            if ev[1] == "KEYDOWN":
                held.setdefault(name, ev[0])
            else:
                held.pop(name, None)
        return held


class FrameLog:
    """framesim's log: times of the contact reports written and skipped, of the start commands
    read on the serial link, and how many greetings the USB link read."""

    def __init__(self, path):
        self.file = GrowingFile(path)
        self.sent = array.array("q")
        self.skipped = array.array("q")
        self.serial_starts = []
        self.usb_greetings = 0

    def update(self):
        for line in self.file.new_lines():
            p = line.split(None, 2)
            if len(p) < 3:
                continue
            if p[1] == "tx" and p[2].startswith("02 "):
                self.sent.append(int(p[0]))
            elif p[1] == "skip" and p[2].startswith("02 "):
                self.skipped.append(int(p[0]))
            elif p[1] == "rx":
                # Commands read at once share a line.
                self.serial_starts += [int(p[0])] * p[2].count("06 65 01")
            elif p[1] == "usb-rx" and p[2].startswith("06 65"):
                self.usb_greetings += 1
        return self

    def first_sent_after(self, t, before):
        i = bisect.bisect_left(self.sent, t)
        return self.sent[i] if i < len(self.sent) and self.sent[i] < before else None

    def count_between(self, t0, t1):
        return bisect.bisect_left(self.sent, t1) - bisect.bisect_left(self.sent, t0)


# ---------------------------------------------------------------------------------------------
# Server figures from outside


def type_counts(types):
    """{type: n} as "type:n type:n ..."."""
    return " ".join(f"{t}:{n}" for t, n in sorted(types.items())) or "-"


class Sampler:
    """proc_counts.exe every SAMPLE_EVERY_S on a thread of its own: (t, handles, threads, private)."""

    def __init__(self, fixtures, journal):
        self.fixtures, self.journal = fixtures, journal
        self.samples, self.errors = [], []
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def sample(self):
        r = self.fixtures.run("proc_counts", timeout=60)
        m = re.search(r"HANDLES (\d+) THREADS (\d+) FROM (\w+) PRIVATE (\d+)", r.stdout)
        if r.returncode != 0 or not m:
            self.errors.append((monotonic_raw_ns(), (r.stdout + r.stderr)[-300:]))
            return None
        types = re.search(r"^TYPES(.*)$", r.stdout, re.M)
        # (t, handles, threads, private bytes, {object type: handles})
        s = (monotonic_raw_ns(), int(m.group(1)), int(m.group(2)), int(m.group(4)),
             {k: int(n) for k, n in (pair.rsplit(":", 1) for pair in types.group(1).split())} if types else {})
        self.samples.append(s)
        self.journal.note(s[0], f"server: {s[1]} handles, {s[2]} threads, {s[3] // 1024} KiB private, "
                                f"by type {type_counts(s[4])}")
        return s

    def settled(self):
        """A sample once the counts hold still (two alike, 1 s apart), or the last one taken:
        what a fault leaves in transit has gone by then, what it leaked has not."""
        last = None
        for _ in range(SETTLE_SAMPLES):
            s = self.sample()
            if s and last and s[1:3] == last[1:3]:
                return s
            last = s or last
            time.sleep(1.0)
        return last

    def run(self):
        while not self.stop_flag.wait(SAMPLE_EVERY_S):
            try:
                self.sample()
            except Exception as e:      # a slow Wine must not end the soak; it is reported
                self.errors.append((monotonic_raw_ns(), str(e)))

    def stop(self):
        self.stop_flag.set()
        self.thread.join(90)


# ---------------------------------------------------------------------------------------------
# The window manager's part that Wine waits for


class _XStructureEvent(ctypes.Structure):
    """XMapEvent and XUnmapEvent alike up to the window."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("flag", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _XStructureEvent), ("pad", ctypes.c_long * 24)]


class WindowStates:
    """Keeps WM_STATE on the display's top-level windows as a window manager does (ICCCM 4.1.3.1):
    Normal once mapped, Withdrawn once unmapped, and nothing else (no placement, no focus).
    Wine's X11 driver waits for that property before it hides a window; with no window manager
    on Xvfb every hide of a calibration screen or a dialog took 2 s longer than on a desktop,
    which the recovery limit would count against the server."""

    MAP_NOTIFY, UNMAP_NOTIFY = 19, 18
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
    NORMAL, WITHDRAWN = 1, 0

    def __init__(self, display_name):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window may be gone before its property is set: Xlib's default handler would exit.
        self._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(self._on_error)
        self.x = x
        self.dpy = x.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open the X display {display_name}")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.atom = x.XInternAtom(self.dpy, b"WM_STATE", 0)
        x.XSelectInput(self.dpy, self.root, self.SUBSTRUCTURE_NOTIFY_MASK)
        x.XFlush(self.dpy)
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        x, fd, ev = self.x, self.x.XConnectionNumber(self.dpy), _XEvent()
        while not self.stop_flag.is_set():
            if not x.XPending(self.dpy):
                select.select([fd], [], [], 0.2)
                continue
            x.XNextEvent(self.dpy, ctypes.byref(ev))
            e = ev.xmap
            # Top-level windows only; override-redirect ones (menus) are no manager's business.
            if e.event != self.root or (ev.type == self.MAP_NOTIFY and e.flag):
                continue
            if ev.type in (self.MAP_NOTIFY, self.UNMAP_NOTIFY):
                state = self.NORMAL if ev.type == self.MAP_NOTIFY else self.WITHDRAWN
                data = (ctypes.c_long * 2)(state, 0)
                x.XChangeProperty(self.dpy, e.window, self.atom, self.atom, 32, 0, data, 2)
                x.XFlush(self.dpy)

    def stop(self):
        self.stop_flag.set()
        self.thread.join(5)
        if not self.thread.is_alive():
            self.x.XCloseDisplay(self.dpy)


# ---------------------------------------------------------------------------------------------
# What happened, for the last events before a failure


class Journal:
    def __init__(self, t0):
        self.t0 = t0
        self.entries = []
        self.lock = threading.Lock()

    def note(self, t, text, echo=False):
        with self.lock:
            self.entries.append((t, text))
        if echo:
            print(f"[{(t - self.t0) / 1e9:8.2f} s] {text}", flush=True)

    def before(self, t, extra, n=LAST_EVENTS):
        with self.lock:
            merged = sorted([e for e in self.entries if e[0] <= t] + [e for e in extra if e[0] <= t])
        return merged[-n:]


# ---------------------------------------------------------------------------------------------
# The soak


class Soak:
    def __init__(self, args):
        self.args = args
        self.minutes = args.minutes
        self.seed = args.seed
        self.work_rng = random.Random(self.seed)
        self.fault_rng = random.Random(self.seed * 7919 + 1)
        self.workdir = Path(args.workdir or tempfile.mkdtemp(prefix="velmora-soak-"))
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.gestures = []
        self.faults = []          # dicts: name, begin, end, recovered (ns), problem
        self.failures = []        # (t, text)
        self.frame_events_sent = 0
        self.display = self.prefix = self.fs = self.vm = self.rec = self.board = None
        self.hid = self.window_states = None
        self.injections = set(args.inject)
        self.settings = ROUND_SETTINGS[0]
        self.round_points = []    # (round, sample): the counts before round 1 and after each round

    # -- set-up ------------------------------------------------------------------------------

    def start(self):
        t = time.monotonic()
        self.display = Display()
        self.window_states = WindowStates(self.display.name)
        self.prefix = WinePrefix(self.display, arch="win32")
        self.prefix.add_serial_bridge("COM5")
        self.fixtures = Fixtures(self.prefix)
        for name in ("velmora", "mouse_recorder", "board_app", "proc_counts", "send_message",
                     "dialog_driver", "hid_plug"):
            self.fixtures.exe(name)
        # The prefix's session stays up (a persistent wineserver): the driver's service is
        # installed into it as it is. Once more if a loaded machine was too slow for it.
        for attempt in (1, 2):
            try:
                HidDevice.ready(self.prefix, self.fixtures)
                break
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                if attempt == 2:
                    raise RuntimeError(f"the virtual HID frame's driver did not start: {e}")
                print(f"soak: the HID driver did not start ({e}); again", flush=True)
        docs = self.prefix.documents() / "tempclass"
        docs.mkdir(parents=True, exist_ok=True)
        (docs / "Para.ini").write_bytes(b"[Setup]\r\nAUTORUN=1\r\n")
        self.control_path = self.workdir / "control"
        self.fs = Framesim(self.prefix, "", self.workdir, "--rate", RATE_HZ, "--control",
                           self.control_path, "--hid-pty-link", self.prefix.com(HID_COM),
                           "--seed", self.seed)
        limit_ms = int((self.minutes * 60 + 600) * 1000)
        self.rec = MouseRecorder(self.prefix, self.fixtures, self.workdir / "mouse.txt",
                                 timeout_ms=limit_ms, options=("--keys",))
        self.vm = Velmora(self.prefix, self.fixtures)
        if self.vm.wait_status(r"^Com Read: 06 65", 60) is None:
            raise RuntimeError("velmora did not connect to the frame on COM5:\n" + self.vm.diagnostics())
        self.board = self.start_board()
        code, out = self.fixtures.send("--own-session")
        if code != 0:
            raise RuntimeError("the session id could not be read: " + out)
        self.session_id = int(out.split()[0])
        self.t0 = monotonic_raw_ns()
        self.journal = Journal(self.t0)
        self.frame = FrameLog(self.fs.log)
        self.warm_up()
        self.mouse = MouseLog(self.rec.path)
        self.t0 = self.journal.t0 = monotonic_raw_ns()
        self.sampler = Sampler(self.fixtures, self.journal)
        screen = self.fixtures.screen_size()
        self.screen = screen
        print(f"soak: seed {self.seed}, {self.minutes} min, set-up {time.monotonic() - t:.0f} s, "
              f"screen {screen[0]}x{screen[1]}, work folder {self.workdir}", flush=True)
        for name in self.injections:
            print(f"soak: injected, the run must fail: {INJECTIONS[name]}", flush=True)

    def warm_up(self):
        """What the server and Wine set up once, at a first use (a few handles each), done before
        the clock starts: the rounds' counts must show growth, not first uses. The settings of
        even rounds are applied once too."""
        for name in self.WARM_UP:
            f = {"problem": None, "end": None, "note": "", "verify": []}
            self.FAULTS[name](self, f)
            for check in f["verify"]:
                f["problem"] = f["problem"] or check()
            if f["problem"]:
                raise RuntimeError(f"warm-up, {name}: {f['problem']}")
        for settings in reversed(ROUND_SETTINGS):
            problem = self.apply_settings(settings)
            if problem:
                raise RuntimeError(f"warm-up, settings {self.settings_text(settings)}: {problem}")
            # The first touches under these settings (Wine keeps a handle from a program's first
            # mouse input on).
            for g in WARM_UP_GESTURES:
                self.play(Gesture(*g), counted=False)
        self.close_gesture()
        self.gestures.clear()
        time.sleep(1.0)

    def start_board(self):
        limit_ms = int((self.minutes * 60 + 600) * 1000)
        return BoardApp(self.prefix, self.fixtures, self.workdir / f"board-{time.time_ns()}.txt",
                        "--timeout-ms", limit_ms, "--find-ms", 20000)

    def close(self):
        if getattr(self, "sampler", None):
            self.sampler.stop_flag.set()
        if self.window_states:
            self.window_states.stop()
        for thing in (self.rec, self.board, self.fs):
            try:
                if thing:
                    thing.stop()
            except Exception:
                pass
        if self.hid and self.hid.plugged:
            try:
                self.hid.unplug()
            except Exception:
                pass
        if self.vm:
            if getattr(self, "journal", None):
                (self.workdir / "soak-events.txt").write_text("".join(
                    f"{(t - self.t0) / 1e9:9.3f} {text}\n" for t, text in sorted(self.journal.entries)))
            (self.workdir / "velmora-status.txt").write_text(
                "\n".join(t.rstrip("\r\n") for t in self.vm.statuses()) + "\n")
            if self.vm.running() and not self.vm.exit(15):
                print("soak: velmora did not end on Exit; killed")
            self.vm.kill()
        if self.prefix:
            self.prefix.close(remove=not self.args.keep)
        if self.display:
            self.display.close()

    # -- playing -----------------------------------------------------------------------------

    def control(self, line):
        # Not blocking: with framesim gone, an open for writing would wait for a reader forever.
        fd = os.open(self.control_path, os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)

    def now_s(self):
        return (monotonic_raw_ns() - self.t0) / 1e9

    def play(self, g, counted=True):
        g.counted = counted
        if self.settings["gestures"] and g.kind == "swipe2":
            g.left = 0      # two fingers scroll: no button
        if self.gestures and self.gestures[-1].end_ns is None:
            self.gestures[-1].end_ns = monotonic_raw_ns()
        g.sent_ns = monotonic_raw_ns()
        self.control(g.line)
        self.journal.note(g.sent_ns, f"gesture {g.line}" + ("" if counted else " (into a fault)"))
        self.gestures.append(g)
        if g.frame_event:
            self.frame_events_sent += 1
        time.sleep(g.seconds + GAP_S)

    def close_gesture(self):
        if self.gestures and self.gestures[-1].end_ns is None:
            self.gestures[-1].end_ns = monotonic_raw_ns()

    def fail(self, t, text):
        self.failures.append((t, text))
        self.journal.note(t, "FAIL " + text, echo=True)

    def probe(self, fault):
        """Taps until one clicks: the time from the fault's physical end to its LeftDown."""
        x, y = PROBE_POINT
        px, py = frame_to_pixel(x, self.screen[0]), frame_to_pixel(y, self.screen[1])
        end = fault["end"]
        deadline = time.monotonic() + PROBE_GIVE_UP_S
        while time.monotonic() < deadline:
            # A gesture of its own, uncounted: a button it leaves down is still a stuck button.
            g = Gesture("probe", f"tap {x} {y}", 0.0)
            g.counted = False
            self.close_gesture()
            g.sent_ns = monotonic_raw_ns()
            self.control(g.line)
            self.gestures.append(g)
            self.journal.note(g.sent_ns, "probe tap")
            time.sleep(PROBE_EVERY_S)
            self.mouse.update()
            for ev in self.mouse.buttons_between(end, monotonic_raw_ns()):
                if ev[1] == "LDOWN" and ev[4] == EXTRA_INFO and abs(ev[2] - px) <= PIXEL_SLACK \
                        and abs(ev[3] - py) <= PIXEL_SLACK:
                    fault["recovered"] = ev[0]
                    return
        fault["recovered"] = None

    # -- faults ------------------------------------------------------------------------------

    def unplug_serial(self, f):
        self.prefix.reg_delete(BRIDGE_ENUM_KEY, "0")
        mark = len(self.vm.statuses())
        self.fixtures.send("--port-removal", "COM5")
        if self.vm.wait_status(r"^Stop read data\.", 10, mark) is None:
            f["problem"] = "no 'Stop read data.' after the removal"

    def plug_serial(self, f):
        """The bridge comes back: its registry key, then its arrival, which is the fault's end.
        The server reconnects while touch is probed; that it said so is checked afterwards."""
        self.prefix.reg_add(BRIDGE_ENUM_KEY, "0", BRIDGE_INSTANCE)
        mark = len(self.vm.statuses())
        slow = "slow-reconnect" in self.injections
        if slow:
            self.control("silent on")
            threading.Timer(SLOW_RECONNECT_S, self.control, ("silent off",)).start()
        before = monotonic_raw_ns()
        code, out = self.fixtures.send("--port-arrival", "COM5")
        sent = re.search(r"^sent (\d+)$", out, re.M)
        f["end"] = int(sent.group(1)) if sent else before
        if code != 0:
            f["problem"] = "the arrival could not be sent: " + out
        if slow:
            f["note"] = f"injected: the frame silent for {SLOW_RECONNECT_S:g} s after the arrival"
        f["verify"].append(lambda: None if self.vm.wait_status(r"^Com connection OK", 15, mark)
                           is not None else "no reconnection after the serial bridge's arrival")

    def fault_serial_unplug(self, f):
        self.unplug_serial(f)
        # Touches while the bridge is away: nobody reads them, nothing of them may come later.
        for _ in range(2):
            self.play(draw_gesture(self.fault_rng), counted=False)
        self.close_gesture()
        self.plug_serial(f)

    def usb_greetings(self):
        return self.frame.update().usb_greetings

    def fault_usb_replug(self, f):
        """With the serial bridge away (a USB frame that arrives beside a serial one is ignored),
        the HID frame arrives, is greeted and reports a button, goes, and does so again; then the
        serial frame comes back and must carry the touches."""
        self.unplug_serial(f)
        try:
            for round_ in (1, 2):
                before = self.usb_greetings()
                self.hid = HidDevice(self.prefix, self.fixtures, HID_VID, HID_PID, port=f"COM{HID_COM}")
                if not wait_for(lambda: self.usb_greetings() > before, 15, 0.3):
                    f["problem"] = f"the USB frame was not greeted at its arrival {round_}"
                else:
                    mark = len(self.vm.statuses())
                    self.control("buttons 0 0 1 0; wait 100; buttons 0 0 0 0")
                    if self.vm.wait_status(r"^Frame event: buttons", 10, mark) is None:
                        f["problem"] = f"no button report read from the USB frame after its arrival {round_}"
                self.hid.unplug()
        finally:
            self.plug_serial(f)

    def fault_silent(self, f):
        self.control("silent on")
        time.sleep(3.0)
        self.control("silent off")

    def fault_garbage(self, f):
        self.control(f"garbage {self.fault_rng.randint(64, 2048)}")
        time.sleep(0.3)

    def fault_torn(self, f):
        self.control(f"torn {self.fault_rng.randint(2000, 30000)} {self.fault_rng.randint(2000, 30000)} pause 200")
        time.sleep(0.4)

    def fault_board_killed(self, f):
        for pid in self.board_linux_pids():
            os.kill(pid, signal.SIGKILL)
        self.board.stop()
        self.board = self.start_board()
        if not self.board.ready():
            f["problem"] = "the board application did not register again"

    def board_linux_pids(self):
        want = b"WINEPREFIX=" + str(self.prefix.dir).encode()
        pids = []
        for d in Path("/proc").iterdir():
            try:
                if d.name.isdigit() and b"board_app.exe" in (d / "cmdline").read_bytes() \
                        and want in (d / "environ").read_bytes().split(b"\0"):
                    pids.append(int(d.name))
            except OSError:
                continue
        return pids

    def fault_board_hung(self, f):
        pids = self.board_linux_pids()
        if not pids:
            f["problem"] = "no board application process to hang"
            return
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        try:
            until = time.monotonic() + 5.0
            for _ in range(2):
                self.play(draw_gesture(self.fault_rng), counted=False)
            time.sleep(max(0.0, until - time.monotonic()))
        finally:
            for pid in pids:
                os.kill(pid, signal.SIGCONT)
        self.close_gesture()

    def main_window_visible(self):
        code, out = self.fixtures.send("--info")
        return code == 0 and "visible=1" in out

    def serial_starts(self):
        """Times of the start commands the frame has read on the serial link."""
        return self.frame.update().serial_starts

    def fault_calibration(self, f):
        """Aborted by a key, which is the fault's end. That the screen went and that the server
        told the frame to report again is checked after touch has been probed."""
        self.vm.command(CMD_CALIBRATION)
        if not wait_for(self.main_window_visible, 10, 0.3):
            f["problem"] = "the calibration screen did not show"
            return
        starts = len(self.serial_starts())
        env = {"DISPLAY": self.display.name, "PATH": "/usr/bin:/bin"}
        key = monotonic_raw_ns()
        subprocess.run(["xdotool", "key", "space"], env=env, check=True, timeout=10)
        f["end"] = key

        def screen_gone():
            if not wait_for(lambda: not self.main_window_visible(), 10, 0.3):
                return "a key did not take the calibration screen down"
            resumed = wait_for(lambda: (lambda s: s[starts + 2] if len(s) >= starts + 3 else None)(
                self.serial_starts()), 10, 0.05)
            if resumed is None:
                return "the frame was not started again after the abort"
            f["note"] = f"reporting again {(resumed - key) / 1e9:.2f} s after the key"
            return None
        f["verify"].append(screen_gone)

    def fault_setup(self, f):
        self.vm.command(CMD_SETUP)
        r = self.fixtures.run("dialog_driver", "--click", IDCANCEL, "--wait-gone", 5000)
        if r.returncode != 0 or "gone" not in r.stdout:
            f["problem"] = "Setup did not open and close: " + (r.stdout + r.stderr)[-300:]

    def release_and_take_back(self, f, release, released_line, take_back):
        """The frame let go (a status line says why), touches played that nobody may read, then
        taken back: the message that brings it back is the fault's end, and exactly one greeting
        must follow it."""
        mark = len(self.vm.statuses())
        for message in release:
            self.fixtures.send("--send", *message)
        if self.vm.wait_status(released_line, 10, mark) is None:
            f["problem"] = "the frame was not let go: " + " | ".join(self.vm.statuses()[mark:])
        self.play(draw_gesture(self.fault_rng), counted=False)
        self.close_gesture()
        time.sleep(RELEASE_PAUSE_S)
        starts = len(self.serial_starts())
        f["end"] = monotonic_raw_ns()
        for message in take_back:
            self.fixtures.send("--send", *message)

        def greeted_once():
            if not wait_for(lambda: len(self.serial_starts()) > starts, 10, 0.1):
                return "the frame was not greeted when it was taken back"
            time.sleep(0.5)
            n = len(self.serial_starts()) - starts
            return None if n == 1 else f"{n} greetings when the frame was taken back once"
        f["verify"].append(greeted_once)

    def fault_sleep(self, f):
        # Windows sends both resume messages when a user is there.
        self.release_and_take_back(
            f, [(WM_POWERBROADCAST, PBT_APMSUSPEND, 0)], r"^Frame released: the computer is going to sleep",
            [(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), (WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0)])

    def fault_console(self, f):
        self.release_and_take_back(
            f, [(WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, self.session_id)],
            r"^Frame released: another user is at the console",
            [(WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, self.session_id)])

    def fault_other_port(self, f):
        code, out = self.fixtures.send("--port-arrival", "COM3")
        if code != 0:
            f["problem"] = "the arrival could not be sent: " + out

    FAULTS = {
        "serial bridge unplugged and replugged": fault_serial_unplug,
        "USB frame unplugged and replugged": fault_usb_replug,
        "frame silent for 3 s": fault_silent,
        "garbage bytes": fault_garbage,
        "report cut in half": fault_torn,
        "board application killed and started again": fault_board_killed,
        "board application hung for 5 s": fault_board_hung,
        "calibration started and aborted by a key": fault_calibration,
        "Setup opened and cancelled": fault_setup,
        "arrival of another port (COM3)": fault_other_port,
        "computer asleep and woken": fault_sleep,
        "console switched to another user and back": fault_console,
    }

    # The faults after whose first time the server held a few more handles for good (seen in
    # one-hour runs: flat after them).
    WARM_UP = ("USB frame unplugged and replugged", "Setup opened and cancelled",
               "calibration started and aborted by a key", "serial bridge unplugged and replugged")

    def fault_plan(self):
        """(planned second, round, name) of every fault: the kinds in one seeded order that every
        round of ten repeats, so that the server is at the same point at every round's end."""
        order = sorted(n for n in self.FAULTS if any(w in n for w in self.args.faults))
        self.fault_rng.shuffle(order)
        plan = []
        t = FAULT_FIRST_S
        while t < self.minutes * 60 - 5:
            n = len(plan)
            plan.append((t + self.fault_rng.uniform(-2, 2), n // len(order) + 1, order[n % len(order)]))
            t += FAULT_EVERY_S
        return plan, len(order)

    @staticmethod
    def settings_text(settings):
        return (f"gestures {'on' if settings['gestures'] else 'off'}, display "
                f"{'by name' if settings['display'] else 'primary'}")

    def apply_settings(self, settings):
        """Setup as a user would: the gestures box and the Display drop-down, then OK. None, or
        what went wrong."""
        self.vm.command(CMD_SETUP)
        r = self.fixtures.run("dialog_driver", "--checks", "--combo", DISPLAY_LIST)
        boxes = dict((int(a), int(b)) for a, b in re.findall(r"^CHECK (-?\d+) (\d+)$", r.stdout, re.M))
        items = re.findall(r"^ITEM (\d+) ", r.stdout, re.M)
        if r.returncode != 0 or GESTURES_BOX not in boxes or len(items) <= settings["display"]:
            return "Setup did not show its gestures box and displays: " + (r.stdout + r.stderr)[-300:]
        actions = ["--click", GESTURES_BOX] if bool(boxes[GESTURES_BOX]) != settings["gestures"] else []
        actions += ["--select", DISPLAY_LIST, settings["display"], "--click", IDOK, "--wait-gone", 5000]
        r = self.fixtures.run("dialog_driver", *actions)
        if r.returncode != 0 or "gone" not in r.stdout:
            return "Setup did not take the settings: " + (r.stdout + r.stderr)[-300:]
        ini = (self.prefix.documents() / "tempclass" / "Para.ini").read_bytes().decode("latin-1")
        gestures = re.search(r"^GESTURES=1\s*$", ini, re.M) is not None
        display = re.search(r"^DISPLAY=\S", ini, re.M) is not None
        if (gestures, display) != (settings["gestures"], bool(settings["display"])):
            return f"Para.ini does not hold {self.settings_text(settings)}: {ini!r}"
        self.settings = settings
        return None

    def inject(self, name):
        self.close_gesture()
        f = {"name": name, "begin": monotonic_raw_ns(), "end": None, "recovered": None, "problem": None,
             "note": "", "verify": []}
        self.journal.note(f["begin"], f"fault begins: {name}", echo=True)
        try:
            self.FAULTS[name](self, f)
        except Exception as e:
            f["problem"] = f"{type(e).__name__}: {e}"
        f["end"] = f["end"] or monotonic_raw_ns()
        self.journal.note(f["end"], f"fault ends: {name}")
        self.probe(f)
        self.close_gesture()
        # What the server must have done by now; checked after the probe so that waiting for it
        # never stands between the fault's end and the touch that measures the recovery.
        for check in f["verify"]:
            try:
                f["problem"] = f["problem"] or check()
            except Exception as e:
                f["problem"] = f["problem"] or f"{type(e).__name__}: {e}"
        if "leak-handle" in self.injections:
            r = self.fixtures.run("proc_counts", "--give-handle")
            if r.returncode != 0:
                f["problem"] = f["problem"] or "no handle could be left in the server: " + r.stderr[-200:]
        self.faults.append(f)
        if f["recovered"] is None:
            self.fail(f["end"], f"touch did not come back within {PROBE_GIVE_UP_S:.0f} s of: {name}")
        else:
            back = (f["recovered"] - f["end"]) / 1e9
            self.journal.note(f["recovered"], f"touch back {back:.2f} s after: {name}"
                              + (f" ({f['note']})" if f["note"] else ""), echo=True)
            if back > RECOVERY_LIMIT_S:
                self.fail(f["recovered"], f"touch back only {back:.2f} s after: {name}")
        if f["problem"]:
            self.fail(f["end"], f"{name}: {f['problem']}")
        time.sleep(GAP_S)

    def round_point(self, rnd):
        """The server's counts at a round's end (round 0: before the first), once settled. The
        threads and every kind of handle must be as before the first round, but for the thread
        handles of readers that have ended: the server keeps the last ended reader of a link
        until that link's next reader has started, so how many stand then depends on which links
        changed last, never on how many rounds have passed."""
        self.close_gesture()
        s = self.sampler.settled()
        if s is None:
            self.fail(monotonic_raw_ns(), f"no handle count could be read at the end of round {rnd}")
            return
        self.round_points.append((rnd, s))
        what = "before round 1" if rnd == 0 else f"after round {rnd} ({self.settings_text(self.settings)})"
        self.journal.note(s[0], f"round point {what}: {s[1]} handles, {s[2]} threads "
                                f"(by type {type_counts(s[4])})", echo=True)
        first = self.round_points[0][1]
        if s[2] != first[2]:
            self.fail(s[0], f"threads after round {rnd}: {s[2]}, before round 1: {first[2]} "
                            f"({s[2] - first[2]:+d}; equal required)")
        if not s[4] or not first[4]:
            # Without the table's types only the whole count can be compared.
            if s[1] != first[1]:
                self.fail(s[0], f"handles after round {rnd}: {s[1]}, before round 1: {first[1]} "
                                f"({s[1] - first[1]:+d}; equal required)")
            return
        for kind in sorted(set(s[4]) | set(first[4])):
            now, before = s[4].get(kind, 0), first[4].get(kind, 0)
            if kind == "Thread" and now <= before + ENDED_READER_HANDLES:
                continue
            if now != before:
                allowed = f"at most {before + ENDED_READER_HANDLES}" if kind == "Thread" else "equal required"
                self.fail(s[0], f"{kind} handles after round {rnd}: {now}, before round 1: {before} "
                                f"({now - before:+d}; {allowed})")

    # -- judging -----------------------------------------------------------------------------

    def judge_gesture(self, g):
        """Clicks seen in the gesture's window, its latency, and whether a button stayed down."""
        events = self.mouse.buttons_between(g.sent_ns, g.end_ns)
        ours = [e for e in events if e[4] == EXTRA_INFO]
        left = sum(e[1] == "LDOWN" for e in ours)
        right = sum(e[1] == "RDOWN" for e in ours)
        g.seen = (left, right)
        if g.counted and (left, right) != (g.left, g.right):
            self.fail(g.end_ns, f"gesture '{g.line}': expected {g.left} left and {g.right} right "
                                f"clicks, saw {left} and {right}")
        # A button that went down during this gesture and is still down when the next begins;
        # one stuck button is counted once, not again after every later gesture.
        held = [b for b, t in self.mouse.held_at(g.end_ns).items() if t >= g.sent_ns]
        held += [k for k, t in self.mouse.keys_held_at(g.end_ns).items() if t >= g.sent_ns]
        if held:
            self.fail(g.end_ns, f"stuck {'/'.join(sorted(held))} after '{g.line}'")
            return None, True
        first_tx = self.frame.first_sent_after(g.sent_ns, g.end_ns)
        if not g.counted or first_tx is None:
            return None, False
        ev = self.mouse.first_marked_after(first_tx)
        return (ev - first_tx if ev is not None and ev < g.end_ns else None), False

    def minute_figures(self, m, t0, t1, judged):
        gs = [g for g in judged if t0 <= g.sent_ns < t1]
        expected = sum(g.left + g.right for g in gs if g.counted)
        seen = sum(sum(g.seen) for g in gs if g.counted)
        lat = sorted(l for g in gs for l in [getattr(g, "latency", None)] if l is not None)
        stuck = sum(getattr(g, "stuck", False) for g in gs)
        reports = self.frame.count_between(t0, t1)
        faults = [f for f in self.faults if t0 <= f["begin"] < t1]
        sample = [s for s in self.sampler.samples if s[0] < t1]
        line = (f"minute {m}: reports {reports} ({reports / ((t1 - t0) / 1e9):.0f}/s), clicks expected "
                f"{expected} seen {seen}, stuck {stuck}, ")
        if lat:
            line += (f"latency median {ms(statistics.median(lat)):.1f} ms p99 "
                     f"{ms(percentile(lat, 0.99)):.1f} ms max {ms(lat[-1]):.1f} ms, ")
        else:
            line += "latency -, "
        backs = [f"{(f['recovered'] - f['end']) / 1e9:.2f}" if f["recovered"] else "never" for f in faults]
        line += f"faults {len(faults)} (touch back s: {', '.join(backs) or '-'})"
        if sample:
            s = sample[-1]
            line += f", server {s[1]} handles {s[2]} threads {s[3] // 1024} KiB private"
        print(line + ", GDI/USER objects not readable under Wine", flush=True)

    def run(self):
        plan, self.round_size = self.fault_plan()
        self.round_point(0)
        self.sampler.thread.start()
        end_ns = self.t0 + int(self.minutes * 60e9)
        next_minute, minute_start = 1, self.t0
        judged_upto = 0
        # A round that has begun is played to its end, late faults without waiting their turn.
        while plan or monotonic_raw_ns() < end_ns:
            if plan and (self.now_s() >= plan[0][0] or monotonic_raw_ns() >= end_ns):
                _, rnd, name = plan.pop(0)
                self.inject(name)
                if not plan or plan[0][1] != rnd:
                    self.round_point(rnd)
                    if plan:
                        problem = self.apply_settings(ROUND_SETTINGS[rnd % len(ROUND_SETTINGS)])
                        if problem:
                            self.fail(monotonic_raw_ns(), f"settings for round {rnd + 1}: {problem}")
            else:
                self.play(draw_gesture(self.work_rng))
            if not self.vm.running():
                self.fail(monotonic_raw_ns(), "velmora.exe is gone")
                break
            if self.fs.proc.poll() is not None:
                self.fail(monotonic_raw_ns(), "framesim is gone: " + " | ".join(self.fs.output()[-5:]))
                break
            # Judge what is complete, and print a minute once it is over.
            self.mouse.update()
            self.frame.update()
            while judged_upto < len(self.gestures) - 1:
                g = self.gestures[judged_upto]
                g.latency, g.stuck = self.judge_gesture(g)
                judged_upto += 1
            boundary = self.t0 + int(next_minute * 60e9)
            # Once a gesture of the next minute is judged, every one of this minute is.
            if judged_upto and self.gestures[judged_upto - 1].sent_ns >= boundary:
                self.minute_figures(next_minute, minute_start, boundary, self.gestures[:judged_upto])
                next_minute, minute_start = next_minute + 1, boundary
        self.close_gesture()
        time.sleep(1.0)
        self.mouse.update()
        self.frame.update()
        while judged_upto < len(self.gestures):
            g = self.gestures[judged_upto]
            g.latency, g.stuck = self.judge_gesture(g)
            judged_upto += 1
        self.sampler.stop()
        self.sampler.sample()
        last = monotonic_raw_ns()
        if last > minute_start + int(5e9):
            self.minute_figures(next_minute, minute_start, last, self.gestures)
        return self.verdict(last)

    def verdict(self, last):
        gs = [g for g in self.gestures if g.counted]
        expected = sum(g.left + g.right for g in gs)
        seen = sum(sum(g.seen or (0, 0)) for g in gs)
        lat = sorted(g.latency for g in gs if getattr(g, "latency", None) is not None)
        reports = self.frame.count_between(self.t0, last + 1)
        seconds = (last - self.t0) / 1e9
        stuck = sum(getattr(g, "stuck", False) for g in self.gestures)
        probes = sum(g.kind == "probe" for g in self.gestures)
        print(f"total: {seconds:.0f} s, {len(self.gestures) - probes} gestures and {probes} probe taps, "
              f"{reports} reports sent "
              f"({reports / seconds:.0f}/s overall), "
              f"{len(self.frame.skipped) - bisect.bisect_left(self.frame.skipped, self.t0)} skipped while nobody read "
              f"the port, {self.frame_events_sent} frame-event gestures")
        print(f"total: clicks expected {expected}, seen {seen}; stuck buttons or keys {stuck}")
        if lat:
            print(f"total: latency median {ms(statistics.median(lat)):.1f} ms, p99 "
                  f"{ms(percentile(lat, 0.99)):.1f} ms, max {ms(lat[-1]):.1f} ms ({len(lat)} gestures)")
        for f in self.faults:
            back = f"{(f['recovered'] - f['end']) / 1e9:.2f} s" if f["recovered"] else "never"
            print(f"fault at {(f['begin'] - self.t0) / 1e9:7.1f} s, {(f['end'] - f['begin']) / 1e9:5.1f} s "
                  f"long: {f['name']}: touch back {back}" + (f", {f['note']}" if f["note"] else "")
                  + (f" ({f['problem']})" if f["problem"] else ""))
        kinds = {}
        for f in self.faults:
            kinds.setdefault(f["name"], []).append(
                (f["recovered"] - f["end"]) / 1e9 if f["recovered"] else float("inf"))
        for name, backs in sorted(kinds.items()):
            print(f"total: {name}: {len(backs)} times, touch back median {statistics.median(backs):.2f} s, "
                  f"max {max(backs):.2f} s")
        alive = self.vm.running() and self.vm.main_window(5000) is not None
        if not alive:
            self.fail(last, "the server is not alive at the end")
        held = list(self.mouse.held_at(last + 1)) + list(self.mouse.keys_held_at(last + 1))
        if held:
            self.fail(last, f"{'/'.join(sorted(held))} held at the end")
        samples = self.sampler.samples
        rules = {"handles": f"by type equal, thread handles up to {ENDED_READER_HANDLES} more",
                 "threads": "equal required"}
        for what, idx in (("handles", 1), ("threads", 2)):
            values = [s[idx] for s in samples]
            points = ", ".join(f"{s[idx]}" for _, s in self.round_points)
            print(f"total: {what} {min(values) if values else '-'}..{max(values) if values else '-'} "
                  f"in {len(values)} samples; at the round points (before round 1, after each round): "
                  f"{points or '-'} ({rules[what]})")
        done = len(self.faults) // self.round_size
        if done < 1:
            self.fail(last, "no whole round of faults was played: handles and threads not compared")
        if len(self.faults) % self.round_size:
            print(f"total: round {done + 1} played {len(self.faults) % self.round_size} of its "
                  f"{self.round_size} faults: not compared")
        priv = [s[3] for s in samples]
        if priv:
            print(f"total: private bytes {priv[0] // 1024} KiB at start, {priv[-1] // 1024} KiB at the end "
                  f"(not judged: Wine grows them for any program that injects input)")
        print("total: GDI and USER objects cannot be read under Wine (GetGuiResources answers 0): "
              "not shown")
        for t, e in self.sampler.errors:
            print(f"proc_counts failed at {(t - self.t0) / 1e9:.0f} s: {e}")
        if not samples:
            self.fail(last, "no handle count could be read")
        if not self.failures:
            return True
        first = min(self.failures)
        print(f"FAILED: {len(self.failures)} problem(s); the first at "
              f"{(first[0] - self.t0) / 1e9:.2f} s: {first[1]}")
        for t, text in self.failures[1:10]:
            print(f"  also at {(t - self.t0) / 1e9:.2f} s: {text}")
        print(f"the last {LAST_EVENTS} events before it:")
        extra = [(e[0], f"mouse {e[1]} {e[2]},{e[3]} extra {e[4]}") for e in self.mouse.buttons]
        extra += [(t, "velmora: " + s.rstrip()) for t, s in self.status_lines()]
        for t, text in self.journal.before(first[0], extra):
            print(f"  [{(t - self.t0) / 1e9:8.2f} s] {text}")
        injected = f" --inject {','.join(self.args.inject)}" if self.args.inject else ""
        print(f"replay: scripts/soak.sh --minutes {self.minutes:g} --seed {self.seed}{injected}")
        return False

    def status_lines(self):
        """The server's status lines on the frame's clock (the collector stamps them with
        time.monotonic; both count from the same boot, off by a constant measured here)."""
        offset = monotonic_raw_ns() - int(time.monotonic() * 1e9)
        return [(int(t * 1e9) + offset, s) for t, s in list(self.vm.status.parsed)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--minutes", type=float, default=3.0)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--workdir", help="where the logs go (default: a new folder under /tmp)")
    ap.add_argument("--keep", action="store_true", help="keep the Wine prefix")
    ap.add_argument("--faults", default=[""], type=lambda v: v.split(","),
                    help="developer aid: only the faults whose names contain one of these words "
                         "(comma-separated), e.g. --faults USB,Setup")
    ap.add_argument("--inject", default=[], type=lambda v: [w for w in v.split(",") if w],
                    help="developer aid, a run that must fail: " + "; ".join(
                        f"{k}: {v}" for k, v in INJECTIONS.items()))
    args = ap.parse_args()
    unknown = [w for w in args.inject if w not in INJECTIONS]
    if unknown:
        ap.error(f"--inject knows {', '.join(INJECTIONS)}, not {', '.join(unknown)}")
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 2 ** 31)
    if not any(any(w in n for w in args.faults) for n in Soak.FAULTS):
        ap.error("--faults matches no fault: " + ", ".join(sorted(Soak.FAULTS)))
    soak = Soak(args)
    try:
        try:
            soak.start()
        except (Missing, RuntimeError, OSError, subprocess.SubprocessError) as e:
            print(f"soak: cannot run: {e}")
            print(f"verdict: FAIL (the soak could not run), seed {args.seed}")
            return 2
        try:
            ok = soak.run()
        except Exception:
            traceback.print_exc()
            print(f"soak: the run broke off; replay: scripts/soak.sh --minutes {args.minutes:g} "
                  f"--seed {args.seed}")
            ok = False
    finally:
        soak.close()
    print(f"verdict: {'PASS' if ok else 'FAIL'}, seed {args.seed}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
