"""The support log in %LOCALAPPDATA%\\Velmora: the frame's story after a start, an unplug and a
replug; its bound under a flood of broken reports while the server keeps serving; and a log
folder that cannot be made, which costs nothing."""
import re
import time

import screen
from harness import (BRIDGE_ENUM_KEY, BRIDGE_INSTANCE, CMD_SETUP, clear_log_folder, control, frame_to_pixel,
                     log_folder, log_lines, press_key, project_version, touch_test_windows, wait_for)

MIB = 1024 * 1024
# The flood comes in rounds of garbage and a stray calibration reply that differs from the line
# before, so that repeat counting cannot fold it; every tenth round also carries a torn report.
# Each reply writes a status line of its own from the reader's thread (some 66 bytes of log).
# It goes on until the log has been renamed and the new file has grown again: how long that
# takes depends on how fast a pty carries bytes into Wine here, so the flood is sized by what
# it does, within FLOOD_LIMIT_S.
FLOOD_GARBAGE = 100
FLOOD_CHUNK_ROUNDS = 500
FLOOD_ROUNDS_AFTER_ROTATION = 3000
FLOOD_LIMIT_S = 300
TAP = (20000, 10000)


def tapped(e2e, rec, timeout=20, taps=1):
    """The buttons that went down and up at TAP (broken reports may click elsewhere), once
    `taps` of them went up there."""
    x, y = e2e.screen_pixel(*TAP)

    def at_tap(ev):
        return [e[1] for e in ev
                if e[1] in ("LDOWN", "LUP") and abs(e[2] - x) <= 2 and abs(e[3] - y) <= 2]
    return at_tap(rec.wait_events(lambda ev: at_tap(ev).count("LUP") >= taps, timeout))


def replug(e2e, vm):
    """The bridge is unplugged from COM5 and plugged in again."""
    e2e.prefix.reg_delete(BRIDGE_ENUM_KEY, "0")
    try:
        assert e2e.fixtures.send("--port-removal", "COM5")[0] == 0
        assert vm.wait_status(r"^Stop read data\.", 10) is not None
    finally:
        e2e.prefix.reg_add(BRIDGE_ENUM_KEY, "0", BRIDGE_INSTANCE)
    mark = len(vm.statuses())
    assert e2e.fixtures.send("--port-arrival", "COM5")[0] == 0
    assert vm.wait_status(r"^Com connection OK", 15, mark) is not None


def test_log_tells_start_unplug_and_replug(e2e):
    clear_log_folder(e2e)
    fs, vm = e2e.connected("", "--width", "30000", "--height", "20000")
    replug(e2e, vm)

    lines = log_lines(e2e, until=r"Frame back:")
    text = "\n".join(lines)
    stamp = r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} "
    assert all(re.match(stamp, l) for l in lines), text
    assert re.search(stamp + r"velmora\.exe " + re.escape(project_version()) + r" started on Windows",
                     text, re.M), text
    assert re.search(r"Settings: SHORTCUT=1 \(default\).*AUTORUN=1 \(settings file\)", text), text
    story = [l[24:] for l in lines if re.search(r"Frame (found|lost|back)", l)]
    assert story == [
        "Frame found: serial frame on COM5 (bridge vendor id 0x067B, product id 0x2303), size 30000 x 20000"
        " frame units, shortcut keys on",
        "Frame lost: serial frame on COM5",
        "Frame back: serial frame on COM5 (bridge vendor id 0x067B, product id 0x2303), size 30000 x 20000"
        " frame units, shortcut keys on",
    ], text
    # Every status line goes to the log too.
    assert any(l.endswith(" Com Read: 06 65") or " Com Read: 06 65 " in l for l in lines), text
    assert any(l.endswith(" Com device plug out.") for l in lines), text


def flood_chunk(k):
    """Chunk k of the flood as one line for the control pipe (a line plays as one script, its
    commands one after another), ending in a reply whose bytes name the chunk: the server's
    status line for it says the chunk has been read."""
    rounds = [f"garbage {FLOOD_GARBAGE}; calreply {i % 200 + 1}" + ("; torn 100 100 pause 0" if i % 10 == 0 else "")
              for i in range(FLOOD_CHUNK_ROUNDS)]
    return "rate 1000; " + "; ".join(rounds) + f"; calreply 255 data {k % 256}"


def test_flood_of_broken_reports_keeps_logs_bounded_and_server_serving(e2e):
    clear_log_folder(e2e)
    rec = e2e.recorder()
    pipe = e2e.workdir / "control"
    fs, vm = e2e.connected("", "--control", pipe)
    folder = log_folder(e2e)
    start = time.monotonic()
    sent = sent_bytes = chunks = 0
    after_rotation = None
    while time.monotonic() - start < FLOOD_LIMIT_S:
        mark = len(vm.statuses())
        control(fs, flood_chunk(chunks))
        # The next chunk once this one has been read: the chunks never play side by side.
        seen = vm.wait_status(rf"^CalibrateData return: 06 71 ff {chunks % 256:02x} ", 60, mark)
        assert seen is not None, f"the server stopped reading after {sent} rounds; status lines:\n" \
            + "\n".join(vm.statuses()[-5:])
        chunks += 1
        sent += FLOOD_CHUNK_ROUNDS + 1
        sent_bytes += FLOOD_CHUNK_ROUNDS * (FLOOD_GARBAGE + 64) + 64
        if after_rotation is None and (folder / "velmora.1.log").exists():
            after_rotation = sent
        if after_rotation is not None and sent - after_rotation >= FLOOD_ROUNDS_AFTER_ROTATION:
            break
    flood_s = time.monotonic() - start
    print(f"flood: {sent} rounds, {sent_bytes / 1e6:.1f} MB in {flood_s:.1f} s "
          f"({sent_bytes / 1e3 / flood_s:.0f} kB/s); rotated after {after_rotation} rounds")
    assert after_rotation is not None, \
        f"the log did not reach its limit in {FLOOD_LIMIT_S} s ({sent} rounds read)"

    # The first tap may find contact 0 held by a broken report; the last ones are plain taps.
    control(fs, "rate 100; wait 500" + f"; tap {TAP[0]} {TAP[1]}; wait 700" * 3)
    tapped(e2e, rec, 30, taps=2)
    time.sleep(2.0)  # the last of the three taps, if it has not come yet
    buttons = tapped(e2e, rec, 0, taps=3)
    # The first may be lost to a contact a broken report left held; the last one clicks cleanly.
    assert buttons.count("LUP") in (2, 3) and buttons[-2:] == ["LDOWN", "LUP"], buttons
    assert vm.running()

    vm.exit(15)  # the writer flushes what is left
    sizes = {p.name: p.stat().st_size for p in folder.iterdir()}
    print(f"log files: {sizes}")
    assert set(sizes) == {"velmora.log", "velmora.1.log"}, sizes
    assert sum(sizes.values()) < 2.1 * MIB, sizes
    assert all(s <= MIB for s in sizes.values()), sizes
    text = "".join((folder / name).read_text("utf-8") for name in sorted(sizes))
    replies = text.count(" CalibrateData return: 06 71 ")
    assert replies >= sent // 4, f"{replies} of {sent} status lines reached the log"


def test_a_file_where_the_log_folder_would_be_costs_nothing(e2e):
    """No message box, taps click; once the file is gone the log starts at the next link change."""
    e2e.need("window_list")
    clear_log_folder(e2e)
    blocker = log_folder(e2e)
    blocker.parent.mkdir(parents=True, exist_ok=True)
    blocker.write_text("not a folder")
    try:
        rec = e2e.recorder()
        fs, vm = e2e.connected(f"wait 300\ntap {TAP[0]} {TAP[1]}\nwait 300\n")
        assert tapped(e2e, rec) == ["LDOWN", "LUP"]
        boxes = [w for w in e2e.fixtures.windows("#32770") if w["visible"]]
        assert boxes == [], boxes
        assert blocker.read_text() == "not a folder"
    finally:
        if blocker.is_file():
            blocker.unlink()

    replug(e2e, vm)
    lines = log_lines(e2e, until=r"Frame back:")
    assert any(" Frame back: serial frame on COM5 " in l for l in lines), lines


# The Touch Test: opened from Setup, it draws held contacts where they are and keeps them from
# the mouse; Esc brings taps back.
IDC_TOUCH_TEST = 1020
COLOURS = {0: (0xE6, 0x19, 0x4B), 1: (0x3C, 0xB4, 0x4B)}  # contacts 0 and 1
HELD = {0: (8000, 9000), 1: (24000, 22000)}
DOT_RADIUS = 24


def test_touch_test_draws_held_contacts_and_keeps_them_from_the_mouse(e2e):
    e2e.need("dialog_driver", "window_list", "send_message")
    fs, vm = e2e.connected("", "--control", e2e.workdir / "control")
    rec = e2e.recorder()
    assert vm.command(CMD_SETUP)[0] == 0
    r = e2e.fixtures.run("dialog_driver", "--click", str(IDC_TOUCH_TEST))
    assert r.returncode == 0, r.stdout + r.stderr[-500:]
    assert wait_for(lambda: touch_test_windows(e2e), 10), "no Touch Test window"
    before = len(rec.events())

    # Held: the frame keeps reporting them while it waits.
    control(fs, "; ".join(f"touch id={i} x={x} y={y}" for i, (x, y) in HELD.items())
            + "; wait 3000")
    time.sleep(1.0)
    shot = screen.grab(e2e.session.display.name)
    shot.save("touch-test")
    w, h = e2e.session.screen_size()
    for i, (fx, fy) in HELD.items():
        px, py = frame_to_pixel(fx, w), frame_to_pixel(fy, h)
        found = shot.pixels_of(COLOURS[i])
        assert found, f"contact {i} is not drawn"
        # Every pixel of its colour lies on its dot, and the dot is where the contact is.
        assert all(abs(x - px) <= DOT_RADIUS + 1 and abs(y - py) <= DOT_RADIUS + 1 for x, y in found)
        cx = sum(x for x, _ in found) / len(found)
        cy = sum(y for _, y in found) / len(found)
        assert abs(cx - px) <= 3 and abs(cy - py) <= 3, (i, cx, cy, px, py)
    control(fs, "lift all")
    time.sleep(0.5)
    buttons = [e for e in rec.events()[before:] if e[1] in ("LDOWN", "RDOWN", "MDOWN")]
    assert buttons == [], "a button went down while the Touch Test was up"

    press_key(e2e, "Escape")
    assert wait_for(lambda: not touch_test_windows(e2e), 10), "Esc did not close the Touch Test"
    r = e2e.fixtures.run("dialog_driver", "--click", "2", "--wait-gone", "5000")  # Cancel
    before = len(rec.events())
    control(fs, f"tap {TAP[0]} {TAP[1]}")
    x, y = e2e.screen_pixel(*TAP)
    events = rec.wait_events(lambda ev: any(e[1] == "LUP" for e in ev[before:]), 10)
    got = [(e[1], e[2], e[3]) for e in events[before:] if e[1] in ("LDOWN", "LUP")]
    assert [g[0] for g in got] == ["LDOWN", "LUP"], events[before:]
    assert all(abs(g[1] - x) <= 2 and abs(g[2] - y) <= 2 for g in got), got
