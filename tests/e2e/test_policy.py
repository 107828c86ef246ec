"""Group Policy: the templates in policy/ (and in the board-application kit), and the real
velmora.exe under values that Group Policy writes (Software\\Policies\\Velmora in HKLM and HKCU,
the 64-bit view) over the user's Para.ini, with the refresh that a Group Policy update broadcasts
(WM_SETTINGCHANGE "Policy").

Debian packages no ADMX schema checker (`apt-cache search admx` finds nothing), so the templates
are checked here with Python's XML parser against what the ADMX format requires of them."""
import re
import xml.etree.ElementTree as ET
import zipfile

import pytest

from harness import (CMD_CALIBRATION, CMD_SETUP, IDOK, REPO, START_WITH_SHORTCUTS, START_WITHOUT_SHORTCUTS, STOP,
                     project_version, rx_commands, wait_for, win_build_dir)
from setup_dialog import AUTORUN, POINT_BOXES, SHORTCUTS, checks, drive

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
ADMX = REPO / "policy" / "velmora.admx"
ADML = REPO / "policy" / "en-US" / "velmora.adml"
POLICY_KEY = r"Software\Policies\Velmora"


def registry_value_names():
    """The value names the server reads, from the core (managed_settings.cpp)."""
    text = (REPO / "src" / "core" / "app" / "managed_settings.cpp").read_text()
    body = text.split("const char* RegistryValueName(ManagedSetting setting) {", 1)[1].split("\n}", 1)[0]
    return dict(re.findall(r"case ManagedSetting::(\w+): return \"(\w+)\";", body))


def test_the_templates_name_every_value_the_server_reads_and_every_text_they_use():
    admx, adml = ET.parse(ADMX).getroot(), ET.parse(ADML).getroot()
    assert admx.tag == f"{{{NS['p']}}}policyDefinitions"
    assert adml.tag == f"{{{NS['p']}}}policyDefinitionResources"
    strings = {s.get("id"): (s.text or "") for s in adml.iterfind("p:resources/p:stringTable/p:string", NS)}
    presentations = {p.get("id"): p for p in adml.iterfind("p:resources/p:presentationTable/p:presentation", NS)}

    # Every string and presentation the template names is in the language file.
    named = re.findall(r"\$\((string|presentation)\.(\w+)\)", ADMX.read_text())
    assert named
    for kind, name in named:
        assert name in (strings if kind == "string" else presentations), f"$({kind}.{name})"

    categories = {c.get("name"): c for c in admx.iterfind("p:categories/p:category", NS)}
    assert set(categories) == {"ClassroomTouch", "Velmora"}
    assert categories["Velmora"].find("p:parentCategory", NS).get("ref") == "ClassroomTouch"
    supported = {d.get("name") for d in admx.iterfind("p:supportedOn/p:definitions/p:definition", NS)}

    # One policy per value, each under Software\Policies\Velmora, for the computer and the user.
    policies = {p.get("name"): p for p in admx.iterfind("p:policies/p:policy", NS)}
    expected = registry_value_names()
    assert set(expected) == {"Shortcut", "Calibrate", "Autorun", "Gestures", "Display"}
    assert set(policies) == set(expected)
    written = {}
    for name, policy in policies.items():
        assert policy.get("key") == POLICY_KEY, name
        assert policy.get("class") == "Both", name
        assert policy.find("p:parentCategory", NS).get("ref") == "Velmora", name
        assert policy.find("p:supportedOn", NS).get("ref") in supported, name
        # An explanation a district administrator can act on: what it does, and its value.
        help_text = strings[re.match(r"\$\(string\.(\w+)\)", policy.get("explainText")).group(1)]
        assert len(help_text) > 200 and expected[name] in help_text, name
        elements = policy.find("p:elements", NS)
        if elements is None:
            # On/off: Enabled writes 1, Disabled 0.
            on = policy.find("p:enabledValue/p:decimal", NS).get("value")
            off = policy.find("p:disabledValue/p:decimal", NS).get("value")
            written[policy.get("valueName")] = ("onoff", on, off)
            continue
        (element,) = list(elements)
        kind = element.tag.split("}")[1]
        written[element.get("valueName")] = (kind, sorted(int(d.get("value")) for d in
                                                         element.iterfind("p:item/p:value/p:decimal", NS)))
        # The presentation shows this element, by its id.
        presentation = presentations[re.match(r"\$\(presentation\.(\w+)\)", policy.get("presentation")).group(1)]
        assert [c.get("refId") for c in presentation] == [element.get("id")], name
        for item in element.iterfind("p:item", NS):
            assert item.get("displayName")[len("$(string."):-1] in strings

    assert written == {
        "Shortcut": ("onoff", "1", "0"), "Autorun": ("onoff", "1", "0"), "Gestures": ("onoff", "1", "0"),
        "Calibrate": ("enum", [4, 9, 25]), "Display": ("text", []),
    }
    assert {v for v in expected.values()} == set(written)


def namespace_problems(admx_text):
    """What Intune's ADMX import refuses: a `using` prefix that no reference uses (it then
    wants that namespace's ADMX imported first, NamespaceMissing) and a reference whose prefix
    is not declared. References are the `ref` attributes ("prefix:name", or a bare name in the
    file's own target namespace)."""
    root = ET.fromstring(admx_text)
    namespaces = root.find("p:policyNamespaces", NS)
    target = namespaces.find("p:target", NS).get("prefix")
    using = [u.get("prefix") for u in namespaces.iterfind("p:using", NS)]
    used = {el.get("ref").split(":", 1)[0] for el in root.iter() if ":" in (el.get("ref") or "")}
    problems = [f"declared and never used: {p}" for p in using if p not in used]
    problems += [f"used and never declared: {p}" for p in sorted(used - set(using) - {target})]
    return problems


ADMX_HEAD = """<policyDefinitions xmlns="http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"
    revision="1.0" schemaVersion="1.0"><policyNamespaces><target prefix="velmora" namespace="V.P"/>{using}
  </policyNamespaces><resources minRequiredRevision="1.0"/>
  <categories><category name="C" displayName="$(string.C)">{parent}</category></categories>
</policyDefinitions>"""


@pytest.mark.parametrize("using, parent, expected", [
    # What the file declared before: Windows' namespace, used by nothing.
    ('<using prefix="windows" namespace="Microsoft.Policies.Windows"/>', "",
     ["declared and never used: windows"]),
    ('<using prefix="windows" namespace="Microsoft.Policies.Windows"/>',
     '<parentCategory ref="windows:WindowsComponents"/>', []),
    ("", '<parentCategory ref="windows:WindowsComponents"/>', ["used and never declared: windows"]),
    ("", '<parentCategory ref="velmora:Other"/>', []),
    ("", '<parentCategory ref="Other"/>', []),
])
def test_the_namespace_check_catches_unused_and_undeclared_prefixes(using, parent, expected):
    assert namespace_problems(ADMX_HEAD.format(using=using, parent=parent)) == expected


def test_the_template_declares_only_the_namespaces_it_uses():
    assert namespace_problems(ADMX.read_text()) == []


def test_the_board_application_kit_carries_the_templates():
    kit = win_build_dir() / f"Velmora-kit-{project_version()}.zip"
    if not kit.exists():
        pytest.skip(f"{kit} is not built")
    with zipfile.ZipFile(kit) as z:
        assert z.read("policy/velmora.admx") == ADMX.read_bytes()
        assert z.read("policy/en-US/velmora.adml") == ADML.read_bytes()
        assert "include/velmora/board_link.h" in z.namelist()


# ---------------------------------------------------------------------------------------------
# The server under policies

WM_KEYDOWN, VK_SPACE = 0x100, 0x20
MACHINE, USER = r"HKLM\Software\Policies\Velmora", r"HKCU\Software\Policies\Velmora"
ENTER_9_POINTS = "06 71 2a 00 00 00 00 00"
MANAGED_NOTE = 1018


class Policies:
    """Values as Group Policy writes them: DWORDs and strings in the 64-bit view."""

    def __init__(self, e2e):
        self.prefix = e2e.prefix

    def set(self, key, name, data, kind="REG_DWORD"):
        self.prefix.run(["reg", "add", key, "/v", name, "/t", kind, "/d", str(data), "/f", "/reg:64"], check=True)

    def delete(self, key, name):
        self.prefix.run(["reg", "delete", key, "/v", name, "/f", "/reg:64"], check=True)

    def clear(self):
        for key in (MACHINE, USER):
            self.prefix.run(["reg", "delete", key, "/f", "/reg:64"])


@pytest.fixture
def policies(e2e):
    e2e.need("send_message")
    p = Policies(e2e)
    p.clear()
    yield p
    p.clear()


def refresh(e2e):
    """What a Group Policy refresh broadcasts."""
    code, out = e2e.fixtures.send("--setting-change", "Policy")
    assert code == 0, out


def test_machine_policy_over_the_users_policy_and_para_ini_and_the_refresh_at_run_time(e2e, policies):
    ini = e2e.settings_file("[Setup]\r\nSHORTCUT=1\r\nCALIBRATE=4\r\nAUTORUN=1\r\n")
    policies.set(MACHINE, "Calibrate", 9)
    policies.set(MACHINE, "Shortcut", 0)
    policies.set(USER, "Calibrate", 25)
    # A value no template writes: ignored with one status line naming it.
    policies.set(USER, "Display", "2" * 10000, kind="REG_SZ")
    before = ini.read_bytes()
    fs, vm = e2e.connected()

    # The frame is started without shortcut keys, and a calibration enters with 9 points.
    assert rx_commands(fs)[:2] == [STOP, START_WITHOUT_SHORTCUTS], rx_commands(fs)
    ignored = [s for s in vm.statuses() if s.startswith("Ignored ")]
    assert ignored == [r"Ignored HKEY_CURRENT_USER\Software\Policies\Velmora\Display: 20002 bytes long, "
                       "longer than the 1026 a display may take"], vm.statuses()
    vm.command(CMD_CALIBRATION)
    assert wait_for(lambda: ENTER_9_POINTS in rx_commands(fs), 15), rx_commands(fs)
    # A key abandons it; the frame is started again as the policy says.
    e2e.fixtures.send("--post", WM_KEYDOWN, VK_SPACE, 0)
    after_enter = lambda: rx_commands(fs)[rx_commands(fs).index(ENTER_9_POINTS) + 1:]
    assert wait_for(lambda: after_enter().count(START_WITHOUT_SHORTCUTS) == 3, 10), after_enter()

    # Setup shows what the policies give, checked as they say and disabled, under the line that
    # says so; OK leaves Para.ini as it was.
    e2e.need("dialog_driver", "window_list")
    assert vm.command(CMD_SETUP)[0] == 0
    out = drive(e2e, "--checks", "--enabled")
    shown = checks(out)
    enabled = {int(i): (int(e), int(v)) for i, e, v in re.findall(r"^ENABLED (\d+) (\d) (\d)", out, re.M)}
    assert shown[SHORTCUTS] == 0 and [shown[b] for b in POINT_BOXES] == [0, 1, 0], shown
    assert [enabled[c][0] for c in (SHORTCUTS, *POINT_BOXES)] == [0, 0, 0, 0], enabled
    assert enabled[AUTORUN][0] == 1 and enabled[IDOK][0] == 1, enabled
    assert enabled[MANAGED_NOTE] == (1, 1), enabled
    (setup,) = [w for w in e2e.fixtures.windows("#32770") if w["caption"] == "Setup"]
    assert {c["id"]: c["text"] for c in setup["children"]}[MANAGED_NOTE] == \
        "Some settings are managed by your organization."
    sent = len(rx_commands(fs))
    drive(e2e, "--click", IDOK, "--wait-gone", 5000)
    assert ini.read_bytes() == before
    # As OK always does, the frame is told the shortcut mode: the policy's.
    assert wait_for(lambda: rx_commands(fs)[sent:] == [STOP] * 3 + [START_WITHOUT_SHORTCUTS] * 3, 10), \
        rx_commands(fs)[sent:]

    # The machine's Shortcut goes and comes back: each refresh restarts the frame's shortcut mode.
    for change, start in ((lambda: policies.delete(MACHINE, "Shortcut"), START_WITH_SHORTCUTS),
                          (lambda: policies.set(MACHINE, "Shortcut", 0), START_WITHOUT_SHORTCUTS)):
        sent = len(rx_commands(fs))
        change()
        refresh(e2e)
        assert wait_for(lambda: rx_commands(fs)[sent:] == [STOP] * 3 + [start] * 3, 10), \
            rx_commands(fs)[sent:]
    assert ini.read_bytes() == before
    assert vm.running()
