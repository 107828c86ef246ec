/*
 * Message numbers, window names and shared state of the board application link: a request sets
 * boardRequested and boardWindow, and a serial area sets areaSuppressed until the stroke ends.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "core/ports.h"

namespace velmora {

// Messages of the board application link.
constexpr uint32_t kMsgBoardRequest = 1995;
constexpr uint32_t kMsgArea = 1994;
constexpr uint32_t kMsgTool = 1930;
constexpr const char* kBoardLinkCaption = "kv_boardser";
constexpr const char* kToolWindowClass = "#32770";
constexpr const char* kToolWindowCaption = "Trellion";

struct BoardLinkState {
    std::atomic<int32_t> boardRequested{0};
    std::atomic<WindowHandle> boardWindow{0};
    std::atomic<bool> areaSuppressed{false};
};

}  // namespace velmora
