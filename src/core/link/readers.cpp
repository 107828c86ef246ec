/*
 * Reads touch-frame reports from a serial byte stream and from a USB link, decodes contact reports
 * into the shared contact table, and starts, retires and stops the reader threads. The serial
 * reader polls one byte at a time; a byte equal to a report-start code begins a report that must
 * be assembled within 150 ms and is then dispatched either to contact forwarding and mouse
 * emulation or to the event handlers. Every reader thread is given a generation number, and
 * starting, retiring or stopping increments the shared counter, so a running loop sees the
 * mismatch and returns. Retired thread handles are kept in retiredReaders and joined once
 * finished, at the next start, or all together by StopAllReaders.
 */
#include "core/link/readers.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/input/board_link.h"
#include "core/input/mouse_emulation.h"

namespace velmora {

namespace {

// Entry k begins at byte 1 + 6k and holds status, id, then x and y as little-endian 16-bit values;
// entry 2, for example, begins at byte 13.
constexpr int kEntrySize = 6;
constexpr int kContactCountOffset = 61;
// A status of 0 or 1 ends the entry list.
constexpr uint8_t kStatusEndBelow = 2;  // 0 and 1 end the list
constexpr uint8_t kStatusTouching = 3;
constexpr uint8_t kStatusTouching2 = 7;
constexpr uint8_t kStatusLifted = 2;
constexpr uint8_t kStatusLifted2 = 4;

constexpr uint32_t kComPausePollMs = 50;
// Idle sleeps this long after each empty read, so a silent serial port is polled about every 2 ms.
constexpr uint32_t kComIdleSleepMs = 2;
constexpr uint32_t kAssemblyLimitMs = 150;
constexpr uint32_t kShortcutQuietMs = 200;
constexpr uint32_t kUsbIdleSleepMs = 100;
// USB shortcut reports closer together than this count as one burst.
constexpr uint32_t kUsbShortcutGapMs = 20;
constexpr int kShortcutsEnabled = 1;
constexpr size_t kStatusLineMax = 80;

uint8_t StateOf(ContactState s) { return static_cast<uint8_t>(s); }

bool ComReaderEnded(const Context& ctx, uint32_t generation) {
    return ctx.link.comReaderStop.load() || ctx.link.comReaderGeneration.load() != generation;
}

bool UsbReaderEnded(const Context& ctx, uint32_t generation) {
    return ctx.link.usbReaderStop.load() || ctx.link.usbReaderGeneration.load() != generation;
}

// Everything the serial reader keeps for its life; nothing is allocated per report.
struct ComReader {
    Context& ctx;
    uint8_t report[kReportSize] = {};
    uint32_t lastActivity = 0;
    // NoteActivity shifts the last activity time here; Idle measures the shortcut's quiet period
    // from this value.
    uint32_t previousActivity = 0;
    // Set by a shortcut event and cleared only by Idle, once the port has been quiet long enough
    // to deliver it.
    bool shortcutPending = false;
    int shortcutX = 0;
    int shortcutY = 0;
    std::string statusLine;

    explicit ComReader(Context& c) : ctx(c) { statusLine.reserve(kStatusLineMax); }

    uint32_t Now() { return ctx.ports.clock.NowMs(); }

    // A read returning zero or a negative value counts as no byte.
    bool ReadByte(uint8_t* b) { return ctx.ports.comLink.Read(b, 1) > 0; }

    void NoteActivity() {
        previousActivity = lastActivity;
        lastActivity = Now();
    }

    // Reads the 63 bytes after the sync byte; false when they took more than 150 ms.
    bool Assemble() {
        const uint32_t start = Now();
        // Starts at 1 because report[0] already holds the start byte.
        int count = 1;
        while (count < kReportSize) {
            // A read of zero or less adds nothing, and the loop keeps reading until the report is
            // full or the limit has passed.
            const int n = ctx.ports.comLink.Read(report + count, kReportSize - count);
            if (n > 0) count += n;
            // The time test runs after each read, so a report whose last bytes arrive after 150 ms
            // is abandoned even though it is complete.
            if (Now() - start > kAssemblyLimitMs) return false;
        }
        return true;
    }

    // False when the report has to be abandoned.
    bool Dispatch() {
        if (report[0] == kReportContact) {
            const ContactReportResult r = ApplyContactReport(ctx.contacts, report);
            // An out-of-range contact id makes the report invalid; Run then treats the next byte
            // as a possible report start.
            if (!r.valid) return false;
            ForwardContacts(ctx, r.reportCount, r.upCount);
            // Runs after ForwardContacts, so it sees the table as this report left it.
            EmulateMouse(ctx);
            return true;
        }
        HandleEvent();
        return true;
    }

    void HandleEvent() {
        switch (report[1]) {
            case kEventShortcut:
                shortcutPending = true;
                NoteActivity();
                // Only stored here; Idle delivers it later, so a held finger's repeated reports
                // leave just the last position.
                shortcutX = ReadU16Le(report + 3);
                shortcutY = ReadU16Le(report + 5);
                break;
            case kEventArea:
                ctx.ports.frameEvents.AreaEvent(LinkKind::Serial, ReadU16Le(report + 3),
                                                ReadU16Le(report + 5), ReadU16Le(report + 7),
                                                ReadU16Le(report + 9));
                break;
            case kEventButtons:
                ctx.ports.frameEvents.ButtonEvent(LinkKind::Serial, report[2], report[3],
                                                  report[4], report[5]);
                break;
            case kCodeCalibrate:
                CalibrationReply();
                break;
            default:
                break;
        }
    }

    void CalibrationReply() {
        // For example, with 0 replies the status reads point:0 and the count becomes 1; with 1
        // reply calibStep becomes 2, the point is reported, and the count becomes 2.
        const int replies = ctx.link.calibReplyCount.load();
        char line[kStatusLineMax];
        std::snprintf(line, sizeof line, "CalibrateData return: %02x %02x %02x %02x point:%d\n",
                      kReportEvent, kCodeCalibrate, report[2], report[3], replies);
        statusLine.assign(line);
        SetStatus(ctx, statusLine);
        // The first reply only acknowledges the enter command.
        if (replies > 0) {
            ctx.link.calibStep = replies + 1;
            ctx.ports.calibration.CalibrationPointReached();
        }
        ctx.link.calibReplyCount = replies + 1;
    }

    // The finger has left the strip once the port has been quiet for more than 200 ms.
    void Idle() {
        ctx.ports.clock.SleepMs(kComIdleSleepMs);
        if (!shortcutPending) return;
        lastActivity = Now();
        // Example: a shortcut report arriving at 1000 ms leaves previousActivity at 1000; with no
        // further byte, an Idle at 1202 ms finds 202 > 200 and delivers it, while any new byte
        // first copies the latest Idle time into previousActivity, restarting the count.
        if (lastActivity - previousActivity > kShortcutQuietMs) {
            shortcutPending = false;
            if (ctx.settings.shortcutSetting.load() == kShortcutsEnabled) {
                ctx.ports.frameEvents.ShortcutTouch(shortcutX, shortcutY);
            }
        }
    }

    void Run(uint32_t generation) {
        for (;;) {
            // The stop flag waits while paused: the pause belongs to an exchange in progress.
            while (ctx.link.readerPaused.load()) ctx.ports.clock.SleepMs(kComPausePollMs);
            // Tested only between reports and after the pause ends, so a stop or newer generation
            // takes effect here.
            if (ComReaderEnded(ctx, generation)) return;
            uint8_t b = 0;
            if (!ReadByte(&b)) {
                Idle();
                continue;
            }
            // An abandoned report carries on into the next byte here without another stop test.
            for (;;) {
                NoteActivity();
                // Bytes that start no report are dropped one at a time until a start code
                // resynchronises the stream.
                if (b != kReportContact && b != kReportEvent) break;  // not a report start
                report[0] = b;
                if (Assemble() && Dispatch()) break;
                // Abandoned: look at the next byte at once.
                if (!ReadByte(&b)) {
                    Idle();
                    break;
                }
            }
        }
    }
};

}  // namespace

ContactReportResult ApplyContactReport(ContactTable& table, const uint8_t* report) {
    ContactReportResult result;
    // Taken from byte 61 whatever the entries hold.
    result.reportCount = report[kContactCountOffset];
    for (int k = 0; k < kMaxContacts; ++k) {
        const uint8_t* e = report + 1 + kEntrySize * k;
        const uint8_t id = e[1];
        // Returns before valid is set, so Dispatch abandons the report.
        if (id >= kMaxContacts) return result;  // entries before this one stay applied
        ContactRecord& rec = table.records[id];
        const uint8_t status = e[0];
        // The terminating entry sets that id's record Up and ends the walk; the report is still
        // valid.
        if (status < kStatusEndBelow) {
            rec.state = StateOf(ContactState::Up);
            break;
        }
        // A record that was Up always becomes Down here, even when the status says lifted, and
        // that entry adds nothing to upCount.
        if (rec.state == StateOf(ContactState::Up)) {
            rec.state = StateOf(ContactState::Down);  // a new touch, whatever the status
        } else if (status == kStatusTouching || status == kStatusTouching2) {
            rec.state = StateOf(ContactState::Move);
        } else if (status == kStatusLifted || status == kStatusLifted2) {
            rec.state = StateOf(ContactState::Up);
            ++result.upCount;
        }
        // Raw coordinates are doubled: a raw 300 is stored as 600.
        rec.x = 2 * ReadU16Le(e + 2);
        rec.y = 2 * ReadU16Le(e + 4);
    }
    result.valid = true;
    return result;
}

void ComReaderThread(Context& ctx, uint32_t generation) {
    // A reader superseded before it ran must not clear its successor's stop flag.
    if (ctx.link.comReaderGeneration.load() != generation) return;
    ctx.link.comReaderStop = false;
    ComReader reader(ctx);
    reader.Run(generation);
}

void UsbReaderThread(Context& ctx, uint32_t generation) {
    if (ctx.link.usbReaderGeneration.load() != generation) return;
    // Only the USB reader clears the pause when it starts.
    ctx.link.readerPaused = false;
    ctx.link.usbReaderStop = false;
    do {
        if (ctx.link.readerPaused.load() || !ctx.link.connected.load()) {
            ctx.ports.clock.SleepMs(kUsbIdleSleepMs);
        } else {
            ReadUsbReport(ctx);
        }
    } while (!UsbReaderEnded(ctx, generation));
}

int ReadUsbReport(Context& ctx) {
    uint8_t report[kReportSize] = {};
    // Returns 0 in every case, with or without a report.
    if (ctx.ports.usbLink.Read(report, kReportSize) <= 0) return 0;
    FrameEventHandlers& events = ctx.ports.frameEvents;
    switch (report[1]) {  // byte 0 is not looked at on USB
        case kEventShortcut: {
            // Only the first report of a burst counts; a held finger repeats every few ms.
            const uint32_t tick = ctx.ports.clock.NowMs();
            ctx.link.shortcutTick = tick;
            // Unsigned subtraction keeps the gap right across clock wraparound; lastShortcutTick
            // is updated on every report, so a continuous burst at 5 ms intervals delivers only
            // its first report.
            if (tick - ctx.link.lastShortcutTick.load() > kUsbShortcutGapMs &&
                ctx.settings.shortcutSetting.load() == kShortcutsEnabled) {
                events.ShortcutTouch(ReadU16Le(report + 3), ReadU16Le(report + 5));
            }
            ctx.link.lastShortcutTick = tick;
            break;
        }
        case kEventArea:
            events.AreaEvent(LinkKind::Usb, ReadU16Le(report + 3), ReadU16Le(report + 5),
                             ReadU16Le(report + 7), ReadU16Le(report + 9));
            break;
        case kEventButtons:
            events.ButtonEvent(LinkKind::Usb, report[2], report[3], report[4], report[5]);
            break;
        default:
            break;
    }
    return 0;
}

namespace {

// Joins only threads that have already finished, so this never blocks; unfinished ones stay
// listed.
void JoinFinishedRetired(Context& ctx) {
    auto& retired = ctx.link.retiredReaders;
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [](std::unique_ptr<ReaderThread>& t) {
                                     if (!t->Finished()) return false;
                                     t->Join();
                                     return true;
                                 }),
                  retired.end());
}

// Signals and hands off the thread without waiting for it to end.
void Retire(Context& ctx, std::atomic<bool>& stop, std::atomic<uint32_t>& generation,
            std::unique_ptr<ReaderThread>& thread) {
    stop = true;
    ++generation;
    if (thread) ctx.link.retiredReaders.push_back(std::move(thread));
}

}  // namespace

void StartComReader(Context& ctx) {
    JoinFinishedRetired(ctx);
    if (ctx.link.comReaderThread) RetireComReader(ctx);  // never two serial readers
    // Example: with reader 4 running, retiring makes the counter 5 and this start takes 6, so
    // reader 4 sees 6 != 4 and returns.
    const uint32_t generation = ++ctx.link.comReaderGeneration;
    ctx.link.comReaderThread =
        ctx.ports.threads.StartReader([&ctx, generation] { ComReaderThread(ctx, generation); });
}

void StartUsbReader(Context& ctx) {
    JoinFinishedRetired(ctx);
    if (ctx.link.usbReaderThread) RetireUsbReader(ctx);
    const uint32_t generation = ++ctx.link.usbReaderGeneration;
    ctx.link.usbReaderThread =
        ctx.ports.threads.StartReader([&ctx, generation] { UsbReaderThread(ctx, generation); });
}

void RetireComReader(Context& ctx) {
    Retire(ctx, ctx.link.comReaderStop, ctx.link.comReaderGeneration, ctx.link.comReaderThread);
}

void RetireUsbReader(Context& ctx) {
    Retire(ctx, ctx.link.usbReaderStop, ctx.link.usbReaderGeneration, ctx.link.usbReaderThread);
}

void StopAllReaders(Context& ctx) {
    DeviceLinkState& link = ctx.link;
    link.comReaderStop = true;
    link.usbReaderStop = true;
    ++link.comReaderGeneration;
    ++link.usbReaderGeneration;
    link.readerPaused = false;  // a paused serial reader only sees its stop test after the pause
    for (auto* t : {&link.comReaderThread, &link.usbReaderThread}) {
        // Blocks until each reader returns; a null handle is skipped and then reset anyway.
        if (*t) (*t)->Join();
        t->reset();
    }
    // Retired readers are joined whether or not they have finished.
    for (auto& t : link.retiredReaders) t->Join();
    link.retiredReaders.clear();
}

}  // namespace velmora
