// Identify: which monitor the frame is on, found by touching it.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmora {

struct Context;

// Identify: each monitor in turn shows a full-screen prompt for kIdentifyPromptMs; a touch
// that lands while a prompt is up picks that monitor; Esc, or no touch on any, picks nothing.
constexpr uint32_t kIdentifyPromptMs = 4000;
constexpr const char* kIdentifyPromptText = "Touch this screen";

struct IdentifyState {
    std::atomic<bool> running{false};
    std::atomic<bool> touched{false};  // set by the reader, taken by the UI thread
    // The reader's: the touch that answered a prompt, taken whole until its last contact lifts
    // (the prompts may be gone by then).
    std::atomic<bool> answering{false};
    int monitorCount = 0;              // the rest belongs to the UI thread
    int current = 0;
    uint32_t shownAt = 0;
};

// What the shell does next: show the prompt on monitor `monitor` (an index of the list the
// procedure started with), or end; on the end, `selected` is the drop-down item to select
// (monitor + 1), or -1 to leave the choice as it was.
struct IdentifyAction {
    bool finished = false;
    int monitor = 0;
    int selected = -1;
};

IdentifyAction StartIdentify(Context& ctx, int monitorCount);
// Often (every few tens of ms) while the procedure runs.
IdentifyAction OnIdentifyTick(Context& ctx);
IdentifyAction OnIdentifyEscape(Context& ctx);
// While the prompts show, nothing in Setup may end it with the choice it had before.
bool IdentifyRunning(const Context& ctx);
// From the mouse emulation, with the contact table as the last report left it: true when the
// report belongs to Identify and gives no mouse input. A touch that lands while a prompt is up
// answers it and is taken from its first report to the lift of its last contact; a touch that
// was already down when the prompts came keeps its moves and its lift.
bool IdentifyTakesTouch(Context& ctx);

}  // namespace velmora
