// The settings' values as the readers and the input see them: written by the settings rules of
// the app on the UI thread, read on any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmora {

constexpr int kDefaultShortcut = 1;
constexpr int kDefaultCalibrate = 4;
constexpr int kDefaultGestures = 0;
constexpr int kAutorunNeverSet = 2;

struct FrameSettings {
    std::atomic<int32_t> shortcutSetting{kDefaultShortcut};
    std::atomic<int32_t> calibratePoints{kDefaultCalibrate};
    std::atomic<int32_t> autorunSetting{kAutorunNeverSet};
    std::atomic<int32_t> gesturesSetting{kDefaultGestures};
};

inline bool GesturesEnabled(const FrameSettings& s) {
    return s.gesturesSetting.load(std::memory_order_relaxed) == 1;
}

// What the start command tells the frame: shortcut keys on unless SHORTCUT is 0.
inline bool ShortcutsEnabled(const FrameSettings& s) { return s.shortcutSetting.load() != 0; }

}  // namespace velmora
