#include "win32/setup_dialogs.h"

#include <shellapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/app/setup_model.h"
#include "win32/res/resource.h"
#include "win32/text_conversion.h"
#include "win32/touch_test_window.h"
#include "win32/unique_handle.h"
#include "win32/velmora_dlg.h"
#include "win32/win_app.h"

namespace {

UINT CheckFor(bool checked) { return checked ? BST_CHECKED : BST_UNCHECKED; }

// ---- layout: the dialog's own font measures the texts, so they fit whatever font it gets ----

// Padding of a list item or a button's text on each side, in dialog units.
constexpr int kTextPaddingDu = 3;
// Between rows of controls, in dialog units.
constexpr int kRowGapDu = 4;

RECT ChildRect(HWND dialog, HWND child) {
    RECT r = {};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void PlaceChild(HWND child, int left, int top, int width, int height, UINT flags = 0) {
    ::SetWindowPos(child, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE | flags);
}

void MoveChild(HWND dialog, HWND child, int dx, int dy) {
    const RECT r = ChildRect(dialog, child);
    PlaceChild(child, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE);
}

void GrowWindow(HWND window, int dx, int dy) {
    RECT r = {};
    ::GetWindowRect(window, &r);
    ::SetWindowPos(window, nullptr, 0, 0, r.right - r.left + dx, r.bottom - r.top + dy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT DialogUnits(HWND dialog, int x, int y) {
    RECT r = {0, 0, x, y};
    ::MapDialogRect(dialog, &r);
    return r;
}

// A device context of the dialog with its font selected.
class FontDc {
public:
    explicit FontDc(HWND dialog)
        : dc_(dialog),
          old_(::SelectObject(dc_.get(), reinterpret_cast<HGDIOBJ>(
                                             ::SendMessageW(dialog, WM_GETFONT, 0, 0)))) {}
    FontDc(const FontDc&) = delete;
    FontDc& operator=(const FontDc&) = delete;
    ~FontDc() { ::SelectObject(dc_.get(), old_); }

    int Width(const std::wstring& text) const {
        SIZE size = {};
        ::GetTextExtentPoint32W(dc_.get(), text.c_str(), static_cast<int>(text.size()), &size);
        return size.cx;
    }
    // The height of text wrapped at width.
    int Height(const std::wstring& text, int width) const {
        RECT r = {0, 0, width, 0};
        ::DrawTextW(dc_.get(), text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        return r.bottom;
    }

private:
    vfw::WindowDc dc_;
    HGDIOBJ old_;
};

// ---- the Identify prompt ----

constexpr wchar_t kPromptClass[] = L"VelmoraIdentifyPrompt";
constexpr int kPromptFontHeight = -96;
constexpr DWORD kIdentifyTickMs = 30;

void PaintPrompt(HWND prompt) {
    vfw::PaintDc paint(prompt);
    HDC dc = paint.get();
    RECT client = {};
    ::GetClientRect(prompt, &client);
    wchar_t text[128] = {};
    ::GetWindowTextW(prompt, text, 128);
    const HGDIOBJ old = ::SelectObject(
        dc, reinterpret_cast<HGDIOBJ>(::GetWindowLongPtrW(prompt, GWLP_USERDATA)));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    RECT box = client;
    ::DrawTextW(dc, text, -1, &box, DT_CALCRECT | DT_CENTER | DT_NOPREFIX);
    RECT r = client;
    r.top = (client.bottom - (box.bottom - box.top)) / 2;
    ::DrawTextW(dc, text, -1, &r, DT_CENTER | DT_NOPREFIX);
    ::SelectObject(dc, old);
}

// The prompt goes only when the procedure takes it down: a close request (Alt+F4, the system
// menu, another program) would leave the procedure holding a window that is gone.
LRESULT CALLBACK PromptProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            return 0;
        case WM_SETFONT:
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(wParam));
            if (LOWORD(lParam)) ::InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return ::GetWindowLongPtrW(hwnd, GWLP_USERDATA);
        case WM_PAINT:
            PaintPrompt(hwnd);
            return 0;
        default:
            return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void RegisterPromptClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PromptProc;
        wc.hInstance = vfw::AppInstance();
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kPromptClass;
        return ::RegisterClassExW(&wc);
    }();
    (void)atom;
}

HWND CreatePrompt(HWND owner, const velmora::MonitorRect& r, int number, HFONT font) {
    RegisterPromptClass();
    const std::wstring text = vfw::Widen(std::string(velmora::kIdentifyPromptText) + "\n\n" +
                                         std::to_string(number));
    HWND prompt = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kPromptClass, text.c_str(),
                                    WS_POPUP | WS_VISIBLE, r.left, r.top, r.Width(), r.Height(),
                                    owner, nullptr, vfw::AppInstance(), nullptr);
    ::SendMessageW(prompt, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    ::SetForegroundWindow(prompt);
    return prompt;
}

// Windows' touch-to-monitor tool, run as Tablet PC Settings runs it.
constexpr wchar_t kTabletToolName[] = L"MultiDigiMon.exe";
constexpr wchar_t kTabletToolArguments[] = L"-touch";

}  // namespace

CDlgSetup::CDlgSetup() : vfw::Dialog(IDD_SETUP) {}

VFW_BEGIN_MESSAGE_MAP(CDlgSetup)
    vfw::OnCommand(IDC_4_POINTS, &CDlgSetup::OnClicked4Points),
    vfw::OnCommand(IDC_25_POINTS, &CDlgSetup::OnClicked25Points),
    vfw::OnCommand(IDC_9_POINTS, &CDlgSetup::OnClicked9Points),
    vfw::OnCommand(IDC_IDENTIFY, &CDlgSetup::OnIdentify),
    vfw::OnCommand(IDC_TABLET_SETTINGS, &CDlgSetup::OnTabletSettings),
    vfw::OnCommand(IDC_TOUCH_TEST, &CDlgSetup::OnTouchTest),
    vfw::OnCommand(IDC_SAVE_RECORDING, &CDlgSetup::OnSaveRecording),
    vfw::OnMessage(CDlgSetup::kMsgRunTouchTest, &CDlgSetup::OnRunTouchTest),
VFW_END_MESSAGE_MAP(CDlgSetup)

velmora::Context& CDlgSetup::Ctx() { return mainWindow->Ctx(); }

BOOL CDlgSetup::OnInitDialog() {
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
    if (init.boxes.box4 || init.boxes.box9 || init.boxes.box25) {
        SetCheck(IDC_4_POINTS, CheckFor(init.boxes.box4));
        SetCheck(IDC_25_POINTS, CheckFor(init.boxes.box25));
        SetCheck(IDC_9_POINTS, CheckFor(init.boxes.box9));
    }
    displays_ = velmora::InitDisplayChoice(Ctx());
    for (const std::string& item : displays_.items) {
        SendDlgItemMessageW(Hwnd(), IDC_DISPLAY, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(vfw::Widen(item).c_str()));
    }
    SendDlgItemMessageW(Hwnd(), IDC_DISPLAY, CB_SETCURSEL, static_cast<WPARAM>(displays_.selected), 0);
    LayOutDisplayRow(velmora::PlanDisplaySetup(Ctx(), !TabletPcSettingsTool().empty()));
    // What a policy gives is shown as it holds, and cannot be changed here.
    const std::pair<int, bool> locks[] = {
        {IDC_SHORTCUTS, init.shortcutLocked}, {IDC_AUTORUN, init.autorunLocked},
        {IDC_GESTURES, init.gesturesLocked},  {IDC_4_POINTS, init.pointsLocked},
        {IDC_9_POINTS, init.pointsLocked},    {IDC_25_POINTS, init.pointsLocked},
        {IDC_DISPLAY, init.displayLocked}};
    for (const auto& [id, locked] : locks) {
        if (locked) ::EnableWindow(GetDlgItem(id), FALSE);
    }
    if (init.showManagedLine) ShowManagedLine();
    ::SetWindowTextW(Hwnd(), vfw::LoadResourceString(IDS_SETUP_CAPTION).c_str());
    return TRUE;
}

void CDlgSetup::ShowManagedLine() {
    HWND dialog = Hwnd();
    HWND note = GetDlgItem(IDC_MANAGED_NOTE);
    const FontDc font(dialog);
    const RECT padding = DialogUnits(dialog, kTextPaddingDu, kRowGapDu);
    RECT client = {};
    ::GetClientRect(dialog, &client);
    const RECT noteRect = ChildRect(dialog, note);
    const std::wstring text = vfw::Widen(velmora::kManagedByOrganizationText);
    const int width = client.right - 2 * noteRect.left;
    const int height = font.Height(text, width);
    // Everything else moves down by the line and a row's gap; the dialog grows as much.
    const int down = static_cast<int>(noteRect.top) + height + padding.bottom;
    int top = static_cast<int>(client.bottom);
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (child != note) top = std::min(top, static_cast<int>(ChildRect(dialog, child).top));
    }
    const int shift = std::max(0, down - top);
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (child != note) MoveChild(dialog, child, 0, shift);
    }
    ::SetWindowTextW(note, text.c_str());
    PlaceChild(note, noteRect.left, noteRect.top, width, height, SWP_SHOWWINDOW);
    GrowWindow(dialog, 0, shift);
}

void CDlgSetup::LayOutDisplayRow(const velmora::DisplaySetupView& view) {
    HWND dialog = Hwnd();
    HWND combo = GetDlgItem(IDC_DISPLAY);
    HWND identify = GetDlgItem(IDC_IDENTIFY);
    const FontDc font(dialog);
    const RECT padding = DialogUnits(dialog, kTextPaddingDu, kRowGapDu);

    // The list as wide as its longest item with its frame and a scroll bar; the box too, so
    // that the chosen item shows whole beside its arrow. Identify, OK and Cancel make room.
    int widest = 0;
    for (const std::string& item : displays_.items) {
        widest = std::max(widest, font.Width(vfw::Widen(item)));
    }
    const int needed = widest + 2 * padding.right + 2 * ::GetSystemMetrics(SM_CXEDGE) +
                       ::GetSystemMetrics(SM_CXVSCROLL);
    ::SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(needed), 0);
    const RECT box = ChildRect(dialog, combo);
    const int grow = std::max(0, needed - static_cast<int>(box.right - box.left));
    if (grow > 0) {
        PlaceChild(combo, 0, 0, box.right - box.left + grow, box.bottom - box.top, SWP_NOMOVE);
        MoveChild(dialog, identify, grow, 0);
        MoveChild(dialog, GetDlgItem(IDOK), grow / 2, 0);
        MoveChild(dialog, GetDlgItem(IDCANCEL), grow / 2, 0);
        GrowWindow(dialog, grow, 0);
    }

    ::EnableWindow(identify, view.identifyAvailable ? TRUE : FALSE);
    if (!view.showUsbNote) return;  // the note and the button stay hidden, as in the template

    // Below the row: the note over the dialog's width, as many lines as it needs; the button
    // under it; OK and Cancel below both, as far below as they were below the row.
    RECT client = {};
    ::GetClientRect(dialog, &client);
    const RECT row = ChildRect(dialog, identify);
    const RECT ok = ChildRect(dialog, GetDlgItem(IDOK));
    const int rowBottom = static_cast<int>(std::max(row.bottom, ChildRect(dialog, combo).bottom));
    const int buttonsGap = ok.top - rowBottom;
    HWND note = GetDlgItem(IDC_DISPLAY_NOTE);
    const RECT noteRect = ChildRect(dialog, note);
    const std::wstring text = vfw::Widen(velmora::kUsbDisplayNoteText);
    const int noteWidth = client.right - 2 * noteRect.left;
    int bottom = rowBottom + padding.bottom;
    ::SetWindowTextW(note, text.c_str());
    const int noteHeight = font.Height(text, noteWidth);
    PlaceChild(note, noteRect.left, bottom, noteWidth, noteHeight, SWP_SHOWWINDOW);
    bottom += noteHeight;
    if (view.showTabletSettings) {
        HWND tablet = GetDlgItem(IDC_TABLET_SETTINGS);
        const RECT t = ChildRect(dialog, tablet);
        wchar_t caption[64] = {};
        ::GetWindowTextW(tablet, caption, 64);
        const int width = std::max(static_cast<int>(t.right - t.left),
                                   font.Width(caption) + 4 * static_cast<int>(padding.right));
        bottom += padding.bottom;
        PlaceChild(tablet, noteRect.left, bottom, width, t.bottom - t.top, SWP_SHOWWINDOW);
        ::EnableWindow(tablet, view.tabletSettingsAvailable ? TRUE : FALSE);
        bottom += t.bottom - t.top;
    }
    const int down = bottom + buttonsGap - ok.top;
    if (down > 0) {
        for (int id : {IDOK, IDCANCEL, IDC_SAVE_RECORDING, IDC_RECORDING_NOTE}) {
            MoveChild(dialog, GetDlgItem(id), 0, down);
        }
        GrowWindow(dialog, 0, down);
    }
}

void CDlgSetup::OnClicked4Points() { PointBoxClicked(IDC_4_POINTS); }
void CDlgSetup::OnClicked25Points() { PointBoxClicked(IDC_25_POINTS); }
void CDlgSetup::OnClicked9Points() { PointBoxClicked(IDC_9_POINTS); }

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
// The loop runs here so that the dialog stays put while the prompts are up, disabled: its OK
// would save the choice it had before.
void CDlgSetup::OnIdentify() {
    if (velmora::IdentifyRunning(Ctx())) return;  // a click from outside while the prompts show
    const std::vector<velmora::MonitorDesc> monitors = displays_.monitors;
    vfw::UniqueFont font(::CreateFontW(kPromptFontHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                       DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg"));
    vfw::UniqueWindow prompt;
    int shown = -1;
    velmora::IdentifyAction a = velmora::StartIdentify(Ctx(), static_cast<int>(monitors.size()));
    if (!a.finished) ::EnableWindow(Hwnd(), FALSE);
    while (!a.finished) {
        if (!Hwnd()) {
            // The dialog went with the main window (Exit), and its prompts with it.
            prompt.release();
            a = velmora::OnIdentifyEscape(Ctx());
            break;
        }
        if (a.monitor != shown) {
            shown = a.monitor;
            prompt.reset(CreatePrompt(Hwnd(), monitors[static_cast<size_t>(shown)].rect, shown + 1,
                                      font.get()));
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, kIdentifyTickMs, QS_ALLINPUT);
        MSG msg;
        while (!a.finished && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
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
        if (!a.finished) a = velmora::OnIdentifyTick(Ctx());
    }
    if (!Hwnd()) {
        prompt.release();
        return;
    }
    prompt.reset();
    ::EnableWindow(Hwnd(), TRUE);
    ::SetForegroundWindow(Hwnd());
    if (a.selected >= 0) {
        SendDlgItemMessageW(Hwnd(), IDC_DISPLAY, CB_SETCURSEL, static_cast<WPARAM>(a.selected), 0);
    }
    // The keyboard back where the answer shows.
    ::SendMessageW(Hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_DISPLAY)), TRUE);
}

std::wstring CDlgSetup::TabletPcSettingsTool() {
    // A 32-bit program on 64-bit Windows sees SysWOW64 as System32; the tool lives in the
    // native one, which Sysnative names for it.
    wchar_t folder[MAX_PATH] = {};
    std::wstring path;
    BOOL wow64 = FALSE;
    if (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64) {
        const UINT n = ::GetSystemWindowsDirectoryW(folder, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return {};
        path = std::wstring(folder, n) + L"\\Sysnative\\";
    } else {
        const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return {};
        path = std::wstring(folder, n) + L"\\";
    }
    path += kTabletToolName;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return path;
}

// By its full path in the system folder: the search path could hold a planted program.
void CDlgSetup::OnTabletSettings() {
    const std::wstring tool = TabletPcSettingsTool();
    if (tool.empty()) return;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.hwnd = Hwnd();
    info.lpFile = tool.c_str();
    info.lpParameters = kTabletToolArguments;
    info.nShow = SW_SHOWNORMAL;
    ::ShellExecuteExW(&info);
}

// The click only asks for it, so that whoever clicked is not kept waiting while it is up.
void CDlgSetup::OnTouchTest() { ::PostMessageW(Hwnd(), kMsgRunTouchTest, 0, 0); }

LRESULT CDlgSetup::OnRunTouchTest(WPARAM, LPARAM) {
    RunTouchTest(Ctx(), Hwnd());
    return 0;
}

// The line under the button says where the recording went, or why it could not go there; the
// dialog grows to show it whole.
void CDlgSetup::OnSaveRecording() {
    const std::wstring text = vfw::Widen(mainWindow->SaveFrameRecording());
    HWND dialog = Hwnd();
    HWND note = GetDlgItem(IDC_RECORDING_NOTE);
    const FontDc font(dialog);
    const RECT padding = DialogUnits(dialog, kTextPaddingDu, kRowGapDu);
    RECT client = {};
    ::GetClientRect(dialog, &client);
    const RECT noteRect = ChildRect(dialog, note);
    const int width = client.right - 2 * noteRect.left;
    const int height = font.Height(text, width);
    ::SetWindowTextW(note, text.c_str());
    PlaceChild(note, noteRect.left, noteRect.top, width, height, SWP_SHOWWINDOW);
    const int grow = noteRect.top + height + padding.bottom - client.bottom;
    if (grow > 0) GrowWindow(dialog, 0, grow);
}

void CDlgSetup::OnOK() {
    if (velmora::IdentifyRunning(Ctx())) return;  // the choice is not made yet
    velmora::OnSetupOk(Ctx(), static_cast<int>(CheckState(IDC_SHORTCUTS)),
                       static_cast<int>(CheckState(IDC_AUTORUN)));
    velmora::OnGesturesOk(Ctx(), static_cast<int>(CheckState(IDC_GESTURES)));
    velmora::OnDisplayOk(Ctx(), displays_,
                         static_cast<int>(SendDlgItemMessageW(Hwnd(), IDC_DISPLAY, CB_GETCURSEL, 0, 0)));
    EndDialog(IDOK);
}
