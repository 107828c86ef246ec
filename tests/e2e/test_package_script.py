"""scripts/package.sh from a fresh clone: one command installs what is missing, configures and
builds the i686 tree when a program is missing from it, and prints where the package is.

The build itself is the project's ordinary CMake build; here a `cmake` placed first on PATH
stands in for it (it notes its arguments and brings the programs of the existing i686 build),
so the test costs seconds. The full run from a fresh clone, real build included, is the same
command without the stand-in."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import REPO, win_build_dir

PROGRAMS = ("velmora.exe", "RunServer.exe", "StopServer.exe", "OrvixSDK.dll")
OLE_MAGIC = bytes.fromhex("d0cf11e0a1b11ae1")  # an MSI is an OLE compound file

FAKE_CMAKE = """#!/usr/bin/env bash
echo "$*" >> "$FAKE_CMAKE_LOG"
if [ "$1" = --build ]; then
  for f in velmora.exe RunServer.exe StopServer.exe OrvixSDK.dll; do cp "$FAKE_CMAKE_PROGRAMS/$f" "$2/"; done
else
  while [ $# -gt 0 ]; do [ "$1" = -B ] && mkdir -p "$2" && touch "$2/CMakeCache.txt"; shift; done
fi
"""


@pytest.fixture
def fresh_clone(tmp_path):
    for name in PROGRAMS:
        if not (win_build_dir() / name).exists():
            pytest.skip(f"{win_build_dir() / name} is not built")
    if not (REPO / ".git").exists() or not shutil.which("git"):
        pytest.skip("not a git checkout")
    clone = tmp_path / "clone"
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", str(REPO), str(clone)], check=True,
                   timeout=120)
    # The script and installer as they are in this checkout (committed or not).
    for path in ("scripts/package.sh", "scripts/velmora.wxs", "scripts/install-deps.sh"):
        shutil.copy(REPO / path, clone / path)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "cmake").write_text(FAKE_CMAKE)
    (bin_dir / "cmake").chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
               FAKE_CMAKE_LOG=str(tmp_path / "cmake.log"), FAKE_CMAKE_PROGRAMS=str(win_build_dir().resolve()))
    return clone, env, tmp_path / "cmake.log"


def test_package_script_builds_what_is_missing_and_prints_the_package(fresh_clone):
    clone, env, cmake_log = fresh_clone
    run = lambda: subprocess.run(["bash", "scripts/package.sh"], cwd=clone, env=env, timeout=600,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    first = run()
    assert first.returncode == 0, first.stderr[-2000:]
    msi = Path(first.stdout.strip().splitlines()[-1])
    version = next(line for line in (clone / "CMakeLists.txt").read_text().splitlines()
                   if line.startswith("project(velmora VERSION")).split()[2]
    assert msi == clone / "build" / "i686" / f"Velmora-{version}.msi"
    assert msi.read_bytes()[:8] == OLE_MAGIC
    calls = cmake_log.read_text().splitlines()
    assert calls == [
        f"-S {clone} -B {clone}/build/i686 -DCMAKE_TOOLCHAIN_FILE={clone}/cmake/mingw-i686.cmake",
        f"--build {clone}/build/i686 -j2 --target velmora RunServer StopServer OrvixSDK",
    ], calls

    # A tree that is built is used as it is; one that lost a program is built again, not
    # configured again.
    cmake_log.unlink()
    again = run()
    assert again.returncode == 0 and Path(again.stdout.strip().splitlines()[-1]) == msi, again.stderr[-2000:]
    assert not cmake_log.exists()
    (clone / "build" / "i686" / "StopServer.exe").unlink()
    rebuilt = run()
    assert rebuilt.returncode == 0, rebuilt.stderr[-2000:]
    assert cmake_log.read_text().splitlines() == [
        f"--build {clone}/build/i686 -j2 --target velmora RunServer StopServer OrvixSDK"]
