"""A frame of vendor 0x1101 served through the recording SDK (tests/fixtures/sdk), on either
transport: a frame started by `start_frame()` and the server with the recording SDK, which logs
every call to OrvixSDK.log beside it and calls back when a message to its window
"OrvixSdkRecorder" asks; the hotkey layout of the frame's serial number and hotkeys reaching the
board application."""
import struct
import time

import pytest

import harness
from harness import wait_for

SERIAL_T = 1304274084
RECORDER = "OrvixSdkRecorder"
MSG_CALL_HOTKEY = 0x8001
MSG_CALL_CALPOINT = 0x8002
MSG_JOIN_IN_STOP = 0x8003
FOLDER = "Velmora SDK"

# Layout T as the frame's makers list it: (y1, y2) per row; x 1..7 left, 301..307 right.
LAYOUT_T = [(135, 129), (128, 123), (122, 118), (116, 111), (110, 105), (104, 99), (97, 93),
            (91, 86), (84, 79), (78, 73), (72, 67), (66, 61), (59, 54), (53, 48), (47, 42),
            (41, 36)]


def record_hex(x1, y1, x2, y2):
    return struct.pack("<BBHHHH", 1, 0, x1, y1, x2, y2).hex()


def expected_layout_t():
    lines = ["DLLCloseHotKey", "DLLSetHotKeyInfo 0 " + record_hex(1, 2, 7, 3)]
    lines += [f"DLLSetHotKeyInfo {i + 1} " + record_hex(1, y1, 7, y2) for i, (y1, y2) in enumerate(LAYOUT_T)]
    lines += [f"DLLSetHotKeyInfo {i + 21} " + record_hex(301, y1, 307, y2) for i, (y1, y2) in enumerate(LAYOUT_T)]
    return lines + ["DLLGetHotKeyInfo 0 " + "00" * 10, "DLLOpenHotKey", "DLLSetHotKeyCallBack 1"]


def without_padding(line):
    """A DLLSetHotKeyInfo line with the record's padding byte (never set) blanked."""
    p = line.split()
    if len(p) == 3 and p[0] == "DLLSetHotKeyInfo" and len(p[2]) == 20:
        p[2] = p[2][:2] + "00" + p[2][4:]
    return " ".join(p)


class SdkLog:
    def __init__(self, path):
        self.path = path

    def lines(self):
        return self.path.read_text(errors="replace").splitlines() if self.path.exists() else []

    def wait(self, line, timeout=20, start=0):
        """Index of the first line equal to (or, ending in '*', starting with) `line` at or
        after `start`, or None."""
        def find():
            for i, l in enumerate(self.lines()[start:], start):
                if l == line or (line.endswith("*") and l.startswith(line[:-1])):
                    return i
            return None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            i = find()
            if i is not None:
                return i
            time.sleep(0.05)
        return find()

    def layouts(self):
        """Each run of calls from DLLCloseHotKey to DLLSetHotKeyCallBack."""
        out, current = [], None
        for l in self.lines():
            if l == "DLLCloseHotKey":
                current = []
            if current is not None:
                current.append(without_padding(l))
                if l.startswith("DLLSetHotKeyCallBack"):
                    out.append(current)
                    current = None
        return out


def start_sdk_frame(e2e, start_frame, velmora_args=()):
    """A 0x1101 frame of serial number SERIAL_T started by start_frame() (returns framesim), and
    the server with the recording SDK, once the SDK has the hotkey layout."""
    e2e.need("send_message", "window_list", "board_app")
    dll = harness.win_build_dir() / "recording_sdk" / "OrvixSDK.dll"
    if not dll.exists():
        pytest.skip(f"{dll} is not built")
    log = e2e.prefix.dir / "drive_c" / FOLDER / "OrvixSDK.log"
    if log.exists():
        log.unlink()
    fs = start_frame()
    vm = e2e.velmora(folder=FOLDER, args=list(velmora_args), sdk_dll=dll)
    sdk = SdkLog(log)
    assert sdk.wait("DLLSetHotKeyCallBack 1", 40) is not None, \
        f"no hotkey layout: {sdk.lines()}; {vm.statuses()}; {fs.output()}"
    return fs, vm, sdk


def sdk_callback(e2e, message, wparam, lparam):
    code, out = e2e.fixtures.send("--class", RECORDER, "--post", message, wparam, lparam)
    assert code == 0, out


def layout_of_the_serial_number_at_start_and_hotkeys_reach_the_board(e2e, fs, sdk):
    # The serial number came from the frame over USB before the SDK got the layout.
    assert any(l.split()[1:5] == ["usb-rx", "fd", "a3", "03"] for l in fs.log_text().splitlines())
    assert sdk.layouts() == [expected_layout_t()], sdk.lines()

    board = e2e.board("--tool", "--no-register")
    sdk_callback(e2e, MSG_CALL_HOTKEY, 2, 5)     # not a key event: nothing
    sdk_callback(e2e, MSG_CALL_HOTKEY, 3, 25)    # right strip key 25: code 1054
    sdk_callback(e2e, MSG_CALL_HOTKEY, 3, 0)     # entry 0: code 1049
    assert sdk.wait("callback hotkey 3 0", 10) is not None, sdk.lines()
    assert wait_for(lambda: len([r for r in board.records() if r["kind"] == "MSG"]) >= 2, 10)
    time.sleep(0.5)
    assert [(r["msg"], r["wparam"], r["lparam"]) for r in board.records() if r["kind"] == "MSG"] \
        == [(1930, 1054, 1054), (1930, 1049, 1049)]
