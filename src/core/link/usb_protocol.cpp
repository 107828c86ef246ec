/*
 * Builds the HID command reports and runs the exchanges with a USB frame: a size query with stop,
 * start awaiting the button reply, calibration entry and reset, the shortcut switch and the
 * serial-number query. The commands reuse the serial command bytes padded to a full report, and
 * StoreFrameSize and StoreButtonStates keep the results as on the serial side. Most exchanges
 * first open the device through EnsureOpen, which overwrites vendorId. A failed stop closes the
 * device and shows a message. A Read below zero ends an exchange at once.
 */
#include "core/link/usb_protocol.h"

#include <algorithm>

#include "core/link/serial_protocol.h"

namespace velmora {

namespace {

constexpr uint32_t kStopReplyWaitMs = 30;
constexpr uint32_t kSizeQueryLimitMs = 2000;
constexpr int kSizeQueryMaxOtherReports = 6;
constexpr uint32_t kReplyPollMs = 20;
constexpr uint32_t kReplyWindowMs = 1000;
constexpr uint32_t kEnterSettleMs = 50;
constexpr uint32_t kResetPauseMs = 100;
constexpr uint32_t kResetReplyWaitMs = 30;
constexpr uint32_t kResetIdleWaitMs = 20;
constexpr uint32_t kShortcutModeGapMs = 300;
constexpr const char* kStopFailed = "Stop command failed,retry!";

// The "ensure open" step of the exchanges: it neither touches connected nor reports failure.
void EnsureOpen(LinkContext& ctx) {
    UsbLink& usb = ctx.ports.usbLink;
    // vendorId takes Open's result even when the open fails.
    if (usb.IsOpen() != 1) ctx.link.vendorId = usb.Open();
}

int Write(LinkContext& ctx, const Report& report) {
    return ctx.ports.usbLink.Write(report.data(), kReportSize);
}

void FailStop(LinkContext& ctx) {
    ctx.ports.usbLink.Close();
    ShowMessage(ctx, kStopFailed, "", MessageIcon::None);
}

}  // namespace

Report UsbStopCommand() {
    Report c = PadToReport(CommandBytes(kCodeStop));
    // The stop arguments start at byte 2, over the padding after the command bytes.
    std::copy(std::begin(kUsbStopArgs), std::end(kUsbStopArgs), c.begin() + 2);
    return c;
}

Report UsbStartCommand(bool shortcutsEnabled) {
    return PadToReport(StartCommandBytes(shortcutsEnabled));
}

Report UsbStartAfterStopCommand(bool shortcutsEnabled) {
    Report c = UsbStartCommand(shortcutsEnabled);
    // Stop-argument bytes 1..4 go to report bytes 3..6, over the start command's padding.
    std::copy(kUsbStopArgs + 1, kUsbStopArgs + 5, c.begin() + 3);
    return c;
}

Report UsbEnterCalibrationCommand(int calibratePoints) {
    return PadToReport(EnterCalibrationCommandBytes(calibratePoints));
}

Report UsbResetCalibrationCommand() { return PadToReport(CommandBytes(kCodeReset)); }

Report UsbSerialNumberCommand() {
    Report c{};
    c[0] = kSerialNumberTag0;
    c[1] = kSerialNumberTag1;
    c[2] = kSerialNumberQuery;
    return c;
}

// Unlike EnsureOpen, it sets connected: true at once for an open device, otherwise from IsOpen
// after the open.
bool EnsureUsbOpen(LinkContext& ctx) {
    UsbLink& usb = ctx.ports.usbLink;
    if (usb.IsOpen() != 1) {
        ctx.link.vendorId = usb.Open();
        if (usb.IsOpen() != 1) {
            ctx.link.connected = false;
            return false;
        }
    }
    ctx.link.connected = true;
    return true;
}

bool QueryFrameSizeUsb(LinkContext& ctx) {
    EnsureOpen(ctx);
    Clock& clock = ctx.ports.clock;
    const uint32_t start = clock.NowMs();
    int otherReports = 0;
    // Each attempt is one stop, a 30 ms wait and one Read; silence simply repeats the stop until
    // 2000 ms have passed.
    while (clock.NowMs() - start < kSizeQueryLimitMs) {
        Write(ctx, UsbStopCommand());
        clock.SleepMs(kStopReplyWaitMs);
        uint8_t reply[kReportSize] = {};
        const int n = ctx.ports.usbLink.Read(reply, kReportSize);
        if (n < 0) return false;  // the device is closed or gone: nothing more will come
        if (n == 0) continue;
        if (IsEvent(reply, kCodeStop)) {
            StoreFrameSize(ctx.link, reply);
            return true;
        }
        // A frame busy streaming reports is alive; the size already known stays in force.
        if (++otherReports >= kSizeQueryMaxOtherReports) return true;
    }
    return false;
}

bool StartReportingUsb(LinkContext& ctx) {
    EnsureOpen(ctx);
    UsbLink& usb = ctx.ports.usbLink;
    if (usb.IsOpen() != 1) return false;
    const Report command = UsbStartCommand(ShortcutsEnabled(ctx.frameSettings));
    if (Write(ctx, command) != kReportSize) return false;
    Clock& clock = ctx.ports.clock;
    const uint32_t start = clock.NowMs();
    uint8_t reply[kReportSize] = {};
    while (clock.NowMs() - start < kReplyWindowMs) {
        clock.SleepMs(kReplyPollMs);
        reply[0] = reply[1] = 0;
        const int n = usb.Read(reply, kReportSize);
        if (n < 0) return false;
        // Short reads and other reports are passed over until a full start reply comes or 1000 ms
        // pass.
        if (n >= kReportSize && IsEvent(reply, kCodeStart)) {
            StoreButtonStates(ctx.link, reply);
            return true;
        }
    }
    return false;
}

void ResumeReportingUsb(LinkContext& ctx) {
    EnsureOpen(ctx);
    // On failure the device is closed, and calibStep and readerPaused stay as they were; on
    // success start is sent once and its reply is not read.
    if (!QueryFrameSizeUsb(ctx)) {
        FailStop(ctx);
        return;
    }
    Write(ctx, UsbStartCommand(ShortcutsEnabled(ctx.frameSettings)));
    ctx.link.calibStep = 0;
    ctx.link.readerPaused = false;
}

bool EnterCalibrationUsb(LinkContext& ctx) {
    EnsureOpen(ctx);
    if (!QueryFrameSizeUsb(ctx)) {
        FailStop(ctx);
        return false;
    }
    // The 50 ms after the write is the only wait; no reply is read here.
    Write(ctx, UsbEnterCalibrationCommand(ctx.frameSettings.calibratePoints.load()));
    ctx.ports.clock.SleepMs(kEnterSettleMs);
    return true;
}

int ReadCalibrationReplyUsb(LinkContext& ctx) {
    uint8_t reply[kReportSize] = {};
    // One Read per call; 0 stands both for no calibrate reply and for a reply whose third byte is
    // 0.
    if (ctx.ports.usbLink.Read(reply, kReportSize) > 0 && IsEvent(reply, kCodeCalibrate)) {
        return reply[2];
    }
    return 0;
}

void ResetCalibrationUsb(LinkContext& ctx) {
    Clock& clock = ctx.ports.clock;
    // The reader is paused first so that the stop and reset replies are read here.
    ctx.link.readerPaused = true;
    clock.SleepMs(kResetPauseMs);
    EnsureOpen(ctx);
    if (!QueryFrameSizeUsb(ctx)) {
        FailStop(ctx);  // the reader stays paused
        return;
    }
    const uint32_t start = clock.NowMs();
    while (clock.NowMs() - start < kReplyWindowMs) {
        // Reset is sent again on every attempt until a reset reply comes or 1000 ms pass.
        Write(ctx, UsbResetCalibrationCommand());
        clock.SleepMs(kResetReplyWaitMs);
        uint8_t reply[kReportSize] = {};
        const int n = ctx.ports.usbLink.Read(reply, kReportSize);
        if (n < 0) break;  // gone: the reset cannot be confirmed
        if (n == 0) {
            clock.SleepMs(kResetIdleWaitMs);
        } else if (IsEvent(reply, kCodeReset)) {
            break;
        }
    }
    // The reader resumes whether the reset was confirmed or not.
    ctx.link.readerPaused = false;
}

void ApplyShortcutModeUsb(LinkContext& ctx, bool enabled) {
    // Unlike the other exchanges this one does not open the device; it only checks connected, and
    // awaits no reply.
    if (!ctx.link.connected) return;
    Write(ctx, UsbStopCommand());
    ctx.ports.clock.SleepMs(kShortcutModeGapMs);
    Write(ctx, UsbStartAfterStopCommand(enabled));
}

void ReadSerialNumberUsb(LinkContext& ctx) {
    UsbLink& usb = ctx.ports.usbLink;
    // A short write ends the query before any read.
    if (Write(ctx, UsbSerialNumberCommand()) != kReportSize) return;
    Clock& clock = ctx.ports.clock;
    const uint32_t start = clock.NowMs();
    uint8_t reply[kReportSize] = {};
    // The whole window runs: a later serial reply replaces an earlier one.
    while (clock.NowMs() - start < kReplyWindowMs) {
        clock.SleepMs(kReplyPollMs);
        reply[0] = reply[1] = 0;
        const int n = usb.Read(reply, kReportSize);
        if (n < 0) return;  // gone: no serial reply can come any more
        if (n >= kReportSize && IsSerialReply(reply)) {
            // deviceSerial stays as it was when no serial reply comes.
            ctx.link.deviceSerial = SerialFromReply(reply);
        }
    }
}

}  // namespace velmora
