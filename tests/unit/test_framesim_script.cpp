// framesim: scripts expand into the right report sequence, bad scripts give line-numbered
// errors, and the frame side answers the server's commands.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/link/frame_protocol.h"
#include "responder.h"
#include "script.h"

namespace velmora::framesim {
namespace {

using Kind = Step::Kind;

// One report period at the default rate of 100 reports a second: 1,000,000 µs / 100 = 10,000 µs,
// the delay each expanded step carries unless a rate line or the rate argument changes it.
constexpr int64_t kPeriod100HzUs = 10000;

// Parses with a fixed second option of 1, which selects the garbage bytes (see the seed test
// below), so every expansion here is repeatable; a failed parse is recorded as a test failure but
// its steps are still returned.
std::vector<Step> Plan(const std::string& text, int rate = 100) {
    ParseResult r = ParseScript(text, PlanOptions{rate, 1});
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    return r.steps;
}

// Plain ints rather than bytes, so decoded fields compare directly with the integer literals in
// the expectations.
struct Entry {
    int status;
    int id;
    int x;
    int y;
};

// Decodes a contact report independently of the encoder: entries up to the first status below 2.
std::vector<Entry> Entries(const Step& s) {
    // A contact report is 64 bytes led by 0x02, followed by up to ten 6-byte entries starting at
    // offset 1, each holding status, id, then x and y little-endian; 16000 is stored as 0x80,
    // 0x3E.
    EXPECT_EQ(s.kind, Kind::Contact);
    EXPECT_EQ(s.bytes.size(), 64u);
    EXPECT_EQ(s.bytes[0], 0x02);
    std::vector<Entry> out;
    // The loop stops at the first status below 2, so zero-filled trailing entries are not returned
    // as contacts.
    for (int k = 0; k < 10; ++k) {
        const uint8_t* e = &s.bytes[1 + 6 * k];
        if (e[0] < 2) break;
        out.push_back({e[0], e[1], e[2] | (e[3] << 8), e[4] | (e[5] << 8)});
    }
    return out;
}

// Byte 61 follows the ten entries (1 + 10 × 6 = 61) and holds the contact count the report claims.
int Count(const Step& s) { return s.bytes[61]; }

// Keeps the original order, so indexes into the result follow the script's order of reports of
// that kind.
std::vector<Step> OfKind(const std::vector<Step>& steps, Kind kind) {
    std::vector<Step> out;
    for (auto& s : steps)
        if (s.kind == kind) out.push_back(s);
    return out;
}

// Time (us) from the start of the script to each step.
std::vector<int64_t> StartTimes(const std::vector<Step>& steps) {
    // Each step's delayUs is the wait after it, so a step starts at the sum of the delays before
    // it: a tap at 100 Hz gives start times 0 and 10,000.
    std::vector<int64_t> t;
    int64_t now = 0;
    for (auto& s : steps) {
        t.push_back(now);
        now += s.delayUs;
    }
    return t;
}

// A tap expands to exactly two contact reports of contact 0: status 3 while down, status 2 on the
// lift.
TEST(FramesimScript, TapIsOneDownReportThenOneLiftReportOfContactZero) {
    auto steps = Plan("tap 16000 12000\n");
    ASSERT_EQ(steps.size(), 2u);
    auto down = Entries(steps[0]);
    auto up = Entries(steps[1]);
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(down[0].status, 3);
    EXPECT_EQ(up[0].status, 2);
    for (auto& e : {down[0], up[0]}) {
        EXPECT_EQ(e.id, 0);
        EXPECT_EQ(e.x, 16000);  // frame units: the server doubles them, not the frame
        EXPECT_EQ(e.y, 12000);
    }
    EXPECT_EQ(Count(steps[0]), 1);
    EXPECT_EQ(Count(steps[1]), 1);
    // Both reports take one period at the default rate, and the first step carries the script line
    // it came from.
    EXPECT_EQ(steps[0].delayUs, kPeriod100HzUs);
    EXPECT_EQ(steps[1].delayUs, kPeriod100HzUs);
    EXPECT_EQ(steps[0].line, 1);
}

// Six steps: the joint down report, three repeats for the 30 ms wait at 10 ms a report, the lift
// of contact 1 and the final lift.
TEST(FramesimScript, SeveralContactsGoDownTogetherRepeatAndLiftWithTheirCount) {
    auto steps = Plan(
        "touch id=0 x=1000 y=2000 ; touch id=1 x=3000 y=4000\n"
        "wait 30\n"
        "lift id=1\n"
        "lift all\n");
    ASSERT_EQ(steps.size(), 6u);
    auto down = Entries(steps[0]);
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(Count(steps[0]), 2);
    EXPECT_EQ(down[1].id, 1);
    EXPECT_EQ(down[1].x, 3000);
    EXPECT_EQ(down[1].y, 4000);
    for (int i = 1; i <= 3; ++i) {  // held contacts repeat once per period while waiting
        auto held = Entries(steps[i]);
        ASSERT_EQ(held.size(), 2u);
        EXPECT_EQ(held[0].status, 3);
        EXPECT_EQ(held[1].status, 3);
        EXPECT_EQ(Count(steps[i]), 2);
    }
    // The lift of one contact still lists the other as held, so the count stays 2 in that report
    // and drops to 1 only when the last contact lifts.
    auto liftOne = Entries(steps[4]);
    ASSERT_EQ(liftOne.size(), 2u);
    EXPECT_EQ(liftOne[0].status, 3);
    EXPECT_EQ(liftOne[1].status, 2);
    EXPECT_EQ(liftOne[1].id, 1);
    EXPECT_EQ(Count(steps[4]), 2);
    auto liftAll = Entries(steps[5]);
    ASSERT_EQ(liftAll.size(), 1u);
    EXPECT_EQ(liftAll[0].id, 0);
    EXPECT_EQ(liftAll[0].status, 2);
    EXPECT_EQ(Count(steps[5]), 1);
}

// The hold time runs from the first report to the lift report: 1200 ms gives 1,200,000 µs between
// their start times.
TEST(FramesimScript, LongPressHoldsInPlaceAndLiftsAfterTheHoldTime) {
    auto steps = Plan("longpress 16000 12000 hold 1200\n");
    auto t = StartTimes(steps);
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(t.back() - t.front(), 1200000);
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        auto e = Entries(steps[i]);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].status, 3);
        EXPECT_EQ(e[0].x, 16000);
        EXPECT_EQ(e[0].y, 12000);
        EXPECT_LE(steps[i].delayUs, kPeriod100HzUs);  // no gap the server could read as a lift
    }
    EXPECT_EQ(Entries(steps.back())[0].status, 2);
}

// A 400 ms drag at 10 ms a report gives 40 move reports between the down and the up, with x rising
// at every move.
TEST(FramesimScript, DragMovesStepByStepToItsEndAndDoubleTapPressesTwiceWithinTheWindow) {
    auto drag = Plan("drag 1000 1000 20000 15000 duration 400\n");
    ASSERT_EQ(drag.size(), 42u);  // down, 40 moves, up
    int lastX = 1000;
    for (size_t i = 1; i + 1 < drag.size(); ++i) {
        auto e = Entries(drag[i]);
        EXPECT_EQ(e[0].status, 3);
        EXPECT_GT(e[0].x, lastX);
        lastX = e[0].x;
    }
    auto up = Entries(drag.back());
    EXPECT_EQ(up[0].status, 2);
    EXPECT_EQ(up[0].x, 20000);
    EXPECT_EQ(up[0].y, 15000);

    // The double tap is found by its two status-3 reports; the second must start less than 550 ms
    // after the first.
    auto dbl = Plan("doubletap 5000 5000\n");
    auto t = StartTimes(dbl);
    std::vector<int64_t> downs;
    for (size_t i = 0; i < dbl.size(); ++i)
        if (dbl[i].kind == Kind::Contact && Entries(dbl[i])[0].status == 3) downs.push_back(t[i]);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_LT(downs[1] - downs[0], 550000);
    EXPECT_EQ(OfKind(dbl, Kind::Contact).size(), 4u);
}

// Two-finger strokes: contact 1 lands `stagger` after contact 0, both move in step, both lift in
// one report; a pinch keeps them side by side around its centre.
TEST(FramesimScript, TwoFingerSwipeAndPinch) {
    // swipe2 takes both start points, then a shared offset: contact 1 at (12000, 20000) moved by
    // (0, −6000) ends at (12000, 14000).
    auto swipe = Plan("swipe2 10000 20000 12000 20000 0 -6000 duration 100\n");
    auto t = StartTimes(swipe);
    ASSERT_EQ(swipe.size(), 15u);  // contact 0 down, held for 30 ms, contact 1 down, 10 moves, up
    EXPECT_EQ(Entries(swipe[0]).size(), 1u);
    ASSERT_EQ(Entries(swipe[3]).size(), 2u);
    // Contact 1 joins at step 3, three 10 ms periods after contact 0 went down, so the default
    // stagger is 30 ms.
    EXPECT_EQ(t[3] - t[0], 30000);
    // Step 13 is the last of the ten moves, just before the joint lift report.
    auto end = Entries(swipe[13]);
    EXPECT_EQ(end[0].y, 14000);
    EXPECT_EQ(end[1].x, 12000);
    EXPECT_EQ(end[1].y, 14000);
    auto up = Entries(swipe.back());
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0].status, 2);
    EXPECT_EQ(up[1].status, 2);

    // pinch takes centre x, centre y, start distance and end distance: 2000 apart at the start,
    // 10000 at the end, so the last move puts the contacts at 16000 ∓ 5000.
    auto pinch = Plan("pinch 16000 16000 2000 10000 duration 50 stagger 0\n");
    ASSERT_EQ(pinch.size(), 8u);  // down, down beside it, 5 moves, up
    auto first = Entries(pinch[1]);
    EXPECT_EQ(first[1].x - first[0].x, 2000);
    auto last = Entries(pinch[6]);
    EXPECT_EQ(last[0].x, 11000);
    EXPECT_EQ(last[1].x, 21000);
    EXPECT_EQ(last[0].y, 16000);

    // Centred at x 100, half of the 1000 start distance already reaches below zero, so the whole
    // script is refused.
    ParseResult bad = ParseScript("pinch 100 100 1000 2000\n", PlanOptions{100, 1});
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.errors[0].find("leaves the frame"), std::string::npos);
}

// A rate line sets the period for the lines after it: 200 gives 5000 µs, 50 gives 20,000 µs;
// contacts[3] is the second tap's lift.
TEST(FramesimScript, RateLineSetsTheReportPeriod) {
    auto steps = Plan("rate 200\ntap 100 100\nrate 50\ntap 100 100\n");
    auto contacts = OfKind(steps, Kind::Contact);
    ASSERT_EQ(contacts.size(), 4u);
    EXPECT_EQ(contacts[0].delayUs, 5000);
    EXPECT_EQ(contacts[3].delayUs, 20000);
    EXPECT_EQ(Plan("tap 1 1\n", 200)[0].delayUs, 5000);  // the command line's rate
}

// Event reports lead with 0x06, then a letter naming the event at byte 1, then their values;
// repeat 50 every 10 gives 50 identical reports 10 ms apart.
TEST(FramesimScript, EventReportsCarryTheirFieldsAndFlags) {
    auto steps = Plan(
        "shortcut 3 373 repeat 50 every 10\n"
        "area 100 200 300 400\n"
        "buttons 1 0 1 0\n"
        "calreply 3\n");
    // 50 shortcut reports, then one each for area, buttons and calreply.
    ASSERT_EQ(steps.size(), 53u);
    for (int i = 0; i < 50; ++i) {
        const auto& b = steps[i].bytes;
        EXPECT_EQ(steps[i].kind, Kind::Event);
        EXPECT_EQ(b[0], 0x06);
        EXPECT_EQ(b[1], 't');
        // Shortcut values are 16-bit little-endian from byte 3: 3 at bytes 3–4 and 373 at bytes
        // 5–6.
        EXPECT_EQ(b[3] | (b[4] << 8), 3);
        EXPECT_EQ(b[5] | (b[6] << 8), 373);
        EXPECT_EQ(steps[i].delayUs, 10000);
    }
    const auto& area = steps[50].bytes;
    EXPECT_EQ(area[1], 'u');
    EXPECT_EQ(area[3] | (area[4] << 8), 100);
    EXPECT_EQ(area[9] | (area[10] << 8), 400);
    // The buttons step both carries its report bytes and asks the responder to take the new button
    // set, one byte per button from byte 2.
    EXPECT_TRUE(steps[51].setsButtons);
    EXPECT_EQ(steps[51].buttons, (std::array<uint8_t, 4>{1, 0, 1, 0}));
    EXPECT_EQ(steps[51].bytes[1], 'v');
    EXPECT_EQ(steps[51].bytes[2], 1);
    EXPECT_EQ(steps[51].bytes[4], 1);
    // Only the calreply step here is marked whileStopped; the area step is not.
    EXPECT_EQ(steps[52].bytes[1], 'q');
    EXPECT_EQ(steps[52].bytes[2], 3);
    EXPECT_TRUE(steps[52].whileStopped);
    EXPECT_FALSE(steps[50].whileStopped);
}

// Garbage never holds 0x02 or 0x06, the lead bytes of contact and event reports, so no byte of it
// can be taken as a report start.
TEST(FramesimScript, GarbageNeverStartsAReportAndTornIsHalfAReportFollowedBySilence) {
    auto steps = Plan("garbage 5000\ntorn\ntouch id=2 x=7 y=8\ntorn pause 300\n");
    ASSERT_EQ(steps[0].kind, Kind::Raw);
    ASSERT_EQ(steps[0].bytes.size(), 5000u);
    for (uint8_t b : steps[0].bytes) {
        ASSERT_NE(b, 0x02);
        ASSERT_NE(b, 0x06);
    }

    const Step& torn = steps[1];
    ASSERT_EQ(torn.kind, Kind::Raw);
    // A torn report is the first 32 of 64 bytes, followed by a silence longer than 150 ms.
    ASSERT_EQ(torn.bytes.size(), 32u);
    EXPECT_EQ(torn.bytes[0], 0x02);
    EXPECT_GT(torn.delayUs, 150000);  // past the reader's assembly limit
    // With a contact held, the torn half repeats it; the held contact is not lifted.
    const Step& heldTorn = steps[3];
    // With contact 2 held at x 7, byte 2 is the first entry's id and byte 3 the low byte of its x;
    // the pause option sets the silence to 300 ms.
    EXPECT_EQ(heldTorn.bytes[2], 2);
    EXPECT_EQ(heldTorn.bytes[3], 7);
    EXPECT_EQ(heldTorn.delayUs, 300000);
}

// A dropped lift: the stroke's contacts stop being reported without a lift report, in the time
// the report would have taken; only the next lift is dropped.
TEST(FramesimScript, DropLiftLeavesOutTheNextLiftReportOnly) {
    // The same script with and without drop-lift, so the two plans differ only by the dropped
    // report.
    const auto normal = Plan("drag 1000 1000 5000 1000 duration 100\nwait 50\ntap 9 9\n");
    const auto dropped = Plan("drop-lift\ndrag 1000 1000 5000 1000 duration 100\nwait 50\ntap 9 9\n");
    const auto reports = OfKind(normal, Kind::Contact), kept = OfKind(dropped, Kind::Contact);
    // Exactly one contact report disappears, the drag's lift, found third from the end because the
    // tap adds a down and a lift after it.
    ASSERT_EQ(kept.size(), reports.size() - 1);
    const size_t dragLift = reports.size() - 3;  // before the tap's two
    ASSERT_EQ(Entries(reports[dragLift])[0].status, 2);
    for (size_t i = 0; i < kept.size(); ++i) {
        // Reports before the dropped lift match by index; those after it match the next report of
        // the normal plan.
        EXPECT_EQ(kept[i].bytes, reports[i < dragLift ? i : i + 1].bytes) << i;
    }
    EXPECT_EQ(Entries(kept.back())[0].status, 2);  // the tap still lifts
    // The dropped report's delay is kept in the plan, so the total duration and the start of the
    // last step match the normal script.
    EXPECT_EQ(ScriptDurationUs(dropped), ScriptDurationUs(normal));
    const auto tNormal = StartTimes(normal), tDropped = StartTimes(dropped);
    EXPECT_EQ(tDropped.back(), tNormal.back());
}

// The second option is the seed: the same seed gives the same 64 garbage bytes, another seed gives
// other bytes.
TEST(FramesimScript, SameSeedGivesTheSameGarbage) {
    auto a = ParseScript("garbage 64\n", PlanOptions{100, 7}).steps;
    auto b = ParseScript("garbage 64\n", PlanOptions{100, 7}).steps;
    auto c = ParseScript("garbage 64\n", PlanOptions{100, 8}).steps;
    EXPECT_EQ(a[0].bytes, b[0].bytes);
    EXPECT_NE(a[0].bytes, c[0].bytes);
}

// Each bad script must yield exactly one error that starts with "line N: " and contains the given
// words, and no steps at all.
TEST(FramesimScript, BadLinesGiveLineNumberedErrors) {
    struct Case {
        const char* script;
        int line;
        const char* words;  // part of the message
    } cases[] = {
        {"tapp 1 2\n", 1, "unknown command 'tapp'"},
        {"# fine\n\ntap 40000 1\n", 3, "out of range"},
        {"wait\n", 1, "missing"},
        {"wait 10 20\n", 1, "too many"},
        {"lift all\n", 1, "no contact is held"},
        {"touch id=0 x=1 y=1\nlift id=3\n", 2, "not held"},
        {"touch id=0 x=1 y=1\ntap 5 5\n", 2, "already held"},
        {"touch id=10 x=1 y=1\n", 1, "out of range"},
        {"touch id=1 x=1 y=1 ; touch id=1 x=2 y=2\n", 1, "twice"},
        {"drag 1 2 3\n", 1, "missing y2"},
        {"shortcut 1 2 repeat\n", 1, "needs a value"},
        {"shortcut 1 2 repeat x\n", 1, "needs a number"},
        {"longpress 1 2 colour 3\n", 1, "unexpected 'colour'"},
        {"tap 1 2 speed=3\n", 1, "unknown option 'speed'"},
        {"raw 02 zz\n", 1, "hex bytes"},
        {"rate 0\n", 1, "out of range"},
        {"expect-start now\n", 1, "no arguments"},
        {"drop-lift 0\n", 1, "no arguments"},
        {"tap 99999999999999999999 1\n", 1, "unexpected"},
    };
    for (const auto& c : cases) {
        ParseResult r = ParseScript(c.script, PlanOptions{});
        ASSERT_EQ(r.errors.size(), 1u) << c.script;
        const std::string& e = r.errors[0];
        EXPECT_EQ(e.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << e;
        EXPECT_NE(e.find(c.words), std::string::npos) << e;
        EXPECT_TRUE(r.steps.empty());
    }
    ParseResult control = ParseScript(std::string("tap 1 2\r\n\x01zap\0\n", 15), PlanOptions{});
    ASSERT_EQ(control.errors.size(), 1u);
    EXPECT_EQ(control.errors[0], "line 2: unknown command '\\x01zap\\x00'");

    // A line that would expand to billions of reports is refused while it expands, not after.
    std::string flood = "touch id=0 x=1 y=1\nrate 1000\n";
    for (int i = 0; i < 20; ++i) flood += "wait 3600000;";
    ParseResult huge = ParseScript(flood + "\n", PlanOptions{});
    ASSERT_EQ(huge.errors.size(), 1u);
    EXPECT_EQ(huge.errors[0].rfind("line 3: ", 0), 0u) << huge.errors[0];
    EXPECT_NE(huge.errors[0].find("expands to more than"), std::string::npos);

    // Every bad line is reported, not only the first.
    ParseResult several = ParseScript("tap 1 1\nbogus\ntap 1\nwait 5\n", PlanOptions{});
    ASSERT_EQ(several.errors.size(), 2u);
    EXPECT_EQ(several.errors[0].rfind("line 2: ", 0), 0u);
    EXPECT_EQ(several.errors[1].rfind("line 3: ", 0), 0u);
}

// Words from the script language, including numbers at and beyond limits, joined by spaces or
// newlines into up to 11 words.
TEST(FramesimScript, RandomTextNeverCrashesTheParser) {
    const std::string words[] = {"tap", "touch", "lift", "all", "wait", "drag", "id=", "x=", "y=", ";", "#",
                                 "-1", "0", "32767", "99999", "0x10", "hold", "=", "torn", "raw", "ff",
                                 "garbage", "shortcut", "repeat", "every", "expect-start", "\t", "rate",
                                 "drop-lift"};
    // A fixed seed makes the 3000 random texts the same on every run, so a failure can be
    // replayed.
    std::mt19937 rng(42);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        int n = static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) {
            text += words[rng() % (sizeof words / sizeof words[0])];
            text += (rng() % 4 == 0) ? "\n" : " ";
        }
        ParseResult r = ParseScript(text, PlanOptions{});
        // Every error, whatever the text, must still start with a line number.
        for (auto& e : r.errors) ASSERT_EQ(e.rfind("line ", 0), 0u) << e;
    }
}

// The scripts directory is found from this file's own path, by cutting it at tests/unit/ and
// adding tools/framesim/scripts.
TEST(FramesimScript, ShippedScriptsParse) {
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind("tests/unit/")) + "tools/framesim/scripts";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    int scripts = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Only .txt files count; each must parse without error and expand to at least one step,
        // and at least three are expected.
        if (name.size() < 4 || name.substr(name.size() - 4) != ".txt") continue;
        std::ifstream in(dir + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        ParseResult r = ParseScript(text.str(), PlanOptions{});
        EXPECT_TRUE(r.ok()) << name << ": " << (r.errors.empty() ? "" : r.errors[0]);
        EXPECT_FALSE(r.steps.empty()) << name;
        ++scripts;
    }
    closedir(d);
    EXPECT_GE(scripts, 3);
}

// ---- the frame's side of the command exchanges ----

std::vector<uint8_t> Cmd(std::initializer_list<uint8_t> head, size_t size = 8) {
    std::vector<uint8_t> c(head);
    c.resize(size, 0);
    return c;
}

// Values chosen so that each reply field can be checked against a known number.
FrameOptions Frame() {
    FrameOptions o;
    o.width = 1920;
    o.height = 1080;
    o.buttons = {1, 0, 0, 1};
    o.serialNumber = 12589;
    o.vendorId = 0x10C4;
    return o;
}

// Hands the whole buffer to the responder in one call at the given time in ms.
std::vector<Outgoing> Feed(FrameResponder& r, const std::vector<uint8_t>& bytes, int64_t now = 0) {
    return r.Receive(bytes.data(), bytes.size(), now);
}

// Stop (0x06 0x62) answers with the frame size and halts reports; start (0x06 0x65) answers with
// the buttons, resumes reports, keeps byte 7 as the shortcut byte and counts starts.
TEST(FramesimResponder, StopAnswersTheSizeAndSilencesReportsUntilStart) {
    FrameResponder r(LinkMode::Serial, Frame());
    EXPECT_TRUE(r.Reporting());  // a frame reports from power-up
    auto size = Feed(r, Cmd({0x06, 0x62}));
    ASSERT_EQ(size.size(), 1u);
    const auto& s = size[0].bytes;
    ASSERT_EQ(s.size(), 64u);
    EXPECT_EQ(s[0], 0x06);
    EXPECT_EQ(s[1], 0x62);
    // Width and height are big-endian: 1920 arrives as 0x07, 0x80.
    EXPECT_EQ(s[3] * 256 + s[4], 1920);
    EXPECT_EQ(s[7] * 256 + s[8], 1080);
    EXPECT_FALSE(r.Reporting());

    // The reply's buttons sit at bytes 6–9, in the order given to the options.
    auto button = Feed(r, Cmd({0x06, 0x65, 0x01, 0, 0, 0, 0, 0x07}));
    ASSERT_EQ(button.size(), 1u);
    const auto& b = button[0].bytes;
    EXPECT_EQ(b[0], 0x06);
    EXPECT_EQ(b[1], 0x65);
    EXPECT_EQ((std::vector<uint8_t>{b[6], b[7], b[8], b[9]}), (std::vector<uint8_t>{1, 0, 0, 1}));
    EXPECT_TRUE(r.Reporting());
    EXPECT_EQ(r.ShortcutByte(), 0x07);
    EXPECT_EQ(r.StartsSeen(), 1);

    // After SetButtons the next start reply carries the new set: button 1 is at byte 7.
    r.SetButtons({0, 1, 0, 0});
    auto again = Feed(r, Cmd({0x06, 0x65, 0x01, 0, 0, 0, 0, 0x00}));
    EXPECT_EQ(again[0].bytes[7], 1);
    EXPECT_EQ(r.ShortcutByte(), 0x00);
    EXPECT_EQ(r.StartsSeen(), 2);
}

// Fed one byte at a time: 0x00 and 0xFF are skipped, and 0x06 followed by the unknown code 0x99
// does not swallow the stop command after it.
TEST(FramesimResponder, SerialCommandsSplitAcrossReadsAndAmidNoiseAreFound) {
    FrameResponder r(LinkMode::Serial, Frame());
    std::vector<uint8_t> stream = {0x00, 0xFF, 0x06, 0x99};  // noise, with a lead byte of nothing
    auto stop = Cmd({0x06, 0x62});
    auto start = Cmd({0x06, 0x65, 0x01, 0, 0, 0, 0, 0x07});
    stream.insert(stream.end(), stop.begin(), stop.end());
    stream.insert(stream.end(), start.begin(), start.end());
    std::vector<Outgoing> replies;
    for (size_t i = 0; i < stream.size(); ++i) {
        auto out = r.Receive(&stream[i], 1, 0);
        // Index 11 is the last byte of the stop command (4 noise bytes plus 8), so no reply may
        // come before it.
        if (i + 1 < 4 + 8) {
            EXPECT_TRUE(out.empty()) << "reply before the stop command was complete, at " << i;
        }
        replies.insert(replies.end(), out.begin(), out.end());
    }
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].bytes[1], 0x62);
    EXPECT_EQ(replies[1].bytes[1], 0x65);

    // A port closed mid-command leaves nothing half-read for the next server.
    FrameResponder fresh(LinkMode::Serial, Frame());
    // The first half of a stop command gives nothing; after PeerClosed the second half alone is
    // not completed into a command.
    EXPECT_TRUE(fresh.Receive(stop.data(), 4, 0).empty());
    fresh.PeerClosed();
    EXPECT_TRUE(fresh.Receive(stop.data() + 4, 4, 0).empty());
}

// With autoCalibrateMs set, each calibration point is confirmed that many ms after the previous
// one, counting from the command.
TEST(FramesimResponder, CalibrationAcknowledgesThenConfirmsEachPointOnTime) {
    FrameOptions o = Frame();
    o.autoCalibrateMs = 100;
    FrameResponder r(LinkMode::Serial, o);
    Feed(r, Cmd({0x06, 0x62}), 0);
    // The acknowledgement carries 0 at byte 2; confirmations then carry point numbers 1 to 9 at
    // byte 2.
    auto ack = Feed(r, Cmd({0x06, 0x71, 0x2A}), 1000);  // 9 points
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].bytes[0], 0x06);
    EXPECT_EQ(ack[0].bytes[1], 0x71);
    EXPECT_EQ(ack[0].bytes[2], 0);
    EXPECT_TRUE(r.Calibrating());
    EXPECT_FALSE(r.Reporting());
    // The first point is due at 1000 + 100 = 1100 and not at 1099; NextDueMs is −1 once nothing is
    // pending.
    EXPECT_TRUE(r.Due(1099).empty());
    EXPECT_EQ(r.NextDueMs(), 1100);
    std::vector<int> confirmed;
    // Polling every 100 ms from 1100 to 2000 collects all nine points, the last at 1900.
    for (int64_t t = 1100; t <= 2000; t += 100)
        for (auto& q : r.Due(t)) {
            EXPECT_EQ(q.bytes[1], 0x71);
            confirmed.push_back(q.bytes[2]);
        }
    EXPECT_EQ(confirmed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(r.Calibrating());
    EXPECT_EQ(r.NextDueMs(), -1);

    // The server abandons: its stop cancels the remaining points.
    Feed(r, Cmd({0x06, 0x71, 0xA1}), 5000);
    // Code 0xA1 means 4 points; one is confirmed at 5100, then the stop at 5150 drops the other
    // three.
    EXPECT_EQ(r.Due(5100).size(), 1u);
    Feed(r, Cmd({0x06, 0x62}), 5150);
    EXPECT_TRUE(r.Due(9000).empty());
    EXPECT_FALSE(r.Calibrating());

    // Without automatic confirmation only the acknowledgement comes.
    FrameResponder manual(LinkMode::Serial, Frame());
    // Without autoCalibrateMs only the acknowledgement is sent, however far the clock goes.
    EXPECT_EQ(Feed(manual, Cmd({0x06, 0x71, 0xA2})).size(), 1u);
    EXPECT_TRUE(manual.Due(1000000).empty());
    EXPECT_EQ(PointsForCode(0xA1), 4);
    EXPECT_EQ(PointsForCode(0xA2), 25);
    EXPECT_EQ(PointsForCode(0x00), 0);
}

// On the serial link neither the reset command nor the 0xFD 0xA3 serial-number query is answered.
TEST(FramesimResponder, ResetIsAnsweredOnUsbOnly) {
    FrameResponder serial(LinkMode::Serial, Frame());
    EXPECT_TRUE(Feed(serial, Cmd({0x06, 0x73})).empty());
    EXPECT_TRUE(Feed(serial, Cmd({0xFD, 0xA3, 0x03})).empty());

    FrameResponder usb(LinkMode::Usb, Frame());
    auto reset = Feed(usb, Cmd({0x06, 0x73}, 64));
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].bytes[0], 0x06);
    EXPECT_EQ(reset[0].bytes[1], 0x73);
}

// A USB responder reports nothing until an 0xF0 block arrives; the block is answered only once all
// 64 bytes are in.
TEST(FramesimResponder, UsbIdentifiesWithTheVendorAndAnswersInBlocks) {
    FrameResponder r(LinkMode::Usb, Frame());
    EXPECT_FALSE(r.Reporting());  // nothing flows before the transport has identified the frame
    auto id = Cmd({0xF0}, 64);
    // 40 of the 64 bytes: the block is incomplete, so no reply yet.
    EXPECT_TRUE(r.Receive(id.data(), 40, 0).empty());
    auto reply = r.Receive(id.data() + 40, 24, 0);
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_EQ(reply[0].bytes.size(), 64u);
    EXPECT_EQ(reply[0].bytes[0], 0xF0);
    // The vendor id comes low byte first: 0x10C4 as 0xC4, 0x10.
    EXPECT_EQ(reply[0].bytes[1], 0xC4);
    EXPECT_EQ(reply[0].bytes[2], 0x10);
    EXPECT_TRUE(r.Reporting());

    // Two blocks in one buffer give two replies in order: the serial number, then the size.
    std::vector<uint8_t> two = Cmd({0xFD, 0xA3, 0x03}, 64);
    auto stop = Cmd({0x06, 0x62, 0x06, 0x12, 0x10, 0x10, 0x00, 0x01}, 64);
    two.insert(two.end(), stop.begin(), stop.end());
    auto out = Feed(r, two);
    ASSERT_EQ(out.size(), 2u);
    const auto& serial = out[0].bytes;
    // The serial reply returns the query's 0x03 with the top bit set, 0x83, and the serial number
    // little-endian at bytes 5–8.
    EXPECT_EQ((std::vector<uint8_t>{serial[0], serial[1], serial[2]}), (std::vector<uint8_t>{0xFD, 0xA3, 0x83}));
    EXPECT_EQ(serial[5] | (serial[6] << 8) | (serial[7] << 16) | (serial[8] << 24), 12589);
    EXPECT_EQ(out[1].bytes[1], 0x62);
    EXPECT_FALSE(r.Reporting());

    auto startAfterStop = Feed(r, Cmd({0x06, 0x65, 0x01, 0x12, 0x10, 0x10, 0x00, 0x07}, 64));
    ASSERT_EQ(startAfterStop.size(), 1u);
    EXPECT_EQ(r.ShortcutByte(), 0x07);
    EXPECT_TRUE(r.Reporting());

    // Closing the session clears identification and reporting, so the next session must identify
    // again.
    r.PeerClosed();
    EXPECT_FALSE(r.Identified());
    EXPECT_FALSE(r.Reporting());
}

// Through the HID device the attributes name the vendor: reports flow from the first block on,
// an F0 block is no identify request, and a new session needs none either.
TEST(FramesimResponder, HidNeedsNoIdentifyAndTakesF0AsAnOrdinaryBlock) {
    // In HID mode reports flow at once, an 0xF0 block gets no reply, the serial query is answered
    // in a 64-byte block, and PeerClosed leaves the frame identified.
    FrameResponder r(LinkMode::Hid, Frame());
    EXPECT_TRUE(r.Reporting());
    EXPECT_TRUE(Feed(r, Cmd({0xF0}, 64)).empty());
    auto serial = Feed(r, Cmd({0xFD, 0xA3, 0x03}, 64));
    ASSERT_EQ(serial.size(), 1u);
    EXPECT_EQ(serial[0].bytes.size(), 64u);
    EXPECT_EQ(serial[0].bytes[2], 0x83);
    Feed(r, Cmd({0x06, 0x62, 0x06, 0x12, 0x10, 0x10, 0x00, 0x01}, 64));
    EXPECT_FALSE(r.Reporting());
    r.PeerClosed();
    EXPECT_TRUE(r.Identified());
}

}  // namespace
}  // namespace velmora::framesim
