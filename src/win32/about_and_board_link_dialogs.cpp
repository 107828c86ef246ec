/*
 * Defines two dialogs. The About box fills one text control with a log path. The board-link dialog
 * forwards each kMsgBoardRequest message to velmora::OnBoardRequest together with the shared
 * context.
 */
#include "win32/about_and_board_link_dialogs.h"

#include <utility>

#include "core/input/board_link.h"
#include "win32/res/resource.h"

CAboutDlg::CAboutDlg(HWND owner, std::wstring logPath)
    : vfw::Dialog(IDD_ABOUTBOX, owner), logPath_(std::move(logPath)) {}

BOOL CAboutDlg::OnInitDialog() {
    vfw::Dialog::OnInitDialog();
    // An empty path shows a placeholder rather than a blank field.
    SetDlgItemText(IDC_LOG_PATH, logPath_.empty() ? L"(no folder for it)" : logPath_);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------

CDialog2::CDialog2(velmora::Context& ctx) : vfw::Dialog(IDD_BOARD_LINK), ctx_(ctx) {}

VFW_BEGIN_MESSAGE_MAP(CDialog2)
    vfw::OnMessage(CDialog2::kMsgBoardRequest, &CDialog2::OnBoardRequest),
VFW_END_MESSAGE_MAP(CDialog2)

LRESULT CDialog2::OnBoardRequest(WPARAM, LPARAM lParam) {
    velmora::OnBoardRequest(ctx_, static_cast<velmora::WindowHandle>(lParam));
    return 0;
}
