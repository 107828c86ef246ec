"""The X tools the tests drive can fail once while windows come and go: a grab that fails and then
succeeds gives the picture, and one that keeps failing says so, with each failure's cause. No X
display or Wine here: a fake grab command stands in for xwd."""
import struct

import pytest

import screen
from harness import ToolFailed


def xwd_dump(width, height, rgb):
    """A 32-bit ZPixmap X window dump, little-endian pixels, as xwd writes it."""
    header_size = 100 + 4  # the 25 fields and a window name
    fields = [header_size, 7, 2, 24, width, height, 0, 0, 32, 0, 32, 32, width * 4, 4,
              0xFF0000, 0x00FF00, 0x0000FF, 8, 256, 0, width, height, 0, 0, 0]
    pixels = b"".join(bytes((b, g, r, 0)) for r, g, b in rgb)
    return struct.pack(">25I", *fields) + b"xwd\0" + pixels


@pytest.fixture
def fake_grab(tmp_path):
    """A grab command that fails the first `failures` calls (exit 1, a message on stderr), then
    prints a 2 x 1 dump of a red and a blue pixel; it counts its calls in a file."""
    dump = tmp_path / "dump.xwd"
    dump.write_bytes(xwd_dump(2, 1, [(255, 0, 0), (0, 0, 255)]))
    calls = tmp_path / "calls"
    calls.write_text("0")

    def make(failures):
        script = tmp_path / "grab.sh"
        script.write_text(f"""#!/bin/sh
n=$(($(cat {calls}) + 1)); echo $n > {calls}
if [ $n -le {failures} ]; then echo "X Error: BadMatch" >&2; exit 1; fi
cat {dump}
""")
        script.chmod(0o755)
        return (str(script),), lambda: int(calls.read_text())
    return make


@pytest.mark.parametrize("failures", [0, 1, 3])
def test_a_grab_that_fails_then_succeeds_gives_the_picture(fake_grab, failures):
    command, calls = fake_grab(failures)
    shot = screen.grab(":0", command=command, pause=0.01)
    assert (shot.width, shot.height) == (2, 1)
    assert shot.pixel(0, 0) == (255, 0, 0) and shot.pixel(1, 0) == (0, 0, 255)
    assert calls() == failures + 1


def test_a_grab_that_keeps_failing_says_so(fake_grab):
    command, calls = fake_grab(10)
    with pytest.raises(ToolFailed, match=r"grab.sh failed 4 times: exit 1: X Error: BadMatch"):
        screen.grab(":0", command=command, pause=0.01)
    assert calls() == 4
