/*
 * Keeps the pause's state in an atomic that any thread can read, while start and limit are set by
 * the UI-thread events. Each event returns the step it took, so the caller can carry it out.
 * TouchPauseTakesTouch is how the reader lets go of a touch that is in progress.
 */
#include "core/input/touch_pause.h"

#include "core/input/input_context.h"
#include "core/input/mouse_emulation.h"

namespace velmora {

PauseStep TouchPause::Start(uint32_t nowMs, uint32_t limitMs) {
    startMs_ = nowMs;
    limitMs_ = limitMs;
    state_.store(PauseState::Paused, std::memory_order_relaxed);
    return PauseStep::Started;
}

PauseStep TouchPause::End(PauseStep how) {
    state_.store(PauseState::Running, std::memory_order_relaxed);
    return how;
}

// Choosing the item toggles the pause: it starts when running and ends when paused.
PauseStep TouchPause::OnChosen(uint32_t nowMs, uint32_t limitMs) {
    switch (state_.load(std::memory_order_relaxed)) {
        case PauseState::Running: return Start(nowMs, limitMs);
        case PauseState::Paused: return End(PauseStep::EndedChosenAgain);
    }
    return PauseStep::None;
}

PauseStep TouchPause::OnTick(uint32_t nowMs) {
    if (!Paused() || limitMs_ == kPauseNoLimit) return PauseStep::None;
    // Unsigned difference: right across the tick count's wrap.
    if (static_cast<uint32_t>(nowMs - startMs_) < limitMs_) return PauseStep::None;
    return End(PauseStep::EndedTimeUp);
}

PauseStep TouchPause::OnCalibration() {
    // A calibration while running changes nothing.
    if (!Paused()) return PauseStep::None;
    return End(PauseStep::EndedForCalibration);
}

uint32_t TouchPause::RemainingMs(uint32_t nowMs) const {
    if (!Paused() || limitMs_ == kPauseNoLimit) return 0;
    const uint32_t passed = nowMs - startMs_;
    // The same unsigned difference is used here; once it reaches the limit, the result is 0 rather
    // than a wrapped value.
    return passed >= limitMs_ ? 0 : limitMs_ - passed;
}

bool TouchPauseTakesTouch(InputContext& ctx) {
    if (!ctx.touchPause.Paused()) return false;
    // The held button and Ctrl go up, and the rest of the touch is spent.
    YieldTouch(ctx);
    return true;
}

}  // namespace velmora
