/*
 * Turns a text script into a flat list of timed steps for the frame simulator. ParseScript feeds
 * each line to one Planner, which splits it on ';' and parses each segment's tokens through Args.
 * It then expands each command into Step records: contact reports, event reports, raw bytes,
 * pauses or a start wait. The Planner carries the held contacts, the report period and a pending
 * dropped-lift flag from line to line, so a line's output depends on the lines before it. Failures
 * are thrown as ScriptError, caught per line and collected, and steps are returned only when no
 * line failed.
 */
#include "script.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "core/link/frame_protocol.h"

namespace velmora::framesim {
namespace {

// Coordinates are checked against 0..kMaxCoord, so the later casts to uint16_t keep the value
// unchanged.
constexpr int kMaxCoord = 32767;
constexpr int kMaxContacts = 10;
constexpr int kMaxRateHz = 1000;
// One hour, the cap for every millisecond option (wait, hold, gap, duration, pause, every).
constexpr long long kMaxWaitMs = 3600000;
constexpr long long kMaxGarbage = 100000;
constexpr size_t kMaxSteps = 2000000;  // keeps a typo like "wait 3600000" at 1000 Hz bounded


constexpr int kDefaultDoubleTapGapMs = 100;
constexpr int kDefaultDragMs = 300;
constexpr int kDefaultTwoFingerMs = 400;
constexpr int kDefaultStaggerMs = 30;  // the second finger lands this long after the first
constexpr int kDefaultLongPressMs = 1200;
constexpr int kDefaultTornPauseMs = 200;  // longer than the reader's 150 ms assembly limit
constexpr int kDefaultTornCoord = 16384;

// Thrown by parsing and expansion; ParseScript catches it per line and prefixes "line N: ".
struct ScriptError {
    std::string message;
};

struct Point {
    int x;
    int y;
};

// Accepts decimal, or hex only with a leading 0x, and requires the whole token to be consumed with
// no range error: "0x10" gives 16, "12a" fails at 'a', and "0x" alone is parsed as decimal and
// fails.
bool ParseNumber(const std::string& text, long long& out) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    out = std::strtoll(begin, &end, hex ? 16 : 10);
    return errno == 0 && end != begin && *end == '\0';
}

// Positional numbers, then named values written "name value" or "name=value".
class Args {
public:
    // tokens[0] is the command and is skipped. "drag 10 20 x2=30 y2 40" gives positional [10, 20]
    // and named x2=30, y2=40. A bare token that is an option name takes the next token as its
    // value.
    Args(const std::vector<std::string>& tokens, const std::set<std::string>& names) {
        for (size_t i = 1; i < tokens.size(); ++i) {
            const std::string& t = tokens[i];
            auto eq = t.find('=');
            std::string name;
            std::string value;
            if (eq != std::string::npos) {
                name = t.substr(0, eq);
                value = t.substr(eq + 1);
            } else if (names.count(t)) {
                if (i + 1 >= tokens.size()) throw ScriptError{"'" + t + "' needs a value"};
                name = t;
                value = tokens[++i];
            } else {
                long long n;
                if (!ParseNumber(t, n)) throw ScriptError{"unexpected '" + t + "'"};
                // Numbers after a named value are refused because their position in the list would
                // no longer be clear.
                if (!named_.empty()) throw ScriptError{"number '" + t + "' after a named value"};
                positional_.push_back(n);
                continue;
            }
            // This also catches "name=value" tokens whose name the command does not know, such as
            // "tap z=5".
            if (!names.count(name)) throw ScriptError{"unknown option '" + name + "'"};
            if (named_.count(name)) throw ScriptError{"'" + name + "' given twice"};
            long long n;
            if (!ParseNumber(value, n)) throw ScriptError{"'" + name + "' needs a number, not '" + value + "'"};
            named_[name] = n;
        }
    }

    // Value i of the positional list, or of the named value `name` when it is given by name.
    long long Get(size_t i, const std::string& name, long long lo, long long hi) const {
        auto it = named_.find(name);
        long long v;
        if (it != named_.end()) {
            v = it->second;
        } else if (i < positional_.size()) {
            v = positional_[i];
        } else {
            throw ScriptError{"missing " + name};
        }
        return Check(name, v, lo, hi);
    }
    // Looks only at named values, never the positional list. The default is returned without a
    // range check.
    long long Optional(const std::string& name, long long def, long long lo, long long hi) const {
        auto it = named_.find(name);
        return it == named_.end() ? def : Check(name, it->second, lo, hi);
    }
    bool Has(const std::string& name) const { return named_.count(name) != 0; }
    size_t PositionalCount() const { return positional_.size(); }
    // Only caps the count; a missing positional value surfaces later as "missing <name>" from Get.
    void ExpectPositional(size_t count) const {
        if (positional_.size() > count) throw ScriptError{"too many numbers"};
    }

private:
    static long long Check(const std::string& name, long long v, long long lo, long long hi) {
        if (v < lo || v > hi) {
            std::ostringstream s;
            s << name << " " << v << " is out of range " << lo << ".." << hi;
            throw ScriptError{s.str()};
        }
        return v;
    }
    std::vector<long long> positional_;
    std::map<std::string, long long> named_;
};

// Splits on whitespace, so a blank or all-space segment yields no tokens and is skipped by Line.
std::vector<std::string> Tokens(const std::string& segment) {
    std::istringstream in(segment);
    std::vector<std::string> out;
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

// Error messages quote script text, which may hold control bytes.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            // Each non-printable byte becomes four characters, for example byte 0x09 becomes
            // "\x09".
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

std::vector<uint8_t> ToBytes(const Report& r) { return std::vector<uint8_t>(r.begin(), r.end()); }

class Planner {
public:
    // The generator is seeded from the options, so the same seed yields the same garbage bytes.
    explicit Planner(const PlanOptions& o) : rng_(o.seed) { SetRate(o.rateHz); }

    // Everything after '#' is a comment, and ';' separates segments. Consecutive touch/move
    // segments collect into one report. Any other command first flushes the pending touches, so
    // "touch 0 10 10; touch 1 20 20; wait 50" sends one report with both contacts and then waits.
    void Line(int number, const std::string& text) {
        line_ = number;
        std::string body = text.substr(0, text.find('#'));
        std::vector<std::pair<int, Point>> touches;  // one report for touch segments side by side
        std::stringstream segments(body);
        std::string segment;
        while (std::getline(segments, segment, ';')) {
            auto tokens = Tokens(segment);
            if (tokens.empty()) continue;
            if (tokens[0] == "touch" || tokens[0] == "move") {
                Args a(tokens, {"id", "x", "y"});
                a.ExpectPositional(3);
                // Contact ids are limited to 0..kMaxContacts-1, so 0..9.
                int id = static_cast<int>(a.Get(0, "id", 0, kMaxContacts - 1));
                for (auto& t : touches)
                    if (t.first == id) throw ScriptError{"contact " + std::to_string(id) + " given twice in one report"};
                touches.push_back({id, Point{Coord(a, 1, "x"), Coord(a, 2, "y")}});
                continue;
            }
            FlushTouches(touches);
            Command(tokens);
        }
        // Touches left at the end of a line are flushed here, so one report never spans two lines.
        FlushTouches(touches);
    }

    // Called once after all lines are parsed; it hands over the accumulated steps by moving them.
    std::vector<Step> Take() { return std::move(steps_); }

private:
    // Integer division: 100 Hz gives 10000 µs, and 300 Hz gives 3333 µs, so three periods last
    // 9999 µs. The max guards against zero or negative rates from PlanOptions.
    void SetRate(int hz) { periodUs_ = 1000000 / std::max(1, hz); }

    static int Coord(const Args& a, size_t i, const std::string& name) {
        return static_cast<int>(a.Get(i, name, 0, kMaxCoord));
    }

    void Command(const std::vector<std::string>& t) {
        const std::string& c = t[0];
        if (c == "wait") {
            Args a(t, {"ms"});
            a.ExpectPositional(1);
            Wait(a.Get(0, "ms", 0, kMaxWaitMs) * 1000);
        } else if (c == "rate") {
            Args a(t, {"hz"});
            a.ExpectPositional(1);
            SetRate(static_cast<int>(a.Get(0, "hz", 1, kMaxRateHz)));
        } else if (c == "tap") {
            Args a(t, {"x", "y", "hold"});
            a.ExpectPositional(2);
            // Without hold, -1 skips HoldFor and the lift follows the press one period later.
            // hold=0 goes through HoldFor and sets the press report's delay to zero.
            Tap(Coord(a, 0, "x"), Coord(a, 1, "y"), a.Has("hold") ? a.Optional("hold", 0, 0, kMaxWaitMs) : -1);
        } else if (c == "doubletap") {
            Args a(t, {"x", "y", "gap", "hold"});
            a.ExpectPositional(2);
            int x = Coord(a, 0, "x"), y = Coord(a, 1, "y");
            long long hold = a.Has("hold") ? a.Optional("hold", 0, 0, kMaxWaitMs) : -1;
            Tap(x, y, hold);
            // The gap is added after the first lift report, which already carries one period of
            // delay.
            Pause(a.Optional("gap", kDefaultDoubleTapGapMs, 0, kMaxWaitMs) * 1000);
            Tap(x, y, hold);
        } else if (c == "drag") {
            Args a(t, {"x1", "y1", "x2", "y2", "duration"});
            a.ExpectPositional(4);
            Drag(Coord(a, 0, "x1"), Coord(a, 1, "y1"), Coord(a, 2, "x2"), Coord(a, 3, "y2"),
                 a.Optional("duration", kDefaultDragMs, 1, kMaxWaitMs));
        } else if (c == "longpress") {
            Args a(t, {"x", "y", "hold"});
            a.ExpectPositional(2);
            Press(Coord(a, 0, "x"), Coord(a, 1, "y"));
            // Press throws if contact 0 is already held, so longpress cannot start over a held
            // contact 0.
            HoldFor(a.Optional("hold", kDefaultLongPressMs, 0, kMaxWaitMs) * 1000);
            Lift({0});
        } else if (c == "swipe2") {
            Swipe2(t);
        } else if (c == "pinch") {
            Pinch(t);
        } else if (c == "lift") {
            LiftCommand(t);
        } else if (c == "garbage") {
            Args a(t, {"count"});
            a.ExpectPositional(1);
            Garbage(static_cast<int>(a.Get(0, "count", 1, kMaxGarbage)));
        } else if (c == "torn") {
            Args a(t, {"x", "y", "pause"});
            a.ExpectPositional(2);
            Torn(a);
        } else if (c == "shortcut") {
            Args a(t, {"x", "y", "repeat", "every"});
            a.ExpectPositional(2);
            int x = Coord(a, 0, "x"), y = Coord(a, 1, "y");
            long long repeat = a.Optional("repeat", 1, 1, 100000);
            // Each shortcut report is followed by `every`, or by one report period when it is not
            // given.
            int64_t every = a.Has("every") ? a.Optional("every", 0, 0, kMaxWaitMs) * 1000 : periodUs_;
            for (long long i = 0; i < repeat; ++i)
                Event(EncodeShortcutReport(static_cast<uint16_t>(x), static_cast<uint16_t>(y)), every);
        } else if (c == "area") {
            Args a(t, {"x1", "x2", "y1", "y2"});
            a.ExpectPositional(4);
            Event(EncodeAreaReport(static_cast<uint16_t>(Coord(a, 0, "x1")), static_cast<uint16_t>(Coord(a, 1, "x2")),
                                   static_cast<uint16_t>(Coord(a, 2, "y1")), static_cast<uint16_t>(Coord(a, 3, "y2"))),
                  periodUs_);
        } else if (c == "buttons") {
            Args a(t, {"b2", "b3", "b4", "b5"});
            a.ExpectPositional(4);
            std::array<uint8_t, 4> b{};
            const char* names[] = {"b2", "b3", "b4", "b5"};
            for (size_t i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(a.Get(i, names[i], 0, 255));
            Event(EncodeButtonReport(b[0], b[1], b[2], b[3]), periodUs_);
            // The button values are kept on the step so the player can update the state its button
            // reply gives.
            steps_.back().setsButtons = true;
            steps_.back().buttons = b;
        } else if (c == "calreply") {
            Args a(t, {"n", "data"});
            a.ExpectPositional(1);
            Event(EncodeCalibrationReply(static_cast<uint8_t>(a.Get(0, "n", 0, 255)),
                                         static_cast<uint8_t>(a.Optional("data", 0, 0, 255))),
                  periodUs_);
            steps_.back().whileStopped = true;
        } else if (c == "drop-lift") {
            if (t.size() > 1) throw ScriptError{"drop-lift takes no arguments"};
            // Sets a flag only; the next Lift call of any command (lift, tap, drag, longpress,
            // swipe2, pinch) consumes it.
            dropNextLift_ = true;
        } else if (c == "expect-start") {
            if (t.size() > 1) throw ScriptError{"expect-start takes no arguments"};
            Step s;
            s.kind = Step::Kind::ExpectStart;
            // An ExpectStart step has zero delay, so it adds no time of its own.
            Push(std::move(s));
        } else if (c == "raw") {
            Raw(t);
        } else {
            throw ScriptError{"unknown command '" + c + "'"};
        }
    }

    // Refused while expanding, so that a long wait at a high rate never grows past the limit.
    void Push(Step s) {
        if (steps_.size() >= kMaxSteps) throw ScriptError{"the script expands to more than " + std::to_string(kMaxSteps) + " steps"};
        // Stamps the step with the current script line for logs.
        s.line = line_;
        steps_.push_back(std::move(s));
    }

    void Pause(int64_t us) {
        // Zero or negative pauses add no step, so "wait 0" with nothing held produces nothing.
        if (us <= 0) return;
        Step s;
        s.kind = Step::Kind::Pause;
        s.delayUs = us;
        Push(std::move(s));
    }

    void Event(const Report& r, int64_t delayUs) {
        Step s;
        s.kind = Step::Kind::Event;
        s.bytes = ToBytes(r);
        s.delayUs = delayUs;
        Push(std::move(s));
    }

    // One report of every held contact (touching), with `lifting` ids reported as lifted.
    void ReportHeld(const std::set<int>& lifting = {}) {
        // held_ is ordered by id, so the entries always go out in ascending contact order.
        std::vector<ContactEntry> entries;
        for (auto& [id, p] : held_) {
            uint8_t status = lifting.count(id) ? kStatusLifted : kStatusTouching;
            entries.push_back(ContactEntry{status, static_cast<uint8_t>(id), static_cast<uint16_t>(p.x),
                                           static_cast<uint16_t>(p.y)});
        }
        Step s;
        s.kind = Step::Kind::Contact;
        s.bytes = ToBytes(EncodeContactReport(entries.data(), static_cast<int>(entries.size()),
                                              static_cast<uint8_t>(entries.size())));
        // Every contact report is followed by one report period before the next step.
        s.delayUs = periodUs_;
        Push(std::move(s));
    }

    void FlushTouches(std::vector<std::pair<int, Point>>& touches) {
        if (touches.empty()) return;
        // Touched ids take their new positions, and contacts already held but not named stay in
        // the report unchanged.
        for (auto& [id, p] : touches) held_[id] = p;
        touches.clear();
        ReportHeld();
    }

    // A dropped lift is lost on the wire: the contacts just stop being reported, and the time
    // its report would have taken passes in silence.
    void Lift(const std::set<int>& ids) {
        if (dropNextLift_) {
            dropNextLift_ = false;
            Pause(periodUs_);
        } else {
            ReportHeld(ids);
        }
        // The ids leave held_ whether the lift was sent or dropped.
        for (int id : ids) held_.erase(id);
    }

    void LiftCommand(const std::vector<std::string>& t) {
        if (held_.empty()) throw ScriptError{"no contact is held"};
        // "all" works only as the sole argument; "lift all 3" fails because "all" is not a number.
        if (t.size() == 2 && t[1] == "all") {
            std::set<int> all;
            for (auto& h : held_) all.insert(h.first);
            Lift(all);
            return;
        }
        std::set<int> ids;
        for (size_t i = 1; i < t.size(); ++i) {
            // Ids may be written plain or as "id=N"; a repeated id collapses into the set.
            std::string v = t[i].rfind("id=", 0) == 0 ? t[i].substr(3) : t[i];
            long long id;
            if (!ParseNumber(v, id) || id < 0 || id >= kMaxContacts) throw ScriptError{"lift takes 'all' or contact ids 0..9, not '" + t[i] + "'"};
            if (!held_.count(static_cast<int>(id))) throw ScriptError{"contact " + std::to_string(id) + " is not held"};
            ids.insert(static_cast<int>(id));
        }
        if (ids.empty()) throw ScriptError{"lift takes 'all' or contact ids"};
        Lift(ids);
    }

    // Single-finger gestures always use contact 0.
    void Press(int x, int y) {
        if (held_.count(0)) throw ScriptError{"contact 0 is already held; lift it first"};
        held_[0] = Point{x, y};
        ReportHeld();
    }

    // Keeps the held contacts reporting so that the next report goes out `us` after the last one.
    void HoldFor(int64_t us) {
        // The last report already waits one period. At 10 ms periods, us = 25000 gives one extra
        // report and adds 5000, so the next report comes 25000 after the press. A hold shorter
        // than one period just replaces the last report's delay. The caller must have pushed a
        // report just before.
        int64_t remaining = us - periodUs_;
        if (remaining < 0) {
            steps_.back().delayUs = us;
            return;
        }
        while (remaining >= periodUs_) {
            ReportHeld();
            remaining -= periodUs_;
        }
        steps_.back().delayUs += remaining;
    }

    // With contacts held, the wait keeps reporting them every period and leaves the remainder as a
    // pause. 25 ms at 100 Hz gives two reports and a 5000 µs pause, 25000 µs in all.
    void Wait(int64_t us) {
        if (held_.empty()) {
            Pause(us);
            return;
        }
        while (us >= periodUs_) {
            ReportHeld();
            us -= periodUs_;
        }
        Pause(us);
    }

    void Tap(int x, int y, long long holdMs) {
        Press(x, y);
        if (holdMs >= 0) HoldFor(holdMs * 1000);
        Lift({0});
    }

    void Drag(int x1, int y1, int x2, int y2, long long durationMs) {
        Press(x1, y1);
        // One report per period over the duration, at least one. 300 ms at 100 Hz gives 30 moves.
        // The last move lands exactly on (x2, y2) because i equals moves there.
        long long moves = std::max<long long>(1, durationMs * 1000 / periodUs_);
        for (long long i = 1; i <= moves; ++i) {
            // (x2 - x1) * i is computed in long long because i is long long, and the division
            // truncates toward zero.
            held_[0] = Point{static_cast<int>(x1 + (x2 - x1) * i / moves), static_cast<int>(y1 + (y2 - y1) * i / moves)};
            ReportHeld();
        }
        Lift({0});
    }

    // swipe2 X1 Y1 X2 Y2 DX DY [duration MS] [stagger MS]: contacts 0 and 1 move together by
    // (DX, DY), then both lift.
    void Swipe2(const std::vector<std::string>& t) {
        Args a(t, {"x1", "y1", "x2", "y2", "dx", "dy", "duration", "stagger"});
        a.ExpectPositional(6);
        const Point a0{Coord(a, 0, "x1"), Coord(a, 1, "y1")}, b0{Coord(a, 2, "x2"), Coord(a, 3, "y2")};
        // A negative offset is allowed here; TwoFingers rejects ends outside the frame.
        const int dx = static_cast<int>(a.Get(4, "dx", -kMaxCoord, kMaxCoord));
        const int dy = static_cast<int>(a.Get(5, "dy", -kMaxCoord, kMaxCoord));
        TwoFingers(a0, b0, Point{a0.x + dx, a0.y + dy}, Point{b0.x + dx, b0.y + dy}, a);
    }

    // pinch X Y FROM TO [duration MS] [stagger MS]: contacts 0 and 1 side by side around (X, Y),
    // FROM apart, spread (or closed) to TO apart, then both lift.
    void Pinch(const std::vector<std::string>& t) {
        Args a(t, {"x", "y", "from", "to", "duration", "stagger"});
        a.ExpectPositional(4);
        const int x = Coord(a, 0, "x"), y = Coord(a, 1, "y");
        const int from = static_cast<int>(a.Get(2, "from", 0, kMaxCoord));
        const int to = static_cast<int>(a.Get(3, "to", 0, kMaxCoord));
        // The left finger gets from/2 and the right gets the remainder, so odd spans stay exact.
        // With from = 101 the fingers sit at x-50 and x+51, 101 apart.
        TwoFingers(Point{x - from / 2, y}, Point{x + from - from / 2, y}, Point{x - to / 2, y},
                   Point{x + to - to / 2, y}, a);
    }

    // Contact 0 down at a0, contact 1 `stagger` later at b0, both moving in a straight line to
    // a1 and b1 over `duration`, then both lifted in one report.
    void TwoFingers(Point a0, Point b0, Point a1, Point b1, const Args& a) {
        for (Point p : {a0, b0, a1, b1}) {
            // All four endpoints are checked before any report is pushed, so an off-frame stroke
            // adds no steps.
            if (p.x < 0 || p.x > kMaxCoord || p.y < 0 || p.y > kMaxCoord) throw ScriptError{"the stroke leaves the frame"};
        }
        if (held_.count(0) || held_.count(1)) throw ScriptError{"contacts 0 and 1 must be lifted first"};
        const long long durationMs = a.Optional("duration", kDefaultTwoFingerMs, 1, kMaxWaitMs);
        Press(a0.x, a0.y);
        // With stagger 0, HoldFor sets the press report's delay to zero, so the two-finger report
        // follows at once.
        HoldFor(a.Optional("stagger", kDefaultStaggerMs, 0, kMaxWaitMs) * 1000);
        held_[1] = b0;
        ReportHeld();
        const long long moves = std::max<long long>(1, durationMs * 1000 / periodUs_);
        auto along = [moves](int from, int to, long long i) { return static_cast<int>(from + (to - from) * i / moves); };
        for (long long i = 1; i <= moves; ++i) {
            held_[0] = Point{along(a0.x, a1.x, i), along(a0.y, a1.y, i)};
            held_[1] = Point{along(b0.x, b1.x, i), along(b0.y, b1.y, i)};
            ReportHeld();
        }
        Lift({0, 1});
    }

    void Garbage(int count) {
        std::uniform_int_distribution<int> byte(0, 255);
        Step s;
        s.kind = Step::Kind::Raw;
        // Drawn values that are skipped are drawn again, so exactly `count` bytes go out as one
        // raw step with zero delay.
        while (static_cast<int>(s.bytes.size()) < count) {
            int b = byte(rng_);
            // A report's first byte would make the reader swallow the next real report.
            if (b == kReportContact || b == kReportEvent) continue;
            s.bytes.push_back(static_cast<uint8_t>(b));
        }
        Push(std::move(s));
    }

    // Sends only the first half of a contact report and then stays silent for `pause`. With
    // contacts held it repeats them; otherwise it sends contact 0 at the given or default
    // position. held_ is not changed.
    void Torn(const Args& a) {
        std::vector<ContactEntry> entries;
        bool positioned = a.Has("x") || a.Has("y") || a.PositionalCount() > 0;
        if (!held_.empty()) {
            if (positioned) throw ScriptError{"torn repeats the held contacts; it takes no position then"};
            for (auto& [id, p] : held_)
                entries.push_back(ContactEntry{kStatusTouching, static_cast<uint8_t>(id), static_cast<uint16_t>(p.x),
                                               static_cast<uint16_t>(p.y)});
        } else {
            // Once any position is given, both are required, so "torn x=5" fails with "missing y".
            int x = positioned ? Coord(a, 0, "x") : kDefaultTornCoord;
            int y = positioned ? Coord(a, 1, "y") : kDefaultTornCoord;
            entries.push_back(ContactEntry{kStatusTouching, 0, static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
        }
        Report r = EncodeContactReport(entries.data(), static_cast<int>(entries.size()), static_cast<uint8_t>(entries.size()));
        Step s;
        s.kind = Step::Kind::Raw;
        // Only the first kReportSize / 2 bytes are kept; the rest of the encoded report is
        // dropped.
        s.bytes.assign(r.begin(), r.begin() + kReportSize / 2);
        s.delayUs = a.Optional("pause", kDefaultTornPauseMs, 0, kMaxWaitMs) * 1000;
        Push(std::move(s));
    }

    void Raw(const std::vector<std::string>& t) {
        if (t.size() < 2) throw ScriptError{"raw needs hex bytes"};
        Step s;
        s.kind = Step::Kind::Raw;
        for (size_t i = 1; i < t.size(); ++i) {
            const std::string& h = t[i];
            char* end = nullptr;
            long v = std::strtol(h.c_str(), &end, 16);
            // Each token must be one or two hex digits, for example "2", "02" or "ff"; anything
            // longer or trailing non-hex characters are refused.
            if (h.empty() || h.size() > 2 || *end != '\0' || v < 0) throw ScriptError{"raw takes hex bytes like 02 or ff, not '" + h + "'"};
            s.bytes.push_back(static_cast<uint8_t>(v));
        }
        s.delayUs = periodUs_;
        Push(std::move(s));
    }

    std::mt19937 rng_;
    // Replaced by SetRate in the constructor before any step is planned.
    int64_t periodUs_ = 10000;
    int line_ = 0;
    // Maps contact id to its last reported position; contacts stay here until lifted, across
    // lines.
    std::map<int, Point> held_;
    bool dropNextLift_ = false;  // `drop-lift`: the next lift report is not sent
    std::vector<Step> steps_;
};

}  // namespace

// An error in one line does not stop later lines, so every failing line is reported. Steps a
// failing line pushed before throwing stay in the planner, and later lines see its partial state.
ParseResult ParseScript(const std::string& text, const PlanOptions& options) {
    ParseResult result;
    Planner planner(options);
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        try {
            planner.Line(number, line);
        } catch (const ScriptError& e) {
            result.errors.push_back("line " + std::to_string(number) + ": " + Printable(e.message));
        }
    }
    // Any error discards all steps, so callers get either a full plan or none.
    if (result.ok()) result.steps = planner.Take();
    return result;
}

int64_t ScriptDurationUs(const std::vector<Step>& steps) {
    int64_t total = 0;
    // Each step's delay is the gap after it, so the total includes the delay that follows the last
    // step.
    for (const auto& s : steps) total += s.delayUs;
    return total;
}

}  // namespace velmora::framesim
