// Screen calibration in frame mode: serial frames and USB frames other than 0x1101. The frame
// computes the calibration; the server shows one cross at a time and follows its confirmations.
#pragma once

#include <cstdint>

#include "core/input/picture.h"
#include "core/calib/calib_context.h"

namespace velmora {

constexpr int kTargetMarginDivisor = 10;  // the outer targets lie at 10 % and 90 % of the screen
constexpr uint32_t kUsbCalibrationPollMs = 50;

constexpr const char* kCalibrationBusyText = "Calibration already running, request ignored.\r\n";

// Menu command 32773 and shortcut key 1023 (then on a reader thread).
void OnCalibration(CalibContext& ctx);
// A calibration screen is up: a request to start another is ignored with a status line.
bool CalibrationBusy(CalibContext& ctx);
// calibStep has been set to the next point: redraw, and end after the last point.
void CalibrationPointReached(CalibContext& ctx);
// Timer 561 on a USB link: the frame's count of confirmed points.
void FrameCalibrationTimer(CalibContext& ctx);
// Any key: leave the screen and put the frame back to reporting.
void AbortFrameCalibration(CalibContext& ctx);
// Menu command 32772.
void OnResetCalibration(CalibContext& ctx);

// 4, 9 and 25 are the point counts the frame knows.
bool IsCalibrationPointCount(int calibratePoints);
// Serial frames report as 0x0483 and share its mirrored order; every other vendor is standard.
bool MirroredPointOrder(int32_t vendorId);

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint& o) const { return x == o.x && y == o.y; }
};

// Screen position of point 1..N of a 4, 9 or 25 point calibration.
ScreenPoint CalibrationPointPosition(int calibratePoints, int point, bool mirrored, int width,
                                     int height);

// White screen, the cross of point calibStep and its prompt (nothing more outside 1..N).
Picture FrameCalibrationPicture(int calibratePoints, int calibStep, int32_t vendorId, int width,
                                int height);

}  // namespace velmora
