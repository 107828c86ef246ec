"""The guides against the code: every status and log text the programs write has a row in the
support guide's tables, and every picture a guide shows is there. No Wine: the sources and the
Markdown are read as text. The pictures themselves are taken again by scripts/pictures.py, which
the last test here runs under Wine."""
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from harness import REPO, Missing, native_build_dir, require, win_build_dir

SOURCE_DIRS = ("src/core", "src/win32", "src/stopserver", "src/runserver")
SUPPORT_GUIDE = REPO / "docs" / "support.md"
IMAGES = REPO / "docs" / "images"
IMAGES_BUDGET = 2 * 1024 * 1024

# The functions that write a status or log line, and which of their arguments is the text. A
# call on an object (`x.SetStatus`) is some other function of that name, unless named here.
WRITERS = (
    (re.compile(r"(?<![\w.>])SetStatus\s*\("), 1),       # status line: debug output and log
    (re.compile(r"(?<![\w.>])LogEvent\s*\("), 1),        # a line of the support log alone
    (re.compile(r"(?<![\w.>])LogMessageBox\s*\("), 1),   # a message box's text, logged
    (re.compile(r"(?<![\w.>])ShowMessage\s*\("), 1),     # a message box, logged
    (re.compile(r"(?<![\w.>])Emit\s*\("), 1),            # the support log's own notes
    (re.compile(r"(?<![\w.>])Log\s*\("), 0),             # StopServer's lines
    (re.compile(r"(?<![\w.>])report\s*\("), 0),          # the managed settings' complaints
    (re.compile(r"\bsink\.Log\s*\("), 0),
    (re.compile(r"\b(?:debug|debug_|out_)\.Write\s*\("), 0),
    (re.compile(r"(?<![\w.>])OutputDebugString[AW]?\s*\("), 0),
)
# A text that reaches one of these as a parameter is collected where they are called.
WRITER_NAMES = {"SetStatus", "LogEvent", "LogMessageBox", "ShowMessage", "Emit", "Log", "Write",
                "Post", "report"}

LITERAL = re.compile(r'(?:u8|L|u|U)?"((?:\\.|[^"\\\n])*)"')
TOKEN = re.compile(r"""(//[^\n]*|/\*.*?\*/)|((?:u8|L|u|U)?"(?:\\.|[^"\\\n])*")|('(?:\\.|[^'\\\n])+')|([^/"']+|.)""", re.S)
PRINTF_SPEC = re.compile(r"%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z)?[diouxXcsfp]")
# A name, or a member of one (`saved.line`), that is not itself called.
IDENT = re.compile(r"(?<![\w.>:])([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)*)(\s*\()?")
NOT_VARIABLES = {"std", "string", "wstring", "const", "char", "wchar_t", "static_cast", "sizeof",
                 "int", "unsigned", "long", "true", "false", "nullptr", "auto", "return", "to_string",
                 "c_str", "size", "data", "load", "this"}
FUNCTION_HEADER = re.compile(
    r"([A-Za-z_][\w:~]*)\s*\(((?:[^()]|\([^()]*\))*)\)\s*(?:const)?\s*(?:override|final|noexcept)?"
    r"\s*(?::[^{]*)?$", re.S)
LAMBDA_HEADER = re.compile(r"\]\s*\(((?:[^()]|\([^()]*\))*)\)\s*(?:mutable)?\s*(?:->\s*[\w:<>]+)?\s*$")
CONTROL_WORDS = {"if", "for", "while", "switch", "catch", "sizeof", "return"}


@dataclass
class Source:
    path: str
    code: str     # comments blanked, literals as they stand
    masked: str   # literals' contents blanked too, so that brackets inside them do not count
    blocks: list = field(default_factory=list)   # (open, close, header) of every {...}

    @staticmethod
    def parse(path, text):
        # One pass, so that a quote in a comment or a "//" in a text is taken for what it is.
        code, masked = [], []
        for m in TOKEN.finditer(text):
            comment, literal, char, other = m.groups()
            if comment is not None:
                code.append(re.sub(r"[^\n]", " ", comment))
                masked.append(code[-1])
            elif literal is not None:
                code.append(literal)
                quote = literal.index('"')
                masked.append(literal[:quote + 1] + "_" * (len(literal) - quote - 2) + '"')
            elif char is not None:
                code.append(char)
                masked.append("0" * len(char))
            else:
                code.append(other)
                masked.append(other)
        code, masked = "".join(code), "".join(masked)
        src = Source(path, code, masked)
        stack, last_end = [], 0
        for i, c in enumerate(masked):
            if c == "{":
                stack.append((i, masked[last_end:i]))
                last_end = i + 1
            elif c == "}":
                if stack:
                    start, header = stack.pop()
                    src.blocks.append((start, i, header))
                last_end = i + 1
            elif c == ";":
                last_end = i + 1
        return src

    def line_of(self, pos):
        return self.code.count("\n", 0, pos) + 1

    def closing(self, open_pos, opener="(", closer=")"):
        depth = 0
        for i in range(open_pos, len(self.masked)):
            if self.masked[i] == opener:
                depth += 1
            elif self.masked[i] == closer:
                depth -= 1
                if depth == 0:
                    return i
        return len(self.masked)

    def args(self, open_pos):
        """The spans of a call's arguments, from the position of its opening bracket."""
        close = self.closing(open_pos)
        spans, depth, start = [], 0, open_pos + 1
        for i in range(open_pos + 1, close):
            c = self.masked[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
            elif c == "," and depth == 0:
                spans.append((start, i))
                start = i + 1
        if self.masked[start:close].strip():
            spans.append((start, close))
        return spans

    def enclosing(self, pos):
        """The innermost function or lambda around pos: (name or None for a lambda, its
        parameter list, body start, body end)."""
        for start, end, header in sorted(self.blocks, key=lambda b: b[0], reverse=True):
            if not start < pos < end:
                continue
            header = header.strip()
            lam = LAMBDA_HEADER.search(header)
            if lam:
                return None, lam.group(1), start, end
            fn = FUNCTION_HEADER.search(header)
            if fn and fn.group(1).split("::")[-1] not in CONTROL_WORDS:
                return fn.group(1).split("::")[-1], fn.group(2), start, end
        return None


@dataclass
class Site:
    """One call that writes a text: where, by which writer, and the literal parts it can write."""
    path: str
    line: int
    writer: str
    fragments: set = field(default_factory=set)
    origins: dict = field(default_factory=dict)   # fragment -> "path:line" of its text in the source
    forwarded: bool = False   # the text is a writer's or a lambda's parameter, collected at its callers

    def where(self):
        return f"{self.path}:{self.line} ({self.writer})"


def decode(literal):
    return (literal.replace("\\r", " ").replace("\\n", " ").replace("\\t", " ")
            .replace('\\"', '"').replace("\\\\", "\\"))


def fragments_of(literal_text):
    """The parts of a literal that a reader sees as they stand: what lies between the formatting
    directives, without the line ends and with single spaces; parts without a word are left out."""
    parts = []
    for part in PRINTF_SPEC.split(decode(literal_text)):
        part = " ".join(part.split())
        if re.search(r"[A-Za-z]{2}|[^\x00-\x7f]", part):
            parts.append(part)
    return parts


def textual(declaration):
    return re.search(r"\b(?:char|wchar_t|string|wstring)\b", declaration) is not None


class Collector:
    def __init__(self, sources):
        self.sources = sources
        self.sites = []
        self._functions = None

    @classmethod
    def from_repo(cls, root=REPO, dirs=SOURCE_DIRS):
        sources = []
        for d in dirs:
            for path in sorted((Path(root) / d).rglob("*")):
                if path.suffix in (".cpp", ".h"):
                    sources.append(Source.parse(str(path.relative_to(root)), path.read_text("utf-8")))
        return cls(sources)

    def collect(self):
        for src in self.sources:
            for pattern, index in WRITERS:
                for m in pattern.finditer(src.masked):
                    if self._is_declaration(src, m.start()):
                        continue
                    spans = src.args(m.end() - 1)
                    if len(spans) <= index:
                        continue
                    site = Site(src.path, src.line_of(m.start()), m.group(0).rstrip("( ").strip())
                    self._resolve(src, spans[index], site, depth=0, seen=set())
                    self.sites.append(site)
        return self.sites

    @staticmethod
    def _is_declaration(src, pos):
        """A declaration or definition (`void Log(`, `void SupportLog::Emit(`), not a call."""
        before = re.sub(r"(?:\w+::)+$", "", src.masked[:pos].rstrip()).rstrip()
        word = re.search(r"([\w*&>]+)$", before)
        return bool(word) and word.group(1) not in ("return", "else")

    def _resolve(self, src, span, site, depth, seen):
        text, masked = src.code[span[0]:span[1]], src.masked[span[0]:span[1]]
        for lit in LITERAL.finditer(text):
            for fragment in fragments_of(lit.group(1)):
                site.fragments.add(fragment)
                site.origins.setdefault(fragment, f"{src.path}:{src.line_of(span[0] + lit.start())}")
        if depth > 6:
            return
        for ident in IDENT.finditer(masked):
            name = ident.group(1)
            if ident.group(2):   # a call: its object, if any, may be the text (`line.c_str()`)
                # What a call gives is part of the text only where it stands in the text itself,
                # not as the argument of another call (`Write(FileName(now), ...)`).
                if "." not in name and self._in_text(masked, ident.start()):
                    self._resolve_returns(name, site, depth, seen)
                name = name.rpartition(".")[0]
            if not name or name in NOT_VARIABLES or masked[ident.end():ident.end() + 2] == "::":
                continue
            if "." in name:
                scope = src.enclosing(span[0] + ident.start())
                base = name.split(".")[0]
                if scope and re.search(rf"\b{base}\s*(?:[,=]|$)", scope[1]):
                    # A member of a parameter: as the parameter (a writer's own is passed on).
                    self._resolve_name(src, span[0] + ident.start(), base, site, depth, seen)
                elif scope:
                    self._resolve_assignments(src, name, scope[2], scope[3], site, depth, seen)
                continue
            self._resolve_name(src, span[0] + ident.start(), name, site, depth, seen)

    def _resolve_name(self, src, pos, name, site, depth, seen):
        scope = src.enclosing(pos)
        key = (src.path, name, scope[2] if scope else None)
        if key in seen:
            return
        seen.add(key)
        if scope:
            fn, params, body_start, body_end = scope
            param_list = [p.strip() for p in self._split_params(params)]
            for i, param in enumerate(param_list):
                if re.search(rf"\b{name}\s*(?:=.*)?$", param):
                    if fn is None or fn in WRITER_NAMES:
                        site.forwarded = True   # a lambda or a writer passing its text on
                    elif textual(param):
                        self._resolve_callers(fn, i, site, depth, seen, home=src)
                    return
            if self._resolve_assignments(src, name, body_start, body_end, site, depth, seen):
                return
            if fn in WRITER_NAMES:
                site.forwarded = True
                return
        # A constant, or a member that some function of the file sets.
        if re.match(r"k[A-Z]", name):
            for other in self.sources:
                for m in re.finditer(rf"\b{name}\s*(?:\[\s*\])?\s*=(?!=)", other.masked):
                    end = other.masked.find(";", m.end())
                    self._resolve(other, (m.end(), end), site, depth + 1, seen)
            return
        self._resolve_assignments(src, name, 0, len(src.masked), site, depth, seen)

    @staticmethod
    def _in_text(masked, pos):
        """Whether pos stands in the text itself: outside every bracket but those of a
        conversion (`std::string(...)`, `vfw::Narrow(...)`)."""
        stack = []
        for i, c in enumerate(masked[:pos]):
            if c == "(":
                stack.append(re.search(r"(?:string|Narrow|Widen)\s*$", masked[:i]) is not None)
            elif c == ")" and stack:
                stack.pop()
        return all(stack)

    def _resolve_returns(self, fn, site, depth, seen):
        """What a function of the sources that gives a text returns (`AwayLine(...)`)."""
        if ("returns", fn) in seen:
            return
        seen.add(("returns", fn))
        for src, start, end in self._text_functions().get(fn, ()):
            for r in re.finditer(r"\breturn\b", src.masked[start:end]):
                value_start = start + r.end()
                self._resolve(src, (value_start, src.masked.find(";", value_start)), site, depth + 1, seen)

    def _text_functions(self):
        """The functions of the sources that give a text, by name: (source, body start, end)."""
        if self._functions is None:
            self._functions = {}
            for src in self.sources:
                for start, end, header in src.blocks:
                    m = FUNCTION_HEADER.search(header.strip())
                    if m and textual(header.strip()[:m.start()]):
                        self._functions.setdefault(m.group(1).split("::")[-1], []).append((src, start, end))
        return self._functions

    @staticmethod
    def _split_params(params):
        out, depth, start = [], 0, 0
        for i, c in enumerate(params):
            if c in "(<[":
                depth += 1
            elif c in ")>]":
                depth -= 1
            elif c == "," and depth == 0:
                out.append(params[start:i])
                start = i + 1
        out.append(params[start:])
        return out

    def _resolve_assignments(self, src, name, start, end, site, depth, seen):
        """name = ..., name += ..., name.assign(...)/append(...), snprintf(name, size, format...)."""
        body = src.masked[start:end]
        found = False
        name = re.escape(name)
        for m in re.finditer(rf"(?<![\w.>])(?:(\w[\w:<>]*)\s*[*&]?\s*)?\b{name}\s*(?:\[[^\]]*\]\s*)?(\+?=)(?!=)", body):
            if m.group(1) and not textual(m.group(1)) and m.group(1) not in ("const", "constexpr", "static"):
                continue
            value_start = start + m.end()
            value_end = src.masked.find(";", value_start)
            self._resolve(src, (value_start, value_end), site, depth + 1, seen)
            found = True
        for m in re.finditer(rf"(?<![\w.>]){name}\s*\.\s*(?:assign|append)\s*\(", body):
            for span in src.args(start + m.end() - 1):
                self._resolve(src, span, site, depth + 1, seen)
            found = True
        for m in re.finditer(rf"\bsnprintf\s*\(\s*{name}\s*,", body):
            spans = src.args(start + body.index("(", m.start()))
            if len(spans) > 2:
                self._resolve(src, spans[2], site, depth + 1, seen)
                found = True
        return found

    def _resolve_callers(self, fn, index, site, depth, seen, home=None):
        # A helper called in its own file is that file's (another file may have one of its name).
        pattern = rf"(?<![\w])(?:\w+(?:\.|->))?{fn}\s*\("
        local = [home] if home and any(not self._is_declaration(home, m.start()) and home.enclosing(m.start())
                                        for m in re.finditer(pattern, home.masked)) else []
        for other in local or self.sources:
            for m in re.finditer(pattern, other.masked):
                if self._is_declaration(other, m.start()) or other.enclosing(m.start()) is None:
                    continue
                spans = other.args(m.end() - 1)
                if len(spans) > index:
                    self._resolve(other, spans[index], site, depth + 1, seen)


def table_texts(markdown):
    """The first cells of the rows of every table whose first column is headed "Text", with the
    code marks taken off and single spaces."""
    texts, in_table = [], False
    for line in markdown.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.lstrip().startswith("|") else None
        if not cells:
            in_table = False
            continue
        if not in_table:
            in_table = cells[0] == "Text"
            continue
        if re.fullmatch(r":?-+:?", cells[0]):
            continue
        texts.append(" ".join(cells[0].replace("`", "").split()))
    return texts


def missing_rows(sites, texts):
    """(fragment, site) for each literal part of a written text that no row of the table holds."""
    missing = []
    for site in sites:
        for fragment in sorted(site.fragments):
            if not any(fragment in t for t in texts):
                missing.append((fragment, site))
    return missing


def untraced(sites):
    return [s for s in sites if not s.fragments and not s.forwarded]


# ---------------------------------------------------------------------------------------------
# The collector on a small fixture of each way a text reaches a writer.

FIXTURE = {
    "src/core/a.h": 'constexpr const char* kGone = "Frame gone\\r\\n";\n',
    "src/core/a.cpp": r'''
#include "a.h"
static const char* const kBusy = "Busy, request ignored.\r\n";
void SetStatus(LinkContext& ctx, const std::string& line) {
    ctx.ports.debug.Write(line);
    ctx.sink.Log(line.c_str());
}
void Greet(Context& ctx) {
    SetStatus(ctx, "Start  connect...\r\n");  // a "comment" SetStatus(ctx, "Not a text");
    SetStatus(ctx, kGone);
    SetStatus(ctx, ready ? kBusy : "Idle");
    std::string line = std::string("Found: ") + KindName(kind);
    if (serial) line += " on COM" + std::to_string(port);
    LogEvent(ctx, line);
    char text[40];
    std::snprintf(text, sizeof text, "Key: %d of %s\r\n", key, name);
    SetStatus(ctx, text);
    ReleaseFor(ctx, 1, "Released: asleep");
    SetStatus(ctx, AwayLine(facts));
    Saved saved;
    saved.line = ok ? "Saved to " + path : "Not saved";
    LogEvent(ctx, saved.line);
    store.Read([&ctx](const std::string& said) { SetStatus(ctx, said); });
}
void ReleaseFor(Context& ctx, int why, const char* line) {
    SetStatus(ctx, line);
}
const char* AwayLine(const Facts& facts) {
    if (facts.remote) return kRemote;
    return facts.away ? "Released: away" : nullptr;
}
constexpr const char* kRemote = "Released: remote";
class Notes {
    template <typename... Args>
    void Note(const char* format, Args... args) {
        char line[96];
        std::snprintf(line, sizeof line, format, args...);
        out_.Write(line);
    }
    void Button(int b) { Note("Frame event: button %d\r\n", b); }
};
''',
}


@pytest.fixture
def fixture_sites(tmp_path):
    for name, text in FIXTURE.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    return Collector.from_repo(tmp_path, ("src/core",)).collect()


def test_the_collector_follows_each_way_a_text_reaches_a_writer(fixture_sites):
    found = set().union(*(s.fragments for s in fixture_sites))
    assert found == {
        "Start connect...",           # a literal, its line end taken off
        "Frame gone",                 # a constant of another file
        "Busy, request ignored.", "Idle",   # both sides of a choice
        "Found:", "on COM",           # a variable built up in steps
        "Key:", "of",                 # a format written into a buffer
        "Released: asleep",           # a parameter, from the function's callers
        "Frame event: button",        # a format passed down to a helper
        "Saved to", "Not saved",      # a member of a local record
        "Released: away", "Released: remote",   # what a function gives
    }, found
    assert "Not a text" not in found and "comment" not in found
    assert not untraced(fixture_sites), [s.where() for s in untraced(fixture_sites)]
    # The writer's own body and the lambda pass a text on; the texts are collected at their callers.
    assert all(s.forwarded for s in fixture_sites if not s.fragments)


def test_a_text_without_a_row_is_named_with_where_it_is_written(fixture_sites):
    table = ("| Text | Meaning | What to do |\n|---|---|---|\n"
             "| `Start  connect...` | a | b |\n| `Frame gone` | | |\n| `Busy, request ignored.` | | |\n"
             "| `Idle` | | |\n| `Found: <kind> on COM<n>` | | |\n| `Key: <n> of <name>` | | |\n"
             "| `Frame event: button <n>` | | |\n| `Saved to <path>` | | |\n| `Not saved` | | |\n"
             "| `Released: away` | | |\n| `Released: remote` | | |\n\n| Vendor | Released: asleep |\n|---|---|\n")
    missing = missing_rows(fixture_sites, table_texts(table))
    # Only in a table headed "Text" does a row count.
    assert [(f, s.path, s.line) for f, s in missing] == [("Released: asleep", "src/core/a.cpp", 26)]


def test_every_status_and_log_text_has_a_row_in_the_support_guide():
    sites = Collector.from_repo().collect()
    found = set().union(*(s.fragments for s in sites))
    # The collector works on the real sources: texts of each writer and of each way are there.
    for known in ("FindCom no.", "Com Read: NO data", "Hotkey layout skipped: OrvixSDK.dll not loaded",
                  "Frame found:", "Frame event: shortcut", "StopServer:", "Stop command failed,retry!",
                  "The chosen display is not connected: touches go to the primary display",
                  "Touch Test opened:", "Ignored", "Report stages:", "lines lost: the log fell behind"):
        assert any(known in f for f in found), f"the collector no longer finds {known!r}"
    assert not untraced(sites), "texts the collector cannot follow: " + ", ".join(s.where() for s in untraced(sites))
    texts = table_texts(SUPPORT_GUIDE.read_text("utf-8"))
    missing = missing_rows(sites, texts)
    assert not missing, "docs/support.md has no row for:\n" + "\n".join(
        f'  "{fragment}" ({site.origins[fragment]}), written at {site.where()}' for fragment, site in missing)


# ---------------------------------------------------------------------------------------------
# Pictures.

IMAGE_REF = re.compile(r"!\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)|<img\s[^>]*src=\"([^\"]+)\"")


def guides():
    return [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]


def picture_refs(markdown_path):
    text = markdown_path.read_text("utf-8")
    refs = []
    for m in IMAGE_REF.finditer(text):
        ref = m.group(1) or m.group(2)
        if not re.match(r"[a-z]+:", ref):
            refs.append((ref, text.count("\n", 0, m.start()) + 1))
    return refs


def test_every_picture_a_guide_shows_is_there():
    missing, shown = [], 0
    for guide in guides():
        for ref, line in picture_refs(guide):
            shown += 1
            if not (guide.parent / ref.split("#")[0]).is_file():
                missing.append(f"{guide.relative_to(REPO)}:{line}: {ref}")
    assert shown > 0, "no guide shows a picture: the references are no longer found"
    assert not missing, "pictures named by a guide but not there:\n  " + "\n  ".join(missing)


def test_the_committed_pictures_stay_small():
    sizes = {p.name: p.stat().st_size for p in IMAGES.glob("*.png")}
    assert sizes, "no pictures in docs/images"
    assert sum(sizes.values()) < IMAGES_BUDGET, sorted(sizes.items(), key=lambda kv: -kv[1])


def test_the_pictures_script_takes_every_picture_the_guides_show():
    # The same windows taken again: a changed dialog shows as a changed picture in
    # build/e2e-artifacts/pictures (the script names those that differ from docs/images).
    try:
        for name in ("velmora.exe", "OrvixSDK.dll", "send_message.exe", "window_list.exe", "menu_reader.exe",
                     "dialog_driver.exe"):
            require(win_build_dir() / name)
        require(native_build_dir() / "framesim")
    except Missing as e:
        pytest.skip(str(e))
    out = REPO / "build" / "e2e-artifacts" / "pictures"
    shutil.rmtree(out, ignore_errors=True)
    r = subprocess.run([sys.executable, str(REPO / "scripts" / "pictures.py"), "--out", str(out)],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    assert r.returncode == 0, r.stdout[-3000:]
    shown = {Path(ref).name for guide in guides() for ref, _ in picture_refs(guide)
             if (guide.parent / ref).resolve().parent == IMAGES.resolve()}
    made = {p.name for p in out.glob("*.png")}
    assert shown <= made, f"pictures the guides show that the script no longer takes: {sorted(shown - made)}\n" + r.stdout[-2000:]
