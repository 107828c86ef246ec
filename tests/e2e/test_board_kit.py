"""The board-application kit's example (examples/board_demo) against the real server: it registers,
draws framesim's two-finger stroke in the contacts' colours, and registers again with a server that
was restarted."""

import pytest

import screen as screens
from harness import LineCollector, frame_to_pixel, parse_debugstr, stop_process

RED, BLUE = (220, 30, 30), (30, 90, 230)  # contacts 0 and 1 in board_demo
COLOUR_TOLERANCE = 40
STEPS = 24


class BoardDemo:
    """board_demo.exe with its OutputDebugString lines ("board_demo: ...")."""

    def __init__(self, e2e):
        self.proc = e2e.prefix.popen([e2e.fixtures.exe("board_demo")])
        self.log = LineCollector(self.proc.stderr, parse_debugstr)
        if self.log.wait_for(r"^board_demo: ready", 30) is None:
            self.stop()
            raise RuntimeError("board_demo did not start: " + " | ".join(self.log.texts(False)[-5:]))

    def wait(self, pattern, timeout=30, start=0):
        return self.log.wait_for(pattern, timeout, start)

    def lines(self):
        return [t.rstrip("\n") for t in self.log.texts()]

    def stop(self):
        stop_process(self.proc)


def stroke_script(paths, lead_ms):
    """framesim script: after lead_ms, every contact moves along its path (frame units) in STEPS
    reports, then all lift."""
    lines = [f"wait {lead_ms}"]
    for i in range(STEPS + 1):
        touches = []
        for contact, ((x0, y0), (x1, y1)) in paths.items():
            x, y = x0 + (x1 - x0) * i // STEPS, y0 + (y1 - y0) * i // STEPS
            touches.append(f"touch id={contact} x={x} y={y}")
        lines += ["; ".join(touches), "wait 20"]
    lines += ["lift all", "wait 500"]
    return "\n".join(lines) + "\n"


def coverage(shot, path, colour, screen):
    """Share of points along a frame-unit path that have a pixel of `colour` within 4 pixels."""
    width, height, rgb = shot.width, shot.height, shot.rgb
    (x0, y0), (x1, y1) = path
    samples = 20
    hits = 0
    for i in range(samples + 1):
        fx, fy = x0 + (x1 - x0) * i / samples, y0 + (y1 - y0) * i / samples
        px, py = frame_to_pixel(int(fx), screen[0]), frame_to_pixel(int(fy), screen[1])
        found = False
        for y in range(max(0, py - 4), min(height, py + 5)):
            for x in range(max(0, px - 4), min(width, px + 5)):
                o = (y * width + x) * 3
                if all(abs(rgb[o + c] - colour[c]) <= COLOUR_TOLERANCE for c in range(3)):
                    found = True
                    break
            if found:
                break
        hits += found
    return hits / (samples + 1)


def screenshot(e2e, name):
    """The whole X screen, kept as build/e2e-artifacts/NAME.png."""
    shot = screens.grab(e2e.session.display.name)
    shot.save(name)
    return shot


@pytest.fixture
def demo(e2e):
    e2e.need("board_demo")
    return e2e._track(BoardDemo(e2e))


def test_board_demo_draws_both_strokes_and_survives_a_server_restart(e2e, demo):
    screen = e2e.session.screen_size()
    first = {0: ((4000, 6000), (28000, 12000)), 1: ((4000, 24000), (28000, 16000))}
    # The example asks the server on its own timer: the stroke waits for that.
    fs, vm = e2e.connected(stroke_script(first, 1500), "--exit-after-script")
    assert demo.wait(r"^board_demo: registered with the server", 15) is not None, demo.lines()
    # Elevated, it would still hear the server: it lets the server's three messages through.
    assert "board_demo: message filter: WM_COPYDATA, 1930 and 1994 let through" in demo.lines()
    done = demo.wait(r"^board_demo: table \d+: \d+ contacts, states 22", 30)
    assert done is not None, demo.lines()
    tables = [t for t in demo.lines() if t.startswith("board_demo: table")]
    # Both contacts went down together and were drawn through the stroke.
    assert tables[0].endswith("states 0022222222"), tables[:3]
    assert len(tables) >= STEPS, len(tables)

    shot = screenshot(e2e, "board-demo-two-fingers")
    assert coverage(shot, first[0], RED, screen) >= 0.9
    assert coverage(shot, first[1], BLUE, screen) >= 0.9
    # Each stroke in its own colour: no blue along the red stroke.
    assert coverage(shot, first[0], BLUE, screen) == 0

    # The server ends and comes back: the example finds the new one and gets its next stroke.
    fs.proc.wait(30)
    assert vm.exit(15)
    gone = demo.wait(r"^board_demo: the server is gone", 10)
    assert gone is not None, demo.lines()
    again = {0: ((4000, 29000), (28000, 29000))}
    e2e.connected(stroke_script(again, 1500))
    assert demo.wait(r"^board_demo: registered with the server", 15, start=gone) is not None
    assert demo.wait(r"^board_demo: table \d+: \d+ contacts, states 2", 30, start=gone) is not None

    # The tool window's messages as the server posts them: a button, a shortcut key, a hotkey
    # and an area (left | top << 16, right | bottom << 16).
    tool = ("--class", "#32770", "--caption", "Trellion")
    for wparam, lparam in ((21, 0), (1005, 1005), (1050, 1050)):
        assert e2e.fixtures.send(*tool, "--post", 1930, wparam, lparam)[0] == 0
    assert e2e.fixtures.send(*tool, "--post", 1994, 250 | 468 << 16, 500 | 562 << 16)[0] == 0
    assert demo.wait(r"^board_demo: area ", 15, start=gone) is not None, demo.lines()[-10:]
    codes = [t for t in demo.lines()[gone:] if t.startswith(("board_demo: tool", "board_demo: area"))]
    assert codes == ["board_demo: tool code 21 (lParam 0)", "board_demo: tool code 1005 (lParam 1005)",
                     "board_demo: tool code 1050 (lParam 1050)", "board_demo: area 250 468 500 562"], codes
    shot = screenshot(e2e, "board-demo-after-restart")
    assert coverage(shot, again[0], RED, screen) >= 0.9
    assert coverage(shot, first[1], BLUE, screen) >= 0.9, "the board lost the first strokes"
