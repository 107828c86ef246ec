/*
 * Records what the frame reports while the Touch Test is open and draws it as a Picture. The
 * readers call OnContacts and OnEvent, the UI calls Draw, and a spin lock guards the ring buffers
 * they share: the trail of each contact, the recent report times and the event lines. Open resets
 * everything and sets the active flag last. Close only clears the flag. TouchTestTick keeps the
 * window alive until no report has arrived within the idle limit.
 */
#include "core/input/touch_test_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/input/input_context.h"

namespace velmora {

namespace {

// One colour per contact id.
constexpr Argb kPalette[kMaxContacts] = {0xFFE6194B, 0xFF3CB44B, 0xFF4363D8, 0xFFF58231,
                                         0xFF911EB4, 0xFF42D4F4, 0xFFF032E6, 0xFF9A6324,
                                         0xFF800000, 0xFF000075};

// Contact-table units to window pixels, clipped to the window.
int ToPixel(int32_t value, int size) {
    // Table units are scaled by size over the table range, then clipped to 0..size - 1. Negative
    // values clip to 0, and a size of 0 gives 0.
    const int64_t p = static_cast<int64_t>(value) * size / kTouchTestTableRange;
    return static_cast<int>(std::clamp<int64_t>(p, 0, size > 0 ? size - 1 : 0));
}

bool IsDown(const ContactRecord& r) { return r.state != static_cast<uint8_t>(ContactState::Up); }

}  // namespace

// The unsigned modulo keeps a negative or large id inside the palette.
Argb TouchTestColor(int id) { return kPalette[static_cast<unsigned>(id) % kMaxContacts]; }

void TouchTest::Open(uint32_t nowMs, const std::string& frameText) {
    std::lock_guard<SpinLock> lock(mutex_);
    // The contacts and all ring buffers are reset under the lock before the flag says the test is
    // active.
    contacts_ = {};
    reportCount_ = reportNext_ = eventCount_ = eventNext_ = 0;
    lastReportMs_ = nowMs;
    // Frame text longer than the buffer is truncated.
    std::snprintf(frameText_, sizeof frameText_, "%s", frameText.c_str());
    active_.store(true, std::memory_order_relaxed);
}

// The data is left in place; the next Open clears it.
void TouchTest::Close() { active_.store(false, std::memory_order_relaxed); }

bool TouchTest::Expired(uint32_t nowMs) {
    std::lock_guard<SpinLock> lock(mutex_);
    // The time is measured from the last report, or from Open when none has arrived; the unsigned
    // difference stays correct across the tick count's wrap.
    return nowMs - lastReportMs_ >= kTouchTestIdleCloseMs;
}

// Callers hold the lock. The report times form a ring whose count stops at its capacity.
void TouchTest::NoteReport(uint32_t nowMs) {
    lastReportMs_ = nowMs;
    reportTimes_[reportNext_] = nowMs;
    reportNext_ = (reportNext_ + 1) % reportTimes_.size();
    reportCount_ = std::min(reportCount_ + 1, reportTimes_.size());
}

void TouchTest::OnContacts(const ContactTable& table, uint32_t nowMs) {
    std::lock_guard<SpinLock> lock(mutex_);
    NoteReport(nowMs);
    for (int id = 0; id < kMaxContacts; ++id) {
        const ContactRecord& r = table.records[id];
        Contact& c = contacts_[id];
        c.down = IsDown(r);
        // A lifted contact keeps its last position and trail; only its down flag changes.
        if (!c.down) continue;
        c.x = r.x;
        c.y = r.y;
        c.trail[c.trailNext] = {nowMs, r.x, r.y};
        c.trailNext = (c.trailNext + 1) % c.trail.size();
        c.trailCount = std::min(c.trailCount + 1, c.trail.size());
    }
}

void TouchTest::OnEvent(const char* text, uint32_t nowMs) {
    std::lock_guard<SpinLock> lock(mutex_);
    NoteReport(nowMs);
    // Event text is truncated to kTouchTestTextMax, terminator included.
    std::snprintf(events_[eventNext_].data(), kTouchTestTextMax, "%s", text);
    eventNext_ = (eventNext_ + 1) % events_.size();
    eventCount_ = std::min(eventCount_ + 1, events_.size());
}

Picture TouchTest::Draw(uint32_t nowMs, int width, int height) {
    std::lock_guard<SpinLock> lock(mutex_);
    Picture p;
    p.antiAlias = true;
    p.width = width;
    p.height = height;
    p.ops.push_back(DrawOp::Fill(0, 0, width, height, kWhite));

    int down = 0;
    for (const Contact& c : contacts_) down += c.down ? 1 : 0;
    int perSecond = 0;
    // Counts the stored report times within the last kTouchTestTrailMs; their order in the ring
    // does not matter here.
    for (size_t i = 0; i < reportCount_; ++i) {
        if (nowMs - reportTimes_[i] < kTouchTestTrailMs) ++perSecond;
    }

    // Trails under the dots: oldest point first, only what the last second saw.
    for (int id = 0; id < kMaxContacts; ++id) {
        const Contact& c = contacts_[id];
        bool havePrevious = false;
        int px = 0, py = 0;
        for (size_t k = 0; k < c.trailCount; ++k) {
            // Walks the ring from its oldest point. For example, with 8 slots, trailNext 3 and
            // trailCount 8, the walk starts at slot 3.
            const size_t i = (c.trailNext + c.trail.size() - c.trailCount + k) % c.trail.size();
            const TrailPoint& t = c.trail[i];
            // Stale points are skipped, so the next fresh point joins the last fresh one.
            if (nowMs - t.ms >= kTouchTestTrailMs) continue;
            const int x = ToPixel(t.x, width), y = ToPixel(t.y, height);
            // Points that land on the same pixel add no line.
            if (havePrevious && (x != px || y != py)) {
                p.ops.push_back(DrawOp::LineOp(px, py, x, y, kTouchTestTrail, kTouchTestTrailWidth));
            }
            px = x, py = y, havePrevious = true;
        }
    }
    for (int id = 0; id < kMaxContacts; ++id) {
        const Contact& c = contacts_[id];
        if (!c.down) continue;
        const int x = ToPixel(c.x, width), y = ToPixel(c.y, height);
        const int r = kTouchTestDotDiameter / 2;
        p.ops.push_back(DrawOp::EllipseFill(x - r, y - r, kTouchTestDotDiameter,
                                            kTouchTestDotDiameter, TouchTestColor(id)));
        // The label sits right of the dot but never starts beyond width - r.
        p.ops.push_back(DrawOp::TextOp(std::min(x + r, std::max(width - r, 0)), y - r,
                                       std::to_string(id)));
    }

    char header[2 * kTouchTestTextMax];
    // A header longer than the buffer is truncated.
    std::snprintf(header, sizeof header, "Touch Test: %d contacts, %d reports/s, %s", down,
                  perSecond, frameText_);
    int line = kTouchTestMargin;
    p.ops.push_back(DrawOp::TextOp(kTouchTestMargin, line, header));
    line += kTouchTestLineHeight;
    p.ops.push_back(DrawOp::TextOp(kTouchTestMargin, line, "Press Esc to close"));
    // Event lines are drawn oldest first, one line height apart below the two fixed lines.
    for (size_t k = 0; k < eventCount_; ++k) {
        const size_t i = (eventNext_ + events_.size() - eventCount_ + k) % events_.size();
        line += kTouchTestLineHeight;
        p.ops.push_back(DrawOp::TextOp(kTouchTestMargin, line, events_[i].data()));
    }
    return p;
}

MonitorRect OpenTouchTest(InputContext& ctx) {
    const FrameLink& link = ctx.link;
    char text[kTouchTestTextMax];
    const LinkKind kind = link.linkKind.load();
    // The text is chosen in this order: serial, then the SDK vendor id whatever the link kind,
    // then USB, and otherwise no frame.
    if (kind == LinkKind::Serial) {
        std::snprintf(text, sizeof text, "serial frame on COM%d, size %d x %d",
                      ctx.ports.comLink.m_nPort, link.m_nLenX.load(), link.m_nLenY.load());
    } else if (link.vendorId.load() == kVendorSdkFrame) {
        std::snprintf(text, sizeof text, "SDK frame 0x%04X: its touches go to the system",
                      static_cast<unsigned>(kVendorSdkFrame));
    } else if (kind == LinkKind::Usb) {
        std::snprintf(text, sizeof text, "USB frame 0x%04X, size %d x %d: its touches go to the system",
                      static_cast<unsigned>(link.vendorId.load()), link.m_nLenX.load(),
                      link.m_nLenY.load());
    } else {
        std::snprintf(text, sizeof text, "no frame connected");
    }
    // The monitor is published before the test opens and returned so the caller can place its
    // window.
    const MonitorRect screen = RefreshScreenSize(ctx);
    ctx.touchTest.Open(ctx.ports.clock.NowMs(), text);
    // The serial reader lets go of the button or Ctrl it holds now, not at the next report.
    if (kind == LinkKind::Serial) ctx.ports.comLink.Wake();
    LogEvent(ctx, std::string("Touch Test opened: ") + text);
    return screen;
}

void CloseTouchTest(InputContext& ctx) {
    // Closing when the test is not open logs nothing.
    if (!ctx.touchTest.Active()) return;
    ctx.touchTest.Close();
    LogEvent(ctx, "Touch Test closed");
}

bool TouchTestTick(InputContext& ctx) {
    // False once the test is closed or no report has arrived within the idle limit, which tells
    // the caller to stop.
    return ctx.touchTest.Active() && !ctx.touchTest.Expired(ctx.ports.clock.NowMs());
}

Picture TouchTestPicture(InputContext& ctx, int width, int height) {
    return ctx.touchTest.Draw(ctx.ports.clock.NowMs(), width, height);
}

bool ListedInTouchTest(InputContext& ctx, const char* format, int a, int b, int c, int d) {
    // Returns false while the test is closed; when true, the caller must not act on the event.
    if (!ctx.touchTest.Active()) return false;
    char line[kTouchTestTextMax];
    std::snprintf(line, sizeof line, format, a, b, c, d);
    ctx.touchTest.OnEvent(line, ctx.ports.clock.NowMs());
    return true;
}

}  // namespace velmora
