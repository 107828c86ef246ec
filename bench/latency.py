#!/usr/bin/env python3
"""End-to-end latency and CPU benchmark of velmora.exe under Wine. Prints figures; asserts nothing.

    /usr/bin/python3 bench/latency.py [--reports N] [--seconds S] [--rate HZ]
                                      [--win-build DIR] [--native-build DIR] [--script FILE]
    scripts/bench.sh [same options]      # builds framesim and the Windows programs first

Needs framesim (native build) and velmora.exe, OrvixSDK.dll, mouse_recorder.exe, window_list.exe
(i686 build); the build folders default to build/native and build/i686 (or $VELMORA_NATIVE_BUILD,
$VELMORA_WIN_BUILD). One run plays, on COM5:
  1. a connected, silent frame for S seconds: CPU time of velmora.exe;
  2. one held contact moving at HZ reports/s for max(S, N/HZ) seconds: CPU time of velmora.exe
     and, for every contact report, the time from framesim's write() to the mouse event that a
     low-level hook in another Wine process sees.
Both clocks are CLOCK_MONOTONIC_RAW: framesim stamps its log with it and Wine's
QueryPerformanceCounter counts it.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import (Display, Fixtures, Framesim, Missing, MouseRecorder, Velmora,  # noqa: E402
                     WinePrefix, frame_to_pixel, native_build_dir, win_build_dir)

EXTRA_INFO = 8889
CONTACT_REPORT = 0x02
STATUS_LIFTED = (2, 4)
LATENCY_TARGET_MS = 2.0
IDLE_CPU_TARGET_PCT = 0.5

# The moving contact: steps of at least 3 pixels keep each report's pixel apart from its
# neighbours', so that every mouse event names its report unambiguously.
SWEEP_X = (1024, 31744)
SWEEP_Y = (4096, 28672)
STEP_X = 96
STEP_Y = 512
PRIME = (2000, 30000)          # a first tap: a fresh server's record 0 starts in state Down
SETTLE_S = 1.0                 # before a CPU window opens
MARGIN_S = 3.0                 # around each CPU window
MATCH_WINDOW = 400             # reports searched ahead for an event's report
PIXEL_SLACK = 1                # rounding of absolute units to pixels


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)


# ---------------------------------------------------------------------------------------------
# The frame script


def moving_contact(count):
    """`count` positions of one contact, sweeping left and right, a row lower each sweep."""
    out = []
    x, y, dx, dy = SWEEP_X[0], SWEEP_Y[0], STEP_X, STEP_Y
    while len(out) < count:
        out.append((x, y))
        if not SWEEP_X[0] <= x + dx <= SWEEP_X[1]:
            dx = -dx
            y += dy
            if not SWEEP_Y[0] <= y <= SWEEP_Y[1]:
                dy = -dy
                y += 2 * dy
        x += dx
    return out


def bench_script(rate, idle_s, load_reports):
    lines = [f"rate {rate}",
             "# silent: nothing touches the frame",
             f"wait {int(idle_s * 1000)}",
             f"tap {PRIME[0]} {PRIME[1]}", "wait 1000",
             "# one press that keeps moving"]
    lines += [f"touch id=0 x={x} y={y}" for x, y in moving_contact(load_reports)]
    lines += ["lift all", "wait 500"]
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------------
# Logs


def sent_reports(log_text):
    """(tx ns, x, y, lifted) of contact 0 for every contact report framesim wrote."""
    out = []
    for line in log_text.splitlines():
        p = line.split()
        if len(p) < 9 or p[1] != "tx" or int(p[2], 16) != CONTACT_REPORT or int(p[4], 16) != 0:
            continue
        x = int(p[5], 16) | int(p[6], 16) << 8
        y = int(p[7], 16) | int(p[8], 16) << 8
        out.append((int(p[0]), x, y, int(p[3], 16) in STATUS_LIFTED))
    return out


def match(reports, events, screen):
    """Latency in ns of each report that an event can be traced to: its first mouse event.
    Events come in report order and every report gives at least one (Wine passes on moves to
    the same pixel too). A Move starts the next report that shows its pixel and was written
    before it; a LeftDown or button event may instead continue the report before (a press gives
    Move then LeftDown), a LeftUp prefers a lift report. Returns (latencies by report index,
    events that matched no report)."""
    w, h = screen
    pixels = [(frame_to_pixel(x, w), frame_to_pixel(y, h)) for _, x, y, _ in reports]
    first = {}
    unmatched = 0
    last = None

    def shows(r, ex, ey):
        return abs(pixels[r][0] - ex) <= PIXEL_SLACK and abs(pixels[r][1] - ey) <= PIXEL_SLACK

    def following(t, ex, ey, want_lifted):
        start = 0 if last is None else last + 1
        for r in range(start, min(len(reports), start + MATCH_WINDOW)):
            if reports[r][0] > t:
                return None
            if want_lifted is not None and reports[r][3] != want_lifted:
                continue
            if shows(r, ex, ey):
                return r
        return None

    def same(ex, ey):
        return last if last is not None and shows(last, ex, ey) else None

    for t, name, ex, ey, _extra, _flags in events:
        if name == "MOVE":
            found = following(t, ex, ey, False)
        elif name == "LDOWN":
            found = same(ex, ey)
            found = following(t, ex, ey, False) if found is None else found
        elif name == "LUP":
            found = following(t, ex, ey, True)
            found = same(ex, ey) if found is None else found
        else:
            found = same(ex, ey)
            found = following(t, ex, ey, None) if found is None else found
        if found is None:
            unmatched += 1
            continue
        first.setdefault(found, t - reports[found][0])
        last = found
    return first, unmatched


def percentile(sorted_values, q):
    """Nearest-rank percentile."""
    k = max(0, min(len(sorted_values) - 1, int(-(-q * len(sorted_values) // 1)) - 1))
    return sorted_values[k]


# ---------------------------------------------------------------------------------------------
# CPU time of Linux processes


def _read(path, binary=False):
    try:
        return Path(path).read_bytes() if binary else Path(path).read_text()
    except OSError:
        return None


def prefix_processes(prefix_dir, predicate):
    """Pids of processes of our Wine prefix whose argv[0] satisfies predicate."""
    want = b"WINEPREFIX=" + str(prefix_dir).encode()
    pids = []
    for d in Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        cmd = _read(d / "cmdline", binary=True)
        if not cmd:
            continue
        argv0 = cmd.split(b"\0")[0].decode("utf-8", "replace")
        if not predicate(argv0):
            continue
        env = _read(d / "environ", binary=True) or b""
        if want in env.split(b"\0"):
            pids.append(int(d.name))
    return pids


def cpu_seconds(pid):
    """utime + stime of a process (all its threads) in seconds, or None once it is gone."""
    stat = _read(f"/proc/{pid}/stat")
    if stat is None:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class CpuWindow:
    def __init__(self, pids):
        self.pids = pids
        self.t0 = time.monotonic()
        self.c0 = {p: cpu_seconds(p) for p in pids}

    def close(self):
        t1 = time.monotonic()
        used = 0.0
        for p in self.pids:
            c1 = cpu_seconds(p)
            if c1 is None or self.c0[p] is None:
                return None
            used += c1 - self.c0[p]
        return 100.0 * used / (t1 - self.t0), t1 - self.t0


# ---------------------------------------------------------------------------------------------


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def fmt_cpu(result):
    return "n/a (process gone)" if result is None else f"{result[0]:.3f} % of one core over {result[1]:.1f} s"


def run(args, work):
    rate = args.rate
    load_s = max(args.seconds + 2 * MARGIN_S, args.reports / rate)
    load_reports = int(load_s * rate)
    idle_s = args.seconds + 2 * MARGIN_S
    script = Path(args.script).read_text() if args.script else bench_script(rate, idle_s, load_reports)
    total_s = idle_s + load_s + 30

    display = Display()
    prefix = WinePrefix(display)
    things = []
    try:
        prefix.add_serial_bridge("COM5")
        fixtures = Fixtures(prefix, args.win_build)
        screen = fixtures.screen_size()
        rec = MouseRecorder(prefix, fixtures, work / "events.txt", timeout_ms=int(total_s * 1000) + 60000)
        things.append(rec)
        # A script that waits for the start command itself must not wait for a second one.
        waits = [] if "expect-start" in script.split() else ["--wait-start"]
        fs = Framesim(prefix, script, work, *waits, "--rate", rate, "--exit-after-script",
                      build_dir=args.native_build)
        things.append(fs)
        vm = Velmora(prefix, fixtures, build_dir=args.win_build)
        things.append(vm)
        if vm.wait_status(r"^Com Read: 06 65", 40) is None:
            print("FAILED: velmora.exe did not connect to framesim on COM5.")
            print("velmora status lines:\n  " + "\n  ".join(vm.statuses()[-20:]))
            print("velmora stderr (last lines):\n  " + vm.diagnostics().replace("\n", "\n  "))
            print("framesim output:\n  " + "\n  ".join(fs.output()[-20:]))
            return 1
        connected_at = time.monotonic()
        pids = wait_until(lambda: prefix_processes(prefix.dir, lambda a: a.lower().endswith("velmora.exe")), 10)
        servers = prefix_processes(prefix.dir, lambda a: os.path.basename(a).startswith("wineserver"))
        if not pids:
            print("FAILED: no process of this Wine prefix runs velmora.exe")
            return 1
        print(f"screen {screen[0]}x{screen[1]}; velmora.exe pid {pids}; wineserver pid {servers}; "
              f"{os.cpu_count()} cpus, load average {os.getloadavg()[0]:.2f}", flush=True)

        idle = idle_srv = None
        if not args.script:
            time.sleep(SETTLE_S)
            w, ws = CpuWindow(pids), CpuWindow(servers)
            time.sleep(args.seconds)
            idle, idle_srv = w.close(), ws.close()
            print(f"idle: velmora.exe {fmt_cpu(idle)}", flush=True)

            # The load window opens once the moving contact has been reporting for a while.
            start_ns = now_ns()

            def load_started():
                reps = [r for r in sent_reports(fs.log_text()) if r[0] > start_ns]
                return len(reps) > rate  # past the priming tap and its pause

            if not wait_until(load_started, idle_s + 20, 0.2):
                print("FAILED: framesim sent no contact reports after the silent phase")
                print("framesim output:\n  " + "\n  ".join(fs.output()[-20:]))
                return 1
            time.sleep(SETTLE_S)
            w, ws = CpuWindow(pids), CpuWindow(servers)
            time.sleep(args.seconds)
            load, load_srv = w.close(), ws.close()
            print(f"load: velmora.exe {fmt_cpu(load)}", flush=True)
        else:
            load = load_srv = None

        try:
            fs.proc.wait(total_s)
        except Exception:
            print("framesim did not finish its script in time; using what it sent so far")
        time.sleep(1.0)  # last events reach the recorder
        reports = sent_reports(fs.log_text())
        events = [e for e in rec.events() if e[4] == EXTRA_INFO]
        first, unmatched = match(reports, events, screen)
        alive = vm.running()
        vm.exit(15)

        print()
        print(f"machine: {os.cpu_count()} cpus, load average over the last minute "
              f"{os.getloadavg()[0]:.2f} (other work on the machine lengthens the tail)")
        print(f"contact reports written: {len(reports)}; injected mouse events seen: {len(events)}; "
              f"reports matched: {len(first)}; events without a report: {unmatched}; "
              f"velmora still running at the end: {alive}")
        if first:
            lat = sorted(v / 1e6 for v in first.values())
            print(f"added latency, framesim write() -> low-level mouse hook, {len(lat)} reports at "
                  f"{rate} reports/s (ms):")
            print(f"  median {statistics.median(lat):.3f}  p90 {percentile(lat, 0.90):.3f}  "
                  f"p99 {percentile(lat, 0.99):.3f}  max {lat[-1]:.3f}  min {lat[0]:.3f}  "
                  f"mean {statistics.fmean(lat):.3f}")
            print(f"  p99 target <= {LATENCY_TARGET_MS:.1f} ms: p99 is {percentile(lat, 0.99):.3f} ms")
            over = sum(1 for v in lat if v > LATENCY_TARGET_MS)
            print(f"  reports above {LATENCY_TARGET_MS:.1f} ms: {over} ({100.0 * over / len(lat):.2f} %)")
            if len(lat) < 1000:
                print("  note: fewer than 1000 matched reports")
        else:
            print("added latency: no mouse event could be matched with a report")
        if idle is not None or load is not None:
            print("CPU of velmora.exe (utime+stime of its Linux process):")
            print(f"  silent frame:   {fmt_cpu(idle)}   target <= {IDLE_CPU_TARGET_PCT} %")
            print(f"  {rate} reports/s: {fmt_cpu(load)}")
            print("CPU of this prefix's wineserver (shared with the mouse recorder):")
            print(f"  silent frame:   {fmt_cpu(idle_srv)}")
            print(f"  {rate} reports/s: {fmt_cpu(load_srv)}")
        return 0 if first else 1
    finally:
        for thing in reversed(things):
            if isinstance(thing, Velmora):
                thing.kill()
            else:
                thing.stop()
        prefix.close()
        display.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reports", type=int, default=2000, help="contact reports at least (default 2000)")
    ap.add_argument("--seconds", type=float, default=60.0, help="length of each CPU window (default 60)")
    ap.add_argument("--rate", type=int, default=200, help="contact reports per second (default 200)")
    ap.add_argument("--win-build", default=str(win_build_dir()))
    ap.add_argument("--native-build", default=str(native_build_dir()))
    ap.add_argument("--script", help="play this framesim script instead (latency only; reports "
                    "closer than 3 pixels may be matched to a neighbour)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (logs, events)")
    args = ap.parse_args()

    work = Path(tempfile.mkdtemp(prefix="velmora-bench-"))
    try:
        return run(args, work)
    except Missing as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        if args.keep:
            print(f"work folder: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
