// The About box, the hidden board-link window and the Setup dialog.
#pragma once

#include "core/context.h"
#include "win32/dialog.h"

class CVelmoraDlg;

// Dialog 129.
class CAboutDlg : public vfw::Dialog {
public:
    explicit CAboutDlg(HWND owner = nullptr);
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

// Dialog 141: shortcuts, calibration points, autostart.
class CDlgSetup : public vfw::Dialog {
public:
    CDlgSetup();

    CVelmoraDlg* mainWindow = nullptr;  // set before the dialog runs

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void OnClicked4Points();
    void OnClicked25Points();
    void OnClicked9Points();
    void PointBoxClicked(int controlId);
    void OnIdentify();
    velmora::Context& Ctx();

    velmora::DisplayChoice displays_;  // what the "Display" drop-down shows, for OK

    VFW_DECLARE_MESSAGE_MAP(CDlgSetup)
};
