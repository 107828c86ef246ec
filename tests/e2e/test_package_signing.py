"""scripts/package.sh --sign: every program inside the package, the example board application and
the package itself carry a valid SHA-256 Authenticode signature from the district's certificate
(here a throwaway CA's, signing.py), and a file altered after signing fails the check; both tools
get the same password, the first line of the password file as Windows may save it, and only from
a file of the script's own that is gone afterwards; a subject without an organization is warned
about; bad input stops the script with one line and leaves no package behind."""
import hashlib
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import REPO, require, win_build_dir
from signing import is_pe, version_string

PACKAGED_PROGRAMS = {"velmora.exe", "RunServer.exe", "StopServer.exe", "OrvixSDK.dll"}
SIGNING_TOOLS = ("openssl", "osslsigncode")
# Logs the arguments of each call and the SHA-256 of every password file it is given (never the
# password), then runs the real tool; SHIM_FAIL_ON makes the signing of a file whose output name
# ends so fail, as a tool dying half-way would.
SHIM = """#!/bin/sh
printf '%s\\n' "$*" >> "$SHIM_LOG"
previous=""
for arg in "$@"; do
  case "$previous" in -readpass) file=$arg ;; *) file="" ;; esac
  case "$arg" in file:*) file=${{arg#file:}} ;; esac
  [ -n "$file" ] && printf 'password file %s %s\\n' "$(basename "$0")" "$(sha256sum < "$file" | cut -d' ' -f1)" >> "$SHIM_LOG"
  previous=$arg
done
if [ "$(basename "$0")" = osslsigncode ] && [ -n "$SHIM_FAIL_ON" ]; then
  case "$*" in *"$SHIM_FAIL_ON") exit 1 ;; esac
fi
exec {real} "$@"
"""


class Packager:
    """package.sh runs with the signing tools behind argument-logging shims and a TMPDIR of their
    own, so that a test sees every command line and every temporary file they leave."""

    def __init__(self, folder, ca):
        for name in ("msiextract", "msiinfo"):
            if not shutil.which(name):
                pytest.skip(f"{name} (msitools) is missing")
        for name in ("velmora.exe", "RunServer.exe", "StopServer.exe", "OrvixSDK.dll", "board_demo.exe"):
            require(win_build_dir() / name)
        self.folder = Path(folder)
        self.ca = ca
        shims = self.folder / "shims"
        shims.mkdir()
        for tool in SIGNING_TOOLS:
            (shims / tool).write_text(SHIM.format(real=shutil.which(tool)))
            (shims / tool).chmod(0o755)
        self.log = self.folder / "command-lines.txt"
        self.tmp = self.folder / "tmp"
        self.tmp.mkdir()
        self.env = dict(os.environ, PATH=f"{shims}:{os.environ['PATH']}", SHIM_LOG=str(self.log),
                        TMPDIR=str(self.tmp), VELMORA_SKIP_DEPS="1")

    def run(self, output, *args, fail_on=None):
        env = dict(self.env, SHIM_FAIL_ON=fail_on or "")
        return subprocess.run(["bash", str(REPO / "scripts" / "package.sh"), "--build", str(win_build_dir()),
                               "--output", str(output), *map(str, args)], env=env, text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)

    def command_lines(self):
        return self.log.read_text() if self.log.exists() else ""

    def password_digests(self):
        """{(tool, SHA-256 of the password file it was given)} of every call so far."""
        return {tuple(line.split()[2:4]) for line in self.command_lines().splitlines()
                if line.startswith("password file ")}


@pytest.fixture
def packager(tmp_path, signing_ca):
    return Packager(tmp_path, signing_ca)


def pe_files_inside(msi, folder):
    """Every PE file of the package: the installed files (msiextract) and the Binary table's
    streams (the helper the package runs before its files are in place)."""
    files = folder / "files"
    subprocess.run(["msiextract", "-C", str(files), str(msi)], check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    found = {p.name: p for p in files.rglob("*") if p.is_file() and is_pe(p)}
    streams = subprocess.run(["msiinfo", "streams", str(msi)], stdout=subprocess.PIPE, text=True,
                             check=True, timeout=60).stdout.split()
    for stream in (s for s in streams if s.startswith("Binary.")):
        path = folder / stream
        with open(path, "wb") as out:
            subprocess.run(["msiinfo", "extract", str(msi), stream], stdout=out, check=True, timeout=60)
        if is_pe(path):
            found[stream] = path
    return found


def flip_byte(path, offset):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0xFF
    path.write_bytes(bytes(data))


def test_a_signed_package_carries_the_certificate_s_signature_on_every_program_and_itself(
        packager, tmp_path):
    ca = packager.ca
    out = tmp_path / "out"
    started = tmp_path / "started"
    started.touch()
    r = packager.run(out / "Velmora.msi", "--sign", ca.pfx, "--password-file", ca.password_file)
    assert r.returncode == 0, r.stderr
    msi = Path(r.stdout.strip().splitlines()[-1])
    assert msi == out / "Velmora.msi"
    assert sorted(p.name for p in out.iterdir()) == ["Velmora.msi", "board_demo.exe"]

    code, text = ca.verify(msi)
    assert code == 0, text
    assert "Text description: Velmora" in text and "URL description: https://" in text, text
    assert re.search(r"Message digest algorithm\s*: SHA256", text), text
    inside = pe_files_inside(msi, tmp_path)
    assert PACKAGED_PROGRAMS <= set(inside), inside
    for name, path in list(inside.items()) + [("board_demo.exe", out / "board_demo.exe")]:
        code, text = ca.verify(path)
        assert code == 0, (name, text)
        # What an AppLocker publisher rule matches beside the signer.
        assert version_string(path, "ProductName") == "Velmora", name
    # Trusted only through the CA it was made with: not through the system's.
    assert ca.verify(msi, ca=False)[0] != 0

    # A program altered after signing, and the package: the check fails.
    velmora = inside["velmora.exe"]
    flip_byte(velmora, velmora.stat().st_size // 2)
    code, text = ca.verify(velmora)
    assert code != 0, text
    altered = tmp_path / "altered.msi"
    shutil.copy(msi, altered)
    cabinet = altered.read_bytes().index(b"MSCF")  # the embedded cabinet's start
    flip_byte(altered, cabinet + 4096)
    code, text = ca.verify(altered)
    assert code != 0, text

    # The password went to the tools only as the name of a file, and nowhere else.
    lines = packager.command_lines()
    assert "-readpass" in lines and "-passin file:" in lines, lines
    assert ca.password not in lines
    assert "package.sh: warning" not in r.stderr, r.stderr
    assert ca.password not in r.stdout + r.stderr
    written = [p for folder in (win_build_dir(), out) for p in folder.rglob("*")
               if p.is_file() and p.stat().st_mtime >= started.stat().st_mtime]
    assert not [p for p in written if ca.password.encode() in p.read_bytes()]
    assert list(packager.tmp.iterdir()) == []


def test_bad_signing_input_stops_with_one_line_and_leaves_no_package(packager, tmp_path):
    ca = packager.ca
    garbage = tmp_path / "garbage.pfx"
    garbage.write_bytes(os.urandom(3000))
    wrong = tmp_path / "wrong-password.txt"
    wrong.write_text("not the password\n")
    good = ("--password-file", ca.password_file)
    cases = [
        ("missing PFX", ("--sign", tmp_path / "none.pfx", *good), None, "does not exist"),
        ("PFX that is a folder", ("--sign", tmp_path, *good), None, "cannot be read"),
        ("not a PFX", ("--sign", garbage, *good), None, "cannot be read as a PKCS#12"),
        ("wrong password", ("--sign", ca.pfx, "--password-file", wrong), None, "password does not open"),
        ("no password", ("--sign", ca.pfx), None, "needs a password"),
        ("missing password file", ("--sign", ca.pfx, "--password-file", tmp_path / "none.txt"), None,
         "password file"),
        ("expired certificate", ("--sign", ca.expired_pfx, *good), None, "expired on"),
        ("not for code signing", ("--sign", ca.web_server_pfx, *good), None, "not for code signing"),
        # Every program signed, then the package's own signature fails.
        ("signing dies at the package", ("--sign", ca.pfx, *good), "velmora.msi",
         "could not sign velmora.msi"),
    ]
    out = tmp_path / "out"
    for name, args, fail_on, message in cases:
        r = packager.run(out / "Velmora.msi", *args, fail_on=fail_on)
        lines = r.stderr.strip().splitlines()
        assert r.returncode == 1, (name, r.stderr)
        assert len(lines) == 1 and lines[0].startswith("package.sh: ") and message in lines[0], (name, lines)
        assert ca.password not in r.stdout + r.stderr, name
        assert not out.exists() or list(out.iterdir()) == [], (name, list(out.iterdir()))
        assert list(packager.tmp.iterdir()) == [], name
    assert ca.password not in packager.command_lines()


PASSWORD_FILE_FORMS = [
    ("saved on Linux", "{p}\n".encode()),
    ("saved on Windows", "{p}\r\n".encode()),
    ("with a byte-order mark", b"\xef\xbb\xbf" + "{p}\r\n".encode()),
    ("with a second line", "{p}\nnot the password\n".encode()),
    ("without a line end", "{p}".encode()),
]


def test_both_tools_get_the_first_line_of_the_password_file_whatever_its_line_ends(packager, tmp_path):
    ca = packager.ca
    digest = hashlib.sha256(ca.password.encode()).hexdigest()
    for name, form in PASSWORD_FILE_FORMS:
        password_file = tmp_path / f"password {name}.txt"
        password_file.write_bytes(form.replace(b"{p}", ca.password.encode()))
        packager.log.unlink(missing_ok=True)
        out = tmp_path / name
        r = packager.run(out / "Velmora.msi", "--sign", ca.pfx, "--password-file", password_file)
        assert r.returncode == 0, (name, r.stderr)
        code, text = ca.verify(out / "Velmora.msi")
        assert code == 0, (name, text)
        # openssl's check and osslsigncode's signatures read the very same text, from a file of
        # the script's own: never the given file, never left behind.
        assert packager.password_digests() == {("openssl", digest), ("osslsigncode", digest)}, name
        assert str(password_file) not in packager.command_lines(), name
        assert list(packager.tmp.iterdir()) == [], name


def test_a_subject_without_an_organization_gets_one_warning_and_is_signed(packager, tmp_path):
    ca = packager.ca
    r = packager.run(tmp_path / "out" / "Velmora.msi", "--sign", ca.common_name_only_pfx,
                     "--password-file", ca.password_file)
    assert r.returncode == 0, r.stderr
    warnings = [line for line in r.stderr.splitlines() if line.startswith("package.sh: warning")]
    assert len(warnings) == 1 and "O=" in warnings[0] and "AppLocker" in warnings[0], r.stderr
