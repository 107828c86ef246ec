// The two reader loops: the serial byte-stream framer and the USB report reader.
#include <cstdio>
#include <string>

#include "core/link/readers.h"
#include "core/link/report_stages.h"

namespace velmora {

namespace {

constexpr uint32_t kAssemblyLimitMs = 150;
constexpr uint32_t kShortcutQuietMs = 200;
constexpr uint32_t kUsbShortcutGapMs = 20;
constexpr int kShortcutsEnabled = 1;  // the readers act on shortcut keys only for SHORTCUT=1
constexpr size_t kStatusLineMax = 80;
constexpr size_t kTouchTestLineMax = 120;  // as the Touch Test keeps its lines

bool ComReaderReplaced(const FrameLink& link, uint32_t generation) {
    return link.comReaderGeneration.load() != generation;
}

bool ComReaderEnded(const FrameLink& link, uint32_t generation) {
    return link.comReaderStop.load() || ComReaderReplaced(link, generation);
}

bool UsbReaderEnded(const FrameLink& link, uint32_t generation) {
    return link.usbReaderStop.load() || link.usbReaderGeneration.load() != generation;
}

// While the Touch Test is up, an event report is listed there and goes no further.
bool ListedInTouchTest(LinkContext& ctx, const char* format, int a, int b, int c = 0, int d = 0) {
    if (!ctx.sink.TouchTestActive()) return false;
    char line[kTouchTestLineMax];
    std::snprintf(line, sizeof line, format, a, b, c, d);
    ctx.sink.TouchTestEvent(line, ctx.ports.clock.NowMs());
    return true;
}

void DeliverArea(LinkContext& ctx, LinkKind link, const uint8_t* report) {
    const AreaCorners a = AreaOf(report);
    if (ListedInTouchTest(ctx, "Area: x %d to %d, y %d to %d", a.x1, a.x2, a.y1, a.y2)) return;
    if (ctx.sink.TouchPaused()) return;
    ctx.frameEvents.AreaEvent(link, a.x1, a.x2, a.y1, a.y2);
}

void DeliverButtons(LinkContext& ctx, LinkKind link, const uint8_t* report) {
    const SideButtons b = ButtonsOf(report);
    if (ListedInTouchTest(ctx, "Buttons: %d %d %d %d", b.b2, b.b3, b.b4, b.b5)) return;
    if (ctx.sink.TouchPaused()) return;
    ctx.frameEvents.ButtonEvent(link, b.b2, b.b3, b.b4, b.b5);
}

void DeliverShortcut(LinkContext& ctx, double x, double y) {
    if (ListedInTouchTest(ctx, "Shortcut key strip touched at %d, %d", static_cast<int>(x),
                          static_cast<int>(y)) ||
        ctx.sink.TouchPaused()) {
        return;
    }
    ctx.frameEvents.ShortcutTouch(x, y);
}

// Contacts go to the board and the mouse, or, while the Touch Test is up, only to its picture;
// while touch is paused, nowhere.
void DeliverContacts(LinkContext& ctx, int reportCount, int upCount) {
    if (ctx.sink.TouchTestTakesTouch()) {
        ctx.sink.TouchTestContacts(ctx.contacts, ctx.ports.clock.NowMs());
        return;
    }
    if (ctx.sink.TouchPausedTakesTouch()) return;
    ctx.sink.ForwardContacts(reportCount, upCount);
    ctx.sink.EmulateMouse();
}

// Everything the serial reader keeps for its life; nothing is allocated per report. It blocks
// only in the port's Wait: with nothing arriving it sleeps until a byte, a wake (pause, stop,
// close) or the next deadline of its own.
struct ComReader {
    enum class Assembly { Complete, Abandoned, Ended };

    LinkContext& ctx;
    ComLink& com;
    const uint32_t generation;
    uint8_t report[kReportSize] = {};
    uint32_t lastActivity = 0;
    uint32_t previousActivity = 0;
    bool shortcutPending = false;
    int shortcutX = 0;
    int shortcutY = 0;
    std::string statusLine;
    ContactSightings sightings;
    ReportTrace* const trace;
    ReportStages stages;

    ComReader(LinkContext& c, uint32_t g)
        : ctx(c), com(c.ports.comLink), generation(g), trace(c.ports.trace) {
        statusLine.reserve(kStatusLineMax);
        if (trace) stages.thread = trace->CurrentThreadId();
    }

    void Stamp(ReportStage stage) {
        if (trace) stages.ticks[stage] = trace->Ticks();
    }

    uint32_t Now() { return ctx.ports.clock.NowMs(); }
    bool Ended() const { return ComReaderEnded(ctx.link, generation); }

    void NoteActivity() {
        previousActivity = lastActivity;
        lastActivity = Now();
    }

    // A byte that can be had without waiting.
    bool TakeByte(uint8_t* b) {
        return com.Wait(0, true) == LinkWait::Input && com.Read(b, 1) > 0;
    }

    // False when the reader is to end. A reader that was replaced ends at once; the stop flag
    // alone waits for the pause to lift, as the pause belongs to an exchange in progress.
    bool WaitOutPause() {
        while (ctx.link.readerPaused.load()) {
            if (ComReaderReplaced(ctx.link, generation)) return false;
            com.Wait(kWaitForever, false);  // off the port until woken
        }
        return true;
    }

    // Until a pending shortcut is due (more than 200 ms without a byte), or a contact down that
    // the frame stopped naming is due to be lifted.
    uint32_t IdleTimeout() {
        const uint32_t timeout = UntilContactExpiry(ctx.contacts, sightings, Now());
        if (!shortcutPending) return timeout;
        const uint32_t quiet = Now() - previousActivity;
        const uint32_t shortcutDue = quiet > kShortcutQuietMs ? 0 : kShortcutQuietMs + 1 - quiet;
        return shortcutDue < timeout ? shortcutDue : timeout;
    }

    // Contacts the frame stopped naming are lifted for every consumer as the lost lift report
    // would have lifted them: the board gets the table, its stroke ending once nothing is down,
    // and the mouse and the gestures see the lift.
    void LiftUnreported() {
        const int down = ContactsDown(ctx.contacts);
        const uint16_t lifted = LiftUnreportedContacts(ctx.contacts, sightings, Now());
        if (lifted == 0) return;
        DeliverContacts(ctx, down, ContactCount(lifted));
    }

    // Reads the 63 bytes after the sync byte. Abandoned when they took more than 150 ms (the
    // time test follows every read); Ended when the port failed or the reader is to end.
    Assembly Assemble() {
        const uint32_t start = Now();
        int count = 1;
        while (count < kReportSize) {
            const uint32_t elapsed = Now() - start;
            if (elapsed > kAssemblyLimitMs) return Assembly::Abandoned;
            const LinkWait w = com.Wait(kAssemblyLimitMs + 1 - elapsed, true);
            if (w == LinkWait::Failed) return Assembly::Ended;
            if (w == LinkWait::Woken && Ended()) return Assembly::Ended;
            if (w != LinkWait::Input) continue;  // a pause lets the report finish
            const int n = com.Read(report + count, kReportSize - count);
            if (n < 0) return Assembly::Ended;
            count += n;
            if (Now() - start > kAssemblyLimitMs) return Assembly::Abandoned;
        }
        return Assembly::Complete;
    }

    // False when the report has to be abandoned.
    bool Dispatch() {
        if (report[0] == kReportContact) {
            const ContactReportResult r = ApplyContactReport(ctx.contacts, report);
            sightings.Note(r.named, Now());
            if (!r.valid) return false;
            // Contacts this report leaves out for too long go up with it.
            LiftUnreportedContacts(ctx.contacts, sightings, Now());
            Stamp(kStageDecoded);
            if (ctx.sink.TouchTestTakesTouch()) {
                ctx.sink.TouchTestContacts(ctx.contacts, Now());
                return true;
            }
            if (ctx.sink.TouchPausedTakesTouch()) return true;
            ctx.sink.ForwardContacts(r.reportCount, r.upCount);
            Stamp(kStageForwarded);
            ctx.sink.EmulateMouse();
            Stamp(kStageMouseSent);
            if (trace) {
                stages.key = report[3] | report[4] << 8 | report[5] << 16 |
                             static_cast<uint32_t>(report[6]) << 24;  // the first contact's x, y
                trace->Publish(stages);
            }
            return true;
        }
        HandleEvent();
        LiftUnreported();  // a frame busy with events may still have lost a lift
        return true;
    }

    void HandleEvent() {
        switch (report[1]) {
            case kEventShortcut:
                shortcutPending = true;
                NoteActivity();
            {
                const ShortcutPoint p = ShortcutOf(report);
                shortcutX = p.x;
                shortcutY = p.y;
                break;
            }
            case kEventArea:
                DeliverArea(ctx, LinkKind::Serial, report);
                break;
            case kEventButtons:
                DeliverButtons(ctx, LinkKind::Serial, report);
                break;
            case kCodeCalibrate:
                CalibrationReply();
                break;
            default:
                break;
        }
    }

    void CalibrationReply() {
        const int replies = ctx.link.calibReplyCount.load();
        char line[kStatusLineMax];
        std::snprintf(line, sizeof line, "CalibrateData return: %02x %02x %02x %02x point:%d\n",
                      kReportEvent, kCodeCalibrate, report[kReplyDataOffset],
                      report[kReplyDataOffset + 1], replies);
        statusLine.assign(line);
        SetStatus(ctx, statusLine);
        // The first reply only acknowledges the enter command.
        if (replies > 0) {
            ctx.link.calibStep = replies + 1;
            ctx.calibration.CalibrationPointReached();
        }
        ctx.link.calibReplyCount = replies + 1;
    }

    // No byte came: the finger has left the strip once the port has been quiet for more than
    // 200 ms.
    void Idle() {
        if (!shortcutPending) return;
        lastActivity = Now();
        if (lastActivity - previousActivity > kShortcutQuietMs) {
            shortcutPending = false;
            if (ctx.frameSettings.shortcutSetting.load() == kShortcutsEnabled) {
                DeliverShortcut(ctx, shortcutX, shortcutY);
            }
        }
    }

    // From a report's first byte to its dispatch; an abandoned report goes on with the next
    // byte at once.
    void Frame(uint8_t b) {
        for (;;) {
            NoteActivity();
            if (b != kReportContact && b != kReportEvent) return;  // not a report start
            report[0] = b;
            const Assembly a = Assemble();
            if (a == Assembly::Ended) return;  // a failed read ends the report at once
            if (a == Assembly::Complete) Stamp(kStageComplete);
            if (a == Assembly::Complete && Dispatch()) return;
            if (!TakeByte(&b)) {
                Idle();
                return;
            }
            Stamp(kStageBytesIn);
        }
    }

    void Run() {
        for (;;) {
            if (!WaitOutPause() || Ended()) return;
            const uint32_t timeout = IdleTimeout();
            LinkWait w = com.Wait(timeout, true);
            if (w == LinkWait::Failed) {
                // The port is closed or gone: no byte will come until it is opened again
                // (which wakes us), and there is nothing to poll meanwhile.
                w = com.Wait(timeout, false);
            }
            if (w == LinkWait::TimedOut) {
                Idle();
                LiftUnreported();  // the frame has been silent since
            }
            // The Touch Test and the pause wake us as they begin: a resting finger may not
            // report again soon.
            if (w == LinkWait::Woken && !ctx.sink.TouchTestTakesTouch()) {
                ctx.sink.TouchPausedTakesTouch();
            }
            if (w != LinkWait::Input) continue;
            Stamp(kStageBytesIn);
            if (shortcutPending) lastActivity = Now();  // quiet until now
            uint8_t b = 0;
            if (com.Read(&b, 1) > 0) Frame(b);
        }
    }
};

}  // namespace

void ComReaderThread(LinkContext& ctx, uint32_t generation) {
    // A reader superseded before it ran must not clear its successor's stop flag.
    if (ctx.link.comReaderGeneration.load() != generation) return;
    ctx.link.comReaderStop = false;
    // What the reader before this one left held ends with it; touches start afresh here.
    LiftAllContacts(ctx.contacts);
    ComReader reader(ctx, generation);
    reader.Run();
    ctx.sink.ReaderEnded();
}

void UsbReaderThread(LinkContext& ctx, uint32_t generation) {
    if (ctx.link.usbReaderGeneration.load() != generation) return;
    ctx.link.readerPaused = false;
    ctx.link.usbReaderStop = false;
    UsbLink& usb = ctx.ports.usbLink;
    do {
        // Paused, or no frame: off the device until woken.
        if (ctx.link.readerPaused.load() || !ctx.link.connected.load()) {
            usb.Wait(kWaitForever, false);
            continue;
        }
        const LinkWait w = usb.Wait(kWaitForever, true);
        if (w == LinkWait::Input) {
            ReadUsbReport(ctx);
        } else if (w == LinkWait::Failed) {
            usb.Wait(kWaitForever, false);  // closed: until it is opened again or we stop
        }
    } while (!UsbReaderEnded(ctx.link, generation));
}

int ReadUsbReport(LinkContext& ctx) {
    uint8_t report[kReportSize] = {};
    if (ctx.ports.usbLink.Read(report, kReportSize) <= 0) return 0;
    switch (report[1]) {  // byte 0 is not looked at on USB
        case kEventShortcut: {
            // Only the first report of a burst counts; a held finger repeats every few ms.
            const uint32_t tick = ctx.ports.clock.NowMs();
            ctx.link.shortcutTick = tick;
            if (tick - ctx.link.lastShortcutTick.load() > kUsbShortcutGapMs &&
                ctx.frameSettings.shortcutSetting.load() == kShortcutsEnabled) {
                const ShortcutPoint p = ShortcutOf(report);
                DeliverShortcut(ctx, p.x, p.y);
            }
            ctx.link.lastShortcutTick = tick;
            break;
        }
        case kEventArea:
            DeliverArea(ctx, LinkKind::Usb, report);
            break;
        case kEventButtons:
            DeliverButtons(ctx, LinkKind::Usb, report);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace velmora
