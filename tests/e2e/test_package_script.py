"""scripts/package.sh from a fresh clone: one command installs what is missing, configures and
builds the i686 tree, and prints where the package is; a built tree is used as it is."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import REPO

OLE_MAGIC = bytes.fromhex("d0cf11e0a1b11ae1")  # an MSI is an OLE compound file
BUILDING = "package.sh: building the i686 tree"


@pytest.fixture
def fresh_clone(tmp_path):
    if not (REPO / ".git").exists() or not shutil.which("git"):
        pytest.skip("not a git checkout")
    clone = tmp_path / "clone"
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", str(REPO), str(clone)], check=True,
                   timeout=120)
    # The packaging files as they are in this checkout, committed or not.
    for path in ("scripts/package.sh", "scripts/velmora.wxs", "scripts/install-deps.sh"):
        shutil.copy(REPO / path, clone / path)
    return clone


def test_package_script_builds_a_fresh_clone_and_prints_the_package(fresh_clone):
    clone = fresh_clone
    run = lambda: subprocess.run(["bash", "scripts/package.sh"], cwd=clone, timeout=1200,
                                 env=dict(os.environ, VELMORA_SKIP_DEPS="0"), text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    first = run()
    assert first.returncode == 0, first.stderr[-3000:]
    assert BUILDING in first.stderr
    msi = Path(first.stdout.strip().splitlines()[-1])
    version = next(line for line in (clone / "CMakeLists.txt").read_text().splitlines()
                   if line.startswith("project(velmora VERSION")).split()[2]
    assert msi == clone / "build" / "i686" / f"Velmora-{version}.msi"
    assert msi.read_bytes()[:8] == OLE_MAGIC

    # A built tree is used as it is; one that lost a program gets it built again.
    msi.unlink()
    again = run()
    assert again.returncode == 0 and BUILDING not in again.stderr, again.stderr[-3000:]
    assert Path(again.stdout.strip().splitlines()[-1]) == msi and msi.exists()
    (clone / "build" / "i686" / "StopServer.exe").unlink()
    rebuilt = run()
    assert rebuilt.returncode == 0 and BUILDING in rebuilt.stderr, rebuilt.stderr[-3000:]
    assert (clone / "build" / "i686" / "StopServer.exe").exists()
