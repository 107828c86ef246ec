"""Pause Touch (command 32820, sent as the tray menu sends it: WM_COMMAND to the main window):
while paused a tap clicks nothing, the board application gets no table and a shortcut key posts
nothing; a finger held at that moment is let go at once; choosing it again, or the end of
PAUSEMINUTES, brings touch back. The serial link, framesim on COM5."""
import re
import time

from harness import EXTRA_INFO, decode_table, log_lines, wait_for

CMD_PAUSE_TOUCH = 32820
MSG_TOOL = 1930
# framesim's 32767 x 32767 frame: the left shortcut strip, the top of its key band (key 1000).
LEFT_STRIP, BAND_HIGH = 3, (32767 - 146) // 2 + 146
# Long enough for a report to be read and acted on (or not) on a loaded machine.
SETTLE_S = 2.0


class Rig:
    """framesim with a control pipe, velmora, the mouse recorder and a board application that
    asks for tables twice (again after its first stroke ends) and is the tool window."""

    def __init__(self, e2e, ini=None):
        e2e.need("send_message", "mouse_recorder", "board_app")
        if ini is not None:
            e2e.settings_file(ini)
        self.e2e = e2e
        # Started first, it finds the server's window once the server is up.
        self.board = e2e.board("--tool", "--register-count", "2", wait_ready=False)
        self.rec = e2e.recorder()
        self.fs, self.vm = e2e.connected("", "--control", e2e.workdir / "control")
        assert wait_for(lambda: any(r["kind"] == "REGISTER" for r in self.board.records()), 30), \
            "the board application did not ask for tables: " + " ".join(self.board.out.texts(False))

    def pixel(self, fx, fy):
        return self.e2e.screen_pixel(fx, fy)

    def clicks(self, start=0):
        """(kind, x, y) of the touch-tagged button events since event number start."""
        return [(e[1], e[2], e[3]) for e in self.rec.events()[start:]
                if e[4] == EXTRA_INFO and e[1] in ("LDOWN", "LUP")]

    def tables_at(self, fx, fy):
        """Tables whose record 0 lies at the frame point (fx, fy)."""
        return [t for t in self.board.tables() if decode_table(t["data"])[0][1:] == (fx * 2, fy * 2)]

    def keys(self):
        return [(r["wparam"], r["lparam"]) for r in self.board.records()
                if r["kind"] == "MSG" and r["msg"] == MSG_TOOL]

    def play(self, line):
        """Plays a script line and waits until framesim has written all it sends."""
        before = self.fs.reports_sent()
        self.fs.control(line)
        assert wait_for(lambda: self.fs.reports_sent() > before, 10), f"framesim did not play {line!r}"
        self.settle()

    def settle(self):
        """Until framesim has sent its last report (a touch in progress reports all the time)."""
        before = -1
        while before != self.fs.reports_sent():
            before = self.fs.reports_sent()
            time.sleep(0.5)

    def pause_command(self, status):
        mark = len(self.vm.statuses())
        code, out = self.vm.command(CMD_PAUSE_TOUCH)
        assert code == 0, out
        assert self.vm.wait_status(status, 15, mark) is not None, self.vm.statuses()[mark:]

    def check_touch_acts(self, fx, fy, key):
        """A tap at (fx, fy) clicks there and reaches the board; a touch of the key strip posts key."""
        start = len(self.rec.events())
        keys = len(self.keys())
        self.fs.control(f"tap {fx} {fy}")
        want = self.pixel(fx, fy)
        events = self.rec.wait_events(lambda ev: len(self.clicks(start)) >= 2, 15)
        got = self.clicks(start)
        assert [g[0] for g in got] == ["LDOWN", "LUP"], events[start:]
        assert all(abs(g[1] - want[0]) <= 2 and abs(g[2] - want[1]) <= 2 for g in got), got
        assert wait_for(lambda: len(self.tables_at(fx, fy)) >= 2, 10), \
            "the board got no table of the tap: " + repr([decode_table(t["data"])[0] for t in self.board.tables()])
        self.fs.control(f"shortcut {LEFT_STRIP} {BAND_HIGH}")
        assert wait_for(lambda: len(self.keys()) > keys, 10), "the shortcut key posted nothing"
        assert self.keys()[keys:] == [(key, key)]

    def check_nothing_acts(self, fx, fy):
        """The same touches while paused: no click, no table, no key."""
        start = len(self.rec.events())
        keys = len(self.keys())
        self.play(f"tap {fx} {fy}")
        self.play(f"shortcut {LEFT_STRIP} {BAND_HIGH}")
        time.sleep(SETTLE_S)
        assert self.clicks(start) == [], "a tap clicked while touch was paused"
        assert [e for e in self.rec.events()[start:] if e[4] == EXTRA_INFO] == [], "the mouse moved"
        assert self.tables_at(fx, fy) == [], "the board got a table while touch was paused"
        assert self.keys()[keys:] == [], "a shortcut key acted while touch was paused"
        assert self.vm.running()


def test_a_pause_holds_back_taps_tables_and_keys_until_chosen_again(e2e):
    rig = Rig(e2e)
    rig.check_touch_acts(8000, 8000, 1000)

    # A finger dragging on the board as the pause begins: its button goes up at once, and the
    # rest of the drag moves nothing.
    start = len(rig.rec.events())
    rig.fs.control("drag 4000 4000 28000 20000 duration 4000")
    assert wait_for(lambda: [c[0] for c in rig.clicks(start)] == ["LDOWN"], 10), rig.rec.events()[start:]
    rig.pause_command(r"^Touch paused for 2 minutes")
    assert wait_for(lambda: [c[0] for c in rig.clicks(start)] == ["LDOWN", "LUP"], 5), \
        "the held button was not let go: " + repr(rig.rec.events()[start:])
    let_go = len(rig.rec.events())
    rig.settle()
    assert [e for e in rig.rec.events()[let_go:] if e[4] == EXTRA_INFO] == [], "the drag went on"

    rig.check_nothing_acts(20000, 8000)

    rig.pause_command(r"^Touch resumed: Pause Touch chosen again")
    rig.check_touch_acts(8000, 20000, 1000)
    lines = log_lines(e2e)
    for text in ("Touch paused for 2 minutes", "Touch resumed: Pause Touch chosen again"):
        assert any(l.endswith(text) for l in lines), f"{text!r} not in the support log"


def test_a_pause_ends_by_itself_when_pauseminutes_are_up(e2e):
    rig = Rig(e2e, "[Setup]\r\nAUTORUN=1\r\nPAUSEMINUTES=1\r\n")
    rig.pause_command(r"^Touch paused for 1 minute")
    began = time.monotonic()
    rig.check_nothing_acts(20000, 8000)
    mark = len(rig.vm.statuses())
    assert rig.vm.wait_status(r"^Touch resumed: the pause of 1 minute is over", 90, 0) is not None, \
        rig.vm.statuses()[mark:]
    assert time.monotonic() - began >= 60 - SETTLE_S * 4, "the pause ended early"
    rig.check_touch_acts(8000, 20000, 1000)


def test_a_bad_pauseminutes_gives_two_minutes_with_a_status_line(e2e):
    rig = Rig(e2e, "[Setup]\r\nAUTORUN=1\r\nPAUSEMINUTES=soon\r\n")
    rig.pause_command(r"^Touch paused for 2 minutes")
    assert any(re.match(r'PAUSEMINUTES "soon" is not a number from 0 to 60: the pause lasts 2 minutes', s)
               for s in rig.vm.statuses()), rig.vm.statuses()[-5:]
    rig.pause_command(r"^Touch resumed: Pause Touch chosen again")
