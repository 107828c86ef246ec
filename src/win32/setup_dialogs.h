// The Setup dialog, with the "Display" drop-down and the Identify prompts it shows.
#pragma once

#include <string>

#include "core/app/display_choice.h"
#include "core/context.h"
#include "win32/dialog_base.h"

class CVelmoraDlg;

// Dialog 141: shortcuts, gestures, calibration points, autostart, the display.
class CDlgSetup : public vfw::Dialog {
public:
    CDlgSetup();

    CVelmoraDlg* mainWindow = nullptr;  // set before the dialog runs

    // Windows' own tool that maps touch screens to monitors, by full path; empty when this
    // Windows has none.
    static std::wstring TabletPcSettingsTool();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void OnClicked4Points();
    void OnClicked25Points();
    void OnClicked9Points();
    void PointBoxClicked(int controlId);
    void OnIdentify();
    void OnTabletSettings();
    void OnTouchTest();
    void OnSaveRecording();
    LRESULT OnRunTouchTest(WPARAM wParam, LPARAM lParam);
    static constexpr UINT kMsgRunTouchTest = WM_APP + 41;
    velmora::Context& Ctx();

    // The drop-down as wide as its longest item, the USB frame's line and button where the view
    // has them; the dialog grows to hold them.
    void LayOutDisplayRow(const velmora::DisplaySetupView& view);
    // The line that says a policy gives some settings, over the dialog's width above the others.
    void ShowManagedLine();

    velmora::DisplayChoice displays_;  // what the "Display" drop-down shows, for OK

    VFW_DECLARE_MESSAGE_MAP(CDlgSetup)
};
