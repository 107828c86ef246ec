"""scripts/package.sh from a fresh clone: one command installs what is missing, configures and
builds the i686 tree, and prints where the package is; a built tree is used as it is. --version
reaches the version block of every program in the package."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import REPO, require, win_build_dir
from signing import fixed_version, version_string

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
    for path in ("scripts/package.sh", "scripts/velmora.wxs", "scripts/install-deps.sh",
                 "scripts/stamp_version.py"):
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


def test_the_version_given_reaches_every_program_s_version_block(tmp_path):
    for tool in ("msiextract", "msiinfo"):
        if not shutil.which(tool):
            pytest.skip(f"{tool} (msitools) is missing")
    programs = ("velmora.exe", "RunServer.exe", "StopServer.exe", "OrvixSDK.dll")
    for name in programs:
        require(win_build_dir() / name)
    msi = tmp_path / "Velmora-2.10.300.msi"
    r = subprocess.run(["bash", str(REPO / "scripts" / "package.sh"), "--build", str(win_build_dir()),
                        "--version", "2.10.300", "--output", str(msi)], text=True, timeout=300,
                       env=dict(os.environ, VELMORA_SKIP_DEPS="1"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert r.returncode == 0, r.stderr[-3000:]
    files = tmp_path / "files"
    subprocess.run(["msiextract", "-C", str(files), str(msi)], check=True, timeout=120, stdout=subprocess.DEVNULL)
    helper = tmp_path / "StopServerBinary.exe"
    with open(helper, "wb") as out:
        subprocess.run(["msiinfo", "extract", str(msi), "Binary.StopServerBinary"], stdout=out, check=True, timeout=60)
    inside = {p.name: p for p in files.rglob("*") if p.is_file()}
    inside["the helper in the Binary table"] = helper
    assert set(programs) <= set(inside), inside
    for name, path in inside.items():
        built = win_build_dir() / path.name if path != helper else win_build_dir() / "StopServer.exe"
        assert version_string(path, "FileVersion") == "2.10.300.0", name
        assert version_string(path, "ProductVersion") == "2.10.300.0", name
        assert fixed_version(path) == ("2.10.300.0", "2.10.300.0"), name
        # The rest of the block is the build's (the stand-in is still told by its name).
        for key in ("ProductName", "InternalName", "OriginalFilename"):
            assert version_string(path, key) == version_string(built, key), (name, key)
    # The build's own programs keep theirs.
    assert version_string(win_build_dir() / "velmora.exe", "FileVersion").endswith(" (unpackaged build)")


def test_a_file_without_a_version_block_is_refused_with_one_line(tmp_path):
    text = tmp_path / "notes.txt"
    text.write_bytes(b"no version block here\r\n")
    r = subprocess.run(["python3", str(REPO / "scripts" / "stamp_version.py"), "2.0.0", str(text)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert r.returncode == 1 and r.stderr.strip().splitlines() == [f"stamp_version.py: {text}: no version block"]
    assert text.read_bytes() == b"no version block here\r\n"
