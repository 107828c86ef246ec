// The server's side of the board application link: the request, the forwarding of the contact
// table during one stroke, and the tool-window lookup that retargets it.
#include "core/input/board_link.h"

namespace velmora {

void OnBoardRequest(InputContext& ctx, WindowHandle window) {
    // A handle that names no window would only make every send of the stroke fail.
    if (!ctx.ports.windows.IsWindow(window)) return;
    BoardLinkState& board = ctx.board;
    // The target first, so that a reader seeing the request also sees its window.
    board.boardWindow.store(window, std::memory_order_relaxed);
    board.boardRequested.exchange(1, std::memory_order_release);
}

void ForwardContacts(InputContext& ctx, int reportCount, int upCount) {
    BoardLinkState& board = ctx.board;
    if (board.boardRequested.load(std::memory_order_acquire) != 0 &&
        !board.areaSuppressed.load(std::memory_order_relaxed)) {
        const WindowHandle target = board.boardWindow.load(std::memory_order_relaxed);
        if (target != 0) {
            // The result is not looked at: a gone or hung receiver just misses this table.
            ctx.ports.windows.SendCopyData(target, static_cast<uint32_t>(reportCount),
                                           &ctx.contacts, sizeof(ContactTable));
        }
    }
    // Every reported contact has gone up (or none was reported): the stroke is over.
    if (upCount == reportCount) {
        board.areaSuppressed.store(false, std::memory_order_relaxed);
        board.boardRequested.store(0, std::memory_order_relaxed);
    }
}

bool FindToolWindow(InputContext& ctx) {
    const WindowHandle tool =
        ctx.ports.windows.FindTopLevelWindow(kToolWindowClass, kToolWindowCaption);
    ctx.board.boardWindow.store(tool, std::memory_order_relaxed);
    return tool != 0;
}

}  // namespace velmora
