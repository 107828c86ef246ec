#include "core/context.h"

namespace velmora {

void SetStatus(Context& ctx, const std::string& line) {
    {
        std::lock_guard<SpinLock> lock(ctx.link.statusLock);
        ctx.link.statusText = line;
    }
    ctx.ports.debug.Write(line);
}

void SetStatus(Context& ctx, const char* line) {
    std::lock_guard<SpinLock> lock(ctx.link.statusLock);
    ctx.link.statusText.assign(line);
    ctx.ports.debug.Write(ctx.link.statusText);
}

std::string StatusText(const Context& ctx) {
    std::lock_guard<SpinLock> lock(ctx.link.statusLock);
    return ctx.link.statusText;
}

}  // namespace velmora
