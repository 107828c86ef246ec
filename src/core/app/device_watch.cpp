#include "core/app/device_watch.h"

#include "core/app/log_events.h"
#include "core/app/main_window.h"
#include "core/app/pause_touch.h"
#include "core/app/power_session.h"
#include "core/calib/calibration.h"
#include "core/link/readers.h"
#include "core/link/serial_protocol.h"
#include "core/link/usb_protocol.h"

namespace velmora {

namespace {

constexpr uint32_t kGreetingPauseMs = 100;   // after each step of the USB greeting
constexpr uint32_t kUsbFailSettleMs = 500;   // after closing a frame that did not open
constexpr const char* kFrameVendorMarks[] = {"vid_10c4", "vid_0483", "vid_1101"};

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool NamesFrame(const std::string& interfaceName) {
    const std::string name = LowerAscii(interfaceName);
    for (const char* mark : kFrameVendorMarks) {
        if (name.find(mark) != std::string::npos) return true;
    }
    return false;
}

// Takes a calibration screen down when the link it belongs to goes away (an SDK frame's idle
// step stays). Only a USB frame's calibration runs the timer.
void EndCalibrationOfLink(Context& ctx, CalibrationTimer timer) {
    if (ctx.link.calibStep < 0) return;
    if (ctx.link.calibScreenShown.load()) LogCalibration(ctx, "abandoned: the frame went away");
    ctx.link.calibStep = 0;
    EndCalibrationScreen(ctx, timer);
}

void OnHidArrival(Context& ctx, const DeviceChange& change) {
    DeviceLinkState& link = ctx.link;
    if (change.classGuid != kHidInterfaceClass || !NamesFrame(change.interfaceName)) return;
    if (link.linkKind == LinkKind::Serial) return;

    if (!EnsureUsbOpen(ctx)) {
        SetTrayIcon(ctx, kIconNotConnected);
        ctx.ports.usbLink.Close();
        ctx.ports.clock.SleepMs(kUsbFailSettleMs);
        ctx.ports.shell.SetWindowIcons();
        ctx.board.boardWindow = 0;
        RefreshScreenSize(ctx);
        return;
    }
    if (link.vendorId == kVendorSdkFrame) {
        SetUpSdkFrame(ctx);
        return;
    }
    // A reader that still runs must not take the greeting's replies.
    link.readerPaused = true;
    SetTrayIcon(ctx, kIconConnected);
    QueryFrameSizeUsb(ctx);
    ctx.ports.clock.SleepMs(kGreetingPauseMs);
    StartReportingUsb(ctx);
    ctx.ports.clock.SleepMs(kGreetingPauseMs);
    link.readerPaused = false;
    RefreshScreenSize(ctx);
    if (!link.usbReaderThread) StartUsbReader(ctx);
    link.linkKind = LinkKind::Usb;
    LogLinkFound(ctx);
}

void OnHidRemoval(Context& ctx, const DeviceChange& change) {
    DeviceLinkState& link = ctx.link;
    // Any HID device comes here (a mouse too); a frame that still opens keeps the link.
    if (change.classGuid != kHidInterfaceClass) return;
    if (link.linkKind == LinkKind::Serial) return;
    if (ctx.ports.usbLink.Open() > 0) return;

    RetireUsbReader(ctx);
    if (link.linkKind == LinkKind::Usb) LogLinkLost(ctx, LinkKind::Usb);
    link.linkKind = LinkKind::None;
    SetTrayIcon(ctx, kIconNotConnected);
    ctx.ports.usbLink.Close();
    link.connected = false;
    EndCalibrationOfLink(ctx, CalibrationTimer::Stop);
}

// The port opened but the exchange failed: close it and let timer 300 try again.
void RetrySerialLater(Context& ctx, bool closePort) {
    if (closePort) ctx.ports.comLink.Close();
    ctx.ports.timers.StartTimer(kTimerSerialRetry, kRetryPeriodMs);
}

void OnPortArrival(Context& ctx) {
    DeviceLinkState& link = ctx.link;
    if (!FindComPort(ctx)) return;  // another kind of port
    ctx.ports.timers.StopTimer(kTimerSerialRetry);
    SetStatus(ctx, "Com device plug in.\r\n");
    if (link.linkKind == LinkKind::Usb) return;
    // Another port of the bridge's kind (a second adapter, a Bluetooth port) arrived: a running
    // serial link keeps its port and reader; greeting again would reopen the port under them.
    if (SerialLinkRunning(ctx)) return;

    RefreshScreenSize(ctx);
    SetStatus(ctx, "Start  connect...\r\n");
    if (!ctx.ports.comLink.Open()) {
        // A port that is not ready yet is retried like a frame that does not answer.
        RetrySerialLater(ctx, false);
        return;
    }
    if (!QueryFrameSizeSerial(ctx)) {
        RetrySerialLater(ctx, true);
        return;
    }
    ctx.ports.clock.SleepMs(kSerialStartDelayMs);
    if (!StartReportingSerial(ctx)) {
        RetrySerialLater(ctx, true);
        return;
    }
    if (BeginSerialLink(ctx)) SetStatus(ctx, "Com connection OK.Start read data.\n\n");
    SetTrayIcon(ctx, kIconConnected);
    link.connected = true;
}

void OnPortRemoval(Context& ctx) {
    DeviceLinkState& link = ctx.link;
    if (FindComPort(ctx)) return;  // the bridge is still there: another port went away
    SetStatus(ctx, "Com device plug out.\r\n");
    ctx.ports.timers.StopTimer(kTimerSerialRetry);

    // Keyed on the reader, not on the port: a reader must never outlive its link.
    if (SerialLinkRunning(ctx)) {
        link.connected = false;
        RetireComReader(ctx);
        SetStatus(ctx, "Stop read data.\r\n");
        LogLinkLost(ctx, LinkKind::Serial);
        link.linkKind = LinkKind::None;
        ctx.ports.comLink.Close();
        SetTrayIcon(ctx, kIconNotConnected);
        EndCalibrationOfLink(ctx, CalibrationTimer::Keep);
    } else {
        SetStatus(ctx, "Com did not connect. No need stop read data.\r\n");
    }
}

}  // namespace

void OnDeviceChange(Context& ctx, const DeviceChange& change) {
    // Let go for sleep or for another session: the frame is taken back when that ends, greeted.
    if (FrameReleased(ctx)) return;
    const bool isInterface = change.deviceType == kDbtDevtypDeviceInterface;
    const bool isPort = change.deviceType == kDbtDevtypPort;
    ctx.log.Retry();
    if (change.event == kDbtDeviceArrival) {
        if (isInterface) OnHidArrival(ctx, change);
        if (isPort) OnPortArrival(ctx);
    } else if (change.event == kDbtDeviceRemoveComplete) {
        if (isInterface) OnHidRemoval(ctx, change);
        if (isPort) OnPortRemoval(ctx);
    }
}

void OnTimer(Context& ctx, int timerId) {
    // A pause runs out whatever the link does meanwhile.
    if (timerId == kTimerPauseTouch) {
        OnPauseTimer(ctx);
        return;
    }
    // A retry that fired as the frame was let go finds nothing to do.
    if (timerId == kTimerSessionRegistration) {
        OnSessionRegistrationTimer(ctx);
        return;
    }
    if (FrameReleased(ctx) && timerId != kTimerCalibration) return;
    switch (timerId) {
        case kTimerSerialRetry:
            // One-shot, re-armed after each failure: attempts stay 2000 ms apart however long
            // an attempt takes.
            ctx.ports.timers.StopTimer(kTimerSerialRetry);
            if (!ConnectSerial(ctx)) ctx.ports.timers.StartTimer(kTimerSerialRetry, kRetryPeriodMs);
            ProbeUsb(ctx);
            break;
        case kTimerUsbProbe:
            ProbeUsb(ctx);
            break;
        case kTimerCalibration:
            ctx.calibration.OnCalibrationTimer();
            break;
        default:
            break;
    }
}

}  // namespace velmora
