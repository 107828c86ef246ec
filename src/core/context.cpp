/*
 * ContextSink passes what the link and input layers report on to the Context's parts. Log lines go
 * to the support log, and the touch-test and pause queries go to their state objects. Contacts,
 * mouse emulation and the end of a reader go to the core functions.
 */
#include "core/context.h"

#include "core/app/identify.h"
#include "core/app/log_events.h"
#include "core/input/board_link.h"
#include "core/input/mouse_emulation.h"
#include "core/input/touch_pause.h"

namespace velmora {

void ContextSink::Log(const char* line) { ctx_.log.Post(line); }

void ContextSink::LinkFound() {
    ctx_.log.Retry();
    LogLinkFound(ctx_);
}

bool ContextSink::TouchTestActive() { return ctx_.touchTest.Active(); }

// This returns true only while the touch test is active, and only after the touch has been yielded
// to it.
bool ContextSink::TouchTestTakesTouch() {
    if (!ctx_.touchTest.Active()) return false;
    YieldTouch(ctx_);
    return true;
}

void ContextSink::TouchTestContacts(const ContactTable& table, uint32_t now) {
    ctx_.touchTest.OnContacts(table, now);
}

void ContextSink::TouchTestEvent(const char* line, uint32_t now) {
    ctx_.touchTest.OnEvent(line, now);
}

bool ContextSink::TouchPaused() { return ctx_.touchPause.Paused(); }

bool ContextSink::TouchPausedTakesTouch() { return TouchPauseTakesTouch(ctx_); }

void ContextSink::ForwardContacts(int reportCount, int upCount) {
    velmora::ForwardContacts(ctx_, reportCount, upCount);
}

void ContextSink::EmulateMouse() { velmora::EmulateMouse(ctx_); }

void ContextSink::ReaderEnded() { ReleaseHeldButton(ctx_); }

bool ContextSink::TakesTouch() { return IdentifyTakesTouch(ctx_); }

}  // namespace velmora
