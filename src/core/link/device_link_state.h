// State of the link to the frame, shared by the UI thread, the reader threads and SDK callbacks.
// Flags and words are atomics with relaxed ordering: the plain stores and loads the readers poll,
// without a data race.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ports.h"
#include "core/spin_lock.h"
#include "core/published.h"

namespace velmora {

enum class LinkKind : int32_t { None = 0, Usb = 1, Serial = 2 };

constexpr int32_t kVendorStm = 0x0483;
constexpr int32_t kVendorSilabs = 0x10C4;
constexpr int32_t kVendorSdkFrame = 0x1101;

// Icon resources of the tray icon.
constexpr int kIconApp = 128;
constexpr int kIconConnected = 139;
constexpr int kIconNotConnected = 140;
constexpr int kIconPaused = 142;  // touch paused, whether the frame is connected or not

// Timers of the main window.
constexpr int kTimerSerialRetry = 300;
constexpr int kTimerUsbProbe = 301;
constexpr int kTimerCalibration = 561;
constexpr int kTimerPauseTouch = 320;  // the end of a pause of touch
constexpr uint32_t kRetryPeriodMs = 2000;

// Where the shortcut keys lie on the frame's side strips, in frame units.
struct ShortcutBand {
    std::atomic<double> xLow{0}, xHigh{0}, yLow{0}, yHigh{0};
};

// Wakes the readers' transport waits; the context points it at the two transports.
struct ReaderWaker {
    ComLink* com = nullptr;
    UsbLink* usb = nullptr;
    void Wake() const {
        if (com) com->Wake();
        if (usb) usb->Wake();
    }
};

// A flag that the readers wait on rather than poll: a change of its value wakes them, so that a
// pause, a stop or a reconnection takes effect at once. Reads and writes as a plain bool.
class ReaderFlag {
public:
    ReaderFlag(const ReaderWaker& waker, bool value) : waker_(waker), value_(value) {}
    ReaderFlag(const ReaderFlag&) = delete;
    ReaderFlag& operator=(const ReaderFlag&) = delete;
    ReaderFlag& operator=(bool value) {
        if (value_.exchange(value) != value) waker_.Wake();
        return *this;
    }
    bool load() const { return value_.load(); }
    operator bool() const { return load(); }

private:
    const ReaderWaker& waker_;
    std::atomic<bool> value_;
};

// The link's group: the frame's facts, the readers' flags, generations and threads, and the
// status line.
struct FrameLink {
    ReaderWaker readerWaker;  // first: the reader flags below use it
    std::atomic<LinkKind> linkKind{LinkKind::None};
    std::atomic<int32_t> vendorId{kVendorStm};
    std::atomic<int32_t> m_nLenX{0}, m_nLenY{0};
    ShortcutBand shortcutBand;
    std::atomic<uint32_t> lastShortcutTick{0}, shortcutTick{0};
    std::atomic<int32_t> buttonState23{0}, buttonState22{0}, buttonState21{0}, buttonState20{0};

    ReaderFlag connected{readerWaker, false};
    ReaderFlag readerPaused{readerWaker, false};
    ReaderFlag usbReaderStop{readerWaker, false};
    ReaderFlag comReaderStop{readerWaker, false};
    std::atomic<int32_t> deviceSerial{0};
    std::atomic<int32_t> calibReplyCount{0};

    // Each reader started gets a new generation; a reader whose generation is no longer current
    // ends at its next stop test, so a late reader never lives on beside its successor.
    std::atomic<uint32_t> comReaderGeneration{0}, usbReaderGeneration{0};
    // UI thread only. Shared: a new reader holds the one it replaces until that one has ended.
    std::shared_ptr<ReaderThread> usbReaderThread, comReaderThread;
    std::vector<std::shared_ptr<ReaderThread>> retiredReaders;
    std::shared_ptr<ReaderThread> lastRetiredCom, lastRetiredUsb;

    // The serial bridge's device instance as port discovery read it ("USB\\VID_067B&PID_2303\\..."),
    // for the support log. UI thread only.
    std::string bridgeInstance;

    mutable SpinLock statusLock;
    std::string statusText;  // guarded by statusLock
};

// The calibration's group: its screen and where it stands (the serial reader moves calibStep on
// as the frame's replies come).
struct CalibrationProgress {
    std::atomic<bool> calibScreenShown{false};
    // The calibration screen's monitor: the chosen display, else the primary screen at (0, 0).
    // The UI thread, a reader and the SDK's thread replace it: each use reads it once, whole.
    Published<MonitorRect> screen;
    std::atomic<int32_t> calibStep{0};
    std::atomic<int32_t> cursorOffset{0};
    std::atomic<bool> screenCalibRunning{false};
    std::atomic<bool> hotkeyCalibRunning{false};
    // A frame-mode calibration between its request and its screen (the menu on the UI thread,
    // shortcut key 1023 on a reader): a second request meanwhile is turned away.
    std::atomic<bool> calibrationStarting{false};
};

// Every group in one object, which the readers and SDK callbacks reach through one pointer.
struct DeviceLinkState : FrameLink, CalibrationProgress {};

}  // namespace velmora
