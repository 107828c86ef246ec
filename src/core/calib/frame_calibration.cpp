#include "core/calib/frame_calibration.h"

#include "core/calib/calibration.h"
#include "core/input/mouse_emulation.h"
#include "core/link/serial_protocol.h"
#include "core/link/usb_protocol.h"

namespace velmora {

namespace {

constexpr uint32_t kUsbPauseSettleMs = 100;  // before and after pausing the USB reader
constexpr uint32_t kScreenSettleMs = 500;    // lets the screen come up before the click
constexpr uint32_t kAbortSettleMs = 200;
// Near the top-right corner, on the calibration screen: the click brings it to the front, so
// that a key press reaches it.
constexpr int32_t kScreenClickX = 65500;
constexpr int32_t kScreenClickY = 100;
constexpr uintptr_t kScreenClickExtraInfo = 0;  // not the touch tag: the emulation ignores it

constexpr int kGridLast = 4;  // columns and rows 0..4
constexpr int kGridSpans = 4;
constexpr int kGridOuterTenths = 9;
constexpr int kNinePointStride = 2;  // 9 points use columns and rows 0, 2, 4
constexpr int kNinePointRowLength = 3;
constexpr int kFullRowLength = 5;

constexpr int kPromptLine1Dx = -100, kPromptLine1Dy = 40;
constexpr int kPromptLine2Dx = -50, kPromptLine2Dy = 60;
constexpr const char* kPromptLine1 = "Please press the cross center";
constexpr const char* kPromptLine2 = "for one second.";
constexpr const char* kCalibrationFailed = "Calibration Failed,retry!";

struct GridCell {
    int column;
    int row;
};

// Standard order; point is 1-based and valid for the count.
GridCell StandardCell(int calibratePoints, int point) {
    const int k = point - 1;
    switch (calibratePoints) {
        case 4: {
            static const GridCell corners[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
            return corners[k];
        }
        case 9:
            return {(k % kNinePointRowLength) * kNinePointStride,
                    (k / kNinePointRowLength) * kNinePointStride};
        default: {
            // Rows alternate direction: even rows left to right, odd rows right to left.
            const int row = k / kFullRowLength;
            const int along = k % kFullRowLength;
            return {row % 2 == 0 ? along : kGridLast - along, row};
        }
    }
}

// Outer lines at 10 % and 90 %; inner lines step from the first by a quarter of the span, so an
// outer point that is not a corner may lie a few pixels inside the corner's line.
int GridCoordinate(int size, int index, bool corner) {
    const int first = size / kTargetMarginDivisor;
    const int last = kGridOuterTenths * size / kTargetMarginDivisor;
    if (corner && index == kGridLast) return last;
    return first + index * ((last - first) / kGridSpans);
}

bool IsOuter(int index) { return index == 0 || index == kGridLast; }

void ClickOnScreen(CalibContext& ctx) {
    MouseInput& mouse = ctx.ports.mouse;
    mouse.SendMouseEvent(static_cast<uint32_t>(MouseEvent::LeftDown), kScreenClickX, kScreenClickY,
                         0, kScreenClickExtraInfo);
    mouse.SendMouseEvent(static_cast<uint32_t>(MouseEvent::LeftUp), kScreenClickX, kScreenClickY, 0,
                         kScreenClickExtraInfo);
}

// The main window becomes the calibration screen at point 1.
void ShowFirstPoint(CalibContext& ctx) {
    RefreshScreenSize(ctx);
    ctx.link.calibStep = 1;
    ctx.link.calibScreenShown = true;
    ShowCalibrationScreen(ctx);
}

void TakeScreenDown(CalibContext& ctx) {
    EndCalibrationScreen(ctx, CalibrationTimer::Keep);
    ctx.link.calibStep = 0;
}

bool StartUsb(CalibContext& ctx) {
    FrameLink& link = ctx.link;
    Clock& clock = ctx.ports.clock;
    if (!EnsureUsbOpen(ctx)) return false;  // connected is cleared; nothing is shown
    clock.SleepMs(kUsbPauseSettleMs);
    // From here until the end the calibration timer makes the only reads of the frame.
    link.readerPaused = true;
    clock.SleepMs(kUsbPauseSettleMs);
    if (!EnterCalibrationUsb(ctx)) {
        Shell& shell = ctx.ports.shell;
        ShowMessage(ctx, kCalibrationFailed, shell.AppName(), MessageIcon::None);
        TakeScreenDown(ctx);
        link.readerPaused = false;
        return false;
    }
    ShowFirstPoint(ctx);
    ctx.ports.timers.StartTimer(kTimerCalibration, kUsbCalibrationPollMs);
    clock.SleepMs(kScreenSettleMs);
    return true;
}

bool StartSerial(CalibContext& ctx) {
    SetStatus(ctx, "Will do ComEnterCalibrate\r\n");
    if (!EnterCalibrationSerial(ctx)) {
        TakeScreenDown(ctx);
        // A frame that did not answer the stop must not leave the reader idle for good.
        ctx.link.readerPaused = false;
        return false;
    }
    ShowFirstPoint(ctx);
    return true;
}

}  // namespace

bool IsCalibrationPointCount(int calibratePoints) {
    return calibratePoints == 4 || calibratePoints == 9 || calibratePoints == 25;
}

bool MirroredPointOrder(int32_t vendorId) { return vendorId == kVendorStm; }

ScreenPoint CalibrationPointPosition(int calibratePoints, int point, bool mirrored, int width,
                                     int height) {
    GridCell cell = StandardCell(calibratePoints, point);
    if (mirrored) cell.column = kGridLast - cell.column;
    const bool corner = IsOuter(cell.column) && IsOuter(cell.row);
    return {GridCoordinate(width, cell.column, corner), GridCoordinate(height, cell.row, corner)};
}

Picture FrameCalibrationPicture(int calibratePoints, int calibStep, int32_t vendorId, int width,
                                int height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.ops.push_back(DrawOp::Fill(0, 0, width, height, kWhite));
    if (!IsCalibrationPointCount(calibratePoints) || calibStep < 1 || calibStep > calibratePoints) {
        return picture;
    }
    const ScreenPoint p = CalibrationPointPosition(calibratePoints, calibStep,
                                                   MirroredPointOrder(vendorId), width, height);
    AddCross(picture, p.x, p.y);
    picture.ops.push_back(DrawOp::TextOp(p.x + kPromptLine1Dx, p.y + kPromptLine1Dy, kPromptLine1));
    picture.ops.push_back(DrawOp::TextOp(p.x + kPromptLine2Dx, p.y + kPromptLine2Dy, kPromptLine2));
    return picture;
}

bool CalibrationBusy(CalibContext& ctx) {
    if (!ctx.link.calibScreenShown.load()) return false;
    SetStatus(ctx, kCalibrationBusyText);
    return true;
}

void OnCalibration(CalibContext& ctx) {
    DeviceLinkState& link = ctx.link;
    const LinkKind kind = link.linkKind.load();
    if (kind != LinkKind::Usb && kind != LinkKind::Serial) return;
    // One calibration at a time: a second start would send stop and enter again and take the
    // user back to point 1, or run two enter exchanges that take each other's replies.
    if (CalibrationBusy(ctx)) return;
    if (link.calibrationStarting.exchange(true)) {
        SetStatus(ctx, kCalibrationBusyText);
        return;
    }
    const bool started = kind == LinkKind::Usb ? StartUsb(ctx) : StartSerial(ctx);
    LogCalibration(ctx, started ? "started" : "failed: the frame did not enter calibration");
    // A key may have taken the screen down meanwhile (the USB start waits for it to come up):
    // the click would then land on whatever window lies under that corner.
    if (started && link.calibScreenShown.load()) ClickOnScreen(ctx);
    link.calibrationStarting = false;
}

void CalibrationPointReached(CalibContext& ctx) {
    DeviceLinkState& link = ctx.link;
    ctx.ports.screen.InvalidateMainWindow();
    const int points = ctx.frameSettings.calibratePoints.load();
    // Another count never ends here: only a key press or a removal does.
    if (!IsCalibrationPointCount(points) || link.calibStep.load() != points + 1) return;
    EndCalibrationScreen(ctx, CalibrationTimer::Stop);
    link.calibStep = 1;
    link.readerPaused = false;
    LogCalibration(ctx, "finished");
}

void FrameCalibrationTimer(CalibContext& ctx) {
    const int confirmed = ReadCalibrationReplyUsb(ctx);
    if (confirmed <= 0) return;
    ctx.link.calibStep = confirmed + 1;
    CalibrationPointReached(ctx);
}

void AbortFrameCalibration(CalibContext& ctx) {
    LogCalibration(ctx, "abandoned: a key or a close request");
    EndCalibrationScreen(ctx, CalibrationTimer::Stop);
    ctx.ports.clock.SleepMs(kAbortSettleMs);
    if (ctx.link.linkKind.load() == LinkKind::Usb) {
        ResumeReportingUsb(ctx);
    } else {
        ResumeReportingSerial(ctx);
    }
    // Both clear the pause when the frame answers; a frame that did not (its message has been
    // shown) must not leave the reader idle for good.
    ctx.link.readerPaused = false;
}

void OnResetCalibration(CalibContext& ctx) {
    const LinkKind kind = ctx.link.linkKind.load();
    if (kind == LinkKind::Usb && ctx.link.connected.load()) {
        ResetCalibrationUsb(ctx);
        // Cleared on success; after a failed stop (message shown) the reader must read again.
        ctx.link.readerPaused = false;
    } else if (kind == LinkKind::Serial) {
        ResetCalibrationSerial(ctx);
    }
}

}  // namespace velmora
