// The About box and the hidden board-link window.
#pragma once

#include <string>

#include "core/context.h"
#include "win32/dialog_base.h"

// Dialog 129.
class CAboutDlg : public vfw::Dialog {
public:
    // logPath: the support log's path, shown for whoever has to find it.
    explicit CAboutDlg(HWND owner = nullptr, std::wstring logPath = {});

protected:
    BOOL OnInitDialog() override;

private:
    std::wstring logPath_;
};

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
