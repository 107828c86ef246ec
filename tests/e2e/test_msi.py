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
import time
from pathlib import Path

import pytest

from harness import (CMD_EXIT, IDCANCEL, IDOK, REPO, RUN_KEY, START_WITH_SHORTCUTS, START_WITHOUT_SHORTCUTS,
                     LineCollector, ini_keys, parse_debugstr, project_version, require, rx_commands, stop_process,
                     velmora_pids, wait_for, win_build_dir, win_path)
from setup_dialog import AUTORUN, POINT_BOXES, POINTS_9, SHORTCUTS, drive, open_setup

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


def msiexec(e2e, *args, timeout=180):
    """Runs msiexec; returns (exit code, the StopServer lines it logged)."""
    r = e2e.prefix.run(["msiexec"] + [win_path(a) if isinstance(a, Path) else a for a in args],
                       timeout=timeout)
    lines = [parse_debugstr(line) for line in r.stderr.splitlines()]
    return r.returncode, [t.rstrip("\n") for t in lines if t and t.startswith("StopServer:")]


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


def folder_listing(folder):
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else None


@pytest.fixture
def clean_install(e2e, packages):
    """Removes whatever Velmora product and server the test left behind."""
    e2e.need("send_message", "window_list")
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
        assert (folder / name).read_bytes() == (win_build_dir() / name).read_bytes(), name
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
    run_value = wait_for(lambda: e2e.prefix.reg_query(RUN_KEY, RUN_VALUE), 10)
    assert run_value and run_value.lower().endswith('\\velmora\\runserver.exe"'), run_value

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
    assert "StopServer: removed the autostart value" in log, log
    assert velmora_pids(e2e.prefix) == {}
    assert e2e.fixtures.send("--wait-ms", "0", "--find")[0] != 0, "the server's window is still there"
    assert not folder.exists()
    assert shortcuts(e2e.prefix) == []
    assert e2e.prefix.reg_query(RUN_KEY, RUN_VALUE) is None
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
    # The old version's server runs (started by its first install), with its autostart value.
    old_pids = wait_for(lambda: velmora_pids(e2e.prefix), 20)
    assert len(old_pids) == 1, (old_pids, log)
    run_value = wait_for(lambda: e2e.prefix.reg_query(RUN_KEY, RUN_VALUE), 10)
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
    # The user's choice to start with Windows survives the upgrade.
    assert e2e.prefix.reg_query(RUN_KEY, RUN_VALUE) == run_value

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
            assert (folder / "OrvixSDK.dll").read_bytes() == (win_build_dir() / "OrvixSDK.dll").read_bytes()
            (folder / "OrvixSDK.dll").write_bytes(vendor)
        assert (folder / "OrvixSDK.dll").read_bytes() == vendor, case
        # A repair that reinstalls every file (msiexec /fa, which Wine's msiexec lacks), then an
        # upgrade.
        assert msiexec(e2e, "/i", packages["old"], "REINSTALL=ALL", "REINSTALLMODE=amus", "/qn")[0] == 0, case
        assert (folder / "OrvixSDK.dll").read_bytes() == vendor, case
        assert msiexec(e2e, "/i", packages["new"], "/qn")[0] == 0, case
        assert installed_versions(e2e) == ["2.1.0"], case
        assert (folder / "velmora.exe").read_bytes() == (win_build_dir() / "velmora.exe").read_bytes()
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
