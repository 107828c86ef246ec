// The hidden board-link window: the endpoint board applications send their requests to.
#pragma once

#include "core/context.h"
#include "win32/dialog_base.h"

// Dialog 143, captioned "kv_boardser": board applications find it and send it message 1995.
// Hidden, modeless, a child of the main window.
class CDialog2 : public vfw::Dialog {
public:
    static constexpr UINT kMsgBoardRequest = 1995;

    explicit CDialog2(velmora::Context& ctx);

    LRESULT OnBoardRequest(WPARAM wParam, LPARAM lParam);

private:
    velmora::Context& ctx_;
    VFW_DECLARE_MESSAGE_MAP(CDialog2)
};
