"""The board application link seen from a real board application (board_app.exe): contact tables by
WM_COPYDATA for exactly the stroke it asked for, and touch input that a hung board application
cannot hold up."""
from harness import decode_table

DOWN, MOVE, UP = 0, 1, 2
HOLD_LIMIT_S = 2.5   # "about a second" per report, with a generous margin for a loaded machine


def test_board_gets_the_tables_of_exactly_the_requested_strokes(e2e):
    # Asks twice: once at start (gets the first stroke), once after that stroke has ended.
    board = e2e.board("--register-count", "2", wait_ready=False)
    rec = e2e.recorder()
    script = "\n".join([
        # The board finds the server's window on its own: give it time to ask before any touch.
        "wait 1500",
        # A first stroke: every record starts lifted in a fresh server, so both go Down.
        "touch 0 1000 1000; touch 1 2000 1000",
        "lift all",
        "wait 1000",
        # The stroke: two contacts, contact 1 lifts first; the stroke ends with contact 0.
        "touch 0 8000 6000; touch 1 20000 6000",
        "touch 0 9000 7000; touch 1 21000 7000",
        "lift 1",
        "touch 0 10000 8000",
        "lift all",
        "wait 500",
        # Not asked for any more: no table.
        "tap 30000 30000",
        "wait 800",
    ])
    fs, vm = e2e.connected(script, "--exit-after-script")
    fs.proc.wait(30)
    rec.wait_events(lambda ev: sum(e[1] == "LUP" for e in ev) >= 3, 5)
    assert board.ready(), "board_app could not register: " + " ".join(board.out.texts(False))

    regs = [r for r in board.records() if r["kind"] == "REGISTER"]
    assert [r["rest"][-1] for r in regs] == ["ok", "ok"]

    # One row per report: (count in dwData, record 0, record 1); coordinates are frame units x 2.
    expected = [
        (2, (DOWN, 2000, 2000), (DOWN, 4000, 2000)),
        (2, (UP, 2000, 2000), (UP, 4000, 2000)),
        (2, (DOWN, 16000, 12000), (DOWN, 40000, 12000)),
        (2, (MOVE, 18000, 14000), (MOVE, 42000, 14000)),
        (2, (MOVE, 18000, 14000), (UP, 42000, 14000)),
        (1, (MOVE, 20000, 16000), (UP, 42000, 14000)),
        (1, (UP, 20000, 16000), (UP, 42000, 14000)),
    ]
    tables = board.tables()
    assert len(tables) == len(expected), [t["data"][:24].hex() for t in tables]
    for n, (t, (count, rec0, rec1)) in enumerate(zip(tables, expected)):
        assert t["wparam"] == 0 and t["cbData"] == 120 and len(t["data"]) == 120, t
        assert t["dwData"] == count, f"table {n}: dwData {t['dwData']}"
        records = decode_table(t["data"])
        assert records[0] == rec0, f"table {n}: record 0 {records[0]}"
        assert records[1] == rec1, f"table {n}: record 1 {records[1]}"
        # framesim ends each entry list with a status-0 entry for the lowest unused id (2 here):
        # that record stays Up and keeps no coordinates; the others stay lifted as they started.
        assert records[2] == (UP, 0, 0), f"table {n}: record 2 {records[2]}"
        assert records[3:] == [(UP, 0, 0)] * 7, f"table {n}: untouched records changed"

    # A table is handled before the mouse events of its report: the stroke's first table
    # comes before its LeftDown, its last before its LeftUp.
    events = rec.events()
    stroke_down = [e for e in events if e[1] == "LDOWN"][1]
    stroke_up = [e for e in events if e[1] == "LUP"][1]
    assert tables[2]["t"] < stroke_down[0]
    assert tables[6]["t"] < stroke_up[0]


def contact_reports_sent(framesim):
    """CLOCK_MONOTONIC_RAW times (ns, the clock of Wine's QueryPerformanceCounter) at which
    framesim wrote contact reports."""
    out = []
    for line in framesim.log_text().splitlines():
        p = line.split()
        if len(p) > 2 and p[1] == "tx" and p[2] == "02":
            out.append(int(p[0]))
    return out


def test_hung_board_does_not_hold_touch_input(e2e):
    # The board answers the first table and then stops pumping messages for 20 s.
    board = e2e.board("--hang-after", "1", "--hang-ms", "20000", wait_ready=False)
    rec = e2e.recorder()
    script = "\n".join([
        # The stroke the board asked for: four reports, the last three meet a hung board.
        "touch 0 2000 2000",
        "touch 0 2000 2000",
        "touch 0 2000 2000",
        "lift all",
        "wait 300",
        # Not the board's stroke: nothing is sent to it.
        "tap 24000 8000",
        "wait 300",
    ])
    fs, vm = e2e.connected(script)
    events = rec.wait_events(lambda ev: sum(e[1] == "LUP" for e in ev) >= 2, 30)
    assert board.ready(), "board_app could not register: " + " ".join(board.out.texts(False))
    records = board.records()
    assert [r["kind"] for r in records if r["kind"] in ("COPYDATA", "HANG")] == ["COPYDATA", "HANG"]
    assert not [r for r in records if r["kind"] == "RESUME"], "ran past the board's hang"

    pressed = [e for e in events if e[1] != "MOVE"]
    # The board's stroke is one press (held through the hung board's waits, it may even become a
    # long press); the tap after it is a plain click.
    assert pressed[0][1] == "LDOWN" and [e[1] for e in pressed[-2:]] == ["LDOWN", "LUP"], events
    sent = contact_reports_sent(fs)
    assert len(sent) == 6
    # Three reports met the hung board: each may wait about a second, no more.
    stroke_end = pressed[-3][0]
    held = (stroke_end - sent[0]) / 1e9
    assert held < 3 * HOLD_LIMIT_S, f"the stroke's last mouse event came {held:.1f} s after its first report"
    # The next stroke is not the board's and is not held back further.
    tap_end = pressed[-1][0]
    assert (tap_end - max(sent[5], stroke_end)) / 1e9 < HOLD_LIMIT_S
