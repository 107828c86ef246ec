// The Touch Test: while it is up, the frame's touches and events are drawn instead of being
// delivered. The readers record what they decode (fixed arrays, no allocation); the UI thread
// turns the record into a picture as data and the shell paints it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/input/picture.h"
#include "core/link/contact_table.h"
#include "core/ports.h"
#include "core/spin_lock.h"

namespace velmora {

struct InputContext;

// A contact's trail shows where it was during the last second.
constexpr uint32_t kTouchTestTrailMs = 1000;
// So long without a report and the test closes by itself.
constexpr uint32_t kTouchTestIdleCloseMs = 60000;
// How often the shell repaints the test window and asks whether it is to close.
constexpr uint32_t kTouchTestRefreshMs = 50;
constexpr int kTouchTestDotDiameter = 48;
constexpr int kTouchTestMargin = 10;
constexpr int kTouchTestLineHeight = 20;   // text lines of the header and the event list
constexpr size_t kTouchTestTrailPoints = 128;  // per contact: a second at the frame's usual rate
constexpr size_t kTouchTestReportTimes = 512;  // for reports per second
constexpr size_t kTouchTestEventLines = 12;
constexpr size_t kTouchTestTextMax = 120;
constexpr Argb kTouchTestTrail = 0xFF808080;
constexpr float kTouchTestTrailWidth = 2.0f;
// The frame's full range in contact-table units (frame units doubled).
constexpr int32_t kTouchTestTableRange = 65535;

// One colour per contact id.
Argb TouchTestColor(int id);

class TouchTest {
public:
    bool Active() const { return active_.load(std::memory_order_relaxed); }

    // UI thread. frameText: the frame's kind, port and size, for the header.
    void Open(uint32_t nowMs, const std::string& frameText);
    void Close();
    // 60 s without a report since the last one (or the opening).
    bool Expired(uint32_t nowMs);

    // Reader threads: a decoded contact table; an event of the frame as a line of text.
    void OnContacts(const ContactTable& table, uint32_t nowMs);
    void OnEvent(const char* text, uint32_t nowMs);

    // UI thread: the test window's picture, width x height pixels.
    Picture Draw(uint32_t nowMs, int width, int height);

private:
    struct TrailPoint {
        uint32_t ms;
        int32_t x, y;
    };
    struct Contact {
        bool down = false;
        int32_t x = 0, y = 0;
        std::array<TrailPoint, kTouchTestTrailPoints> trail{};
        size_t trailCount = 0, trailNext = 0;
    };
    void NoteReport(uint32_t nowMs);

    std::atomic<bool> active_{false};
    SpinLock mutex_;  // held to note a report or to copy it for a picture
    std::array<Contact, kMaxContacts> contacts_{};
    std::array<uint32_t, kTouchTestReportTimes> reportTimes_{};
    size_t reportCount_ = 0, reportNext_ = 0;
    std::array<std::array<char, kTouchTestTextMax>, kTouchTestEventLines> events_{};
    size_t eventCount_ = 0, eventNext_ = 0;
    uint32_t lastReportMs_ = 0;
    char frameText_[kTouchTestTextMax] = {};
};

// The context's side: what the header says of the frame, opening and closing. Opening returns
// the window's place: the chosen display.
MonitorRect OpenTouchTest(InputContext& ctx);
void CloseTouchTest(InputContext& ctx);
// Called every kTouchTestRefreshMs while the window is up; false: close it.
bool TouchTestTick(InputContext& ctx);
Picture TouchTestPicture(InputContext& ctx, int width, int height);
// Any thread: while the Touch Test is up the frame's events are listed there (format takes up to
// four ints) and go nowhere else. True when the event was listed.
bool ListedInTouchTest(InputContext& ctx, const char* format, int a, int b = 0, int c = 0,
                       int d = 0);

}  // namespace velmora
