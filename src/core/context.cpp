#include "core/context.h"

namespace velmora {

void SetStatus(Context& ctx, const std::string& line) {
    {
        std::lock_guard<SpinLock> lock(ctx.link.statusLock);
        ctx.link.statusText = line;
    }
    ctx.ports.debug.Write(line);
    ctx.log.Post(line);
}

void SetStatus(Context& ctx, const char* line) {
    std::lock_guard<SpinLock> lock(ctx.link.statusLock);
    ctx.link.statusText.assign(line);
    ctx.ports.debug.Write(ctx.link.statusText);
    ctx.log.Post(line);
}

std::string StatusText(const Context& ctx) {
    std::lock_guard<SpinLock> lock(ctx.link.statusLock);
    return ctx.link.statusText;
}

void LogEvent(Context& ctx, const std::string& line) { ctx.log.Post(line); }

void LogMessageBox(Context& ctx, const std::string& text) { ctx.log.Post("Message box: " + text); }

void ShowMessage(Context& ctx, const std::string& text, const std::string& caption,
                 MessageIcon icon) {
    LogMessageBox(ctx, text);
    ctx.ports.shell.ShowMessage(text, caption, icon);
}

}  // namespace velmora
