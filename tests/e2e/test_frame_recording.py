"""The frame recording: saved from Setup after three taps, played by framesim into a fresh server
(the same three clicks at the same places), and shown by `velmora.exe --replay` beside a running
server (the screen changes, nothing clicks). A recording that cannot be read is refused with its
line and reason, by framesim on stderr and by the viewer in a message box."""
import re
import subprocess
import time
from pathlib import Path

import screen
from harness import (CMD_SETUP, frame_to_pixel, native_build_dir, press_key, require, touch_test_windows, wait_for,
                     win_path)

IDC_SAVE_RECORDING = 1021
IDC_RECORDING_NOTE = 1022
TAPS = [(8000, 9000), (24000, 9000), (16000, 24000)]
HOLD_MS = 600  # a click, and long enough for a screenshot to find the dot
GAP_MS = 1500  # no double tap
CONTACT0 = (0xE6, 0x19, 0x4B)  # the Touch Test's colour of contact 0
DOT_RADIUS = 24
SAVED = re.compile(r"^Frame recording saved to (C:\\.*\\recording-\d{8}-\d{6}\.txt)$")
VIEWER_CAPTION = "Velmora recording"


def recording_folder(e2e):
    return e2e.prefix.user_dir() / "AppData" / "Local" / "Velmora"


def clicks(events, start=0):
    return [(e[1], e[2], e[3]) for e in events[start:] if e[1] in ("LDOWN", "LUP", "RDOWN", "RUP")]


def setup_note(e2e):
    for w in e2e.fixtures.windows("#32770"):
        if w["visible"] and w["caption"] == "Setup":
            for c in w["children"]:
                if c["id"] == IDC_RECORDING_NOTE:
                    return c["text"]
    return None


def save_from_setup(e2e, vm):
    """Setup's "Save Frame Recording"; the Linux path of the file its line names."""
    assert vm.command(CMD_SETUP)[0] == 0
    r = e2e.fixtures.run("dialog_driver", "--click", str(IDC_SAVE_RECORDING))
    assert r.returncode == 0, r.stdout + r.stderr[-500:]
    assert wait_for(lambda: SAVED.match(setup_note(e2e) or ""), 10), setup_note(e2e)
    line = setup_note(e2e)
    e2e.fixtures.run("dialog_driver", "--click", "2", "--wait-gone", "5000")  # Cancel
    name = SAVED.match(line).group(1).rsplit("\\", 1)[1]
    path = recording_folder(e2e) / name
    assert path.is_file(), f"{path} not written"
    log = recording_folder(e2e) / "velmora.log"
    assert wait_for(lambda: log.exists() and line in log.read_text("utf-8"), 10), "no log line"
    return path, SAVED.match(line).group(1)


def test_recording_saved_from_setup_replays_the_same_clicks_and_shows_in_the_viewer(e2e):
    e2e.need("dialog_driver", "window_list", "send_message", "mouse_recorder")
    rec = e2e.recorder()
    script = "wait 500\n" + "".join(f"tap {x} {y} hold {HOLD_MS}\nwait {GAP_MS}\n" for x, y in TAPS)
    fs, vm = e2e.connected(script)
    assert wait_for(lambda: sum(c[0] == "LUP" for c in clicks(rec.events())) >= 3, 30), rec.events()
    first = clicks(rec.events())
    assert [c[0] for c in first] == ["LDOWN", "LUP"] * 3, first

    path, windows_path = save_from_setup(e2e, vm)
    text = path.read_text("utf-8")
    assert text.startswith("# format: velmora frame recording 1\n")
    for header in ("# link: serial", "# port: COM5", "# shortcut mode: "):
        assert "\n" + header in text, header
    assert re.search(r"^\d+(\.\d+)? tx 06 65 01", text, re.M), "no start command recorded"
    assert vm.exit(15)
    fs.stop()

    # framesim plays it into a fresh server: the same clicks at the same places.
    start = len(rec.events())
    replay = e2e.framesim(None, "--replay", path, "--exit-after-script")
    vm2 = e2e.velmora()
    assert wait_for(lambda: sum(c[0] == "LUP" for c in clicks(rec.events(), start)) >= 3, 45), \
        "\n".join(replay.output()) + "\n" + "\n".join(vm2.statuses())
    again = clicks(rec.events(), start)
    assert [c[0] for c in again] == [c[0] for c in first], again
    for a, b in zip(first, again):
        assert abs(a[1] - b[1]) <= 1 and abs(a[2] - b[2]) <= 1, (first, again)
    assert replay.proc.wait(30) == 0, replay.output()

    # The viewer beside the running server: the taps are drawn, nothing clicks; Esc ends it.
    start = len(rec.events())
    viewer = e2e.velmora(folder="Program Files/Velmora Viewer", args=("--replay", windows_path))
    assert wait_for(lambda: touch_test_windows(e2e), 15), "no Touch Test window"
    w, h = e2e.session.screen_size()
    places = [(frame_to_pixel(x, w), frame_to_pixel(y, h)) for x, y in TAPS]
    seen = set()
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and len(seen) < len(places):
        found = screen.grab(e2e.session.display.name).pixels_of(CONTACT0)
        for i, (px, py) in enumerate(places):
            if any(abs(x - px) <= DOT_RADIUS + 1 and abs(y - py) <= DOT_RADIUS + 1 for x, y in found):
                seen.add(i)
        time.sleep(0.05)
    assert seen, "no replayed tap was drawn"
    assert vm2.running(), "the viewer disturbed the running server"
    press_key(e2e, "Escape")
    assert viewer.wait_exit(15), "Esc did not end the viewer"
    assert clicks(rec.events(), start) == [], "the viewer gave mouse input"
    print(f"taps drawn: {sorted(seen)} of {len(places)}")


def bad_recording(folder):
    path = Path(folder) / "cut.txt"
    path.write_text("# format: velmora frame recording 1\n# link: serial\n0 rx 02 03\n15 rx 06 6")
    return path


def test_a_cut_off_recording_is_refused_with_its_line_and_reason(e2e, tmp_path):
    path = bad_recording(tmp_path)
    framesim = require(Path(native_build_dir()) / "framesim")
    r = subprocess.run([str(framesim), "--replay", str(path)], capture_output=True, text=True, timeout=30)
    assert r.returncode == 2
    assert r.stderr.splitlines() == [f"framesim: {path}: line 4: cut off: the last line has no end"]

    e2e.need("window_list", "dialog_driver")
    viewer = e2e.velmora(folder="Program Files/Velmora Viewer",
                         args=("--replay", win_path(path)))
    boxes = lambda: [w for w in e2e.fixtures.windows("#32770")
                     if w["visible"] and w["caption"] == VIEWER_CAPTION]
    assert wait_for(boxes, 15), "no message box"
    texts = [c["text"] for c in boxes()[0]["children"]]
    assert any(t.endswith("cut.txt: line 4: cut off: the last line has no end") for t in texts), texts
    assert not touch_test_windows(e2e)
    closed = e2e.fixtures.run("dialog_driver", "--caption", VIEWER_CAPTION, "--click", "1")
    if closed.returncode != 0:  # the OK button's id differs between systems
        e2e.fixtures.run("dialog_driver", "--caption", VIEWER_CAPTION, "--click", "2")
    assert viewer.wait_exit(15)


def frame_events(vm, start=0):
    return [s for s in vm.statuses()[start:] if s.startswith("Frame event:")]


def test_a_usb_recording_plays_its_buttons_and_areas_on_the_hid_link(hid_e2e):
    """A USB frame's recording (a virtual HID device) replayed by framesim on the HID link into a
    fresh server: the same event reports arrive."""
    e2e = hid_e2e
    e2e.need("dialog_driver", "window_list", "send_message")
    script = "wait 300\nbuttons 1 0 1 0\nwait 200\narea 100 2000 300 30000\nwait 200\nbuttons 0 0 0 0\nwait 300\n"
    e2e.hid_frame(script)
    vm = e2e.velmora()
    assert wait_for(lambda: len(frame_events(vm)) >= 3, 30), vm.statuses()
    played = frame_events(vm)

    path, _ = save_from_setup(e2e, vm)
    text = path.read_text("utf-8")
    for header in ("# link: usb", "# vendor: 0483", "# product: 5750", "# device path: "):
        assert "\n" + header in text, header
    assert vm.exit(15)
    e2e.unplug_all()

    # framesim stays: the HID device's driver reads the bridge in its own time.
    replay, _ = e2e.hid_frame(None, "--replay", path)
    vm2 = e2e.velmora()
    assert wait_for(lambda: len(frame_events(vm2)) >= 3, 30), \
        "\n".join(replay.output()) + "\n" + "\n".join(vm2.statuses()) + "\n" + text + replay.log_text()
    assert frame_events(vm2) == played
