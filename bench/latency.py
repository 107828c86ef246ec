#!/usr/bin/env python3
"""End-to-end latency, CPU and wake-ups of velmora.exe under Wine, side by side with a minimal
reference reader. Prints figures; asserts nothing.

    /usr/bin/python3 bench/latency.py [--rounds R] [--reports N] [--seconds S] [--rate HZ]
                                      [--win-build DIR] [--native-build DIR]
    scripts/bench.sh [same options]      # builds framesim and the Windows programs first

Writes what it prints and a picture of every report's latency over time (PNG, with matplotlib)
to --out (default build/bench), both named latency-<date>-<time>.

Needs framesim (native build) and velmora.exe, OrvixSDK.dll, ref_reader.exe, wakeup_counts.exe,
mouse_recorder.exe, window_list.exe (i686 build); the build folders default to build/native and
build/i686 (or $VELMORA_NATIVE_BUILD, $VELMORA_WIN_BUILD). The reference (bench/win32/ref_reader.cpp)
opens COM5, greets the frame and calls mouse_event for every contact report, reading with a
20 ms time-out. The two readers take turns, R rounds each, in one Wine session on one machine, so
that every figure can be read as a ratio. Each round plays, on COM5:
  1. a connected, silent frame for S seconds: CPU time of the reader's process (all its threads,
     those that ended meanwhile too), the reader's wake-ups (counters in shared memory: velmora's
     readers count the returns of their waits, the reference the returns of its reads) and the
     context switches of its threads (the live ones: no count of an ended thread's is readable);
  2. one held contact moving at HZ reports/s, N reports: CPU time over S seconds and, for every
     contact report, the time from framesim's write() to the mouse event that a low-level hook in
     another Wine process sees.
Both clocks are CLOCK_MONOTONIC_RAW: framesim stamps its log with it and Wine's
QueryPerformanceCounter counts it.

velmora.exe runs with --report-stages: its serial reader notes when each stage of a contact report
ended (bytes in from its wait, report complete, table decoded, board forwarded, mouse event sent)
in a shared block named for its process ("Local\\VelmoraReportStages-<pid>", which it gives in a
debug line), read by report_stages.exe before each round ends; the slowest reports of the run are
listed with the stage their time went to. Where perf can trace the scheduler
(sched:sched_switch, as root), each of them also names the threads that held the CPUs
during that stage.
"""
import argparse
import ctypes
import datetime
import io
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from collections import defaultdict
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import (Display, Fixtures, Framesim, LineCollector, Missing, wait_for,  # noqa: E402
                     MouseRecorder, Velmora, WinePrefix, frame_to_pixel, native_build_dir, require,
                     stop_process, win_build_dir)

EXTRA_INFO = 8889
CONTACT_REPORT = 0x02
STATUS_LIFTED = (2, 4)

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
SLOWEST = 20                   # reports listed per run
KEY_WINDOW = 50                # framesim reports searched ahead for a stage record's report
# The stages of a report, each ending at the time named: framesim's write is the start, the
# mouse hook's sight of the event the end.
STAGES = ("wait", "assembly", "decode", "board", "injection", "delivery")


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


def task_files(pid, name):
    """The text of /proc/PID/task/*/NAME for every thread of a process, or None once it is gone."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    return [_read(f"/proc/{pid}/task/{tid}/{name}") or "" for tid in tasks]


_libc = ctypes.CDLL(None, use_errno=True)


def cpu_seconds(pid):
    """CPU time of a whole process in seconds, or None once it is gone: the kernel's CPU clock
    of the process (clock_getcpuclockid), which counts every thread to the nanosecond, those
    that have ended too. (The threads under /proc/PID/task are only the live ones, and utime
    and stime come in 10 ms ticks, too coarse for the 20-odd ms a reader uses in a second.)"""
    clock = ctypes.c_int()
    if _libc.clock_getcpuclockid(pid, ctypes.byref(clock)) != 0:
        return None
    try:
        return time.clock_gettime_ns(clock.value) / 1e9
    except OSError:
        return None


# ---------------------------------------------------------------------------------------------


def wait_until(predicate, timeout, step=0.05):
    return wait_for(predicate, timeout, step)


def fmt_cpu(result):
    return "n/a" if result is None else f"{result[0]:.3f} %"


READERS = ("velmora", "reference")


class Reference:
    """bench/win32/ref_reader.exe on COM5: the minimal reader, for ratios."""

    def __init__(self, prefix, build_dir):
        exe = require(Path(build_dir) / "ref_reader.exe")
        self.proc = prefix.popen([exe, "COM5"])
        self.out = LineCollector(self.proc.stdout)
        self.err = LineCollector(self.proc.stderr)

    def ready(self, timeout):
        return self.out.wait_for(r"^ready", timeout, parsed=False) is not None

    def stop(self):
        stop_process(self.proc)


def wakeups(fixtures, reader):
    """The reader's wake-up counter (shared block read by wakeup_counts.exe), or None."""
    r = fixtures.run("wakeup_counts")
    for line in r.stdout.splitlines():
        p = line.split()
        if reader == "velmora" and p[:1] == ["VELMORA"] and len(p) >= 3:
            return int(p[1]) + int(p[2])
        if reader == "reference" and p[:1] == ["REFERENCE"] and len(p) >= 2:
            return int(p[1])
    return None


def thread_switches(pids):
    """Per live thread of the processes, {tid: (name, voluntary + involuntary context switches)};
    None once a process is gone. Every time a sleeping thread wakes it is switched in and out
    again, so the count's growth over an idle window is the thread's wake-ups."""
    threads = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            return None
        for tid in tids:
            text = _read(f"/proc/{pid}/task/{tid}/status") or ""
            name, count = "?", 0
            for line in text.splitlines():
                if line.startswith("Name:"):
                    name = line.split(None, 1)[1].strip() if len(line.split()) > 1 else "?"
                elif line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    count += int(line.split()[1])
            threads[int(tid)] = (name, count)
    return threads


def context_switches(pids):
    """Voluntary + involuntary context switches of every live thread of the processes (a thread
    that has ended takes its counts with it: /proc shows a process's own only for its first)."""
    threads = thread_switches(pids)
    return None if threads is None else sum(count for _, count in threads.values())


def thread_wakeups(before, after, seconds):
    """Wake-ups per second of each thread alive at both ends of a window, busiest first:
    [(tid, name, per second)]."""
    if before is None or after is None or seconds <= 0:
        return None
    rates = [(tid, after[tid][0], (after[tid][1] - before[tid][1]) / seconds)
             for tid in after if tid in before]
    return sorted(rates, key=lambda r: (-r[2], r[0]))


class Figures:
    """What the rounds of one reader add up to."""

    def __init__(self):
        self.latencies = []      # ms
        self.reports = 0
        self.matched = 0
        self.unmatched = 0
        self.idle_cpu = []       # (cpu seconds, wall seconds)
        self.load_cpu = []
        self.idle_wakeups = []   # (count, seconds)
        self.idle_switches = []  # (count, seconds)
        self.idle_threads = []   # per round: [(tid, name, wake-ups/s)] or None
        self.load_cpu_reports = []  # (cpu seconds, reports written meanwhile)
        self.load_switches = []  # (count, reports written meanwhile)
        self.rounds = []         # per round: (round, reports written, matched, latencies in ms)
        self.steal = {}          # per round: ms the hypervisor held the CPUs during the load
        self.slow = []           # velmora: per report (latency ms, round, report index, stages)
        self.stage_records = 0   # velmora: stage records read, and matched to a report
        self.stage_matched = 0
        self.stage_dropped = 0
        self.failures = []

    def rate(self, pairs, scale=1.0):
        if not pairs or any(p is None for p in pairs):
            return None
        total = sum(p[1] for p in pairs)
        return scale * sum(p[0] for p in pairs) / total if total > 0 else None


def steal_ms():
    """Time the hypervisor kept this machine's CPUs from running it, all CPUs together, in ms
    (10 ms steps); None where the kernel does not count it."""
    line = (_read("/proc/stat") or "").split("\n", 1)[0].split()
    if len(line) < 9 or line[0] != "cpu":
        return None
    return int(line[8]) * 1000 / os.sysconf("SC_CLK_TCK")


def cpu_sample(pids):
    return time.monotonic(), {p: cpu_seconds(p) for p in pids}


def cpu_used(before, pids):
    t0, c0 = before
    t1 = time.monotonic()
    used = 0.0
    for p in pids:
        c1 = cpu_seconds(p)
        if c1 is None or c0.get(p) is None:
            return None
        used += c1 - c0[p]
    return used, t1 - t0


STAGE_BLOCK = re.compile(r"^Report stages: (Local\\\S+)\s*$")


def stage_block(vm):
    """The name of the block where velmora.exe, started with --report-stages, keeps its stage
    times (its debug line "Report stages: NAME"), or None when it keeps none."""
    for line in vm.statuses():
        m = STAGE_BLOCK.match(line)
        if m:
            return m.group(1)
    return None


def read_stages(fixtures, block):
    """(QPC frequency, [(thread, key, ticks...)] in report order, dropped) from report_stages."""
    r = fixtures.run("report_stages", "--name", block)
    freq, records, dropped = None, [], 0
    for line in r.stdout.splitlines():
        p = line.split()
        if p[:1] == ["FREQ"]:
            freq = int(p[1])
        elif p[:1] == ["REPORT"] and len(p) == 9:
            records.append(tuple(int(v) for v in p[2:]))
        elif p[:1] == ["DROPPED"]:
            dropped = int(p[1])
    return freq, records, dropped


def stage_times(reports, first, freq, records):
    """report index -> stage durations in ms (STAGES order), for reports with a stage record.
    A record names its report by the first contact's position; records and reports both come
    in order."""
    out = {}
    j = 0
    for thread, key, *ticks in records:
        x, y = key & 0xFFFF, key >> 16
        for r in range(j, min(len(reports), j + KEY_WINDOW)):
            if reports[r][1] == x and reports[r][2] == y:
                j = r + 1
                if r in first:
                    ns = [t * 1_000_000_000 // freq for t in ticks]
                    bounds = [reports[r][0]] + ns + [reports[r][0] + first[r]]
                    out[r] = ([(b - a) / 1e6 for a, b in zip(bounds, bounds[1:])], thread, bounds)
                break
    return out


class SchedTrace:
    """perf's record of every context switch on every CPU, on the benchmark's clock."""

    def __init__(self, path):
        self.path = path
        self.proc = None
        if not shutil.which("perf"):
            return
        self.proc = subprocess.Popen(
            ["perf", "record", "-q", "-k", "CLOCK_MONOTONIC_RAW", "-e", "sched:sched_switch",
             "-a", "-o", str(path)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        """Per CPU: [(ns, name of the task that ran from then on)], or None without a trace."""
        if self.proc is None:
            return None
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None
        if self.proc.returncode not in (0, -signal.SIGINT) or not self.path.exists():
            return None
        r = subprocess.run(["perf", "script", "-i", str(self.path), "--ns", "-F", "cpu,time,trace"],
                           capture_output=True, text=True, timeout=120)
        cpus = defaultdict(list)
        for line in r.stdout.splitlines():
            # "[001] 12345.123456789: prev_comm=... prev_pid=... ==> next_comm=X next_pid=N ..."
            try:
                cpu_part, rest = line.split("]", 1)
                t_part, trace = rest.split(":", 1)
                nxt = trace.split("==>", 1)[1].split()
                comm = next(f for f in nxt if f.startswith("next_comm="))[10:]
                pid = next(f for f in nxt if f.startswith("next_pid="))[9:]
                sec, _, frac = t_part.strip().partition(".")
                cpus[int(cpu_part.strip("[ "))].append(
                    (int(sec) * 1_000_000_000 + int(frac.ljust(9, "0")[:9]), f"{comm}:{pid}"))
            except (ValueError, IndexError, StopIteration):
                continue
        self.path.unlink(missing_ok=True)
        return cpus or None


def ran_between(sched, a, b, top=3):
    """The tasks (not the idle task) that held a CPU between a and b ns, longest first."""
    held = defaultdict(int)
    for switches in sched.values():
        for (t0, task), (t1, _next) in zip(switches, switches[1:] + [(b, None)]):
            lo, hi = max(a, t0), min(b, t1)
            if hi > lo and not task.startswith("swapper"):
                held[task] += hi - lo
    return sorted(held.items(), key=lambda kv: -kv[1])[:top]


def one_round(args, work, prefix, fixtures, screen, reader, figures, rnd):
    rate = args.rate
    load_s = args.reports / rate
    idle_s = args.seconds + 2 * MARGIN_S
    script = bench_script(rate, idle_s, int(load_s * rate) + rate)
    total_s = idle_s + load_s + 30
    tag = f"{reader}-{rnd}"
    things = []
    try:
        rec = MouseRecorder(prefix, fixtures, work / f"events-{tag}.txt",
                            timeout_ms=int(total_s * 1000) + 60000)
        things.append(rec)
        rundir = work / tag
        rundir.mkdir()
        fs = Framesim(prefix, script, rundir, "--wait-start", "--rate", rate, "--exit-after-script",
                      build_dir=args.native_build)
        things.append(fs)
        block = None
        if reader == "velmora":
            vm = Velmora(prefix, fixtures, build_dir=args.win_build, args=("--report-stages",))
            things.append(vm)
            ok = vm.wait_status(r"^Com Read: 06 65", 40) is not None
            exe = "velmora.exe"
            block = stage_block(vm)
            if ok and block is None:
                figures.failures.append(f"round {rnd}: velmora keeps no stage times: "
                                        + " | ".join(s for s in vm.statuses() if "stages" in s))
        else:
            vm = Reference(prefix, args.win_build)
            things.append(vm)
            ok = vm.ready(40)
            exe = "ref_reader.exe"
        if not ok:
            figures.failures.append(f"round {rnd}: {reader} did not connect to framesim on COM5")
            return
        pids = wait_until(lambda: prefix_processes(prefix.dir, lambda a: a.lower().endswith(exe)), 10)
        if not pids:
            figures.failures.append(f"round {rnd}: no process runs {exe}")
            return

        # Idle: a connected frame that says nothing.
        time.sleep(SETTLE_S)
        w0 = wakeups(fixtures, reader)
        t_w0 = time.monotonic()
        th0 = thread_switches(pids)
        c0 = cpu_sample(pids)
        time.sleep(args.seconds)
        figures.idle_cpu.append(cpu_used(c0, pids))
        th1 = thread_switches(pids)
        s0 = None if th0 is None else sum(c for _, c in th0.values())
        s1 = None if th1 is None else sum(c for _, c in th1.values())
        figures.idle_switches.append(None if s0 is None or s1 is None else (s1 - s0, args.seconds))
        figures.idle_threads.append(thread_wakeups(th0, th1, args.seconds))
        w1 = wakeups(fixtures, reader)
        t_w1 = time.monotonic()
        figures.idle_wakeups.append(None if w0 is None or w1 is None else (w1 - w0, t_w1 - t_w0))

        # perf's start stalls every CPU for a few milliseconds: it starts while the frame is still
        # silent, not in the middle of the load.
        sched = None
        if args.sched:
            sched = SchedTrace(work / f"sched-{tag}.data")
            things.append(sched)  # stopped however the round ends

        # Load: one held contact moving at `rate` reports/s.
        start_ns = now_ns()
        steal0 = steal_ms()

        def load_started():
            reps = [r for r in sent_reports(fs.log_text()) if r[0] > start_ns]
            return len(reps) > rate // 2

        if wait_until(load_started, idle_s + 20, 0.2):
            time.sleep(SETTLE_S)
            c0 = cpu_sample(pids)
            s0, ns0 = context_switches(pids), now_ns()
            time.sleep(min(args.seconds, max(1.0, load_s - 2 * SETTLE_S)))
            used = cpu_used(c0, pids)
            figures.load_cpu.append(used)
            s1, ns1 = context_switches(pids), now_ns()
            written = sum(1 for r in sent_reports(fs.log_text()) if ns0 <= r[0] < ns1)
            figures.load_cpu_reports.append(None if used is None or not written
                                            else (used[0], written))
            figures.load_switches.append(None if s0 is None or s1 is None or not written
                                         else (s1 - s0, written))
        else:
            figures.failures.append(f"round {rnd}: framesim sent no contact reports")
        try:
            fs.proc.wait(total_s)
        except Exception:
            figures.failures.append(f"round {rnd}: framesim did not finish its script in time")
        steal1 = steal_ms()
        time.sleep(1.0)  # the last events reach the recorder
        reports = sent_reports(fs.log_text())
        events = [e for e in rec.events() if e[4] == EXTRA_INFO]
        first, unmatched = match(reports, events, screen)
        figures.reports += len(reports)
        figures.matched += len(first)
        figures.unmatched += unmatched
        figures.latencies += [v / 1e6 for v in first.values()]
        figures.rounds.append((rnd, len(reports), len(first),
                               [(reports[i][0], first[i] / 1e6) for i in sorted(first)]))
        figures.steal[rnd] = None if steal0 is None or steal1 is None else steal1 - steal0
        sched = sched.stop() if sched else None
        note_slowest(fixtures, block, reports, first, sched, figures, rnd)
    finally:
        for thing in reversed(things):
            if isinstance(thing, Velmora):
                thing.exit(15)
                thing.kill()
            else:
                thing.stop()


def note_slowest(fixtures, block, reports, first, sched, figures, rnd):
    """Keeps the slowest reports of the round with who held the CPUs meanwhile and, with the
    name of velmora's stage block, their stages read from the server: who held the CPUs is then
    asked for the stage that took longest."""
    stages = {}
    if block is not None:
        freq, records, dropped = read_stages(fixtures, block)
        figures.stage_dropped += dropped
        figures.stage_records += len(records)
        stages = stage_times(reports, first, freq, records) if freq else {}
        figures.stage_matched += len(stages)
    for i in sorted(first, key=lambda i: -first[i])[:SLOWEST]:
        st = stages.get(i)
        if st:
            worst = max(range(len(STAGES)), key=lambda k: st[0][k])
            span = (st[2][worst], st[2][worst + 1])
        else:
            span = (reports[i][0], reports[i][0] + first[i])
        who = ran_between(sched, *span) if sched else None
        figures.slow.append((first[i] / 1e6, rnd, i, st, who))
    figures.slow = sorted(figures.slow, key=lambda s: -s[0])[:SLOWEST]


def held_text(who, sched_wanted):
    if who:
        return ", ".join(f"{task} {ns / 1e6:.1f}" for task, ns in who)
    if who is not None:
        return "only the idle task"
    return "n/a: perf could not trace the scheduler" if sched_wanted else "n/a (--no-sched)"


def print_slowest(figures, sched_wanted):
    v, r = figures["velmora"], figures["reference"]
    print()
    print(f"the {SLOWEST} slowest velmora reports of the run, ms. Each stage ends at: wait = bytes "
          f"in from the reader's wait, assembly = report complete, decode = table decoded, board = "
          f"forwarded, injection = mouse_event returned, delivery = the hook saw the event (under "
          f"Wine mouse_event returns only after the low-level hook has run, so delivery is <= 0 "
          f"and injection holds the hook's turn). 'held the CPUs': the tasks (name:Linux tid, ms) "
          f"that ran on the CPUs during the longest stage, from perf's sched_switch trace.")
    print(f"stage records read {v.stage_records}, matched to a report {v.stage_matched}, "
          f"dropped while rewritten {v.stage_dropped}")
    head = " ".join(f"{s:>9}" for s in STAGES)
    print(f"{'round':>5} {'report':>6} {'total':>8} {head}  {'where':10} {'thread':>7}  "
          f"held the CPUs meanwhile")
    for total, rnd, i, st, who in v.slow:
        if st is None:
            print(f"{rnd:>5} {i:>6} {total:8.2f}   (no stage record)  {held_text(who, sched_wanted)}")
            continue
        durations, thread, _ = st
        worst = max(range(len(STAGES)), key=lambda k: durations[k])
        cells = " ".join(f"{d:9.2f}" for d in durations)
        print(f"{rnd:>5} {i:>6} {total:8.2f} {cells}  {STAGES[worst]:10} {thread:>7}  "
              f"{held_text(who, sched_wanted)}")
    print()
    print(f"the {SLOWEST} slowest reference reports, ms, with the tasks that held the CPUs from "
          f"the write to the hook")
    for total, rnd, i, _st, who in r.slow:
        print(f"{rnd:>5} {i:>6} {total:8.2f}  {held_text(who, sched_wanted)}")


def draw(figures, path):
    """Every report's latency over the run, one panel per reader; False without matplotlib."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    fig, axes = plt.subplots(len(READERS), 1, figsize=(12, 3.2 * len(READERS)), sharey=True)
    for ax, name in zip(axes, READERS):
        offset = 0.0
        for rnd, _written, _matched, points in figures[name].rounds:
            if not points:
                continue
            t0 = points[0][0]
            xs = [offset + (t - t0) / 1e9 for t, _ in points]
            ax.plot(xs, [v for _, v in points], ".", markersize=2, label=f"round {rnd}")
            offset = xs[-1] + 0.5
        ax.set_title(name)
        ax.set_ylabel("latency (ms)")
        ax.grid(True, alpha=0.3)
    axes[-1].set_xlabel("time under load, rounds one after the other (s)")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return True


def ratio(a, b):
    return "n/a" if a is None or b is None or b == 0 else f"{a / b:.2f}"


def stats(latencies):
    lat = sorted(latencies)
    if not lat:
        return {}
    return {"median": statistics.median(lat), "p90": percentile(lat, 0.90),
            "p99": percentile(lat, 0.99), "max": lat[-1], "mean": statistics.fmean(lat)}


def worst_per_round(f):
    worst = [max(v for _, v in points) for _, _, _, points in f.rounds if points]
    return statistics.median(worst) if worst else None


def verdict(value, limit):
    return "n/a" if value is None else ("met" if value <= limit else "NOT met")


def print_idle_threads(figures):
    """Who woke during the idle windows, per round and thread."""
    print()
    print("idle wake-ups per second of each thread that woke (voluntary + involuntary context "
          "switches over the idle window; Name as /proc shows it)")
    for name in READERS:
        for rnd, threads in enumerate(figures[name].idle_threads, 1):
            if threads is None:
                print(f"  {name:10} round {rnd}: n/a")
                continue
            woke = [t for t in threads if t[2] > 0]
            cells = ", ".join(f"{tid} {tname} {rate:.2f}" for tid, tname, rate in woke) or "none"
            print(f"  {name:10} round {rnd}: {len(threads)} threads; woke: {cells}")


def report(args, figures):
    v, r = figures["velmora"], figures["reference"]
    print()
    print(f"machine: {os.cpu_count()} cpus, load average over the last minute "
          f"{os.getloadavg()[0]:.2f} (other work on the machine lengthens the tail)")
    for name in READERS:
        f = figures[name]
        print(f"{name}: contact reports written {f.reports}, matched {f.matched}, "
              f"events without a report {f.unmatched}")
        for failure in f.failures:
            print(f"  FAILED {failure}")
    print()
    print(f"{'round':>5} {'reader':10} {'written':>8} {'matched':>8} {'median':>8} {'p99':>8} "
          f"{'max':>8} {'steal':>8}  (ms; steal: the time the hypervisor held the CPUs meanwhile)")
    for name in READERS:
        for rnd, written, matched, points in figures[name].rounds:
            st = stats([lat for _, lat in points])
            cells = " ".join(f"{st[k]:8.3f}" if st else f"{'n/a':>8}" for k in ("median", "p99", "max"))
            steal = figures[name].steal.get(rnd)
            print(f"{rnd:>5} {name:10} {written:>8} {matched:>8} {cells} "
                  f"{'n/a' if steal is None else f'{steal:.0f}':>8}")

    sv, sr = stats(v.latencies), stats(r.latencies)
    rows = []
    for key in ("median", "p90", "p99", "max", "mean"):
        rows.append((f"latency {key} (ms)", sv.get(key), sr.get(key), "%.3f"))
    worst_v, worst_r = worst_per_round(v), worst_per_round(r)
    rows.append(("worst report of a round, median (ms)", worst_v, worst_r, "%.3f"))
    cpu_idle_v = v.rate(v.idle_cpu, 100.0)
    cpu_idle_r = r.rate(r.idle_cpu, 100.0)
    cpu_load_v = v.rate(v.load_cpu, 100.0)
    cpu_load_r = r.rate(r.load_cpu, 100.0)
    sw_v, sw_r = v.rate(v.load_switches), r.rate(r.load_switches)
    rows.append(("CPU, idle frame (% of a core)", cpu_idle_v, cpu_idle_r, "%.3f"))
    rows.append((f"CPU, {args.rate} reports/s (% of a core)", cpu_load_v, cpu_load_r, "%.3f"))
    per_report_v = v.rate(v.load_cpu_reports, 1e6)
    per_report_r = r.rate(r.load_cpu_reports, 1e6)
    rows.append(("CPU per report (us)", per_report_v, per_report_r, "%.1f"))
    rows.append(("context switches per report", sw_v, sw_r, "%.2f"))
    rows.append(("reader wake-ups/s, idle", v.rate(v.idle_wakeups), r.rate(r.idle_wakeups), "%.2f"))
    idle_threads_v, idle_threads_r = v.rate(v.idle_switches), r.rate(r.idle_switches)
    rows.append(("thread wake-ups/s, idle (all threads)", idle_threads_v, idle_threads_r, "%.2f"))

    print()
    print(f"{args.rounds} alternating rounds per reader; latency from framesim's write() of a report "
          f"to the low-level mouse hook, {args.rate} reports/s; idle windows of {args.seconds:.0f} s")
    print(f"{'':40} {'velmora':>12} {'reference':>12} {'ratio':>8}")
    for label, a, b, fmt in rows:
        fa = "n/a" if a is None else fmt % a
        fb = "n/a" if b is None else fmt % b
        print(f"{label:40} {fa:>12} {fb:>12} {ratio(a, b):>8}")

    def rel(a, b):
        return None if a is None or b is None or b == 0 else a / b

    print()
    print("targets (ratios to the reference in this run):")
    lost = [(name, rnd, written - matched) for name in READERS
            for rnd, written, matched, _ in figures[name].rounds if matched < written]
    lost_v = [x for x in lost if x[0] == "velmora"]
    print(f"  every report delivered in every round: "
          f"{'met' if v.rounds and not lost_v else 'NOT met'}"
          + "".join(f"; {name} round {rnd}: {n} unmatched" for name, rnd, n in lost))
    for key, limit in (("median", 1.05), ("p99", 1.2), ("max", 2.0)):
        q = rel(sv.get(key), sr.get(key))
        print(f"  latency {key} <= {limit} x: {ratio(sv.get(key), sr.get(key))} x, {verdict(q, limit)}")
    q = rel(worst_v, worst_r)
    print(f"  (the worst report of a round, median over rounds: {ratio(worst_v, worst_r)} x)")
    q = rel(cpu_load_v, cpu_load_r)
    print(f"  CPU at {args.rate} reports/s <= 1.1 x: {ratio(cpu_load_v, cpu_load_r)} x, "
          f"{verdict(q, 1.1)}")
    print(f"  (CPU per report: {ratio(per_report_v, per_report_r)} x the reference's)")
    q = rel(sw_v, sw_r)
    print(f"  context switches per report <= the reference's: {ratio(sw_v, sw_r)} x, "
          f"{verdict(q, 1.0)}")
    q = rel(cpu_idle_v, cpu_idle_r)
    print(f"  idle CPU <= the reference's: {ratio(cpu_idle_v, cpu_idle_r)} x, {verdict(q, 1.0)}")
    iw = v.rate(v.idle_wakeups)
    print(f"  0 idle wake-ups of velmora's readers: "
          f"{'n/a' if iw is None else ('met' if iw == 0 else f'NOT met ({iw:.2f}/s)')}")
    # A thread sampled while switched in or out can move its count by one at a window's edge.
    print(f"  0 idle wake-ups of velmora's threads: "
          + ("n/a" if idle_threads_v is None else
             "met" if idle_threads_v * args.seconds < 1 else f"NOT met ({idle_threads_v:.2f}/s)"))
    print_idle_threads(figures)
    if len(v.latencies) < 1000 or len(r.latencies) < 1000:
        print("  note: fewer than 1000 matched reports for a reader; raise --reports or --rounds")
    print_slowest(figures, args.sched)
    return 0 if v.latencies and r.latencies else 1


TRACE_REQUEST = re.compile(r"^([0-9a-f]+): (\w+)\( ")  # a reply reads "name() = ..."


def requests_per_report(path, skip=50):
    """From a wineserver +server trace: the requests of the thread that sent the round's mouse
    events, per mouse event and by name. The first and last `skip` events are left out, and with
    them the start and the silent frame around the load. (events counted, {name: per event}), or
    None when the trace holds too few."""
    injected = f"info={EXTRA_INFO:08x}"
    calls = defaultdict(list)  # thread -> its requests in order, None before each mouse event
    with open(path, errors="replace") as f:
        for line in f:
            m = TRACE_REQUEST.match(line)
            if not m:
                continue
            tid, name = m.groups()
            if name == "send_hardware_message" and injected in line:
                calls[tid].append(None)
            calls[tid].append(name)
    if not calls:
        return None
    names = max(calls.values(), key=lambda c: c.count(None))
    marks = [i for i, name in enumerate(names) if name is None]
    if len(marks) <= 2 * skip + 1:
        return None
    events = len(marks) - 2 * skip - 1
    counts = defaultdict(int)
    for name in names[marks[skip]:marks[-skip - 1]]:
        if name is not None:
            counts[name] += 1
    return events, {name: n / events for name, n in counts.items()}


def by_size(counts, fmt):
    """"name n, ..." largest first, leaving out what rounds to nothing."""
    items = sorted(counts.items(), key=lambda kv: (-abs(kv[1]), kv[0]))
    return ", ".join(f"{name} {n:{fmt}}" for name, n in items if abs(n) >= 0.05)


def trace_requests(args, work, prefix, fixtures, screen):
    """One more round per reader with the wineserver tracing every request; prints what the
    thread that reads the reports and sends the mouse events asks of it per report."""
    short = argparse.Namespace(**vars(args))
    short.seconds, short.sched = 2.0, False
    found = {}
    for reader in READERS:
        print(f"traced round: {reader}", flush=True)
        trace = work / f"server-{reader}.txt"
        prefix.restart_server(trace=trace)
        one_round(short, work, prefix, fixtures, screen, reader, Figures(), "traced")
        prefix.restart_server()
        found[reader] = requests_per_report(trace)
        if not args.keep:
            trace.unlink(missing_ok=True)
    print()
    print("wineserver requests per contact report of the thread that reads the reports and sends the "
          "mouse events (one round each under WINEDEBUG=+server):")
    for reader in READERS:
        r = found[reader]
        if r is None:
            print(f"  {reader:10} not found in the trace")
            continue
        events, per = r
        print(f"  {reader:10} {sum(per.values()):5.1f}  over {events} reports: {by_size(per, '.1f')}")
    if all(found.values()):
        v, r = found["velmora"][1], found["reference"][1]
        diff = {name: v.get(name, 0.0) - r.get(name, 0.0) for name in set(v) | set(r)}
        print(f"  velmora - reference: {by_size(diff, '+.1f') or 'the same requests'}")


def run(args, work):
    display = Display()
    prefix = WinePrefix(display)
    try:
        prefix.add_serial_bridge("COM5")
        fixtures = Fixtures(prefix, args.win_build)
        fixtures.exe("wakeup_counts")
        fixtures.exe("report_stages")
        require(Path(args.win_build) / "ref_reader.exe")
        screen = fixtures.screen_size()
        print(f"screen {screen[0]}x{screen[1]}; {os.cpu_count()} cpus, load average "
              f"{os.getloadavg()[0]:.2f}; {args.rounds} rounds, readers alternating", flush=True)
        figures = {name: Figures() for name in READERS}
        for rnd in range(1, args.rounds + 1):
            order = READERS if rnd % 2 else tuple(reversed(READERS))
            for reader in order:
                print(f"round {rnd}: {reader}", flush=True)
                one_round(args, work, prefix, fixtures, screen, reader, figures[reader], rnd)
        rc = report(args, figures)
        if args.server_trace:
            trace_requests(args, work, prefix, fixtures, screen)
        picture = args.out / f"{args.stem}.png"
        print()
        print(f"latency over time: {picture}" if draw(figures, picture) else
              "latency over time: not drawn (python3-matplotlib is not installed)")
        return rc
    finally:
        prefix.close()
        display.close()


class Tee(io.TextIOBase):
    """What the run prints, also kept in a file beside its picture."""

    def __init__(self, *streams):
        self.streams = streams

    def write(self, text):
        for stream in self.streams:
            stream.write(text)
        return len(text)

    def flush(self):
        for stream in self.streams:
            stream.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=3,
                    help="rounds per reader, the two readers alternating (default 3)")
    ap.add_argument("--reports", type=int, default=400,
                    help="contact reports per round (default 400: 1200 per reader)")
    ap.add_argument("--seconds", type=float, default=10.0,
                    help="length of each CPU window per round (default 10: 30 s idle per reader)")
    ap.add_argument("--rate", type=int, default=200, help="contact reports per second (default 200)")
    ap.add_argument("--win-build", default=str(win_build_dir()))
    ap.add_argument("--native-build", default=str(native_build_dir()))
    ap.add_argument("--keep", action="store_true", help="keep the work folder (logs, events)")
    ap.add_argument("--out", type=Path, default=REPO / "build" / "bench",
                    help="folder for the run's text and picture (default build/bench)")
    ap.add_argument("--no-sched", dest="sched", action="store_false",
                    help="do not trace the scheduler with perf during the loaded rounds")
    ap.add_argument("--server-trace", action="store_true",
                    help="then one more round per reader with the wineserver tracing its requests, "
                         "and print the requests per report of each reader's reading thread")
    args = ap.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    args.stem = "latency-" + datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    sys.stdout = Tee(sys.stdout, open(args.out / f"{args.stem}.txt", "w"))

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
