// The About box.
#pragma once

#include <string>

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
