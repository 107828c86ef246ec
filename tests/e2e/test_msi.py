"""The installer (scripts/package.sh, wixl) under Wine's msiexec: what an install puts in place, the
server started for the user after an install (with the token of the user's shell, never the
installer's own) and the Start menu shortcut starting it, upgrades that end the server before the
files-in-use check and start it again, refusals, a vendor's OrvixSDK.dll left alone, and a
removal that ends the running server and leaves nothing of Velmora's behind but the user's
settings.

Wine has no split token: every program runs with the same full administrator's token, so what
it shows is which token the server is started with (the shell's or none), not what that token
may do."""
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from harness import (CMD_EXIT, IDCANCEL, IDOK, REPO, RUN_KEY, START_WITH_SHORTCUTS, START_WITHOUT_SHORTCUTS,
                     LineCollector, ini_keys, parse_debugstr, project_version, require, rx_commands, stop_process,
                     velmora_pids, wait_for, win_build_dir, win_path)
from setup_dialog import AUTORUN, POINT_BOXES, POINTS_9, SHORTCUTS, drive, open_setup

# package.sh's version stamp, to tell what a package installs.
sys.path.insert(0, str(REPO / "scripts"))
import stamp_version  # noqa: E402

PROGRAMS = ("velmora.exe", "RunServer.exe", "StopServer.exe", "OrvixSDK.dll")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
RUN_VALUE = "KVVelmora"
DEFAULTS_KEY = r"HKLM\Software\Velmora\Defaults"


def package(version, output, *options):
    """Velmora-<version>.msi of the i686 build, by scripts/package.sh (its default version when
    version is None)."""
    args = ["bash", str(REPO / "scripts" / "package.sh"), "--build", str(win_build_dir()),
            "--output", str(output), *map(str, options)]
    if version:
        args += ["--version", version]
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    assert r.returncode == 0, r.stdout
    return output


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    try:
        for name in PROGRAMS:
            require(win_build_dir() / name)
    except Exception as e:  # noqa: BLE001 - a missing build skips, as elsewhere
        pytest.skip(str(e))
    out = tmp_path_factory.mktemp("msi")
    return {
        "current": package(None, out / f"Velmora-{project_version()}.msi"),
        # The same version built again: another product code, the same version.
        "current-rebuilt": package(project_version(), out / "Velmora-rebuilt.msi"),
        "old": package("2.0.0", out / "Velmora-2.0.0.msi"),
        "new": package("2.1.0", out / "Velmora-2.1.0.msi"),
        "newer": package("2.2.0", out / "Velmora-2.2.0.msi"),
    }


@pytest.fixture(scope="module")
def signed_packages(packages, signing_ca, tmp_path_factory):
    """An older and a newer package, signed with the throwaway CA's code-signing certificate."""
    out = tmp_path_factory.mktemp("signed-msi")
    sign = ("--sign", signing_ca.pfx, "--password-file", signing_ca.password_file)
    return {v: package(v, out / f"Velmora-{v}.msi", *sign) for v in ("2.0.0", "2.1.0")}


def msiexec(e2e, *args, timeout=180, full_code=False):
    """Runs msiexec; returns (exit code, the StopServer lines it logged). The exit status of a
    Wine process reaches Linux cut to 8 bits (1603 comes as 67): full_code runs msiexec from
    cmd, which prints the whole code."""
    args = [win_path(a) if isinstance(a, Path) else a for a in args]
    if not full_code:
        r = e2e.prefix.run(["msiexec"] + args, timeout=timeout)
        code = r.returncode
    else:
        quoted = " ".join(f'"{a}"' if " " in a else a for a in args)
        r = e2e.prefix.run(["cmd", "/v:on", "/c", f"start /wait msiexec {quoted} & echo msiexec-exit=!errorlevel!"],
                           timeout=timeout)
        found = re.search(r"^msiexec-exit=(-?\d+)", r.stdout, re.M)
        assert found, (r.stdout[-500:], r.stderr[-500:])
        code = int(found.group(1))
    lines = [parse_debugstr(line) for line in r.stderr.splitlines()]
    return code, [t.rstrip("\n") for t in lines if t and t.startswith("StopServer:")]


def logged_msiexec(e2e, tmp_path, *args):
    """msiexec with a log: (exit code, StopServer lines, the actions it started, in order)."""
    log = tmp_path / "msiexec.log"
    log.unlink(missing_ok=True)
    code, lines = msiexec(e2e, *args, "/l*v", log)
    text = log.read_bytes().decode("utf-16" if log.read_bytes()[:2] == b"\xff\xfe" else "latin-1")
    return code, lines, re.findall(r"Action start [0-9:]+: (\w+)\.", text)


def install_dir(prefix):
    drive = prefix.dir / "drive_c"
    x86 = drive / "Program Files (x86)"
    return (x86 if x86.exists() else drive / "Program Files") / "Velmora"


def c_path(prefix, path):
    """A path inside the prefix's drive C: as Windows programs name it."""
    return "C:\\" + str(Path(path).relative_to(prefix.dir / "drive_c")).replace("/", "\\")


def shortcuts(prefix):
    """Every Velmora.lnk of the Start menu (the common one and the users')."""
    drive = prefix.dir / "drive_c"
    found = list((drive / "ProgramData").glob("Microsoft/Windows/Start Menu/Programs/Velmora.lnk"))
    found += list((drive / "users").glob("*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"))
    return found


def installed_versions(e2e):
    """DisplayVersion of every installed product named Velmora (Add/Remove Programs)."""
    r = e2e.prefix.run(["reg", "query", UNINSTALL_KEY, "/s", "/reg:32"])
    versions, name, version = [], None, None
    for line in r.stdout.splitlines() + ["HKEY_END"]:
        if line.startswith("HKEY_"):
            if name == "Velmora":
                versions.append(version)
            name = version = None
            continue
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[0] == "DisplayName":
            name = parts[2]
        elif len(parts) == 3 and parts[0] == "DisplayVersion":
            version = parts[2]
    return versions


def product_codes(e2e):
    r = e2e.prefix.run(["reg", "query", UNINSTALL_KEY, "/s", "/reg:32"])
    codes, current = [], None
    for line in r.stdout.splitlines():
        if line.startswith("HKEY_"):
            current = line.rsplit("\\", 1)[-1]
        elif current and line.strip().split(None, 2)[::2] == ["DisplayName", "Velmora"]:
            codes.append(current)
    return codes


def ended_the_server(e2e):
    """Exit to the running server, as the user would; true when it has gone."""
    e2e.fixtures.send("--command", CMD_EXIT)
    return wait_for(lambda: not velmora_pids(e2e.prefix), 15)


def as_packaged(name, version):
    """The bytes of a built program as a package of `version` holds it: package.sh writes the
    version into its version block."""
    data = bytearray((win_build_dir() / name).read_bytes())
    stamp_version.stamp(data, tuple(int(part) for part in version.split(".")))
    return bytes(data)


def msi_table(msi, table):
    """The rows of one table of a package (msitools' msiinfo), as dicts by column name."""
    r = subprocess.run(["msiinfo", "export", str(msi), table], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=60, check=True)
    lines = r.stdout.splitlines()
    # Column names, column types, the table's name and keys, then one row per line.
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def installer_defaults(e2e):
    """The installer's defaults in the 64-bit view, {name: data as reg shows it}; None without
    the key."""
    r = e2e.prefix.run(["reg", "query", DEFAULTS_KEY, "/reg:64"])
    if r.returncode != 0:
        return None
    parts = (line.strip().split(None, 2) for line in r.stdout.splitlines())
    return {p[0]: p[2] for p in parts if len(p) == 3 and p[1].startswith("REG_")}


MACHINE_RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"


def value_in_view(e2e, key, view):
    """The data of the value KVVelmora of key in one registry view, as reg shows it, or None."""
    r = e2e.prefix.run(["reg", "query", key, "/v", RUN_VALUE, view])
    for line in r.stdout.splitlines() if r.returncode == 0 else []:
        parts = re.split(r"\s{4}", line.strip(), 2)
        if len(parts) == 3 and parts[0] == RUN_VALUE:
            return parts[2]
    return None


def machine_run_value(e2e):
    """The package's logon entry (a 32-bit package's: the 32-bit view), or None."""
    return value_in_view(e2e, MACHINE_RUN_KEY, "/reg:32")


def logon_entries(e2e):
    """Every Run value of both views of HKLM and of HKCU, and every Active Setup stub: (where,
    name, data)."""
    found = []
    for key, view in ((MACHINE_RUN_KEY, "/reg:64"), (MACHINE_RUN_KEY, "/reg:32"), (RUN_KEY, None),
                      (r"HKLM\Software\Microsoft\Active Setup\Installed Components", "/reg:64"),
                      (r"HKLM\Software\Microsoft\Active Setup\Installed Components", "/reg:32")):
        r = e2e.prefix.run(["reg", "query", key, "/s"] + ([view] if view else []))
        for line in r.stdout.splitlines():
            parts = re.split(r"\s{4}", line.strip(), 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                found.append((f"{key} {view or ''}".strip(), parts[0], parts[2]))
    return found


def play_logon(e2e):
    """What the user's logon runs, started as Explorer starts it; waits for what it started to
    end (RunServer.exe ends at once). Returns (its report lines, its debug lines)."""
    r = e2e.fixtures.run("logon", "--wait-ms", "20000", timeout=60)
    assert r.returncode == 0, r.stderr[-500:]
    debug = [t.rstrip("\n") for t in (parse_debugstr(line) for line in r.stderr.splitlines()) if t]
    return r.stdout.splitlines(), debug


def message_boxes(e2e):
    """The visible dialogs: a message box of any program."""
    return [w for w in e2e.fixtures.windows("#32770") if w["visible"]]


def folder_listing(folder):
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else None


@pytest.fixture
def clean_install(e2e, packages):
    """Starts each test with no autostart value of the user's (servers of other modules, run
    from their own folder, keep one), and removes whatever Velmora product and server the test
    left behind."""
    e2e.need("send_message", "window_list")
    e2e.prefix.reg_delete(RUN_KEY, RUN_VALUE)
    yield packages
    if velmora_pids(e2e.prefix):
        e2e.fixtures.send("--command", CMD_EXIT)
        wait_for(lambda: not velmora_pids(e2e.prefix), 10)
    for pid in velmora_pids(e2e.prefix):
        os.kill(pid, 9)
    for code in product_codes(e2e):
        msiexec(e2e, "/x", code, "/qn")
    shutil.rmtree(install_dir(e2e.prefix), ignore_errors=True)
    e2e.prefix.reg_delete(RUN_KEY, RUN_VALUE)
    e2e.prefix.run(["reg", "delete", r"HKLM\Software\Velmora", "/f", "/reg:64"])


@pytest.fixture
def user_shell(e2e):
    """The user's shell while the test runs (a window registered as the desktop's shell window, as
    Explorer's is on Windows; Wine's desktop registers none): the token to start the server with
    after an install. stop() ends it, as when Explorer has crashed."""
    e2e.need("user_shell")

    class Shell:
        def __init__(self):
            self.proc = e2e.prefix.popen([e2e.fixtures.exe("user_shell")])
            if LineCollector(self.proc.stdout).wait_for(r"^ready", 30, parsed=False) is None:
                self.stop()
                pytest.fail("user_shell.exe did not become the shell window")

        def stop(self):
            stop_process(self.proc)

    shell = Shell()
    yield shell
    shell.stop()


STARTED_AS_THE_USER = "StopServer: started the server as the user of the shell"
NO_USER_TOKEN = "StopServer: starts no server: no token of the user's own (the next logon starts it)"


def test_install_start_from_the_shortcut_refuse_the_same_version_and_remove(e2e, clean_install, user_shell):
    packages = clean_install
    # A first start: the server registers its autostart value and writes Para.ini.
    ini = e2e.settings_file(None)
    fs = e2e.framesim("", "--wait-start")

    code, log = msiexec(e2e, "/i", packages["current"], "/qn")
    assert code == 0
    folder = install_dir(e2e.prefix)
    assert folder_listing(folder) == sorted(PROGRAMS)
    for name in PROGRAMS:
        assert (folder / name).read_bytes() == as_packaged(name, project_version()), name
    assert installed_versions(e2e) == [project_version()]
    links = shortcuts(e2e.prefix)
    assert len(links) == 1, links

    # A first install with autostart on (never set: the first start turns it on) starts the
    # server for the user, as the next logon would; it greets the frame on COM5.
    assert STARTED_AS_THE_USER in log, log
    pids = wait_for(lambda: velmora_pids(e2e.prefix), 20)
    assert len(pids) == 1 and "\\velmora\\velmora.exe" in next(iter(pids.values())).lower(), pids
    assert wait_for(lambda: rx_commands(fs)[:2] == ["06 62 00 00 00 00 00 00",
                                                    "06 65 01 00 00 00 00 07"], 30), rx_commands(fs)
    assert ended_the_server(e2e)
    fs.stop()
    fs = e2e.framesim("", "--wait-start")

    # The shortcut starts the installed server, which greets the frame on COM5. The stand-in
    # shell has done its part (the start after the install); Wine's shell32 opens a shortcut
    # without it. `start` is not waited for: what is checked is the server it started.
    user_shell.stop()
    start = e2e.prefix.popen(["start", c_path(e2e.prefix, links[0])])
    try:
        pids = wait_for(lambda: velmora_pids(e2e.prefix), 30)
    finally:
        if start.poll() is None:
            try:
                start.wait(5)
            except subprocess.TimeoutExpired:
                start.kill()
                start.wait(5)
    assert start.returncode in (0, -9), start.stderr.read()[-500:]
    assert len(pids) == 1, pids
    assert "\\velmora\\velmora.exe" in next(iter(pids.values())).lower()
    assert wait_for(lambda: rx_commands(fs)[:2] == ["06 62 00 00 00 00 00 00",
                                                    "06 65 01 00 00 00 00 07"], 30), rx_commands(fs)
    # The package's machine entry starts it at logon: the server writes no value of the user's.
    assert machine_run_value(e2e).lower().endswith('\\velmora\\runserver.exe"')
    assert e2e.prefix.reg_query(RUN_KEY, RUN_VALUE) is None

    # The same package again, and another build of the same version: both refused, nothing changes.
    assert msiexec(e2e, "/i", packages["current"], "/qn")[0] != 0
    shown = e2e.prefix.popen(["msiexec", "/i", win_path(packages["current-rebuilt"]), "/qb"])
    try:
        box = wait_for(lambda: [w for w in e2e.fixtures.windows("#32770")
                                if w["caption"] == "Install Failed"], 30)
        assert box, "no message box"
        texts = [c["text"] for c in box[0]["children"]]
        assert f"Velmora {project_version()} is already installed. To install it again, remove it first." in texts
        e2e.fixtures.send("--caption", "Install Failed", "--command", "1")
        assert shown.wait(30) != 0
    finally:
        if shown.poll() is None:
            shown.kill()
    assert installed_versions(e2e) == [project_version()]
    assert len(velmora_pids(e2e.prefix)) == 1

    # Removal with the server running: it is asked to end, then everything goes but Para.ini.
    code, log = msiexec(e2e, "/x", packages["current"], "/qn")
    assert code == 0
    assert any(line.startswith("StopServer: asked the server") for line in log), log
    assert "StopServer: no autostart value" in log, log
    assert velmora_pids(e2e.prefix) == {}
    assert e2e.fixtures.send("--wait-ms", "0", "--find")[0] != 0, "the server's window is still there"
    assert not folder.exists()
    assert shortcuts(e2e.prefix) == []
    assert e2e.prefix.reg_query(RUN_KEY, RUN_VALUE) is None
    assert machine_run_value(e2e) is None
    assert installed_versions(e2e) == []
    assert "AUTORUN=1" in ini.read_text(errors="replace")

    # Removing again: nothing left to do, nothing changes (Windows answers 1605, Wine 0).
    code, log = msiexec(e2e, "/x", packages["current"], "/qn")
    assert code in (0, 1605)
    assert log == []
    assert not folder.exists() and installed_versions(e2e) == [] and ini.exists()


def test_upgrade_ends_the_server_before_the_files_in_use_check_starts_it_again_and_refuses_a_downgrade(
        e2e, clean_install, user_shell, tmp_path):
    packages = clean_install
    e2e.settings_file(None)
    code, log, _ = logged_msiexec(e2e, tmp_path, "/i", packages["old"], "/qn")
    assert code == 0
    assert installed_versions(e2e) == ["2.0.0"]
    folder = install_dir(e2e.prefix)
    # The old version's server runs (started by its first install), started at logon by the
    # package's machine entry.
    old_pids = wait_for(lambda: velmora_pids(e2e.prefix), 20)
    assert len(old_pids) == 1, (old_pids, log)
    run_value = machine_run_value(e2e)
    assert run_value and run_value.lower().endswith('\\velmora\\runserver.exe"'), run_value

    code, log, actions = logged_msiexec(e2e, tmp_path, "/i", packages["new"], "/qn")
    assert code == 0
    assert installed_versions(e2e) == ["2.1.0"]
    assert folder_listing(folder) == sorted(PROGRAMS)
    assert len(shortcuts(e2e.prefix)) == 1
    # The new package's own step ended the server, and had waited for it, before InstallValidate
    # looked for files in use; the old version's removal found none running.
    assert actions.index("StopServerBeforeInstall") < actions.index("InstallValidate") < \
        actions.index("RemoveExistingProducts"), actions
    before = log.index("StopServer: before the files-in-use check of " + c_path(e2e.prefix, folder))
    ended = [i for i, line in enumerate(log) if re.match(r"StopServer: the server \(process \d+\) has ended", line)]
    assert len(ended) == 1 and ended[0] > before, log
    assert any(line.startswith("StopServer: no server of ") for line in log[ended[0]:]), log
    # After the upgrade the user has touch again: the new server runs, from the same folder.
    assert STARTED_AS_THE_USER in log, log
    new_pids = wait_for(lambda: velmora_pids(e2e.prefix), 20)
    assert len(new_pids) == 1 and set(new_pids) != set(old_pids), (old_pids, new_pids)
    assert "\\velmora\\velmora.exe" in next(iter(new_pids.values())).lower()
    # Every user still starts it at logon; no value of the user's is put back.
    assert machine_run_value(e2e) == run_value
    assert e2e.prefix.reg_query(RUN_KEY, RUN_VALUE) is None

    # With no shell to take the user's token from, the installer's own token is all there is: a
    # repair ends the running server and starts none (the user's next logon does).
    user_shell.stop()
    code, log = msiexec(e2e, "/i", packages["new"], "REINSTALL=ALL", "REINSTALLMODE=amus", "/qn")
    assert code == 0 and installed_versions(e2e) == ["2.1.0"]
    assert any(re.match(r"StopServer: the server \(process \d+\) has ended", line) for line in log), log
    assert NO_USER_TOKEN in log, log
    # The action runs to its end before msiexec goes on: a server it started would exist now.
    assert not any(line.startswith("StopServer: started the server") for line in log), log
    assert velmora_pids(e2e.prefix) == {}

    # An upgrade with no server running starts none.
    code, log = msiexec(e2e, "/i", packages["newer"], "/qn")
    assert code == 0 and installed_versions(e2e) == ["2.2.0"]
    assert "StopServer: starts no server: none was running" in log, log
    assert velmora_pids(e2e.prefix) == {}

    assert msiexec(e2e, "/i", packages["old"], "/qn")[0] != 0
    assert installed_versions(e2e) == ["2.2.0"]
    assert folder_listing(folder) == sorted(PROGRAMS)


def test_install_without_the_sdk_and_removal_leaves_another_copy_alone(e2e, clean_install):
    packages = clean_install
    # A site with the vendor's SDK installs the server feature only; this user turned autostart
    # off, so the first install starts no server.
    e2e.settings_file("[Setup]\r\nAUTORUN=0\r\n")
    code, log = msiexec(e2e, "/i", packages["current"], "ADDLOCAL=Server", "/qn")
    assert code == 0
    assert "StopServer: starts no server: autostart is off" in log, log
    assert velmora_pids(e2e.prefix) == {}
    folder = install_dir(e2e.prefix)
    assert folder_listing(folder) == sorted(set(PROGRAMS) - {"OrvixSDK.dll"})

    # Another copy of the server, in another folder, runs and has registered its autostart.
    e2e.settings_file(None)
    vm = e2e.velmora(folder="Program Files/Velmora Copy")
    assert vm.main_window() is not None
    run_value = wait_for(lambda: e2e.prefix.reg_query(RUN_KEY, RUN_VALUE), 10)
    assert run_value and "velmora copy" in run_value.lower(), run_value

    code, log = msiexec(e2e, "/x", packages["current"], "/qn")
    assert code == 0
    assert not folder.exists()
    assert vm.running(), "the removal ended a server of another folder"
    assert e2e.prefix.reg_query(RUN_KEY, RUN_VALUE) == run_value
    assert any(line.startswith('StopServer: left alone a window "kv_boardser"') and "velmora copy" in line.lower()
               for line in log), log
    assert any("left alone the autostart value of another folder" in line for line in log), log


def a_new_user_gets_the_defaults_until_setup(e2e):
    """A user without Para.ini gets the installer's defaults SHORTCUT=0 CALIBRATE=25 AUTORUN=0;
    what he then chooses in Setup holds after a restart."""
    e2e.need("dialog_driver")
    ini = e2e.settings_file(None)
    e2e.prefix.reg_delete(RUN_KEY, RUN_VALUE)
    for start_command, shortcut, points in ((START_WITHOUT_SHORTCUTS, 0, [0, 0, 1]),
                                            (START_WITH_SHORTCUTS, 1, [0, 1, 0])):
        fs, vm = e2e.connected(folder="Program Files/Velmora Copy")
        # The frame is started with the shortcut byte the defaults, then Setup, gave.
        assert wait_for(lambda: rx_commands(fs)[:2] == ["06 62 00 00 00 00 00 00", start_command], 10), \
            rx_commands(fs)
        shown = open_setup(e2e, vm)
        assert (shown[SHORTCUTS], [shown[b] for b in POINT_BOXES], shown[AUTORUN]) == (shortcut, points, 0)
        if not shortcut:
            drive(e2e, "--click", SHORTCUTS, "--click", POINTS_9, "--click", IDOK, "--wait-gone", 5000)
        else:
            drive(e2e, "--click", IDCANCEL, "--wait-gone", 5000)
        assert vm.exit(15)
        fs.stop()
    # Autostart stayed off, as the default said, and Setup's OK kept it so.
    assert e2e.prefix.reg_query(RUN_KEY, RUN_VALUE) is None
    assert ini_keys(ini) == {"Setup.SHORTCUT": "1", "Setup.CALIBRATE": "9", "Setup.AUTORUN": "0"}


def test_a_vendor_sdk_and_the_installers_defaults_survive_install_repair_upgrade_and_removal(e2e, clean_install):
    packages = clean_install
    e2e.settings_file("[Setup]\r\nAUTORUN=0\r\n")
    folder = install_dir(e2e.prefix)
    vendor = b"MZ the vendor's calibration SDK, no version block of Velmora's" + bytes(range(256))
    given = {"Shortcut": "0x0", "Calibrate": "0x19", "Autorun": "0x0"}

    # Put there before the first install, and copied over the stand-in after one. The first
    # install is given defaults, the second none.
    for case in ("before the install", "over the stand-in"):
        if case == "before the install":
            folder.mkdir(parents=True)
            (folder / "OrvixSDK.dll").write_bytes(vendor)
            # A new user's first install: AUTORUN=0 starts no server.
            e2e.settings_file(None)
            code, log = msiexec(e2e, "/i", packages["old"], "SHORTCUT=0", "CALIBRATE=25", "AUTORUN=0", "/qn")
            assert code == 0, case
            assert "StopServer: starts no server: autostart is off" in log, log
            assert velmora_pids(e2e.prefix) == {}
            assert installer_defaults(e2e) == given
            a_new_user_gets_the_defaults_until_setup(e2e)
        else:
            assert msiexec(e2e, "/i", packages["old"], "/qn")[0] == 0, case
            assert installer_defaults(e2e) is None, "written without properties"
        if case == "over the stand-in":
            assert (folder / "OrvixSDK.dll").read_bytes() == as_packaged("OrvixSDK.dll", "2.0.0")
            (folder / "OrvixSDK.dll").write_bytes(vendor)
        assert (folder / "OrvixSDK.dll").read_bytes() == vendor, case
        # A repair that reinstalls every file (msiexec /fa, which Wine's msiexec lacks), then an
        # upgrade.
        assert msiexec(e2e, "/i", packages["old"], "REINSTALL=ALL", "REINSTALLMODE=amus", "/qn")[0] == 0, case
        assert (folder / "OrvixSDK.dll").read_bytes() == vendor, case
        assert msiexec(e2e, "/i", packages["new"], "/qn")[0] == 0, case
        assert installed_versions(e2e) == ["2.1.0"], case
        assert (folder / "velmora.exe").read_bytes() == as_packaged("velmora.exe", "2.1.0")
        assert (folder / "OrvixSDK.dll").read_bytes() == vendor, case
        # The repair and the upgrade, given no properties, kept the defaults.
        assert installer_defaults(e2e) == (given if case == "before the install" else None), case

        code, log = msiexec(e2e, "/x", packages["new"], "/qn")
        assert code == 0 and installed_versions(e2e) == [], case
        assert folder_listing(folder) == ["OrvixSDK.dll"], case
        assert (folder / "OrvixSDK.dll").read_bytes() == vendor, case
        assert "StopServer: left alone an OrvixSDK.dll that is not Velmora's stand-in" in log, log
        # The defaults go with the package; the user's Para.ini stays.
        assert installer_defaults(e2e) is None, case
        assert e2e.prefix.run(["reg", "query", r"HKLM\Software\Velmora", "/reg:64"]).returncode != 0
        assert (e2e.prefix.documents() / "tempclass" / "Para.ini").exists()
        (folder / "OrvixSDK.dll").unlink()
        folder.rmdir()


# DLLs that Windows always loads from its system folder (the KnownDLLs of Windows 7 and later),
# whatever lies beside the program.
KNOWN_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll",
              "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll",
              "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll",
              "user32.dll", "wldap32.dll", "ws2_32.dll"}


def test_the_helper_run_from_a_temp_folder_imports_only_dlls_of_the_system_folder():
    """The package runs StopServer.exe from its Binary table, i.e. from a temporary folder where
    another program may have put a DLL; only DLLs that Windows takes from the system folder
    whatever lies beside the program may be in its import table (version.dll is loaded at run
    time, from the system folder)."""
    objdump = next((shutil.which(t) for t in ("i686-w64-mingw32-objdump", "x86_64-w64-mingw32-objdump")
                    if shutil.which(t)), None)
    if objdump is None:
        pytest.skip("no mingw-w64 objdump")
    exe = require(win_build_dir() / "StopServer.exe")
    headers = subprocess.run([objdump, "-p", str(exe)], stdout=subprocess.PIPE, text=True,
                             timeout=60, check=True).stdout
    imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
    assert "kernel32.dll" in imported, headers[:2000]
    assert imported <= KNOWN_DLLS, imported - KNOWN_DLLS


# Custom action type bits (Windows Installer's msidbCustomActionType...).
CA_EXE_FROM_INSTALLED_FILE = 18  # the low six bits: an EXE of the package's File table
CA_KIND_MASK = 0x3F
CA_CONTINUE = 64  # the exit code is logged and ignored
CA_IN_SCRIPT = 1024  # deferred: run in the installer's script
CA_NO_IMPERSONATE = 2048  # as LocalSystem, not as the user


def test_the_stand_in_is_removed_by_a_deferred_action_as_localsystem(packages):
    """Wine runs every action with the same token, so UAC's denial cannot be shown there: the package
    shows how the removal of the stand-in is scheduled."""
    if not shutil.which("msiinfo"):
        pytest.skip("msiinfo (msitools) is missing")
    actions = {row["Action"]: row for row in msi_table(packages["current"], "CustomAction")}
    removing = [name for name, row in actions.items() if "--remove-stand-in" in row["Target"]]
    assert removing == ["RemoveStandIn"], actions
    kind = int(actions["RemoveStandIn"]["Type"])
    assert kind & CA_KIND_MASK == CA_EXE_FROM_INSTALLED_FILE, kind
    assert actions["RemoveStandIn"]["Source"] == "StopServerExe"
    for bit in (CA_IN_SCRIPT, CA_NO_IMPERSONATE, CA_CONTINUE):
        assert kind & bit, (kind, bit)
    sequence = {row["Action"]: row for row in msi_table(packages["current"], "InstallExecuteSequence")}
    step = lambda name: int(sequence[name]["Sequence"])
    # In the script, while StopServer.exe is still in place, before the folder goes.
    assert step("InstallInitialize") < step("RemoveStandIn") < step("RemoveFiles") < step("InstallFinalize")
    assert sequence["RemoveStandIn"]["Condition"] == 'REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE'


CA_EXE_FROM_BINARY = 2
CA_ROLLBACK = 256
CA_COMMIT = 512


def test_every_deferred_step_has_its_rollback_scheduled_before_it(packages):
    """What a failed install or removal undoes (shown under Wine by
    test_a_failed_removal_or_install_rolls_back_the_stand_in_and_the_defaults): each deferred
    step that changes the machine has a rollback step under the same condition before it, run from
    the Binary table (the installed helper may be gone by then)."""
    if not shutil.which("msiinfo"):
        pytest.skip("msiinfo (msitools) is missing")
    actions = {row["Action"]: row for row in msi_table(packages["current"], "CustomAction")}
    sequence = {row["Action"]: row for row in msi_table(packages["current"], "InstallExecuteSequence")}
    kind = lambda name: int(actions[name]["Type"])
    deferred = sorted(name for name in actions if kind(name) & CA_IN_SCRIPT and
                      not kind(name) & (CA_ROLLBACK | CA_COMMIT))
    assert {"RemoveDefaults", "RemoveStandIn", "WriteDefaults"} <= set(deferred), deferred
    undo = {"RemoveDefaults": "--restore-defaults", "RemoveStandIn": "--restore-stand-in",
            "WriteDefaults": "--restore-defaults"}
    for name in deferred:
        rollback = "Rollback" + name
        assert kind(rollback) & CA_KIND_MASK == CA_EXE_FROM_BINARY, rollback
        assert actions[rollback]["Source"] == "StopServerBinary", rollback
        for bit in (CA_IN_SCRIPT, CA_ROLLBACK, CA_NO_IMPERSONATE, CA_CONTINUE):
            assert kind(rollback) & bit, (rollback, bit)
        if name in undo:
            assert undo[name] in actions[rollback]["Target"].split(), actions[rollback]
        assert int(sequence[rollback]["Sequence"]) < int(sequence[name]["Sequence"]), rollback
        assert sequence[rollback]["Condition"] == sequence[name]["Condition"], rollback
    # The rollback puts back what the defaults were before: the registry searches' values.
    for setting in ("SHORTCUT", "CALIBRATE", "GESTURES", "DISPLAY", "AUTORUN"):
        assert f'--keep "{setting}=[VELMORA_DEFAULT_{setting}]"' in actions["RollbackWriteDefaults"]["Target"]
    # The stand-in's copy goes when the removal has succeeded.
    commit = actions["CommitRemoveStandIn"]
    assert kind("CommitRemoveStandIn") & (CA_IN_SCRIPT | CA_COMMIT) == CA_IN_SCRIPT | CA_COMMIT
    assert "--commit-stand-in" in commit["Target"]
    assert sequence["CommitRemoveStandIn"]["Condition"] == sequence["RemoveStandIn"]["Condition"]


def test_a_stand_in_in_use_stays_and_its_removal_failure_is_logged(e2e, clean_install, tmp_path):
    packages = clean_install
    e2e.need("load_library")
    e2e.settings_file("[Setup]\r\nAUTORUN=0\r\n")
    assert msiexec(e2e, "/i", packages["current"], "/qn")[0] == 0
    folder = install_dir(e2e.prefix)
    # Another program has the stand-in loaded (another user's server): it cannot be deleted.
    holder = e2e.prefix.popen([e2e.fixtures.exe("load_library"), c_path(e2e.prefix, folder / "OrvixSDK.dll")])
    try:
        assert LineCollector(holder.stdout).wait_for(r"^ready", 30, parsed=False) is not None
        code, log, actions = logged_msiexec(e2e, tmp_path, "/x", packages["current"], "/qn")
        assert code == 0 and installed_versions(e2e) == []
        assert any(re.match(r"StopServer: could not remove the OrvixSDK.dll stand-in \(error \d+\)", line)
                   for line in log), log
        assert folder_listing(folder) == ["OrvixSDK.dll"]
        assert actions.index("InstallInitialize") < actions.index("RemoveStandIn") < actions.index("RemoveFiles"), actions
    finally:
        stop_process(holder)


DETECTION_KEY = r"HKLM\Software\Velmora"
CUSTOM_ACTION_FAILED = (1603, 1627)  # Windows 1603; Wine's msiexec 1627


def detected_version(e2e):
    """The detection rule's value: Version in the 32-bit view (a 32-bit package's registry)."""
    r = e2e.prefix.run(["reg", "query", DETECTION_KEY, "/v", "Version", "/reg:32"])
    found = re.search(r"Version\s+REG_SZ\s+(\S+)", r.stdout)
    return found.group(1) if found else None


def install_log(prefix):
    return prefix.dir / "drive_c" / "ProgramData" / "Velmora" / "install.log"


def test_exit_codes_and_the_detection_value_through_install_upgrade_downgrade_and_removal(
        e2e, clean_install, tmp_path):
    packages = clean_install
    e2e.need("load_library")
    e2e.settings_file("[Setup]\r\nAUTORUN=0\r\n")
    folder = install_dir(e2e.prefix)
    # A log as full as it may get: the first line of this install starts a new one.
    log = install_log(e2e.prefix)
    log.parent.mkdir(parents=True, exist_ok=True)
    filler = b"an older line\r\n" * (1024 * 1024 // 15 + 1)
    log.write_bytes(filler)
    steps = [
        ("first install", ("/i", packages["current"]), 0, project_version()),
        ("the same package again", ("/i", packages["current"]), 1603, project_version()),
        ("another build of the same version", ("/i", packages["current-rebuilt"]), 1603, project_version()),
        ("an upgrade", ("/i", packages["new"]), 0, "2.1.0"),
        ("a downgrade", ("/i", packages["old"]), 1603, "2.1.0"),
    ]
    logged = []
    for name, args, expected, version in steps:
        code, lines = msiexec(e2e, *args, "/qn", "/norestart", full_code=True)
        assert code == expected, (name, code, lines)
        assert detected_version(e2e) == version, name
        assert installed_versions(e2e) == [version], name
        logged += lines

    # The installed server names the package's version in its support log, as its version block says.
    e2e.need("send_message")
    support_log = e2e.prefix.user_dir() / "AppData" / "Local" / "Velmora" / "velmora.log"
    support_log.unlink(missing_ok=True)
    server = e2e.prefix.popen([c_path(e2e.prefix, folder / "velmora.exe")])
    try:
        started = lambda: support_log.exists() and re.search(
            r"velmora\.exe (\S+) started on", support_log.read_text(encoding="utf-8", errors="replace"))
        found = wait_for(started, 30)
        assert found and found.group(1) == "2.1.0", support_log.read_text(errors="replace") if support_log.exists() else None
        assert ended_the_server(e2e)
    finally:
        stop_process(server)

    # An upgrade while a program holds velmora.exe loaded: Windows replaces it at the next restart
    # (3010 with /norestart); Wine replaces it at once.
    holder = e2e.prefix.popen([e2e.fixtures.exe("load_library"), c_path(e2e.prefix, folder / "velmora.exe")])
    try:
        assert LineCollector(holder.stdout).wait_for(r"^ready", 30, parsed=False) is not None
        code, lines = msiexec(e2e, "/i", packages["newer"], "/qn", "/norestart", full_code=True)
        assert code in (0, 3010), (code, lines)
        assert detected_version(e2e) == "2.2.0"
        logged += lines
    finally:
        stop_process(holder)

    code, lines = msiexec(e2e, "/x", packages["newer"], "/qn", "/norestart", full_code=True)
    assert code == 0, lines
    logged += lines
    assert detected_version(e2e) is None and installed_versions(e2e) == []
    assert e2e.prefix.run(["reg", "query", DETECTION_KEY, "/reg:32"]).returncode != 0

    # StopServer's lines of every step, in order, in the log an administrator reads afterwards;
    # the full log was kept once as install.1.log.
    assert (log.parent / "install.1.log").read_bytes() == filler
    written = [line.split(" ", 2)[2] for line in log.read_text(encoding="utf-8").splitlines()]
    assert written == logged, (written, logged)


def test_the_install_log_is_not_written_through_another_name_of_a_file(e2e, clean_install):
    """StopServer runs as LocalSystem in a managed install, and users may create files in
    ProgramData: a log that is a hard link to another file is left alone."""
    e2e.settings_file("[Setup]\r\nAUTORUN=0\r\n")
    log = install_log(e2e.prefix)
    log.parent.mkdir(parents=True, exist_ok=True)
    log.unlink(missing_ok=True)
    (log.parent / "install.1.log").unlink(missing_ok=True)
    victim = e2e.prefix.dir / "drive_c" / "victim.txt"
    victim.write_bytes(b"nobody's log\r\n")
    os.link(victim, log)
    try:
        code, lines = msiexec(e2e, "/i", clean_install["current"], "/qn")
        assert code == 0 and lines, lines
        assert victim.read_bytes() == b"nobody's log\r\n"
    finally:
        log.unlink()


def a_copy_that_fails(msi, out, condition, sequence):
    """A copy of the package with one more deferred step that fails (the helper from the Binary
    table, given an argument it refuses) where `condition` holds, at `sequence`."""
    shutil.copy(msi, out)
    in_script, no_impersonate, exe_from_binary = 1024, 2048, 2
    subprocess.run(["msibuild", str(out),
                    "-q", "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
                          f"('FailHere', {exe_from_binary + in_script + no_impersonate}, 'StopServerBinary', '--fail-here')",
                    "-q", "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES "
                          f"('FailHere', '{condition}', {sequence})"],
                   check=True, timeout=60)
    return out


def test_a_failed_removal_or_install_rolls_back_the_stand_in_and_the_defaults(e2e, clean_install, tmp_path):
    if not shutil.which("msibuild"):
        pytest.skip("msibuild (msitools) is missing")
    packages = clean_install
    e2e.settings_file("[Setup]\r\nAUTORUN=0\r\n")
    folder = install_dir(e2e.prefix)
    stand_in = (win_build_dir() / "OrvixSDK.dll").read_bytes()

    # The removal fails after the stand-in and the defaults went, before RemoveFiles. The stand-in
    # was copied in by the site beside a server-only install: Wine's own rollback reinstalls the
    # package's files, so only the package's rollback step can put this one back.
    failing = a_copy_that_fails(packages["current"], tmp_path / "fails-on-removal.msi",
                                'REMOVE="ALL" AND VELMORA_TEST_FAIL', 3495)
    assert msiexec(e2e, "/i", failing, "ADDLOCAL=Server", "SHORTCUT=0", "CALIBRATE=25", "/qn")[0] == 0
    (folder / "OrvixSDK.dll").write_bytes(stand_in)
    defaults = installer_defaults(e2e)
    assert defaults == {"Shortcut": "0x0", "Calibrate": "0x19"}
    code, log = msiexec(e2e, "/x", failing, "VELMORA_TEST_FAIL=1", "/qn", full_code=True)
    assert code in CUSTOM_ACTION_FAILED, (code, log)
    assert log.index("StopServer: removed the OrvixSDK.dll stand-in") < \
        log.index("StopServer: put the OrvixSDK.dll stand-in back"), log
    assert (folder / "OrvixSDK.dll").read_bytes() == stand_in
    assert "OrvixSDK.dll.removing" not in folder_listing(folder)
    assert installer_defaults(e2e) == defaults
    # Windows rolls the whole removal back and the product stays; Wine's rollback leaves it
    # unregistered. Either way a removal that goes through takes everything.
    for product in product_codes(e2e):
        assert msiexec(e2e, "/x", product, "/qn")[0] == 0
    shutil.rmtree(folder, ignore_errors=True)
    e2e.prefix.run(["reg", "delete", r"HKLM\Software\Velmora", "/f", "/reg:64"])

    # A first install that fails after writing the defaults leaves none written.
    failing = a_copy_that_fails(packages["current"], tmp_path / "fails-on-install.msi", "NOT REMOVE", 5020)
    code, log = msiexec(e2e, "/i", failing, "SHORTCUT=0", "CALIBRATE=25", "/qn", full_code=True)
    assert code in CUSTOM_ACTION_FAILED, (code, log)
    assert "StopServer: wrote the default Shortcut = 0" in log, log
    assert installer_defaults(e2e) is None
    assert installed_versions(e2e) == []

    # An upgrade that fails after writing new defaults leaves those of the installed version.
    assert msiexec(e2e, "/i", packages["old"], "SHORTCUT=0", "CALIBRATE=25", "/qn")[0] == 0
    failing = a_copy_that_fails(packages["new"], tmp_path / "upgrade-fails.msi", "NOT REMOVE", 5020)
    code, log = msiexec(e2e, "/i", failing, "SHORTCUT=1", "CALIBRATE=9", "GESTURES=1", "/qn", full_code=True)
    assert code in CUSTOM_ACTION_FAILED, (code, log)
    assert "StopServer: wrote the default Calibrate = 9" in log, log
    assert installer_defaults(e2e) == defaults


def test_a_repair_brings_back_deleted_program_files(e2e, clean_install):
    """The repair command of the guide. Wine's msiexec has no /f (it answers 1 to /fa and /fomus
    with a product code, 1605 with a package); the REINSTALL properties work there as on Windows."""
    packages = clean_install
    e2e.settings_file("[Setup]\r\nAUTORUN=0\r\n")
    assert msiexec(e2e, "/i", packages["current"], "CALIBRATE=9", "/qn")[0] == 0
    folder = install_dir(e2e.prefix)
    for name in ("velmora.exe", "RunServer.exe"):
        (folder / name).unlink()
    code, _ = msiexec(e2e, "/i", packages["current"], "REINSTALL=ALL", "REINSTALLMODE=omus", "/qn", "/norestart",
                      full_code=True)
    assert code == 0
    assert folder_listing(folder) == sorted(PROGRAMS)
    for name in PROGRAMS:
        assert (folder / name).read_bytes() == as_packaged(name, project_version()), name
    assert installer_defaults(e2e) == {"Calibrate": "0x9"}
    assert installed_versions(e2e) == [project_version()]



def test_a_signed_package_installs_upgrades_and_removes(e2e, clean_install, signed_packages, signing_ca):
    """Wine's msiexec checks no signature: what it shows is that signing leaves the package whole
    and that the programs are installed with their signatures intact."""
    e2e.settings_file("[Setup]\r\nAUTORUN=0\r\n")
    folder = install_dir(e2e.prefix)
    for version in ("2.0.0", "2.1.0"):
        assert msiexec(e2e, "/i", signed_packages[version], "/qn")[0] == 0, version
        assert installed_versions(e2e) == [version]
        assert folder_listing(folder) == sorted(PROGRAMS)
        for name in PROGRAMS:
            code, text = signing_ca.verify(folder / name)
            assert code == 0, (version, name, text)
    code, log = msiexec(e2e, "/x", signed_packages["2.1.0"], "/qn")
    assert code == 0 and installed_versions(e2e) == []
    assert "StopServer: removed the OrvixSDK.dll stand-in" in log, log
    assert not folder.exists()


POLICY_KEY = r"HKLM\Software\Policies\Velmora"
# Task Manager's record of a 32-bit machine entry (64-bit view); disabled, and enabled again.
STARTUP_APPROVED_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run32"
DISABLED_RECORD = "03000000d40d438dc83bd901"
ENABLED_RECORD = "020000000000000000000000"


def startup_record(e2e):
    return (value_in_view(e2e, STARTUP_APPROVED_KEY, "/reg:64") or "").lower() or None


def test_every_users_logon_starts_the_server_as_the_users_settings_say(e2e, clean_install):
    """A quiet install (as a managed deployment) starts nothing; then each logon starts one server
    unless autostart is off for the user, a policy over all; a user's own Run value as well still
    gives one server and no box; after the removal no logon entry names Velmora."""
    packages = clean_install
    e2e.need("logon")
    e2e.settings_file(None)
    e2e.prefix.reg_delete(RUN_KEY, RUN_VALUE)
    assert msiexec(e2e, "/i", packages["current"], "/qn")[0] == 0
    folder = install_dir(e2e.prefix)
    assert velmora_pids(e2e.prefix) == {}
    assert machine_run_value(e2e) == '"' + c_path(e2e.prefix, folder) + '\\RunServer.exe"'

    def started_by_logon(with_frame=True):
        fs = e2e.framesim("", "--wait-start") if with_frame else None
        report, debug = play_logon(e2e)
        assert any("runserver.exe" in line.lower() for line in report if line.startswith("started")), report
        pids = wait_for(lambda: velmora_pids(e2e.prefix), 20)
        return fs, pids, report, debug

    try:
        # A user with no Run value and no Para.ini: one server, which greets the frame.
        fs, pids, report, _ = started_by_logon()
        assert len(pids) == 1, (pids, report)
        assert wait_for(lambda: rx_commands(fs)[:2] == ["06 62 00 00 00 00 00 00",
                                                        "06 65 01 00 00 00 00 07"], 30), rx_commands(fs)
        # The machine entry serves this user: no value of his own is written.
        assert e2e.prefix.reg_query(RUN_KEY, RUN_VALUE) is None
        assert ended_the_server(e2e)
        fs.stop()

        # Autostart off in the user's Para.ini: nothing; a policy Autorun=1 over it: it starts;
        # a policy Autorun=0 over the user's on: nothing. A policy of the wrong type is named and
        # passed over: Para.ini decides.
        cases = (
            ("AUTORUN=0", None, False),
            ("AUTORUN=0", ("REG_DWORD", "1"), True),
            ("AUTORUN=1", ("REG_DWORD", "0"), False),
            ("AUTORUN=0", ("REG_SZ", "1"), False),
        )
        for autorun, policy, starts in cases:
            case = (autorun, policy)
            e2e.settings_file(f"[Setup]\r\n{autorun}\r\n")
            if policy:
                e2e.prefix.run(["reg", "add", POLICY_KEY, "/v", "Autorun", "/t", policy[0], "/d", policy[1],
                                "/f", "/reg:64"], check=True)
            if starts:
                # Task Manager disabled the machine entry: the policy's server enables it again
                # at its start and at a policy refresh.
                e2e.prefix.run(["reg", "add", STARTUP_APPROVED_KEY, "/v", RUN_VALUE, "/t", "REG_BINARY",
                                "/d", DISABLED_RECORD, "/f", "/reg:64"], check=True)
            report, debug = play_logon(e2e)
            if starts:
                assert len(wait_for(lambda: velmora_pids(e2e.prefix), 20)) == 1, (case, report)
                assert wait_for(lambda: startup_record(e2e) == ENABLED_RECORD, 15), startup_record(e2e)
                e2e.prefix.run(["reg", "add", STARTUP_APPROVED_KEY, "/v", RUN_VALUE, "/t", "REG_BINARY",
                                "/d", DISABLED_RECORD, "/f", "/reg:64"], check=True)
                assert e2e.fixtures.send("--setting-change", "Policy")[0] == 0
                assert wait_for(lambda: startup_record(e2e) == ENABLED_RECORD, 15), startup_record(e2e)
                assert ended_the_server(e2e), case
            else:
                # RunServer has ended (the logon waited for it): a server it started would exist.
                assert "ended 0" in report, (case, report)
                assert velmora_pids(e2e.prefix) == {}, case
                assert "RunServer: autostart is off for this user" in debug, (case, debug)
            if policy and policy[0] == "REG_SZ":
                assert any(line.startswith("RunServer: Ignored HKEY_LOCAL_MACHINE\\Software\\Policies"
                                           "\\Velmora\\Autorun: of type 1") for line in debug), debug
            e2e.prefix.run(["reg", "delete", POLICY_KEY, "/f", "/reg:64"])

        # The user's own Run value as well (an older version wrote one), and no frame plugged:
        # both entries run, one server stays and waits for the frame, no box; it drops the user's
        # value, which the machine entry makes needless.
        e2e.settings_file(None)
        e2e.prefix.reg_add(RUN_KEY, RUN_VALUE, machine_run_value(e2e))
        _, pids, report, _ = started_by_logon(with_frame=False)
        assert sum(line.lower().startswith("started") and "runserver.exe" in line.lower() for line in report) == 2, report
        time.sleep(3)
        assert len(velmora_pids(e2e.prefix)) == 1, report
        assert message_boxes(e2e) == []
        assert wait_for(lambda: e2e.prefix.reg_query(RUN_KEY, RUN_VALUE) is None, 10)
        assert ended_the_server(e2e)

        # The machine entry's program is gone: the logon's start fails, nothing shows.
        program = folder / "RunServer.exe"
        kept = program.read_bytes()
        program.unlink()
        report, _ = play_logon(e2e)
        assert any(line.startswith("failed 2 ") and "runserver.exe" in line.lower() for line in report), report
        time.sleep(2)
        assert velmora_pids(e2e.prefix) == {} and message_boxes(e2e) == []
        program.write_bytes(kept)
    finally:
        e2e.prefix.run(["reg", "delete", POLICY_KEY, "/f", "/reg:64"])
        e2e.prefix.run(["reg", "delete", STARTUP_APPROVED_KEY, "/v", RUN_VALUE, "/f", "/reg:64"])

    # After the removal no logon entry names Velmora, and a logon starts nothing of it.
    assert msiexec(e2e, "/x", packages["current"], "/qn")[0] == 0
    named = [entry for entry in logon_entries(e2e) if "velmora" in entry[2].lower()]
    assert named == [], named
    report, _ = play_logon(e2e)
    assert not any("velmora" in line.lower() for line in report), report
    assert velmora_pids(e2e.prefix) == {}
