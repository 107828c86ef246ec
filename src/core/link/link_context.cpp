/*
 * Holds the shared status line and routes status, event and message-box text to the debug output
 * and the sink's log. The status text lives in ctx.link under statusLock, so other threads read it
 * only as a copy taken through StatusText.
 */
#include "core/link/link_context.h"

#include <mutex>

namespace velmora {

void SetStatus(LinkContext& ctx, const std::string& line) {
    {
        std::lock_guard<SpinLock> lock(ctx.link.statusLock);
        ctx.link.statusText = line;
    }
    ctx.ports.debug.Write(line);
    ctx.sink.Log(line.c_str());
}

// The debug output is handed statusText itself, so it is written before the lock is released; the
// string overload writes its own argument outside the lock.
void SetStatus(LinkContext& ctx, const char* line) {
    std::lock_guard<SpinLock> lock(ctx.link.statusLock);
    ctx.link.statusText.assign(line);
    ctx.ports.debug.Write(ctx.link.statusText);
    ctx.sink.Log(line);
}

std::string StatusText(const LinkContext& ctx) {
    std::lock_guard<SpinLock> lock(ctx.link.statusLock);
    return ctx.link.statusText;
}

void LogEvent(LinkContext& ctx, const std::string& line) { ctx.sink.Log(line.c_str()); }

void LogMessageBox(LinkContext& ctx, const std::string& text) {
    LogEvent(ctx, "Message box: " + text);
}

void ShowMessage(LinkContext& ctx, const std::string& text, const std::string& caption,
                 MessageIcon icon) {
    LogMessageBox(ctx, text);
    ctx.ports.shell.ShowMessage(text, caption, icon);
}

}  // namespace velmora
