"""Frame events reach the board application, on the serial link (framesim on COM5), on the
simulated USB link (--usb-sim) and from the frame as a virtual HID device (in the 32-bit prefix of
the HID tests): side buttons and shortcut keys as message 1930 to its tool window
(class "#32770", caption "Trellion"), an area as message 1994; with no tool window an area or a USB
button press starts the board application's programs."""
import shutil
import time

import pytest

from harness import win_path

MSG_TOOL = 1930
MSG_AREA = 1994
USB_COM = 8

# framesim reports a 32767 x 32767 frame: the shortcut strips lie within 7 units of the left and
# right edges, in a band 146 units high centred on the frame's height.
BAND_LOW = (32767 - 146) // 2      # 16310
BAND_HIGH = BAND_LOW + 146         # 16456
LEFT_STRIP, RIGHT_STRIP = 3, 32762

LINKS = ["serial", "usb", "hid"]
USB_LINKS = ["usb", "hid"]

# velmora.exe goes into this folder for the launch tests; the programs it starts are looked for
# first in the folder of the starting program.
LAUNCH_FOLDER = "Program Files/Velmora Launch"
SERIAL_AREA_PROGRAMS = [("marlo.exe", '"marlo.exe" hand'), ("quenby.exe", '"quenby.exe"')]
USB_AREA_PROGRAMS = SERIAL_AREA_PROGRAMS + [
    ("Ostrel Pad V1.0.exe", '"Ostrel Pad V1.0.exe"'),
    ("Vimbo Pad.exe", '"Vimbo Pad.exe"'),
    ("Kelto Marlo.exe", '"Kelto Marlo.exe"'),
    ("Rundle.exe", '"Rundle.exe"'),
    ("Zephra2.0.exe", '"Zephra2.0.exe"'),
]
USB_BUTTON_PROGRAMS = [("marlo.exe", '"marlo.exe"'), ("quenby.exe", '"quenby.exe"')]
# Started instead of "Ostrel Pad V1.0.exe" by a command line that leaves the name unquoted.
DECOY = "Ostrel.exe"


def tool_messages(board, message):
    return [(r["wparam"], r["lparam"]) for r in board.records()
            if r["kind"] == "MSG" and r["msg"] == message]


def wait_messages(board, message, count, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = tool_messages(board, message)
        if len(got) >= count:
            return got
        time.sleep(0.1)
    return tool_messages(board, message)


def frame(e2e, link, script, framesim_options=(), **velmora_kwargs):
    """framesim playing `script` once reporting has started, on the given link, and velmora."""
    if link == "serial":
        return e2e.connected(script, "--exit-after-script", *framesim_options, **velmora_kwargs)
    e2e.need("send_message")
    if link == "hid":
        fs, _ = e2e.hid_frame(script, "--exit-after-script", *framesim_options)
        return fs, e2e.velmora(**velmora_kwargs)
    fs = e2e.framesim(script, "--wait-start", "--exit-after-script", *framesim_options,
                      "--usb-pty-link", e2e.prefix.dir / "dosdevices" / f"com{USB_COM}")
    vm = e2e.velmora(args=[f"--usb-sim={USB_COM}"], **velmora_kwargs)
    return fs, vm


def area_rect(e2e, x1, x2, y1, y2):
    w, h = e2e.session.screen_size()
    xs, ys = sorted((x1 * w // 32767, x2 * w // 32767)), sorted((y1 * h // 32767, y2 * h // 32767))
    return xs[0] | ys[0] << 16, xs[1] | ys[1] << 16


@pytest.mark.parametrize("link", LINKS)
def test_side_buttons_post_newly_pressed_codes(e2e, link):
    board = e2e.board("--tool", "--no-register")
    script = "\n".join([
        "buttons 0 0 1 0",   # byte 4 pressed: 22
        "wait 100",
        "buttons 0 0 1 1",   # byte 5 pressed too: 23
        "wait 100",
        "buttons 0 0 0 1",   # byte 4 released, byte 5 still held: 23 again
        "wait 100",
        "buttons 0 0 0 1",   # nothing changed: nothing
        "wait 100",
        "buttons 1 0 0 0",   # byte 5 released, byte 2 pressed: 20 is the only one held
        "wait 100",
        "buttons 1 1 0 0",   # byte 3 pressed too: 21
        "wait 500",
    ])
    fs, vm = frame(e2e, link, script)
    fs.proc.wait(30)
    got = wait_messages(board, MSG_TOOL, 5)
    time.sleep(0.3)
    assert tool_messages(board, MSG_TOOL) == [(22, 0), (23, 0), (23, 0), (20, 0), (21, 0)] == got


@pytest.mark.parametrize("link", LINKS)
def test_button_held_when_reporting_starts_is_not_announced(e2e, link):
    board = e2e.board("--tool", "--no-register")
    script = "\n".join([
        "buttons 0 0 0 1",   # held since before the start: the start reply said so
        "wait 100",
        "buttons 0 0 1 1",   # byte 4 pressed: 22
        "wait 500",
    ])
    fs, vm = frame(e2e, link, script, framesim_options=("--buttons", "0,0,0,1"))
    fs.proc.wait(30)
    got = wait_messages(board, MSG_TOOL, 1)
    time.sleep(0.3)
    assert tool_messages(board, MSG_TOOL) == got == [(22, 0)]


def test_shortcut_strip_touches_post_key_numbers(e2e):
    board = e2e.board("--tool", "--no-register")
    script = "\n".join([
        # A finger held on the strip: one key, for the last position, once the port is quiet.
        f"shortcut {LEFT_STRIP} {BAND_LOW + 80} repeat 10 every 10",
        f"shortcut {LEFT_STRIP} {BAND_HIGH} repeat 5 every 10",
        "wait 500",
        f"shortcut {RIGHT_STRIP} {BAND_HIGH - 10}",
        "wait 500",
        f"shortcut {LEFT_STRIP} {BAND_LOW}",
        "wait 500",
        f"shortcut 100 {BAND_HIGH}",             # not on a strip
        "wait 500",
        f"shortcut {LEFT_STRIP} {BAND_LOW - 1}",  # below the band
        "wait 500",
        f"shortcut {LEFT_STRIP} {BAND_HIGH + 1}",  # above the band
        "wait 500",
    ])
    fs, vm = e2e.connected(script, "--exit-after-script")
    fs.proc.wait(30)
    got = wait_messages(board, MSG_TOOL, 3)
    # Top of the band is key 1000, 10 units below it 1001, the bottom 1024.
    assert got == [(1000, 1000), (1001, 1001), (1024, 1024)]
    assert [s for s in vm.statuses() if s.startswith("Shortcut key")] == [
        "Shortcut key: 1000\r\n", "Shortcut key: 1001\r\n", "Shortcut key: 1024\r\n"]


@pytest.mark.parametrize("link", USB_LINKS)
def test_usb_shortcut_touches_post_key_numbers(e2e, link):
    board = e2e.board("--tool", "--no-register")
    script = "\n".join([
        # Each report well apart from the previous one counts at once.
        f"shortcut {LEFT_STRIP} {BAND_HIGH}",
        "wait 300",
        f"shortcut {RIGHT_STRIP} {BAND_HIGH - 10}",
        "wait 300",
        f"shortcut {LEFT_STRIP} {BAND_LOW}",
        "wait 300",
        f"shortcut 100 {BAND_HIGH}",
        "wait 300",
        f"shortcut {LEFT_STRIP} {BAND_LOW - 1}",
        "wait 300",
        f"shortcut {RIGHT_STRIP} {BAND_HIGH + 1}",
        "wait 300",
        f"shortcut {RIGHT_STRIP} {BAND_LOW + 73}",   # 73 below the top: key 1012
        "wait 500",
    ])
    fs, vm = frame(e2e, link, script)
    fs.proc.wait(30)
    got = wait_messages(board, MSG_TOOL, 4)
    time.sleep(0.3)
    assert tool_messages(board, MSG_TOOL) == got == [
        (1000, 1000), (1001, 1001), (1024, 1024), (1012, 1012)]
    assert [s for s in vm.statuses() if s.startswith("Shortcut key")] == [
        "Shortcut key: 1000\r\n", "Shortcut key: 1001\r\n", "Shortcut key: 1024\r\n",
        "Shortcut key: 1012\r\n"]


def test_area_goes_to_the_tool_window_as_an_ordered_screen_rectangle(e2e):
    # The tool window also asks for contact tables: an area counts only during a requested stroke.
    board = e2e.board("--tool", wait_ready=False)
    script = "\n".join([
        "wait 1500",                    # the board application finds the server and asks
        "rate 1000",
        "area 16000 8000 12000 4000",   # corners given right-to-left and bottom-to-top
        "area 16000 8000 12000 4000",   # 1 ms later: within 15 ms of the last 1994, dropped
        "wait 500",
    ])
    fs, vm = e2e.connected(script, "--exit-after-script")
    fs.proc.wait(30)
    assert board.ready(), "board_app could not register: " + " ".join(board.out.texts(False))
    got = wait_messages(board, MSG_AREA, 1)
    time.sleep(0.3)
    assert tool_messages(board, MSG_AREA) == got == [area_rect(e2e, 16000, 8000, 12000, 4000)]


@pytest.mark.parametrize("link", USB_LINKS)
def test_usb_area_passes_the_burst_gate_and_goes_to_the_tool_window(e2e, link):
    # No request needed on USB. The frame repeats a held area: the first two reports of a burst
    # are dropped, later ones within 100 ms of the last message are posted.
    board = e2e.board("--tool", "--no-register")
    script = "\n".join(["area 16000 8000 12000 4000\nwait 30"] * 6 + ["wait 500"])
    fs, vm = frame(e2e, link, script)
    fs.proc.wait(30)
    got = wait_messages(board, MSG_AREA, 1)
    time.sleep(0.5)
    got = tool_messages(board, MSG_AREA)
    assert 1 <= len(got) <= 4, got
    assert set(got) == {area_rect(e2e, 16000, 8000, 12000, 4000)}


# ---- starting the board application ----


@pytest.fixture
def launch_folder(e2e):
    """The folder velmora.exe is started from, with a launch recorder under the name of every
    program it may start, and the decoy that an unquoted command line would start."""
    e2e.need("launch_recorder")
    folder = e2e.prefix.dir / "drive_c" / LAUNCH_FOLDER
    folder.mkdir(parents=True, exist_ok=True)
    recorder = e2e.fixtures.exe("launch_recorder")
    for name, _ in USB_AREA_PROGRAMS + [(DECOY, "")]:
        shutil.copy2(recorder, folder / name)
    log = folder / "launches.txt"
    if log.exists():
        log.unlink()
    return folder


def launches(folder):
    """(file name, command line) of every recorded start, in the order the processes began."""
    log = folder / "launches.txt"
    if not log.exists():
        return []
    rows = []
    for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
        created, name, command = line.split("\t", 2)
        rows.append((int(created), name, command.rstrip("\r")))
    rows.sort(key=lambda r: r[0])
    return [(name, command) for _, name, command in rows]


def wait_launches(folder, count, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and len(launches(folder)) < count:
        time.sleep(0.2)
    time.sleep(1.0)  # anything started late, or twice, shows up too
    return launches(folder)


def test_serial_area_without_tool_window_starts_the_board_programs_in_order(e2e, launch_folder):
    # A board application asks for contact tables, but has no tool window.
    board = e2e.board(wait_ready=False)
    script = "\n".join([
        "wait 1500",
        "area 1000 9000 2000 7000",
        "wait 300",
        "area 1000 9000 2000 7000",   # within 2000 ms of the previous one: nothing started
        "wait 500",
    ])
    fs, vm = frame(e2e, "serial", script, folder=LAUNCH_FOLDER)
    fs.proc.wait(30)
    assert board.ready(), "board_app could not register: " + " ".join(board.out.texts(False))
    assert wait_launches(launch_folder, 2) == SERIAL_AREA_PROGRAMS
    assert tool_messages(board, MSG_AREA) == []


@pytest.mark.parametrize("link", USB_LINKS)
def test_usb_area_without_tool_window_starts_the_seven_programs_and_never_the_decoy(e2e, launch_folder, link):
    script = "\n".join(["area 1000 9000 2000 7000\nwait 30"] * 4 + ["wait 500"])
    fs, vm = frame(e2e, link, script, folder=LAUNCH_FOLDER)
    fs.proc.wait(30)
    got = wait_launches(launch_folder, len(USB_AREA_PROGRAMS))
    assert got == USB_AREA_PROGRAMS
    assert DECOY not in [name for name, _ in got]


@pytest.mark.parametrize("link", USB_LINKS)
def test_usb_button_without_tool_window_starts_the_board_and_delivers_the_press(e2e, launch_folder, link):
    # The board application's tool window opens 1.5 s after the first program has started: the
    # server, still looking every 100 ms, delivers the press 500 ms after the window appears.
    board = e2e.board("--tool", "--no-register",
                      "--window-after-file", win_path(launch_folder / "launches.txt"),
                      "--window-delay-ms", "1500", wait_ready=False)
    script = "\n".join(["wait 300", "buttons 0 0 0 1", "wait 8000"])
    fs, vm = frame(e2e, link, script, folder=LAUNCH_FOLDER)
    got = wait_messages(board, MSG_TOOL, 1, timeout=40)
    assert got == [(23, 0)], board.records()
    assert wait_launches(launch_folder, 2) == USB_BUTTON_PROGRAMS
    records = board.records()
    opened = [r["t"] for r in records if r["kind"] == "WINDOW"]
    delivered = [r["t"] for r in records if r["kind"] == "MSG"]
    assert len(opened) == 1 and len(delivered) == 1
    after_ms = (delivered[0] - opened[0]) / 1e6
    print(f"press delivered {after_ms:.0f} ms after the tool window appeared")
    # 500 ms after the lookup that found it, and lookups are 100 ms apart; generous above.
    assert 480 <= after_ms <= 2000, after_ms
    time.sleep(0.5)
    assert tool_messages(board, MSG_TOOL) == [(23, 0)]
