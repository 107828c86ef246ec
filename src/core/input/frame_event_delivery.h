// What the frame's shortcut keys, areas and side buttons do: messages 1930 and 1994 to the board
// application's tool window, the screen calibration for key 1023, and starting the board
// application when its tool window is not there. Called on the reader thread of the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/input/input_context.h"
#include "core/link/frame_events.h"

namespace velmora {

// Frame units of a 'u' report span 0..32767 on either axis.
constexpr int32_t kAreaFrameMax = 32767;

// Area timing, in ms of the clock.
constexpr uint32_t kAreaPostGapMs = 15;        // a 1994 this soon after the previous one is dropped
constexpr uint32_t kAreaAfterLaunchMs = 3000;  // no 1994 this soon after an area found no window
constexpr uint32_t kAreaRelaunchMs = 2000;     // launch again only after more than this
constexpr uint32_t kUsbAreaBurstMs = 100;      // reports further apart start a new burst

// The USB button press with no tool window: wait for the programs, then look for the window.
constexpr uint32_t kButtonLaunchSettleMs = 1000;
constexpr uint32_t kButtonFindForMs = 5000;
constexpr uint32_t kButtonFindPollMs = 100;
constexpr uint32_t kButtonRedeliverDelayMs = 500;

// The button codes of message 1930, for report bytes 2..5.
constexpr int kButtonCode20 = 20, kButtonCode21 = 21, kButtonCode22 = 22, kButtonCode23 = 23;

// Key numbers of the shortcut strips; key 1023 also starts the screen calibration.
constexpr int kFirstShortcutKey = 1000;
constexpr int kCalibrationShortcutKey = 1023;

// One program to start: its file name (searched for as usual) and its arguments.
struct LaunchEntry {
    const char* program;
    const char* arguments;
};
// The board application's programs, in the order they are started.
const std::vector<LaunchEntry>& SerialAreaLaunchList();
const std::vector<LaunchEntry>& UsbAreaLaunchList();
const std::vector<LaunchEntry>& UsbButtonLaunchList();
// The command line of an entry, the program name quoted so that a name with spaces can only
// start that program.
std::string LaunchCommandLine(const LaunchEntry& entry);

// The key number of a 't' position, or 0 when it is not on a shortcut strip.
int ShortcutKeyAt(const ShortcutBand& band, double x, double y);

void ShortcutTouch(InputContext& ctx, double x, double y);
void AreaEvent(InputContext& ctx, LinkKind link, int x1, int x2, int y1, int y2);
void ButtonEvent(InputContext& ctx, LinkKind link, int b2, int b3, int b4, int b5);

// The readers' handlers, bound to the input's context by the one that owns both.
// Events before Bind are dropped.
class FrameEventDelivery final : public FrameEventHandlers {
public:
    void Bind(InputContext& ctx) { ctx_ = &ctx; }
    void ShortcutTouch(double x, double y) override;
    void AreaEvent(LinkKind link, int x1, int x2, int y1, int y2) override;
    void ButtonEvent(LinkKind link, int b2, int b3, int b4, int b5) override;

private:
    InputContext* ctx_ = nullptr;  // set on the UI thread before any reader starts
};

}  // namespace velmora
