/*
 * Shows the About box and fills its log-path control with the given path, or with placeholder text
 * when the path is empty.
 */
#include "win32/about_dialog.h"

#include <utility>

#include "win32/res/resource.h"

CAboutDlg::CAboutDlg(HWND owner, std::wstring logPath)
    : vfw::Dialog(IDD_ABOUTBOX, owner), logPath_(std::move(logPath)) {}

BOOL CAboutDlg::OnInitDialog() {
    vfw::Dialog::OnInitDialog();
    SetDlgItemText(IDC_LOG_PATH, logPath_.empty() ? L"(no folder for it)" : logPath_);
    return TRUE;
}
