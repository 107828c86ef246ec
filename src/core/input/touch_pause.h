// Touch paused for cleaning the board: while paused nothing the frame reports acts (the Touch
// Test still shows it). A small state machine with time passed in; the app carries out its steps.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmora {

struct InputContext;

enum class PauseState { Running, Paused };

// What an event did: nothing, the pause began, or it ended and why.
enum class PauseStep { None, Started, EndedChosenAgain, EndedTimeUp, EndedForCalibration };

// A limit of 0: paused until chosen again.
constexpr uint32_t kPauseNoLimit = 0;

class TouchPause {
public:
    // Any thread: the readers and the SDK's callbacks ask this for every report.
    bool Paused() const { return state_.load(std::memory_order_relaxed) == PauseState::Paused; }

    // UI thread. The item was chosen: the pause starts for limitMs, or ends if it runs.
    PauseStep OnChosen(uint32_t nowMs, uint32_t limitMs);
    // The pause's timer fired: the pause ends once its limit has passed.
    PauseStep OnTick(uint32_t nowMs);
    // A calibration needs touch: the pause ends first.
    PauseStep OnCalibration();
    // Until the limit passes (0 when it has, or there is none).
    uint32_t RemainingMs(uint32_t nowMs) const;
    uint32_t LimitMs() const { return limitMs_; }

private:
    PauseStep Start(uint32_t nowMs, uint32_t limitMs);
    PauseStep End(PauseStep how);

    std::atomic<PauseState> state_{PauseState::Running};
    uint32_t startMs_ = 0;
    uint32_t limitMs_ = kPauseNoLimit;
};

// Serial reader thread, for each contact report (and each wake): true while paused, when the
// touch in progress is let go (a held button or Ctrl goes up now) and the report gives nothing.
bool TouchPauseTakesTouch(InputContext& ctx);

}  // namespace velmora
