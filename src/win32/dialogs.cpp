/*
 * Builds three dialogs on vfw::Dialog, and each one passes its work to the core through a
 * velmora::Context. CAboutDlg only names its resource and owner. CDialog2 turns one window message
 * into a core call. CDlgSetup fills its controls from the core in OnInitDialog and asks the core
 * again whenever a point-count box is clicked. It runs the monitor-identify loop itself and hands
 * every control's state back on OK. The displays_ member is filled in OnInitDialog and read later
 * by OnIdentify and OnOK, so it ties the three steps together.
 */
#include "win32/dialogs.h"

#include "core/app/setup_dialog.h"
#include "core/input/board_link.h"
#include "win32/res/resource.h"
#include "win32/text_conversion.h"
#include "win32/velmora_dlg.h"

// ---------------------------------------------------------------------------------------------

CAboutDlg::CAboutDlg(HWND owner) : vfw::Dialog(IDD_ABOUTBOX, owner) {}

// ---------------------------------------------------------------------------------------------

CDialog2::CDialog2(velmora::Context& ctx) : vfw::Dialog(IDD_BOARD_LINK), ctx_(ctx) {}

// The map has only one entry, so every other message falls through to the base dialog's handling.
VFW_BEGIN_MESSAGE_MAP(CDialog2)
    vfw::OnMessage(CDialog2::kMsgBoardRequest, &CDialog2::OnBoardRequest),
VFW_END_MESSAGE_MAP(CDialog2)

LRESULT CDialog2::OnBoardRequest(WPARAM, LPARAM lParam) {
    // lParam is passed on unchanged as a window handle and wParam is ignored; the message result
    // is always 0.
    velmora::OnBoardRequest(ctx_, static_cast<velmora::WindowHandle>(lParam));
    return 0;
}

// ---------------------------------------------------------------------------------------------

namespace {
// Only the two plain states come out of this, so a box set through it never shows
// BST_INDETERMINATE.
UINT CheckFor(bool checked) { return checked ? BST_CHECKED : BST_UNCHECKED; }
}  // namespace

// Ctx() dereferences mainWindow, so mainWindow must be set before the dialog is created, or the
// first handler to reach the core fails.
CDlgSetup::CDlgSetup() : vfw::Dialog(IDD_SETUP) {}

// RouteThroughMap compares only LOWORD(wParam) with these ids, so any notification code from these
// four controls reaches its handler, not only a click.
VFW_BEGIN_MESSAGE_MAP(CDlgSetup)
    vfw::OnCommand(IDC_4_POINTS, &CDlgSetup::OnClicked4Points),
    vfw::OnCommand(IDC_25_POINTS, &CDlgSetup::OnClicked25Points),
    vfw::OnCommand(IDC_9_POINTS, &CDlgSetup::OnClicked9Points),
    vfw::OnCommand(IDC_IDENTIFY, &CDlgSetup::OnIdentify),
VFW_END_MESSAGE_MAP(CDlgSetup)

velmora::Context& CDlgSetup::Ctx() { return mainWindow->Ctx(); }

BOOL CDlgSetup::OnInitDialog() {
    // The base result is not used; this override returns its own TRUE at the end.
    vfw::Dialog::OnInitDialog();
    // Texts in this order, from the string table of the thread's UI language.
    SetDlgItemText(IDC_SHORTCUTS, vfw::LoadResourceString(IDS_ENABLE_SHORTCUTS));
    SetDlgItemText(IDC_AUTORUN, vfw::LoadResourceString(IDS_AUTORUN));
    SetDlgItemText(IDC_GESTURES, vfw::LoadResourceString(IDS_GESTURES));
    SetDlgItemText(IDOK, vfw::LoadResourceString(IDS_OK));
    SetDlgItemText(IDCANCEL, vfw::LoadResourceString(IDS_CANCEL));
    SetDlgItemText(IDC_4_POINTS, vfw::LoadResourceString(IDS_4_POINTS));
    SetDlgItemText(IDC_25_POINTS, vfw::LoadResourceString(IDS_25_POINTS));
    SetDlgItemText(IDC_9_POINTS, vfw::LoadResourceString(IDS_9_POINTS));

    velmora::SetupDialogInit init = velmora::InitSetupDialog(Ctx());
    // The SHORTCUT value goes in as it stands, like a check state.
    SetCheck(IDC_SHORTCUTS, static_cast<UINT>(init.shortcutCheck));
    SetCheck(IDC_AUTORUN, CheckFor(init.autorunChecked));
    SetCheck(IDC_GESTURES, CheckFor(init.gesturesChecked));
    // If the core reports none of the three counts, the boxes keep the states from the dialog
    // resource instead of all being cleared.
    if (init.boxes.box4 || init.boxes.box9 || init.boxes.box25) {
        SetCheck(IDC_4_POINTS, CheckFor(init.boxes.box4));
        SetCheck(IDC_25_POINTS, CheckFor(init.boxes.box25));
        SetCheck(IDC_9_POINTS, CheckFor(init.boxes.box9));
    }
    // Kept as a member because OnIdentify reads its monitors and OnOK hands it back with the
    // chosen index.
    displays_ = velmora::InitDisplayChoice(Ctx());
    for (const std::string& item : displays_.items) {
        // Items are appended in order, so combo index i matches displays_.items[i] as long as the
        // combo box does not sort; both selected and OnOK's CB_GETCURSEL rely on this.
        SendDlgItemMessageW(Hwnd(), IDC_DISPLAY, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(vfw::Widen(item).c_str()));
    }
    SendDlgItemMessageW(Hwnd(), IDC_DISPLAY, CB_SETCURSEL, static_cast<WPARAM>(displays_.selected), 0);
    ::SetWindowTextW(Hwnd(), vfw::LoadResourceString(IDS_SETUP_CAPTION).c_str());
    // TRUE lets the dialog manager put the focus on the first tab stop.
    return TRUE;
}

void CDlgSetup::OnClicked4Points() { PointBoxClicked(IDC_4_POINTS); }
void CDlgSetup::OnClicked25Points() { PointBoxClicked(IDC_25_POINTS); }
void CDlgSetup::OnClicked9Points() { PointBoxClicked(IDC_9_POINTS); }

// The core gets the clicked id, that box's new state and all three states, and all three boxes are
// then overwritten with its answer. Whatever rule the core applies between the counts therefore
// shows at once.
void CDlgSetup::PointBoxClicked(int controlId) {
    velmora::PointBoxes current;
    current.box4 = IsChecked(IDC_4_POINTS);
    current.box9 = IsChecked(IDC_9_POINTS);
    current.box25 = IsChecked(IDC_25_POINTS);
    velmora::PointBoxes shown =
        velmora::OnPointBoxClicked(Ctx(), controlId, IsChecked(controlId), current);
    SetCheck(IDC_4_POINTS, CheckFor(shown.box4));
    SetCheck(IDC_25_POINTS, CheckFor(shown.box25));
    SetCheck(IDC_9_POINTS, CheckFor(shown.box9));
}

// Each monitor in turn shows the prompt; the core decides when to move on and what was picked.
// The loop runs here so that the dialog stays put while the prompts are up.
void CDlgSetup::OnIdentify() {
    // The wait below returns after at most 30 ms, so the core gets a tick even while no message
    // arrives.
    constexpr DWORD kTickMs = 30;
    // A negative height asks CreateFontW for a character height of 96 logical units rather than a
    // cell height.
    constexpr int kPromptFontHeight = -96;
    const std::vector<velmora::MonitorDesc>& monitors = displays_.monitors;
    vfw::UniqueFont font(::CreateFontW(kPromptFontHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                       DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg"));
    vfw::UniqueWindow prompt;
    // -1 is no monitor index, so the first pass always creates a prompt.
    int shown = -1;
    velmora::IdentifyAction a = velmora::StartIdentify(Ctx(), static_cast<int>(monitors.size()));
    while (!a.finished) {
        if (a.monitor != shown) {
            shown = a.monitor;
            // a.monitor is used unchecked, so the core must give an index below monitors.size()
            // while the run is not finished.
            const velmora::MonitorRect& r = monitors[static_cast<size_t>(shown)].rect;
            const std::wstring text = vfw::Widen(std::string(velmora::kIdentifyPromptText) +
                                                 "\n\n" + std::to_string(shown + 1));
            prompt.reset(::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", text.c_str(),
                                           WS_POPUP | WS_VISIBLE | SS_CENTER, r.left, r.top,
                                           r.Width(), r.Height(), Hwnd(), nullptr, nullptr, nullptr));
            ::SendMessageW(prompt.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
            ::SetForegroundWindow(prompt.get());
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, kTickMs, QS_ALLINPUT);
        MSG msg;
        while (!a.finished && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is posted again so the application's own loop still ends once identify is
            // over; here it ends the run the way Escape does.
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                a = velmora::OnIdentifyEscape(Ctx());
            } else if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
                a = velmora::OnIdentifyEscape(Ctx());
            } else {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        // No tick is sent once a message has finished the run.
        if (!a.finished) a = velmora::OnIdentifyTick(Ctx());
    }
    prompt.reset();
    // A negative selection means nothing was picked, and the combo box keeps its current choice.
    if (a.selected >= 0) {
        SendDlgItemMessageW(Hwnd(), IDC_DISPLAY, CB_SETCURSEL, static_cast<WPARAM>(a.selected), 0);
    }
}

void CDlgSetup::OnOK() {
    velmora::OnSetupOk(Ctx(), static_cast<int>(CheckState(IDC_SHORTCUTS)),
                       static_cast<int>(CheckState(IDC_AUTORUN)));
    velmora::OnGesturesOk(Ctx(), static_cast<int>(CheckState(IDC_GESTURES)));
    // CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected; the core gets that value
    // as is.
    velmora::OnDisplayOk(Ctx(), displays_,
                         static_cast<int>(SendDlgItemMessageW(Hwnd(), IDC_DISPLAY, CB_GETCURSEL, 0, 0)));
    EndDialog(IDOK);
}
