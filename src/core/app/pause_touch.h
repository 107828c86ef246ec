// "Pause Touch": the tray item that stops the frame's touches and events from acting while the
// board is wiped, for PAUSEMINUTES minutes or until chosen again.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/ports.h"

namespace velmora {

struct Context;

constexpr const char* kKeyPauseMinutes = "PAUSEMINUTES";
constexpr int kDefaultPauseMinutes = 2;
constexpr int kMaxPauseMinutes = 60;
constexpr int kPauseUntilChosen = 0;  // no limit: until the item is chosen again
constexpr uint32_t kMsPerMinute = 60000;

// PAUSEMINUTES as Para.ini gives it. problem: the value was there but is no number from 0 to 60;
// minutes is then the default.
struct PauseMinutes {
    int minutes = kDefaultPauseMinutes;
    bool problem = false;
};
PauseMinutes ParsePauseMinutes(bool present, const std::string& text);

// The tray port as the link uses it, showing the paused image in place of the link's own while
// touch is paused; the link's image comes back with the end of the pause.
class PauseAwareTray final : public Tray {
public:
    explicit PauseAwareTray(Tray& tray) : tray_(tray) {}
    void AddTrayIcon(int iconId) override;
    void SetTrayIcon(int iconId) override;
    void DeleteTrayIcon() override { tray_.DeleteTrayIcon(); }
    void ShowPaused(bool paused);

private:
    int Shown(int iconId) const;

    Tray& tray_;
    std::atomic<int> linkIcon_{0};
    std::atomic<bool> paused_{false};
};

// The tip beside the image: "Touch paused" for the paused one.
std::string TrayTip(int iconId);

// Command 32820: the pause starts (PAUSEMINUTES read afresh) or, if it runs, ends.
void OnPauseTouch(Context& ctx);
// Timer kTimerPauseTouch: the pause ends when its time is up.
void OnPauseTimer(Context& ctx);
// The calibration commands (32773, 32808, 32809): a pause ends first, as a calibration needs
// touch; then the calibration starts.
void OnCalibrationCommand(Context& ctx, int command);

}  // namespace velmora
