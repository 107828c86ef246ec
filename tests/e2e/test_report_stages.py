"""The serial reader's stage times for the latency benchmark: velmora.exe keeps them only when
started with --report-stages, in a shared block named for its process, which report_stages.exe
reads. A section that another program made first under the old fixed name, smaller than the
ring, must not bring the server down."""
import re

import pytest

from harness import LineCollector, stop_process

OLD_NAME = "Local\\VelmoraReportStages"
PAGE = 4096
# A second of touch at 200 reports/s: more reports than one page of the ring holds.
DRAG = (4096, 4096, 28672, 28672, 1000)
TAPS = [(8192, 8192), (24576, 16384)]
PIXEL_SLACK = 2


class Section:
    """shared_section.exe holding a named section of its own size."""

    def __init__(self, e2e, name, size):
        self.proc = e2e.prefix.popen([e2e.fixtures.exe("shared_section"), "--name", name,
                                      "--bytes", size])
        self.out = LineCollector(self.proc.stdout)
        if self.out.wait_for(r"^ready", 30, parsed=False) is None:
            self.stop()
            pytest.fail(f"shared_section could not make {name}: {self.proc.stderr.read()}")

    def stop(self):
        stop_process(self.proc)


def stage_keys(e2e):
    """The first contact's position (x | y << 16) of every report in the server's block."""
    r = e2e.fixtures.run("report_stages")
    assert r.returncode == 0, r.stdout + r.stderr[-500:]
    return [int(line.split()[3]) for line in r.stdout.splitlines() if line.startswith("REPORT ")]


@pytest.mark.parametrize("option", [(), ("--report-stages",)], ids=["shipped", "benchmark"])
def test_a_small_section_under_the_old_name_crashes_nothing_and_stages_reach_the_benchmark(e2e, option):
    e2e.need("shared_section", "mouse_recorder", "report_stages")
    e2e._track(Section(e2e, OLD_NAME, PAGE))
    rec = e2e.recorder()
    script = "drag {} {} {} {} duration {}\nwait 700\n".format(*DRAG)
    script += "".join(f"tap {x} {y}\nwait 700\n" for x, y in TAPS)
    fs, vm = e2e.connected(script, "--exit-after-script", args=option)
    fs.proc.wait(30)
    events = rec.wait_events(lambda ev: sum(e[1] == "LUP" for e in ev) > len(TAPS), 5)

    assert vm.running(), "velmora.exe ended:\n" + "\n".join(vm.statuses()[-10:])
    downs = [(e[2], e[3]) for e in events if e[1] == "LDOWN"][1:]   # after the drag's
    assert len(downs) == len(TAPS), events
    for (x, y), (px, py) in zip(TAPS, downs):
        want = e2e.screen_pixel(x, y)
        assert abs(px - want[0]) <= PIXEL_SLACK and abs(py - want[1]) <= PIXEL_SLACK, (downs, TAPS)

    keys = stage_keys(e2e)
    named = [s for s in vm.statuses() if s.startswith("Report stages:")]
    if not option:
        assert keys == [] and named == [], "stages recorded without --report-stages"
        return
    assert len(named) == 1 and re.match(r"^Report stages: Local\\VelmoraReportStages-\d+\s*$", named[0]), named
    for x, y in TAPS:
        assert x | y << 16 in keys, f"no stage record of the tap at ({x}, {y}): {keys}"
