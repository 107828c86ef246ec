"""Runs the real programs for the end-to-end tests and the demo: an X display, one Wine prefix,
framesim on COM5, velmora.exe and the Win32 fixture programs.

Everything here is plain Python 3 from Debian; no third-party module.
"""
import codecs
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

# Port discovery reads these keys (the USB-to-serial bridge and its port name).
BRIDGE_INSTANCE = r"USB\VID_067B&PID_2303\5&1"
BRIDGE_ENUM_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Ser2pl\Enum"
BRIDGE_PARAMS_KEY = r"HKLM\SYSTEM\CurrentControlSet\Enum" + "\\" + BRIDGE_INSTANCE + r"\Device Parameters"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"

CMD_EXIT = 32774
MSG_BOARD_REQUEST = 1995
MSG_TRAY = 1929

SCREEN_W, SCREEN_H = 1024, 768


def win_build_dir():
    return Path(os.environ.get("VELMORA_WIN_BUILD", REPO / "build" / "i686"))


def native_build_dir():
    return Path(os.environ.get("VELMORA_NATIVE_BUILD", REPO / "build" / "native"))


def win_path(path):
    """A Linux path as Wine sees it through drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def frame_to_pixel(frame_value, screen_size):
    """Where a frame coordinate (0..32767) lands on the screen: the server doubles it into the
    0..65535 absolute mouse range, which spans the screen."""
    return frame_value * 2 * screen_size // 65536


class ToolFailed(Exception):
    """A helper program (xwd, xdotool, xrandr) failed every try."""


def run_tool(args, attempts=4, pause=0.3, timeout=30, env=None, run=subprocess.run):
    """Runs a helper program, trying again after a short pause when it fails: X tools can fail once
    while windows come and go, and one such failure says nothing about what a test checks.
    Returns the completed process (stdout as bytes); raises ToolFailed naming each failure."""
    failures = []
    for attempt in range(attempts):
        if attempt:
            time.sleep(pause)
        try:
            r = run([str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    timeout=timeout, env=env)
        except subprocess.TimeoutExpired:
            failures.append(f"timed out after {timeout} s")
            continue
        if r.returncode == 0:
            return r
        failures.append(f"exit {r.returncode}: {r.stderr.decode(errors='replace').strip()[:200]}")
    raise ToolFailed(f"{args[0]} failed {attempts} times: " + "; ".join(failures))


class Missing(Exception):
    """A prerequisite binary is not built."""


def require(path):
    path = Path(path)
    if not path.exists():
        raise Missing(f"{path} is not built")
    return path


# ---------------------------------------------------------------------------------------------
# X display


class Display:
    """Uses $DISPLAY when set, otherwise starts Xvfb on a free display number."""

    def __init__(self, width=SCREEN_W, height=SCREEN_H):
        self.proc = None
        self.name = os.environ.get("DISPLAY")
        if self.name:
            return
        if not shutil.which("Xvfb"):
            raise Missing("Xvfb is not installed")
        for n in range(90, 140):
            if Path(f"/tmp/.X11-unix/X{n}").exists() or Path(f"/tmp/.X{n}-lock").exists():
                continue
            proc = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline:
                if Path(f"/tmp/.X11-unix/X{n}").exists():
                    self.proc, self.name = proc, f":{n}"
                    return
                if proc.poll() is not None:
                    break
                time.sleep(0.05)
            proc.kill()
        raise RuntimeError("could not start Xvfb")

    def close(self):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
            self.proc = None


# ---------------------------------------------------------------------------------------------
# Status lines of velmora.exe (OutputDebugStringA under WINEDEBUG=+debugstr)

_DEBUGSTR = re.compile(r'^[0-9a-f]+:\w+:debugstr:OutputDebugString\w*\s+"(.*)"\s*$')


def parse_debugstr(line):
    """The text of an OutputDebugStringA line from Wine's stderr, or None."""
    m = _DEBUGSTR.match(line)
    if not m:
        return None
    raw = codecs.decode(m.group(1).encode("latin-1", "backslashreplace"), "unicode_escape")
    try:
        return raw.encode("latin-1").decode("utf-8")
    except (UnicodeEncodeError, UnicodeDecodeError):
        return raw


class LineCollector:
    """Reads a pipe line by line on a thread; lets a test wait for a line."""

    def __init__(self, stream, parse=None):
        self.lines = []        # (monotonic time, text) of every line
        self.parsed = []       # (monotonic time, parsed) where parse() gave something
        self._parse = parse
        self._cond = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self._thread.start()

    def _run(self, stream):
        for raw in iter(stream.readline, b""):
            text = raw.decode("utf-8", "replace").rstrip("\r\n")
            now = time.monotonic()
            with self._cond:
                self.lines.append((now, text))
                if self._parse:
                    p = self._parse(text)
                    if p is not None:
                        self.parsed.append((now, p))
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def wait_for(self, pattern, timeout, start=0, parsed=True):
        """Index of the first (parsed) line at or after `start` matching the regex, or None."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                items = self.parsed if parsed else self.lines
                for i in range(start, len(items)):
                    if rx.search(items[i][1]):
                        return i
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    return None
                self._cond.wait(min(left, 0.2))

    def texts(self, parsed=True):
        with self._cond:
            return [t for _, t in (self.parsed if parsed else self.lines)]

    def join(self, timeout=2):
        self._thread.join(timeout)


# ---------------------------------------------------------------------------------------------
# Wine


def prefix_env(base, arch, display_name):
    """The environment of Wine programs in the prefix base/prefix. Wine links the user's Documents
    to $HOME: the prefix gets a home of its own (base/home), so that settings files land inside
    the test area and never in the real home."""
    env = dict(os.environ)
    env.update({
        "HOME": str(base / "home"),
        "WINEPREFIX": str(base / "prefix"),
        "WINEDEBUG": "-all,+debugstr",
        # No Mono or Gecko installer dialogs while the prefix is created.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    })
    if display_name:
        env["DISPLAY"] = display_name
    env.pop("WINEARCH", None)
    if arch:
        env["WINEARCH"] = arch
    return env


def wine_version():
    r = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True, timeout=30)
    return re.sub(r"[^\w.-]", "_", r.stdout.strip()) or "wine"


def prefix_template(arch):
    """A booted prefix of this architecture, made once (wineboot takes 15 s or more, more with
    Wine's media packages) and copied for each session. Kept under VELMORA_PREFIX_TEMPLATES (default
    build/wine-templates), keyed by Wine's version; several runs may ask at once."""
    import fcntl
    root = Path(os.environ.get("VELMORA_PREFIX_TEMPLATES", REPO / "build" / "wine-templates"))
    root.mkdir(parents=True, exist_ok=True)
    template = root / f"{arch or 'default'}-{wine_version()}"
    with open(root / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (template / "ready").exists():
            return template
        shutil.rmtree(template, ignore_errors=True)
        (template / "home").mkdir(parents=True)
        display = Display()
        try:
            env = prefix_env(template, arch, display.name)
            subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=300,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # The registry reaches its files when the session's last program has gone.
            subprocess.run(["wineserver", "-w"], env=env, timeout=300)
        finally:
            display.close()
        (template / "ready").write_text("booted\n")
        return template


def copy_prefix(template, target, home):
    """The template's prefix copied to target, the user's folders linked to home (where Wine
    links them in a prefix it makes)."""
    subprocess.run(["cp", "-a", str(template / "prefix"), str(target)], check=True, timeout=300)
    for link in Path(target).glob("drive_c/users/*/*"):
        if link.is_symlink() and Path(os.readlink(link)) == template / "home":
            link.unlink()
            link.symlink_to(home)


class WinePrefix:
    """One prefix per test session: a copy of a booted template, its wineserver kept alive until
    close(). arch "win32" makes a 32-bit prefix (the virtual HID frame's driver is 32-bit)."""

    def __init__(self, display, root=None, arch=None):
        self.display = display
        if not shutil.which("wine"):
            raise Missing("wine is not installed")
        self.base = Path(tempfile.mkdtemp(prefix="velmora-wine-", dir=root))
        self.dir = self.base / "prefix"
        self.env = prefix_env(self.base, arch, display.name)
        try:
            (self.base / "home").mkdir()
            copy_prefix(prefix_template(arch), self.dir, self.base / "home")
            # A persistent server, started once the prefix is there: later programs start in a
            # fraction of a second, and the session never goes down and up again between tests
            # (a program started meanwhile meets two service managers, and an install then
            # waits on the one that is going away).
            subprocess.run(["wineserver", "-p"], env=self.env, timeout=30, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except BaseException:
            self.close()
            raise

    @property
    def com5(self):
        return self.dir / "dosdevices" / "com5"

    def com(self, n):
        return self.dir / "dosdevices" / f"com{n}"

    def user_dir(self):
        users = self.dir / "drive_c" / "users"
        for d in sorted(users.iterdir()):
            if d.name != "Public" and (d / "Documents").exists():
                return d
        raise RuntimeError("no Wine user folder")

    def documents(self):
        return (self.user_dir() / "Documents").resolve()

    def run(self, args, timeout=60, check=False):
        """Runs wine with args and returns the completed process (text output).

        Output goes through files, not pipes: a Wine helper that the program happens to start
        (the desktop's explorer, when it had gone idle) inherits the output handles and lives on,
        and a pipe would then never reach its end."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run(["wine"] + [str(a) for a in args], env=self.env, timeout=timeout,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            out.seek(0)
            err.seek(0)
            # Newlines as text mode gives them: Windows programs write \r\n.
            text = lambda f: f.read().decode("utf-8", "replace").replace("\r\n", "\n")
            result = subprocess.CompletedProcess(proc.args, proc.returncode, text(out), text(err))
        if check:
            result.check_returncode()
        return result

    def reg_add(self, key, name, data, kind="REG_SZ"):
        self.run(["reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"], check=True)

    def reg_delete(self, key, name):
        self.run(["reg", "delete", key, "/v", name, "/f"])

    def reg_query(self, key, name):
        """The data of a registry value as `wine reg query` shows it, or None."""
        r = self.run(["reg", "query", key, "/v", name])
        if r.returncode != 0:
            return None
        for line in r.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0].lower() == name.lower() and parts[1].startswith("REG_"):
                return parts[2].strip() if len(parts) == 3 else ""
        return None

    def add_serial_bridge(self, port="COM5"):
        self.reg_add(BRIDGE_ENUM_KEY, "0", BRIDGE_INSTANCE)
        self.reg_add(BRIDGE_PARAMS_KEY, "PortName", port)

    def restart_server(self, trace=None):
        """Ends this prefix's Wine session and starts its wineserver again. With trace (a path)
        the new server writes every request of every process there (WINEDEBUG=+server)."""
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=30)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=30)
        # The server traces the requests of the processes that ask for it themselves.
        debug = self.env["WINEDEBUG"].replace(",+server", "")
        self.env["WINEDEBUG"] = debug + ",+server" if trace else debug
        # The server goes on in the background with these as its output.
        with open(trace, "wb") if trace else open(os.devnull, "wb") as out:
            subprocess.run(["wineserver", "-p"], env=self.env, timeout=30, stdout=out, stderr=out)

    def popen(self, args, cwd=None):
        return subprocess.Popen(["wine"] + [str(a) for a in args], env=self.env, cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def process_dirs(self):
        """The /proc folders of this prefix's Linux processes (Windows programs, wineserver)."""
        tag = f"WINEPREFIX={self.dir}".encode()
        for d in Path("/proc").iterdir():
            if not d.name.isdigit():
                continue
            try:
                if tag in (d / "environ").read_bytes().split(b"\0"):
                    yield d
            except OSError:
                continue

    def processes(self):
        """This prefix's Linux processes, each as "pid name state wchan": what a hung prefix's
        programs were doing."""
        out = []
        for d in self.process_dirs():
            try:
                argv = (d / "cmdline").read_bytes().split(b"\0")
                name = " ".join(a.decode(errors="replace") for a in argv[:3] if a)
                state = (d / "stat").read_text().rsplit(")", 1)[1].split()[0]
                wchan = (d / "wchan").read_text().strip() or "-"
                out.append(f"{d.name} {name} {state} {wchan}")
            except OSError:
                continue
        return sorted(out, key=lambda line: int(line.split()[0]))

    def probe(self, timeout=30):
        """Whether the prefix can still start a program: (seconds taken, None), or (seconds,
        what its processes were doing) when `wine cmd /c exit` did not end within timeout."""
        t = time.monotonic()
        try:
            r = self.run(["cmd", "/c", "exit", "7"], timeout=timeout)
            if r.returncode == 7:
                return time.monotonic() - t, None
            problem = f"cmd ended with {r.returncode}: {r.stderr[-300:]}"
        except subprocess.TimeoutExpired:
            problem = f"cmd did not end within {timeout} s"
        return time.monotonic() - t, problem + "; processes:\n  " + "\n  ".join(self.processes())

    def close(self, remove=True):
        try:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30)
        except Exception:
            pass
        if remove:
            shutil.rmtree(self.base, ignore_errors=True)


def stop_process(proc, timeout=5):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


# ---------------------------------------------------------------------------------------------
# Fixture programs (tests/fixtures, cross-built)


class Fixtures:
    def __init__(self, prefix, build_dir=None):
        self.prefix = prefix
        self.dir = Path(build_dir or win_build_dir())

    def exe(self, name):
        return require(self.dir / f"{name}.exe")

    def run(self, name, *args, timeout=60):
        return self.prefix.run([self.exe(name)] + list(args), timeout=timeout)

    def send(self, *args, timeout=60):
        """send_message.exe with args; returns (exit code, stdout)."""
        r = self.run("send_message", *args, timeout=timeout)
        return r.returncode, r.stdout.strip()

    def server_counts(self):
        """(handles, threads) of the server as Windows reports them (proc_counts.exe)."""
        r = self.run("proc_counts")
        m = re.search(r"HANDLES (\d+) THREADS (\d+)", r.stdout)
        assert r.returncode == 0 and m, f"proc_counts failed: {r.stdout} {r.stderr[-500:]}"
        return int(m.group(1)), int(m.group(2))

    def screen_size(self):
        r = self.run("window_list", "--metrics")
        m = re.search(r"SCREEN (\d+) (\d+)", r.stdout)
        return (int(m.group(1)), int(m.group(2))) if m else (SCREEN_W, SCREEN_H)

    def windows(self, class_name=None):
        """Top-level windows: list of dicts with hwnd, pid, visible, class, caption, children."""
        args = ["--class", class_name] if class_name else []
        r = self.run("window_list", *args)
        out = []
        for line in r.stdout.splitlines():
            m = re.match(r"WINDOW (\S+) pid=(\d+) visible=(\d) class=(.*?) caption=(.*)$", line)
            if m:
                out.append({"hwnd": m.group(1), "pid": int(m.group(2)), "visible": m.group(3) == "1",
                            "class": m.group(4), "caption": m.group(5), "children": []})
                continue
            m = re.match(r"\s+CHILD (-?\d+) class=(.*?) check=(\d+) text=(.*)$", line)
            if m and out:
                out[-1]["children"].append({"id": int(m.group(1)), "class": m.group(2),
                                            "check": int(m.group(3)), "text": m.group(4)})
        return out


def wait_for(predicate, timeout, step=0.1):
    """predicate()'s first true answer, polled every step s; its last answer after timeout s."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def monotonic_raw_ns():
    """The clock of framesim's log and of Wine's QueryPerformanceCounter."""
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)


class HidDevice:
    """One virtual HID device (tests/fixtures/hid_frame, a HID minidriver under Wine's hidclass)
    plugged with hid_plug.exe: vendor and product id, serial-number string and report size as
    given; with `port` (COMn) its reports travel to and from framesim's --hid-pty-link there.
    Needs a 32-bit prefix; Wine never unloads the driver, so a prefix serves one session."""

    def __init__(self, prefix, fixtures, vid, pid, index=0, serial="", port=None, report_size=64):
        self.prefix, self.fixtures = prefix, fixtures
        self.ident = ["--vid", hex(vid), "--pid", hex(pid), "--index", str(index)]
        self.plugged = False
        self.path = None
        self.plug_ns = self.seen_ns = self.unplug_ns = self.unplug_ms = None
        self.args = ["plug", "--inf", win_path(require(fixtures.dir / "hid_frame.inf")),
                     "--report-size", str(report_size)] + self.ident
        if serial:
            self.args += ["--serial", serial]
        if port:
            self.args += ["--port", port]
        require(fixtures.dir / "hid_frame.sys")
        self.plug()

    @staticmethod
    def ready(prefix, fixtures):
        """Starts the driver and waits until devices can be plugged and unplugged."""
        r = fixtures.run("hid_plug", "ready", "--inf", win_path(require(fixtures.dir / "hid_frame.inf")),
                         timeout=90)
        if r.returncode != 0:
            raise RuntimeError("the virtual HID frame's driver did not start: " + r.stdout + r.stderr[-2000:])
        return r.stdout

    def plug(self):
        r = self.fixtures.run("hid_plug", *self.args)
        m = re.search(r"^plugged (\S+) \d+ (\d+) (\d+)", r.stdout, re.M)
        if r.returncode != 0 or not m:
            raise RuntimeError("hid_plug plug failed: " + r.stdout + r.stderr[-2000:])
        self.plugged = True
        self.path, self.plug_ns, self.seen_ns = m.group(1), int(m.group(2)), int(m.group(3))
        return self

    def unplug(self):
        r = self.fixtures.run("hid_plug", "unplug", *self.ident)
        m = re.search(r"^unplugged (\d+) (\d+)", r.stdout, re.M)
        if r.returncode != 0 or not m:
            raise RuntimeError("hid_plug unplug failed: " + r.stdout + r.stderr[-2000:])
        self.plugged = False
        # When the removal began, and how long until the HID interface was gone.
        self.unplug_ns, self.unplug_ms = int(m.group(2)), int(m.group(1))
        return self

    def stop(self):
        if self.plugged:
            self.unplug()


def hid_interfaces(fixtures):
    """Present HID interfaces as hid_plug.exe lists them: dicts with path, vid, pid, in, out."""
    out = []
    for line in fixtures.run("hid_plug", "list").stdout.splitlines():
        m = re.match(r"HID (\S+) vid=0x(\w+) pid=0x(\w+) in=(-?\d+) out=(-?\d+) serial=(.*)$", line)
        if m:
            out.append({"path": m.group(1), "vid": int(m.group(2), 16), "pid": int(m.group(3), 16),
                        "in": int(m.group(4)), "out": int(m.group(5)), "serial": m.group(6)})
    return out


class MouseRecorder:
    """mouse_recorder.exe: every injected mouse event with its QPC time in ns."""

    def __init__(self, prefix, fixtures, out_path, timeout_ms=120000, options=()):
        self.path = Path(out_path)
        self.proc = prefix.popen([fixtures.exe("mouse_recorder"), win_path(self.path),
                                  "--timeout-ms", timeout_ms] + list(options))
        self.out = LineCollector(self.proc.stdout)
        self.err = LineCollector(self.proc.stderr)
        if self.out.wait_for(r"^ready", 30, parsed=False) is None:
            self.stop()
            raise RuntimeError("mouse_recorder did not hook: " + " | ".join(self.err.texts(False)[-5:]))

    def events(self):
        """List of (t_ns, name, x, y, extra, flags)."""
        out = []
        if not self.path.exists():
            return out
        for line in self.path.read_text(errors="replace").splitlines():
            p = line.split()
            if len(p) == 6:
                out.append((int(p[0]), p[1], int(p[2]), int(p[3]), int(p[4]), int(p[5])))
        return out

    def wait_events(self, predicate, timeout):
        """Polls until predicate(events) is true; returns the events either way."""
        deadline = time.monotonic() + timeout
        while True:
            ev = self.events()
            if predicate(ev) or time.monotonic() > deadline:
                return ev
            time.sleep(0.1)

    def stop(self):
        stop_process(self.proc)


class BoardApp:
    """board_app.exe: registers with message 1995 and records tables and messages."""

    def __init__(self, prefix, fixtures, out_path, *options, wait_ready=True):
        self.path = Path(out_path)
        self.proc = prefix.popen([fixtures.exe("board_app"), win_path(self.path)] + list(options))
        self.out = LineCollector(self.proc.stdout)
        self.err = LineCollector(self.proc.stderr)
        if wait_ready and self.out.wait_for(r"^(ready|no-server)", 40, parsed=False) is None:
            self.stop()
            raise RuntimeError("board_app did not start")

    def ready(self):
        return any(t.startswith("ready") for t in self.out.texts(False))

    def records(self):
        out = []
        if not self.path.exists():
            return out
        for line in self.path.read_text(errors="replace").splitlines():
            p = line.split()
            if not p:
                continue
            if p[0] == "COPYDATA" and len(p) >= 5:
                out.append({"kind": "COPYDATA", "t": int(p[1]), "wparam": int(p[2]),
                            "dwData": int(p[3]), "cbData": int(p[4]),
                            "data": bytes.fromhex(p[5]) if len(p) > 5 else b""})
            elif p[0] == "MSG":
                out.append({"kind": "MSG", "t": int(p[1]), "msg": int(p[2]), "wparam": int(p[3]),
                            "lparam": int(p[4])})
            else:
                out.append({"kind": p[0], "t": int(p[1]) if len(p) > 1 and p[1].isdigit() else 0,
                            "rest": p[2:]})
        return out

    def tables(self):
        return [r for r in self.records() if r["kind"] == "COPYDATA"]

    def stop(self):
        stop_process(self.proc)


def decode_table(data):
    """A 120-byte contact table as ten (state, x, y) records; checks the reserved bytes are 0."""
    records = []
    for i in range(10):
        rec = data[i * 12:(i + 1) * 12]
        assert rec[0] == 0 and rec[2:4] == b"\0\0", f"reserved bytes of record {i} not zero: {rec.hex()}"
        records.append((rec[1], int.from_bytes(rec[4:8], "little", signed=True),
                        int.from_bytes(rec[8:12], "little", signed=True)))
    return records


# ---------------------------------------------------------------------------------------------
# framesim (native) on COM5


class Framesim:
    def __init__(self, prefix, script_text, workdir, *options, build_dir=None):
        exe = require(Path(build_dir or native_build_dir()) / "framesim")
        self.workdir = Path(workdir)
        self.log = self.workdir / "framesim.log"
        # No script (None): the options say what to play, e.g. --replay.
        script = []
        if script_text is not None:
            self.script = self.workdir / "frame-script.txt"
            self.script.write_text(script_text)
            script = ["--script", str(self.script)]
        self.proc = subprocess.Popen(
            [str(exe), "--pty-link", str(prefix.com5)] + script +
            ["--log", str(self.log)] + [str(o) for o in options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = LineCollector(self.proc.stdout)
        self.err = LineCollector(self.proc.stderr)
        if self.out.wait_for(r"framesim: ready", 15, parsed=False) is None:
            self.stop()
            raise RuntimeError("framesim did not start: " + " | ".join(
                self.err.texts(False)[-5:] + self.out.texts(False)[-5:]))

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def control(self, line):
        """A line for the control pipe of a framesim started with --control WORKDIR/control."""
        with open(self.workdir / "control", "w") as pipe:
            pipe.write(line + "\n")

    def reports_sent(self):
        """How many contact and event reports framesim has written on the serial link."""
        return sum(1 for line in self.log_text().splitlines()
                   if len(line.split()) > 2 and line.split()[1] == "tx" and line.split()[2] in ("02", "06"))

    def output(self):
        return self.out.texts(False) + self.err.texts(False)

    def stop(self):
        stop_process(self.proc)


# ---------------------------------------------------------------------------------------------
# velmora.exe


def velmora_pids(prefix):
    """Linux pids and command lines of the velmora.exe processes of this prefix (other prefixes
    may run too); a process that has ended and not yet been reaped is not counted."""
    found = {}
    for d in prefix.process_dirs():
        try:
            cmdline = (d / "cmdline").read_bytes().replace(b"\0", b" ").decode("latin-1")
            if "velmora.exe" not in cmdline.lower() or (d / "stat").read_text().split()[2] == "Z":
                continue
        except OSError:
            continue
        found[int(d.name)] = cmdline.strip()
    return found


def velmora_linux_pid(prefix):
    """The Linux process of velmora.exe in our Wine prefix (Wine runs each Windows process as
    one Linux process, each Windows thread as one of its tasks)."""
    found = sorted(velmora_pids(prefix))
    assert len(found) == 1, f"expected one velmora.exe process in the prefix, found {found}"
    return found[0]


def linux_threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def process_cpu_s(pid):
    """User and system CPU time the Linux process has used, in seconds."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _install(source, target):
    """Copies by rename: a copy of the program that is running keeps its own (mapped) file."""
    tmp = target.with_name(target.name + ".new")
    shutil.copy2(source, tmp)
    os.replace(tmp, target)


class Velmora:
    """velmora.exe copied (with OrvixSDK.dll unless with_sdk is False) into a folder of the
    prefix and started there; its status lines are collected from stderr."""

    def __init__(self, prefix, fixtures, folder="Program Files/Velmora E2E", with_sdk=True,
                 args=(), build_dir=None, sdk_dll=None):
        build = Path(build_dir or win_build_dir())
        exe = require(build / "velmora.exe")
        self.prefix, self.fixtures = prefix, fixtures
        self.dir = prefix.dir / "drive_c" / folder
        self.dir.mkdir(parents=True, exist_ok=True)
        _install(exe, self.dir / "velmora.exe")
        sdk_target = self.dir / "OrvixSDK.dll"
        if with_sdk:
            # sdk_dll: another OrvixSDK.dll in its place, e.g. the recording one.
            _install(require(Path(sdk_dll) if sdk_dll else build / "OrvixSDK.dll"), sdk_target)
        elif sdk_target.exists():
            sdk_target.unlink()
        self.windows_dir = "C:\\" + folder.replace("/", "\\")
        self.proc = prefix.popen([self.dir / "velmora.exe"] + list(args), cwd=self.dir)
        self.status = LineCollector(self.proc.stderr, parse_debugstr)
        self.stdout = LineCollector(self.proc.stdout)

    def wait_status(self, pattern, timeout=20, start=0):
        return self.status.wait_for(pattern, timeout, start)

    def statuses(self):
        return self.status.texts()

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            self.proc.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def main_window(self, wait_ms=10000):
        code, out = self.fixtures.send("--wait-ms", wait_ms, "--find")
        return out if code == 0 else None

    def command(self, command_id):
        return self.fixtures.send("--command", command_id)

    def exit(self, timeout=15):
        """Ends the program through its Exit command; True when the process ended."""
        if not self.running():
            return True
        self.command(CMD_EXIT)
        return self.wait_exit(timeout)

    def kill(self):
        if self.running():
            self.proc.kill()
            self.proc.wait(10)
        self.status.join()

    def diagnostics(self):
        return "\n".join(t for _, t in self.status.lines[-40:])


# ---------------------------------------------------------------------------------------------
# What the tests share: the server's commands, the frame's side of the link, the windows of a
# running server, the keyboard, the settings file and the support log.

CMD_RESET_CALIBRATION = 32772
CMD_CALIBRATION = 32773
CMD_SETUP = 32804
IDOK, IDCANCEL = 1, 2
WM_KEYDOWN, WM_COMMAND, WM_RBUTTONUP = 0x0100, 0x0111, 0x0205
EXTRA_INFO = 8889    # on every mouse event of the frame's touches
USB_COM = 8          # the port of the simulated USB link (--usb-sim)
ICON_ID = 128        # the server's tray icon
TAP = (16000, 12000)
CENTRE = (16384, 16384)
GESTURES_ON = "[Setup]\r\nAUTORUN=1\r\nGESTURES=1\r\n"
STOP = "06 62 00 00 00 00 00 00"
START_WITH_SHORTCUTS, START_WITHOUT_SHORTCUTS = "06 65 01 00 00 00 00 07", "06 65 01 00 00 00 00 00"


def project_version():
    text = (REPO / "CMakeLists.txt").read_text()
    return re.search(r"^project\(velmora VERSION ([0-9.]+)", text, re.M).group(1)


def rx_commands(framesim):
    """What the frame received on the serial link, as 8-byte commands (the log may join commands
    read at once)."""
    data = [b for line in framesim.log_text().splitlines()
            if line.split(None, 2)[1:2] == ["rx"] for b in line.split(None, 2)[2].split()]
    return [" ".join(data[i:i + 8]) for i in range(0, len(data), 8)]


def serial_stream(framesim):
    """Every byte the server wrote on COM5, as one hex string (commands may arrive split)."""
    out = []
    for line in framesim.log_text().splitlines():
        p = line.split()
        if len(p) > 2 and p[1] == "rx":
            out.extend(p[2:])
    return " ".join(out)


def usb_commands(framesim):
    """First 8 bytes of every report the server wrote on the USB link."""
    out = []
    for line in framesim.log_text().splitlines():
        p = line.split()
        if len(p) > 2 and p[1] == "usb-rx" and p[2] != "f0":   # f0: the simulator's identify
            out.append(" ".join(p[2:10]))
    return out


def control(framesim, *lines):
    """Script lines framesim plays at once, through its control pipe (--control WORKDIR/control)."""
    with open(framesim.workdir / "control", "w") as pipe:
        pipe.write("\n".join(lines) + "\n")


def ini_keys(path):
    """The keys of a settings file (ANSI or UTF-16) as {"Section.KEY": value}."""
    raw = path.read_bytes()
    text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode("latin-1")
    section, keys = None, {}
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
        elif "=" in line:
            k, v = line.split("=", 1)
            keys[f"{section}.{k.strip()}"] = v.strip()
    return keys


def press_key(e2e, key="space"):
    """A real key press on the X display (xdotool's names); it goes to the window in front."""
    env = {"DISPLAY": e2e.session.display.name, "PATH": "/usr/bin:/bin"}
    subprocess.run(["xdotool", "key", key], env=env, check=True, timeout=10)


def window_info(e2e):
    """The server's main window: visible, topmost and its rect."""
    code, out = e2e.fixtures.send("--info")
    assert code == 0, out
    p = out.split()
    info = dict(kv.split("=") for kv in p[1:4])
    return {"visible": info["visible"] == "1", "topmost": info["topmost"] == "1",
            "rect": tuple(int(v) for v in out.split("rect=")[1].split())}


def wait_hidden(e2e, timeout=10):
    return wait_for(lambda: not window_info(e2e)["visible"], timeout)


def message_box(e2e, text, timeout=15):
    """The first visible dialog with a control showing `text`, or None after timeout s."""
    def find():
        for w in e2e.fixtures.windows("#32770"):
            if w["visible"] and any(c["text"] == text for c in w["children"]):
                return w
        return None
    return wait_for(find, timeout, 0.3)


def dismiss(e2e, box):
    """OK on one message box, and it is gone (a visible main window, itself a dialog of the same
    process, is left alone)."""
    code, out = e2e.fixtures.send("--hwnd", box["hwnd"], "--post", WM_COMMAND, IDOK, 0)
    assert code == 0, out
    assert wait_for(lambda: not any(w["hwnd"] == box["hwnd"] for w in e2e.fixtures.windows("#32770")), 10), \
        f"the message box {box['hwnd']} did not close"


def tray_probe(e2e, *args):
    """tray_probe.exe with args: whether an icon is in the shell's tray, and the shell's side of
    "TaskbarCreated"; returns its one-line answer."""
    r = e2e.fixtures.run("tray_probe", *[str(a) for a in args])
    return r.stdout.strip()


def open_menu(e2e, mouse_message=WM_RBUTTONUP, icon_id=ICON_ID):
    """The icon's callback message, as the shell sends it."""
    code, out = e2e.fixtures.send("--post", MSG_TRAY, icon_id, mouse_message)
    assert code == 0, out


def menu(e2e, *args, wait_ms=5000):
    """menu_reader.exe on the open tray menu; returns (exit code, output)."""
    r = e2e.fixtures.run("menu_reader", "--wait-ms", str(wait_ms), *args)
    return r.returncode, r.stdout


class Notepad:
    """Wine's notepad as the window the user was typing in before opening the tray menu."""

    def __init__(self, e2e):
        self.e2e = e2e
        self.proc = e2e.prefix.popen(["notepad"])
        assert wait_for(lambda: self.info()["visible"], 20), "notepad did not come up"

    def info(self):
        code, out = self.e2e.fixtures.send("--class", "Notepad", "--wait-ms", 200, "--info")
        if code != 0:
            return {"visible": False, "foreground": False}
        return {k: v == "1" for k, v in (kv.split("=") for kv in out.split()[1:4])}

    def close(self):
        self.e2e.fixtures.send("--class", "Notepad", "--post", 0x0010, 0, 0)  # WM_CLOSE
        try:
            self.proc.wait(10)
        except Exception:
            self.proc.kill()


def close_menu_and_type(e2e, notepad):
    """Tray menu opened and closed with Esc, then a key as the user types on. True when the
    keyboard went back to notepad when the menu closed."""
    assert wait_for(lambda: notepad.info()["foreground"], 10), "notepad is not in front"
    open_menu(e2e)
    code, out = menu(e2e, "--cancel")
    assert code == 0, out
    handed_back = wait_for(lambda: notepad.info()["foreground"], 5)
    press_key(e2e)
    # Even a key that does reach the hidden window does nothing without a calibration screen.
    code, out = e2e.fixtures.send("--post", WM_KEYDOWN, 0x41, 0)
    assert code == 0, out
    time.sleep(1.0)
    return handed_back


def touch_test_windows(e2e):
    """The Touch Test's windows on screen."""
    return [w for w in e2e.fixtures.windows("VelmoraTouchTest") if w["visible"]]


def log_folder(e2e):
    """Where the server writes its support log (%LOCALAPPDATA%\\Velmora)."""
    return e2e.prefix.user_dir() / "AppData" / "Local" / "Velmora"


def clear_log_folder(e2e):
    folder = log_folder(e2e)
    if folder.is_dir():
        shutil.rmtree(folder)
    elif folder.exists():
        folder.unlink()


def log_lines(e2e, timeout=5, until=None):
    """The lines of velmora.log, once `until` (a regex) is among them or the time is up."""
    path = log_folder(e2e) / "velmora.log"
    deadline = time.monotonic() + timeout
    while True:
        lines = path.read_text("utf-8").splitlines() if path.exists() else []
        if until is None or any(re.search(until, l) for l in lines) or time.monotonic() > deadline:
            return lines
        time.sleep(0.2)


def serial_frame(e2e, points=None):
    """A serial frame taking script lines through its control pipe, a server connected to it
    (with CALIBRATE=points when given) and the mouse recorder."""
    e2e.need("send_message", "mouse_recorder", "window_list")
    if points:
        e2e.settings_file(f"[Setup]\r\nAUTORUN=1\r\nCALIBRATE={points}\r\n")
    fs, vm = e2e.connected("", "--control", e2e.workdir / "control")
    rec = e2e.recorder()
    return fs, vm, rec


def usb_frame(e2e, vendor, link="usb"):
    """A USB frame on the simulated transport, or ("hid") as a virtual HID device, taking script
    lines through its control pipe, and a server that has greeted it."""
    e2e.need("send_message", "window_list")
    if link == "hid":
        fs, _ = e2e.hid_frame("", "--control", e2e.workdir / "control", vid=vendor)
        vm = e2e.velmora()
    else:
        fs = e2e.framesim("", "--wait-start", "--usb-pty-link", e2e.prefix.com(USB_COM),
                          "--vendor", hex(vendor), "--control", e2e.workdir / "control")
        vm = e2e.velmora(args=[f"--usb-sim={USB_COM}"])
    assert wait_for(lambda: any(c.startswith("06 65") for c in usb_commands(fs)), 30), \
        f"the USB frame was not greeted: {vm.statuses()}"
    return fs, vm


def check_tap_clicks(e2e, fs, rec):
    """A tap played now becomes a click at its place, tagged as a touch."""
    before = len(rec.events())
    control(fs, f"tap {TAP[0]} {TAP[1]}")
    want = e2e.screen_pixel(*TAP)
    taps = lambda ev: [(e[1], e[2], e[3]) for e in ev[before:] if e[4] == EXTRA_INFO and e[1] in ("LDOWN", "LUP")]
    events = rec.wait_events(lambda ev: len(taps(ev)) >= 2, 10)
    got = taps(events)
    assert [g[0] for g in got] == ["LDOWN", "LUP"], f"touch does not click: {events[before:]}"
    assert all(abs(g[1] - want[0]) <= 2 and abs(g[2] - want[1]) <= 2 for g in got), got


def check_usb_reader_reads(vm, fs):
    """The USB reader takes the frame's reports again: a button report reaches it."""
    def seen():
        start = len(vm.statuses())
        control(fs, "buttons 0 0 1 1")
        return vm.wait_status(r"^Frame event: buttons link 1 0 0 1 1", 1.5, start) is not None
    assert wait_for(seen, 25, 0), "the USB reader does not read: " + " | ".join(vm.statuses()[-8:])


def shut_down(things, vm, prefix):
    """Stops what a run started (framesim, fixtures), the server and its prefix last."""
    for thing in things:
        if thing:
            thing.stop()
    if vm:
        vm.kill()
    if prefix:
        prefix.close()
