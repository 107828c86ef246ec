#include "core/app/main_window.h"

#include "core/app/log_events.h"
#include "core/app/power_session.h"
#include "core/app/settings.h"
#include "core/input/mouse_emulation.h"
#include "core/link/readers.h"
#include "core/link/serial_protocol.h"
#include "core/link/usb_protocol.h"

namespace velmora {

namespace {

constexpr const char* kInitSerialFailed = "Com connection failed in InitApp..Retry!\r\n";

void StartUsbAtInit(Context& ctx) {
    DeviceLinkState& link = ctx.link;
    link.connected = true;
    SetTrayIcon(ctx, kIconConnected);
    if (link.vendorId == kVendorSdkFrame) {
        SetUpSdkFrame(ctx);
    } else if (QueryFrameSizeUsb(ctx)) {
        StartReportingUsb(ctx);
        link.linkKind = LinkKind::Usb;
        LogLinkFound(ctx);
        if (!link.usbReaderThread) StartUsbReader(ctx);
        link.connected = true;
    }
    ctx.ports.timers.StartTimer(kTimerUsbProbe, kRetryPeriodMs);
}

// The port opened but the frame did not answer: close it so that the retry timer's
// ConnectSerial opens it afresh instead of opening an open port.
void FailSerialAtInit(Context& ctx, const char* stepLine) {
    SetStatus(ctx, stepLine);
    SetStatus(ctx, kInitSerialFailed);
    ctx.ports.comLink.Close();
    ctx.ports.timers.StartTimer(kTimerSerialRetry, kRetryPeriodMs);
}

void StartSerialAtInit(Context& ctx) {
    DeviceLinkState& link = ctx.link;
    link.connected = false;
    if (!FindComPort(ctx)) {
        ctx.ports.timers.StartTimer(kTimerUsbProbe, kRetryPeriodMs);
        return;
    }
    if (!ctx.ports.comLink.Open()) {
        SetStatus(ctx, kInitSerialFailed);
        ctx.ports.timers.StartTimer(kTimerSerialRetry, kRetryPeriodMs);
        return;
    }
    if (!QueryFrameSizeSerial(ctx)) {
        FailSerialAtInit(ctx, "06 62 failed\r\n");
        return;
    }
    ctx.ports.clock.SleepMs(kSerialStartDelayMs);
    if (!StartReportingSerial(ctx)) {
        FailSerialAtInit(ctx, "06 65 failed\r\n");
        return;
    }
    BeginSerialLink(ctx);
    link.connected = true;
    SetTrayIcon(ctx, kIconConnected);
}

void FreeSdkAndEnd(Context& ctx) {
    ctx.ports.sdk.Free();
    ctx.ports.shell.EndMainWindow();
}

}  // namespace

void SetTrayIcon(Context& ctx, int iconId) { ctx.ports.tray.get().SetTrayIcon(iconId); }

void InitLink(Context& ctx) {
    DeviceLinkState& link = ctx.link;
    Shell& shell = ctx.ports.shell;

    link.connected = false;
    RefreshScreenSize(ctx);
    LoadSettings(ctx);
    LogSettings(ctx);
    link.calibScreenShown = false;
    shell.CreateBoardLinkWindow();
    ctx.ports.tray.get().AddTrayIcon(kIconApp);
    ctx.ports.clock.SleepMs(kTrayIconSwapDelayMs);
    SetTrayIcon(ctx, kIconNotConnected);

    link.lastShortcutTick = 0;
    link.shortcutTick = 0;
    link.buttonState23 = 0;
    link.buttonState22 = 0;
    link.buttonState21 = 0;
    link.buttonState20 = 0;
    link.calibStep = 0;
    link.linkKind = LinkKind::None;
    link.vendorId = kVendorStm;

    if (!ctx.ports.sdk.Load()) {
        // Without the SDK no link is opened and no timer runs: the program only sits in the tray.
        ShowMessage(ctx, kSdkLoadFailedText, shell.AppName(), MessageIcon::None);
        return;
    }
    link.screenCalibRunning = false;
    link.hotkeyCalibRunning = false;

    // A session away from the console leaves the frame to the console's server.
    if (!WatchSessionAtStart(ctx)) return;
    OpenFrame(ctx);
}

void OpenFrame(Context& ctx) {
    UsbLink& usb = ctx.ports.usbLink;
    if (usb.IsOpen() != 1) ctx.link.vendorId = usb.Open();
    if (usb.IsOpen() == 1) {
        StartUsbAtInit(ctx);
    } else {
        StartSerialAtInit(ctx);
    }
}

bool SerialLinkRunning(Context& ctx) {
    return ctx.link.linkKind == LinkKind::Serial &&
           (ctx.link.comReaderThread != nullptr || ctx.ports.comLink.IsOpen() != 0);
}

void ProbeUsb(Context& ctx) {
    // The probe only speaks for USB; a serial link keeps its own state and icon (and vendorId,
    // which an Open would overwrite).
    if (SerialLinkRunning(ctx)) return;
    SetTrayIcon(ctx, EnsureUsbOpen(ctx) ? kIconConnected : kIconNotConnected);
}

void SetUpSdkFrame(Context& ctx) {
    SetTrayIcon(ctx, kIconConnected);
    ReadSerialNumberUsb(ctx);
    ctx.log.Retry();
    LogLinkFound(ctx);
    ctx.ports.usbLink.Close();
    ctx.ports.clock.SleepMs(kSdkFrameSettleMs);
    ctx.calibration.ApplyHotKeyLayout();
}

void LeaveFrame(Context& ctx) {
    if (ctx.link.linkKind == LinkKind::Usb && ctx.link.connected) ApplyShortcutModeUsb(ctx, false);
    if (ctx.link.vendorId == kVendorSdkFrame) ctx.ports.sdk.Call(kDllCloseHotKey);
}

void OnExit(Context& ctx) {
    ctx.ports.tray.get().DeleteTrayIcon();
    // Readers call into the SDK, the window and the frame's link: every one of them is stopped
    // and gone before any of those goes.
    StopAllReaders(ctx);
    ReleaseHeldButton(ctx);
    LeaveFrame(ctx);
    FreeSdkAndEnd(ctx);
}

void OnExit1101(Context& ctx) { OnExit(ctx); }

void OnEndSession(Context& ctx) {
    const bool readersEnded = StopAllReadersWithin(ctx, kEndSessionReaderWaitMs);
    if (readersEnded) ReleaseHeldButton(ctx);
    // The frame first: the session's time may run out, and the icon goes with the session anyway.
    LeaveFrame(ctx);
    ctx.ports.tray.get().DeleteTrayIcon();
    if (readersEnded) {
        FreeSdkAndEnd(ctx);
        return;
    }
    SetStatus(ctx, kReadersLeftText);
    // Ending the process ends the log's writer too: the line that says why goes to the file first.
    ctx.log.WriteOutWithin(kEndLogWriteOutMs);
    ctx.ports.shell.EndProcessNow();
}

}  // namespace velmora
