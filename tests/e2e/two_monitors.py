"""Two monitors for Wine: Xorg with the dummy video driver, whose RandR outputs DUMMY0..DUMMY15
can be laid out with xrandr. The second monitor is DUMMY1, 800 x 600 right of the primary."""
import os
import shutil
import subprocess
import time
from pathlib import Path

import harness
from harness import Missing

XORG_CONF = """\
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 65536
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
    Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
    Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1024x768"
        Virtual 2048 1536
    EndSubSection
EndSection
Section "ServerLayout"
    Identifier "layout"
    Screen "screen"
EndSection
"""


class DummyXorg(harness.Display):
    """Xorg with the dummy driver on a free display number; RandR outputs DUMMY0..DUMMY15."""

    def __init__(self, workdir):
        for tool in ("Xorg", "xrandr"):
            if not shutil.which(tool):
                raise Missing(f"{tool} is not installed")
        conf = Path(workdir) / "xorg.conf"
        conf.write_text(XORG_CONF)
        self.proc = None
        for n in range(140, 190):
            if Path(f"/tmp/.X11-unix/X{n}").exists() or Path(f"/tmp/.X{n}-lock").exists():
                continue
            proc = subprocess.Popen(
                ["Xorg", f":{n}", "-config", str(conf), "-noreset", "-nolisten", "tcp",
                 "-logfile", str(Path(workdir) / "xorg.log")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 15
            while time.time() < deadline and proc.poll() is None:
                if Path(f"/tmp/.X11-unix/X{n}").exists():
                    self.proc, self.name = proc, f":{n}"
                    self.xrandr("--addmode", "DUMMY1", "800x600")
                    return
                time.sleep(0.05)
            proc.kill()
            proc.wait(5)
        raise RuntimeError("could not start Xorg with the dummy driver")

    def xrandr(self, *args):
        harness.run_tool(["xrandr", *args], env=dict(os.environ, DISPLAY=self.name))

    def second(self, on):
        if on:
            self.xrandr("--output", "DUMMY1", "--mode", "800x600", "--right-of", "DUMMY0")
        else:
            self.xrandr("--output", "DUMMY1", "--off")

    def monitors(self, fixtures):
        """[(device, (left, top, right, bottom), primary, interface)] as a Wine process sees them."""
        out = []
        for line in fixtures.run("window_list", "--metrics", "--class", "none").stdout.splitlines():
            p = line.split(" ", 7)
            if p[0] == "MONITOR" and len(p) >= 7:
                out.append((p[1], tuple(int(v) for v in p[2:6]), p[6] == "1",
                            p[7].strip() if len(p) > 7 else ""))
        return out

    def wait_layout(self, fixtures, rects, timeout=20):
        """The monitors once Wine lists exactly `rects` (or after timeout s)."""
        deadline = time.monotonic() + timeout
        while True:
            # A query probes the outputs: the server then tells its clients, Wine among them.
            self.xrandr()
            seen = self.monitors(fixtures)
            if sorted(m[1] for m in seen) == sorted(rects) or time.monotonic() > deadline:
                return seen
            time.sleep(0.5)


def display_setting(monitor):
    """The DISPLAY value that names a monitor of DummyXorg.monitors()."""
    device, rect, _, interface = monitor
    return f"{interface}|{device}|{','.join(str(v) for v in rect)}"
