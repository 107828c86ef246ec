/*
 * Walks the Identify prompt across the monitors. StartIdentify arms the walk. Each OnIdentifyTick
 * keeps one monitor shown for kIdentifyPromptMs, then moves on, and ends without a choice after
 * the last monitor. A landing touch seen by IdentifyTakesTouch sets touched; the next tick turns
 * it into the 1-based number of the monitor shown.
 */
#include "core/app/identify.h"

#include "core/context.h"

namespace velmora {

IdentifyAction StartIdentify(Context& ctx, int monitorCount) {
    IdentifyState& s = ctx.display.identify;
    // With no monitors the walk ends at once, with no choice and no state changed.
    if (monitorCount <= 0) return IdentifyAction{true, 0, -1};
    s.monitorCount = monitorCount;
    s.current = 0;
    s.shownAt = ctx.ports.clock.NowMs();
    s.touched = false;
    s.running = true;
    return IdentifyAction{false, 0, -1};
}

static IdentifyAction EndIdentify(Context& ctx, int selected) {
    ctx.display.identify.running = false;
    ctx.display.identify.touched = false;
    return IdentifyAction{true, 0, selected};
}

IdentifyAction OnIdentifyTick(Context& ctx) {
    IdentifyState& s = ctx.display.identify;
    if (!s.running) return IdentifyAction{true, 0, -1};
    // exchange clears the flag, so one touch selects only once.
    if (s.touched.exchange(false)) return EndIdentify(ctx, s.current + 1);
    const uint32_t now = ctx.ports.clock.NowMs();
    // The unsigned difference stays right across a clock wrap.
    if (now - s.shownAt < kIdentifyPromptMs) return IdentifyAction{false, s.current, -1};
    if (s.current + 1 >= s.monitorCount) return EndIdentify(ctx, -1);
    ++s.current;
    s.shownAt = now;
    return IdentifyAction{false, s.current, -1};
}

IdentifyAction OnIdentifyEscape(Context& ctx) { return EndIdentify(ctx, -1); }

bool IdentifyRunning(const Context& ctx) { return ctx.display.identify.running.load(); }

namespace {

bool Touching(const ContactRecord& r) {
    return r.state == static_cast<uint8_t>(ContactState::Down) ||
           r.state == static_cast<uint8_t>(ContactState::Move);
}

bool AnyTouching(const ContactTable& table) {
    for (const ContactRecord& r : table.records) {
        if (Touching(r)) return true;
    }
    return false;
}

// The first report of a touch: something landed and nothing was down before it.
bool TouchLands(const ContactTable& table) {
    bool landed = false;
    for (const ContactRecord& r : table.records) {
        // A Move means a touch was already under way, so this report is no landing.
        if (r.state == static_cast<uint8_t>(ContactState::Move)) return false;
        if (r.state == static_cast<uint8_t>(ContactState::Down)) landed = true;
    }
    return landed;
}

}  // namespace

bool IdentifyTakesTouch(Context& ctx) {
    IdentifyState& s = ctx.display.identify;
    const ContactTable& table = ctx.contacts;
    if (s.answering.load()) {
        // The touch that chose stays swallowed, lift included, until no record is Down or Move.
        if (!AnyTouching(table)) s.answering = false;
        return true;
    }
    // Outside a walk, touches pass on untouched.
    if (!s.running.load() || !TouchLands(table)) return false;
    s.answering = true;
    s.touched = true;
    return true;
}

}  // namespace velmora
