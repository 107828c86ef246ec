#!/usr/bin/env python3
"""The demo: velmora.exe under Wine with a simulated touch frame on COM5, a board application
and a mouse-event recorder; then a USB frame as a virtual HID device, and the frame bound to a
second monitor; then Setup's Touch Test with two fingers held; last, a frame recording saved from
Setup and played back in the recording viewer. Tells in plain words what a user
would see. Run by scripts/demo.sh, which builds first."""
import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import (MSG_TRAY, BoardApp, Display, Fixtures, Framesim, HidDevice,  # noqa: E402
                     MouseRecorder, Velmora, WinePrefix, decode_table, shut_down, wait_for)
import screen  # noqa: E402
from harness import Missing  # noqa: E402
from two_monitors import DummyXorg, display_setting  # noqa: E402
from usb_scenarios import usb_commands  # noqa: E402

CMD_CALIBRATION = 32773
CMD_SETUP = 32804
IDC_TOUCH_TEST = 1020  # Setup's "Touch Test" button
IDC_SAVE_RECORDING = 1021  # Setup's "Save Frame Recording" button
IDC_RECORDING_NOTE = 1022  # the line under it
CROSS_BLUE = (0x28, 0x28, 0xBE)
CONTACT0 = (0xE6, 0x19, 0x4B)  # the Touch Test's colour of contact 0
CALIBRATION_POINTS = 4

FALLBACK_SCRIPT = """\
expect-start
tap 16000 12000
wait 800
doubletap 8000 8000
wait 800
drag 1000 1000 20000 15000 duration 400
wait 800
longpress 16000 12000 hold 1200
wait 800
"""
STATE = {0: "down", 1: "moving", 2: "up"}
HID_COM = 9
# The frame's own reports on USB (touches reach the system through its touch collection):
# two side buttons, a drawn area, then the fourth button alone.
HID_SCRIPT = """\
wait 300
buttons 1 0 1 0
wait 100
area 100 2000 300 30000
wait 100
buttons 0 0 0 1
wait 300
"""
HID_LAST_EVENT = r"^Frame event: buttons link 1 0 0 0 1"


def say(text=""):
    print(text, flush=True)


def describe_events(events):
    """Mouse events in words, folding runs of moves and spotting double and right clicks."""
    lines = []
    i = 0
    while i < len(events):
        t, name, x, y, extra, _ = events[i]
        if name == "MOVE":
            j = i
            while j + 1 < len(events) and events[j + 1][1] == "MOVE":
                j += 1
            if j > i and (x, y) == (events[j][2], events[j][3]):
                lines.append(f"cursor stays at ({x}, {y}) for {j - i + 1} reports")
            elif j > i:
                lines.append(f"cursor moves from ({x}, {y}) to ({events[j][2]}, {events[j][3]}) "
                             f"in {j - i + 1} steps")
            else:
                lines.append(f"cursor moves to ({x}, {y})")
            i = j + 1
            continue
        names = [e[1] for e in events[i:i + 4]]
        if names[:3] == ["LDOWN", "LUP", "LDOWN"] and (events[i + 2][0] - t) < 50e6:
            lines.append(f"DOUBLE CLICK at ({x}, {y}): the second tap clicks at once, "
                         "and the left button stays down until the finger lifts")
            i += 3
            continue
        if names[:3] == ["LUP", "RDOWN", "RUP"]:
            lines.append(f"RIGHT CLICK at ({x}, {y}) after holding still (long press)")
            i += 3
            continue
        words = {"LDOWN": "left button down", "LUP": "left button up",
                 "RDOWN": "right button down", "RUP": "right button up"}.get(name, name)
        lines.append(f"{words} at ({x}, {y})")
        i += 1
    return lines


def describe_table(table):
    records = decode_table(table["data"])
    shown = []
    for n, (state, x, y) in enumerate(records):
        if x or y:
            shown.append(f"#{n} {STATE.get(state, state)} at ({x}, {y})")
    return f"{table['dwData']} contact(s) reported: " + ", ".join(shown)


def split_strokes(tables):
    """Tables grouped by stroke: a stroke ends when every contact seen touching in it is up."""
    strokes, current, active = [], [], set()
    for t in tables:
        current.append(t)
        records = decode_table(t["data"])
        active |= {n for n, (state, x, y) in enumerate(records) if state != 2 and (x or y)}
        if t["dwData"] == 0 or (active and all(records[n][0] == 2 for n in active)):
            strokes.append(current)
            current, active = [], set()
    if current:
        strokes.append(current)
    return strokes


def script_ms(native_build, script_path):
    """How long framesim takes to play a script, from its --check line."""
    r = subprocess.run([str(Path(native_build) / "framesim"), "--check", "--script", str(script_path)],
                       stdout=subprocess.PIPE, text=True, timeout=30)
    m = re.search(r"(\d+) ms", r.stdout)
    return int(m.group(1)) if m else 10000


def window_visible(fixtures):
    code, out = fixtures.send("--info")
    return code == 0 and "visible=1" in out


def calibrate(fixtures, fs, display, out):
    """Command 32773 with framesim confirming each point through its control pipe; a screenshot
    of each cross goes to `out`. True when the calibration ran to its end."""
    say(f"\nCalibration: choosing Calibration (command 32773) with {CALIBRATION_POINTS} points.")
    fixtures.send("--command", CMD_CALIBRATION)
    seen = None
    for k in range(1, CALIBRATION_POINTS + 1):
        deadline = time.monotonic() + 15
        cross = None
        while time.monotonic() < deadline:
            shot = screen.grab(display.name)
            cross = screen.find_cross(shot, CROSS_BLUE)
            if cross and cross.centre != seen:
                break
            cross = None
            time.sleep(0.3)
        if not cross:
            say(f"  no cross for point {k} appeared on the screen. Giving up the calibration.")
            return False
        seen = cross.centre
        path = shot.save_to(out / f"calibration-point{k}.png")
        cx, cy = (int(c + 0.5) for c in cross.centre)  # a 2-pixel pen: the centre lies between
        say(f"  point {k}: a blue cross at ({cx}, {cy}) on a white "
            f"full-screen window, \"Please press the cross center / for one second.\" under it "
            f"(screenshot {path.name})")
        say("    the finger holds it; the frame confirms the point")
        (fs.workdir / "control").write_text("confirm\n")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and window_visible(fixtures):
        time.sleep(0.2)
    if window_visible(fixtures):
        say("  the calibration screen did not go away.")
        return False
    say("  after the last point the calibration screen is gone; the frame reports touches again.")
    say(f"Screenshots of the calibration: {out}/calibration-point1..{CALIBRATION_POINTS}.png")
    return True


def touch_test(fixtures, fs, display, out, prefix):
    """Setup's Touch Test with two fingers held; its screenshot goes to `out`. Then the support
    log's last lines. True when the window came and went."""
    say("\nTouch Test: Setup (command 32804), button \"Touch Test\"; two fingers are held.")
    fixtures.send("--command", CMD_SETUP)
    fixtures.run("dialog_driver", "--click", IDC_TOUCH_TEST)
    shown = wait_for(lambda: any(w["visible"] for w in fixtures.windows("VelmoraTouchTest")), 10)
    if not shown:
        say("  the Touch Test window did not appear.")
        return False
    (fs.workdir / "control").write_text(
        "touch id=0 x=8000 y=9000; touch id=1 x=24000 y=22000; wait 3000\n")
    time.sleep(1.0)
    path = screen.grab(display.name).save_to(out / "touch-test.png")
    say(f"  two coloured dots with their ids where the fingers are, the header line "
        f"\"Touch Test: 2 contacts, R reports/s\" and \"Press Esc to close\" (screenshot {path.name});"
        " the mouse does not move meanwhile")
    subprocess.run(["xdotool", "key", "Escape"], env={"DISPLAY": display.name, "PATH": "/usr/bin:/bin"},
                   check=False, timeout=10)
    gone = wait_for(lambda: not any(w["visible"] for w in fixtures.windows("VelmoraTouchTest")), 10)
    say("  Esc closed it; touches go to the mouse again." if gone else "  Esc did not close it.")
    fixtures.run("dialog_driver", "--click", "2", "--wait-gone", "5000")
    log = prefix.user_dir() / "AppData" / "Local" / "Velmora" / "velmora.log"
    if log.exists():
        lines = log.read_text("utf-8").splitlines()
        story = [l for l in lines if re.search(r" (velmora\.exe .* started|Settings:|Frame |Calibration |Touch Test)", l)]
        say(f"\nThe support log ({len(lines)} lines so far), %LOCALAPPDATA%\\Velmora\\velmora.log; "
            "the frame's story in it:")
        for line in story:
            say("  | " + line)
    return gone


def recording(fixtures, display, out, prefix, args):
    """Setup's "Save Frame Recording", then the recording played in the viewer (velmora.exe
    --replay) beside the running server; its screenshot goes to `out`. True when it was saved,
    shown and closed."""
    say("\nFrame recording: Setup, button \"Save Frame Recording\"...")
    fixtures.send("--command", CMD_SETUP)
    fixtures.run("dialog_driver", "--click", IDC_SAVE_RECORDING)

    def note():
        for w in fixtures.windows("#32770"):
            for c in w["children"] if w["caption"] == "Setup" else []:
                if c["id"] == IDC_RECORDING_NOTE and c["text"]:
                    return c["text"]
        return ""
    wait_for(note, 10)
    line = note()
    fixtures.run("dialog_driver", "--click", "2", "--wait-gone", "5000")
    say(f"  Setup says: \"{line}\"")
    m = re.match(r"^Frame recording saved to (C:\\.*\\(recording-\d{8}-\d{6}\.txt))$", line)
    if not m:
        return False
    path = prefix.user_dir() / "AppData" / "Local" / "Velmora" / m.group(2)
    shutil.copy2(path, out / "frame-recording.txt")
    check = subprocess.run([str(Path(args.native_build) / "framesim"), "--replay", str(path), "--check"],
                           capture_output=True, text=True, timeout=30)
    say(f"  {len(path.read_text('utf-8').splitlines())} lines, only the frame's bytes (copy: "
        f"{out / 'frame-recording.txt'}); framesim --replay --check: {check.stdout.strip()}")
    say("  Played back: velmora.exe --replay FILE beside the running server (a viewer: no frame, no mouse input)...")
    viewer = Velmora(prefix, fixtures, folder="Program Files/Velmora Viewer", args=("--replay", m.group(1)),
                     build_dir=args.win_build)
    try:
        shown = wait_for(lambda: any(w["visible"] for w in fixtures.windows("VelmoraTouchTest")), 15)
        if not shown:
            say("  the viewer's Touch Test did not appear.")
            return False
        # It plays with the recorded spacing from the recording's first block, up to 120 s back.
        deadline = time.monotonic() + 130
        shot = screen.grab(display.name)
        while not shot.pixels_of(CONTACT0) and time.monotonic() < deadline:
            time.sleep(0.3)
            shot = screen.grab(display.name)
        path = shot.save_to(out / "recording-replay.png")
        drawn = "replays" if shot.pixels_of(CONTACT0) else "played, without a touch drawn in time,"
        say(f"  the Touch Test {drawn} the recorded touches with their trails (screenshot {path.name}); Esc ends it.")
        subprocess.run(["xdotool", "key", "Escape"], env={"DISPLAY": display.name, "PATH": "/usr/bin:/bin"},
                       check=False, timeout=10)
        ended = viewer.wait_exit(15)
        say("  the viewer ended." if ended else "  the viewer did NOT end on Esc.")
        return ended
    finally:
        viewer.kill()


def second_display(args, work, out):
    """The frame bound to a second monitor (Xorg with the dummy video driver): the calibration's
    first cross appears there. True when it did, or when Xorg cannot run here."""
    say("\nTwo monitors: Xorg with the dummy video driver, a second monitor of 800 x 600 right of "
        "the primary.")
    try:
        xorg = DummyXorg(work)
    except (Missing, RuntimeError) as e:  # not installed, or not allowed to run here
        say(f"  skipped: {e}")
        return True
    prefix = fs = vm = None
    try:
        xorg.second(True)
        time.sleep(1)
        say("  creating a Wine prefix for them...")
        prefix = WinePrefix(xorg)
        prefix.add_serial_bridge("COM5")
        fixtures = Fixtures(prefix, args.win_build)
        monitors = xorg.wait_layout(fixtures, [(0, 0, 1024, 768), (1024, 0, 1824, 600)])
        second = [m for m in monitors if not m[2]]
        if not second:
            say(f"  Wine lists one monitor only: {monitors}")
            return False
        setting = display_setting(second[0])
        say(f"  Setup's \"Display\" set to Display 2: DISPLAY={setting}")
        ini = prefix.documents() / "tempclass" / "Para.ini"
        ini.parent.mkdir(parents=True, exist_ok=True)
        ini.write_bytes(f"[Setup]\r\nAUTORUN=1\r\nDISPLAY={setting}\r\n".encode("latin-1"))
        fs = Framesim(prefix, "", work, build_dir=args.native_build)
        vm = Velmora(prefix, fixtures, build_dir=args.win_build)
        if vm.wait_status(r"^Com Read: 06 65", 30) is None:
            say("  velmora.exe did not connect to the frame.")
            return False
        fixtures.send("--command", CMD_CALIBRATION)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            shot = screen.grab(xorg.name)
            cross = screen.find_cross(shot, CROSS_BLUE)
            if cross and cross.centre[0] >= 1024:
                path = shot.save_to(out / "calibration-second-display.png")
                cx, cy = (int(c + 0.5) for c in cross.centre)
                say(f"  Calibration: the first cross at ({cx}, {cy}), on Display 2; Display 1 "
                    f"stays as it was (screenshot {path.name})")
                vm.exit(15)
                return True
            time.sleep(0.3)
        say("  no cross appeared on Display 2.")
        return False
    finally:
        shut_down((fs,), vm, prefix)
        xorg.close()


def usb_hid_frame(args, work, display):
    """A USB frame through Wine's own HID stack: the virtual HID frame (a HID minidriver under
    hidclass) in a 32-bit prefix, its reports carried to and from framesim.
    True when the server greeted it and read its buttons and area."""
    say("\nA USB frame (vendor 0483) as a HID device: a virtual HID frame in a 32-bit prefix, "
        "its reports carried to and from framesim.")
    prefix = fs = vm = dev = None
    hid_work = work / "hid"
    hid_work.mkdir()
    try:
        say("  creating a 32-bit Wine prefix and starting the virtual frame's driver...")
        prefix = WinePrefix(display, arch="win32")
        fixtures = Fixtures(prefix, args.win_build)
        HidDevice.ready(prefix, fixtures)
        fs = Framesim(prefix, HID_SCRIPT, hid_work, "--wait-start", "--hid-pty-link",
                      prefix.com(HID_COM), build_dir=args.native_build)
        dev = HidDevice(prefix, fixtures, 0x0483, 0x5750, serial="DEMO-0001", port=f"COM{HID_COM}")
        say(f"  the USB frame plugged: {dev.path}")
        started_at = time.monotonic()
        vm = Velmora(prefix, fixtures, build_dir=args.win_build)
        greeted = wait_for(lambda: any(c.startswith("06 65") for c in usb_commands(fs)), 15)
        if not greeted:
            say(f"  the server did not greet the frame; its status lines: {vm.statuses()}")
            return False
        say(f"  velmora.exe found it through SetupAPI and greeted it "
            f"{time.monotonic() - started_at:.2f} s after its start; the frame's commands: "
            + ", ".join(usb_commands(fs)[:2]))
        vm.wait_status(HID_LAST_EVENT, 10)
        events = [e.rstrip("\r\n") for e in vm.statuses() if e.startswith("Frame event:")]
        say(f"  the frame's buttons and area as the server read them ({len(events)}):")
        for line in events:
            say("    | " + line)
        dev.unplug()
        say(f"  unplugged: the HID interface was gone after {dev.unplug_ms} ms")
        ended = vm.exit(15)
        say("  velmora.exe ended." if ended else "  velmora.exe did NOT end on Exit.")
        return ended and bool(events)
    finally:
        shut_down((fs, dev), vm, prefix)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--win-build", default=str(REPO / "build" / "i686"))
    ap.add_argument("--native-build", default=str(REPO / "build" / "native"))
    ap.add_argument("--out", default=str(REPO / "build" / "demo"))
    ap.add_argument("--script", default=str(REPO / "tools" / "framesim" / "scripts" / "gestures.txt"))
    args = ap.parse_args()

    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="velmora-demo-"))
    script_path = Path(args.script)
    script = script_path.read_text() if script_path.exists() else FALLBACK_SCRIPT
    if "expect-start" not in script:
        script = "expect-start\n" + script

    display = prefix = fs = vm = board = rec = None
    try:
        display = Display()
        say(f"Display {display.name}" + (" (Xvfb started for the demo)" if display.proc else ""))
        say("Creating a fresh Wine prefix (takes a few seconds)...")
        prefix = WinePrefix(display)
        say("Registry: a USB-to-serial bridge whose port is COM5 (what port discovery reads)")
        prefix.add_serial_bridge("COM5")
        fixtures = Fixtures(prefix, args.win_build)
        width, height = fixtures.screen_size()
        say(f"Screen {width} x {height} pixels")

        say("Starting the simulated touch frame on COM5 (framesim) with the gesture script "
            f"{script_path.name if script_path.exists() else '(built in)'}")
        script_file = work / "gestures-demo.txt"
        script_file.write_text(script)
        play_ms = script_ms(args.native_build, script_file)
        fs = Framesim(prefix, script, work, "--control", work / "control", build_dir=args.native_build)
        rec = MouseRecorder(prefix, fixtures, work / "events.txt")
        say("Mouse recorder hooked: it sees every mouse event the server injects")
        board = BoardApp(prefix, fixtures, work / "board.txt", "--register-count", "1000",
                         wait_ready=False)
        say("Board application started; it will ask the server for contact tables (message 1995)")

        say("\nStarting velmora.exe. Its status lines:")
        vm = Velmora(prefix, fixtures, build_dir=args.win_build)
        seen = 0
        deadline = time.monotonic() + 30
        connected = False
        while time.monotonic() < deadline and not connected:
            statuses = vm.statuses()
            for s in statuses[seen:]:
                say("  | " + s.rstrip("\r\n"))
                connected = connected or s.startswith("Com Read: 06 65")
            seen = len(statuses)
            if not vm.running():
                break
            time.sleep(0.1)
        if not connected:
            say("velmora.exe did not connect to the frame. Giving up.")
            return 1
        say("Tray icon: CONNECTED (the frame answered the start command; icon 139)")
        say("Board application: " + ("registered with the server" if board.ready() else "not registered"))

        say("\nThe frame now plays its touches...")
        time.sleep(play_ms / 1000 + 1.5)
        for s in vm.statuses()[seen:]:
            say("  | " + s.rstrip("\r\n"))

        events = rec.events()
        say(f"\nWhat the user sees on screen ({len(events)} mouse events, all tagged 8889):")
        for line in describe_events(events):
            say("  " + line)

        tables = board.tables()
        strokes = split_strokes(tables)
        say(f"\nContact tables the board application received: {len(tables)} in {len(strokes)} strokes")
        for n, stroke in enumerate(strokes, 1):
            say(f"  stroke {n}: {len(stroke)} table(s)")
            say("    first: " + describe_table(stroke[0]))
            if len(stroke) > 1:
                say("    last:  " + describe_table(stroke[-1]))

        shutil.copy2(work / "events.txt", out / "events.txt")
        if (work / "board.txt").exists():
            shutil.copy2(work / "board.txt", out / "board.txt")
        say(f"\nRecorded mouse events: {out / 'events.txt'}  (ns, event, x, y, extra info, flags)")
        say(f"Board application's log: {out / 'board.txt'}")

        calibrated = calibrate(fixtures, fs, display, out)
        # The server stays in the tray meanwhile: each of these runs in a prefix of its own.
        over_hid = usb_hid_frame(args, work, display)
        on_second = second_display(args, work, out)
        tested = touch_test(fixtures, fs, display, out, prefix)
        replayed = recording(fixtures, display, out, prefix, args)

        say("\nRight-clicking the tray icon and choosing Exit (the menu sends WM_COMMAND 32774)...")
        fixtures.send("--post", MSG_TRAY, 128, 0x0205)
        # Exit is the sixth item, after Pause Touch.
        chosen = fixtures.run("menu_reader", "--choose", "5").returncode == 0
        ended = vm.wait_exit(15) if chosen else False
        if not ended:
            say("The menu did not end it; sending the Exit command directly.")
            ended = vm.exit(15)
        say("velmora.exe ended." if ended else "velmora.exe did NOT end on Exit.")
        return 0 if ended and calibrated and tested and replayed and over_hid and on_second else 1
    finally:
        shut_down((board, rec, fs), vm, prefix)
        if display:
            display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
