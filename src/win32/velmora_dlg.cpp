#include "win32/velmora_dlg.h"

#include <dbt.h>
#include <wtsapi32.h>

#include <cstddef>
#include <cstring>
#include <cwchar>

#include "core/app/commands.h"
#include "core/app/device_watch.h"
#include "core/app/frame_recording_save.h"
#include "core/app/log_events.h"
#include "core/app/managed_settings.h"
#include "core/app/main_window.h"
#include "core/app/power_session.h"
#include "core/app/tray_menu.h"
#include "core/calib/frame_calibration.h"
#include "core/calib/hotkey_calibration.h"
#include "core/calib/sdk_calibration.h"
#include "core/link/readers.h"
#include "core/link/report_stages.h"
#include "win32/about_dialog.h"
#include "win32/picture_painter.h"
#include "win32/res/resource.h"
#include "win32/setup_dialogs.h"
#include "win32/text_conversion.h"
#include "win32/unique_handle.h"
#include "win32/win_app.h"

namespace {

constexpr wchar_t kTaskbarCreated[] = L"TaskbarCreated";
constexpr wchar_t kRegisterFailedText[] = L"Can't register device notification: ";
constexpr DWORD kDeviceInterfaceFilterSize = 32;
// The areas WM_SETTINGCHANGE names are short words ("Policy", "intl", "Environment").
constexpr size_t kSettingAreaMaxChars = 64;
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == kDeviceInterfaceFilterSize,
              "the notification filter is 32 bytes");

std::wstring SystemMessage(DWORD error) {
    vfw::UniqueLocal<wchar_t> text;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
    return (n && text) ? std::wstring(text.get(), n) : std::wstring();
}

}  // namespace

CVelmoraDlg::CVelmoraDlg(const std::wstring& settingsFile)
    : vfw::Dialog(IDD_VELMORA_DIALOG),
      appIcon_(static_cast<HICON>(::LoadImageW(vfw::AppInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                               IMAGE_ICON, 0, 0, LR_DEFAULTSIZE))),
      settingsStore_(settingsFile),
      shell_(*this, appIcon_.get()),
      settingsFile_(settingsFile) {
    velmora::Ports ports{clock_,    recordingCom_, recordingUsb_, mouse_,   windows_,
                         launcher_, sdk_,     settingsStore_, autostart_, registry_,
                         shell_,    shell_,   shell_,   shell_,          threads_,
                         debug_,    &monitors_};
    ports.managed = &managed_;
    ports.logFile = &logFile_;
    ports.traffic = &traffic_;
    ports.userFiles = &userFiles_;
    ports.sessions = &sessions_;
    if (velmora::Win32ReportTrace::RecordingRequested()) {
        const std::string block = velmora::ReportStagesBlockName(::GetCurrentProcessId());
        if (trace_.Open(vfw::Widen(block))) {
            ports.trace = &trace_;
            debug_.Write("Report stages: " + block + "\r\n");
        } else {
            debug_.Write("Report stages: not recorded, " + block + " cannot take them\r\n");
        }
    }
    velmora::ContextOptions options;
    options.noteFrameEvents = true;  // a technician sees each event report arrive
    ctx_ = std::make_unique<velmora::Context>(ports, options);
    logWriter_ = std::make_unique<velmora::LogWriter>(ctx_->log);
    shell_.SetContext(ctx_.get());
    // Outside calibration the window is never to be seen, not even right after its creation.
    startHidden_ = true;
    taskbarCreatedMsg_ = ::RegisterWindowMessageW(kTaskbarCreated);
}

CVelmoraDlg::~CVelmoraDlg() {
    // The window may have ended without Exit (the session ended): no reader may outlive it.
    shell_.BeginClosing();
    velmora::StopAllReaders(*ctx_);
    logWriter_.reset();  // writes what is left
}

VFW_BEGIN_MESSAGE_MAP(CVelmoraDlg)
    vfw::OnMessage(WM_DEVICECHANGE, &CVelmoraDlg::OnDeviceChange),
    vfw::OnMessage(WM_DISPLAYCHANGE, &CVelmoraDlg::OnDisplayChange),
    vfw::OnMessage(WM_SETTINGCHANGE, &CVelmoraDlg::OnSettingChange),
    vfw::OnMessage(WM_DPICHANGED, &CVelmoraDlg::OnDpiChanged),
    vfw::OnMessage(WM_TIMER, &CVelmoraDlg::OnTimer),
    vfw::OnMessage(velmora::kMsgTrayNotify, &CVelmoraDlg::OnTrayNotify),
    vfw::OnMessage(WM_QUERYDRAGICON, &CVelmoraDlg::OnQueryDragIcon),
    vfw::OnMessage(WM_PAINT, &CVelmoraDlg::OnPaint),
    vfw::OnMessage(WM_CLOSE, &CVelmoraDlg::OnClose),
    vfw::OnMessage(WM_QUERYENDSESSION, &CVelmoraDlg::OnQueryEndSession),
    vfw::OnMessage(WM_ENDSESSION, &CVelmoraDlg::OnEndSession),
    vfw::OnMessage(WM_POWERBROADCAST, &CVelmoraDlg::OnPowerBroadcast),
    vfw::OnMessage(WM_WTSSESSION_CHANGE, &CVelmoraDlg::OnSessionChange),
    vfw::OnMessage(Win32Shell::kMsgRunQueued, &CVelmoraDlg::OnRunQueued),
    vfw::OnCommand(velmora::kCmdAbout, &CVelmoraDlg::OnAbout),
    vfw::OnCommand(velmora::kCmdAbout1101, &CVelmoraDlg::OnAbout),
    vfw::OnCommand(velmora::kCmdSetUp, &CVelmoraDlg::OnSetUp),
    vfw::OnCommand(velmora::kCmdExit, &CVelmoraDlg::OnExit),
    vfw::OnCommand(velmora::kCmdExit1101, &CVelmoraDlg::OnExit1101),
    vfw::OnCommand(velmora::kCmdCalibration, &CVelmoraDlg::OnCalibration),
    vfw::OnCommand(velmora::kCmdResetCalibration, &CVelmoraDlg::OnResetCalibration),
    vfw::OnCommand(velmora::kCmdResetCalibration1101, &CVelmoraDlg::OnResetCalibration1101),
    vfw::OnCommand(velmora::kCmdCalibrateScreen, &CVelmoraDlg::OnCalibrateScreen),
    vfw::OnCommand(velmora::kCmdCalibrateHotkey, &CVelmoraDlg::OnCalibrateHotkey),
    vfw::OnCommand(velmora::kCmdPauseTouch, &CVelmoraDlg::OnPauseTouch),
    vfw::OnMessage(WM_LBUTTONUP, &CVelmoraDlg::OnLButtonUp),
    vfw::OnMessage(velmora::kMsgHotkeyCalDone, &CVelmoraDlg::OnHotkeyCalibrationDone),
    vfw::OnMessage(velmora::kMsgRedrawSdkPicture, &CVelmoraDlg::OnCalibrationRedraw),
VFW_END_MESSAGE_MAP(CVelmoraDlg)

std::string CVelmoraDlg::SaveFrameRecording() {
    return velmora::SaveFrameRecording(*ctx_, std::string("velmora ") + VELMORA_VERSION_TEXT).line;
}

BOOL CVelmoraDlg::OnInitDialog() {
    vfw::Dialog::OnInitDialog();
    shell_.SetWindowIcons();
    wchar_t module[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    const wchar_t* name = std::wcsrchr(module, L'\\');
    velmora::LogStart(*ctx_, {vfw::Narrow(name ? name + 1 : module), velmora::ProgramVersionText(),
                              velmora::WindowsVersionText(), vfw::Narrow(settingsFile_)});

    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = kDeviceInterfaceFilterSize;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(&filter.dbcc_classguid, velmora::kHidInterfaceClass.data(), sizeof(GUID));
    deviceNotification_ =
        ::RegisterDeviceNotificationW(Hwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!deviceNotification_) {
        DWORD error = ::GetLastError();
        std::wstring text = kRegisterFailedText + SystemMessage(error);
        velmora::LogMessageBox(*ctx_, vfw::Narrow(text) + " (error " + std::to_string(error) + ")");
        ::MessageBoxW(Hwnd(), text.c_str(), vfw::Widen(shell_.AppName()).c_str(),
                      MB_OK | MB_ICONEXCLAMATION);
        // Nothing else starts; the window stays as its template would show it.
        ::ShowWindow(Hwnd(), SW_SHOW);
        return FALSE;
    }

    // Another user at the console or a remote session takes the frame from this session's server;
    // the core asks for the notifications before it greets the frame.
    sessions_.SetWindow(Hwnd());
    ownSession_ = sessions_.OwnSessionId();
    velmora::InitLink(*ctx_);
    return TRUE;
}

void CVelmoraDlg::StopSessionNotifications() { sessions_.UnregisterNotifications(); }

LRESULT CVelmoraDlg::OnPowerBroadcast(WPARAM wParam, LPARAM) {
    if (!exited_) velmora::OnPowerBroadcast(*ctx_, static_cast<uint32_t>(wParam));
    return TRUE;
}

LRESULT CVelmoraDlg::OnSessionChange(WPARAM wParam, LPARAM lParam) {
    if (!exited_) {
        velmora::OnSessionChange(*ctx_, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam),
                                 ownSession_);
    }
    return 0;
}

bool CVelmoraDlg::RouteDynamicMessage(UINT msg, WPARAM, LPARAM, LRESULT* result) {
    if (taskbarCreatedMsg_ != 0 && msg == taskbarCreatedMsg_) {
        shell_.OnTaskbarCreated();
        *result = 0;
        return true;
    }
    return false;
}

BOOL CVelmoraDlg::PreTranslateMessage(MSG* msg) {
    // Alt+key comes as WM_SYSKEYDOWN: Alt+F4 must abandon a calibration like any key, and never
    // reach the default handling that would close the window without the Exit steps.
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) {
        // A key abandons the calibration on screen, and no key does anything else here.
        AbandonCalibrationOnScreen();
        msg->message = WM_NULL;
        vfw::Dialog::PreTranslateMessage(msg);
        return TRUE;
    }
    return vfw::Dialog::PreTranslateMessage(msg);
}

velmora::DeviceChange CVelmoraDlg::DecodeDeviceChange(WPARAM wParam, LPARAM lParam) {
    velmora::DeviceChange change;
    change.event = static_cast<uint32_t>(wParam);
    // Only the DBT_DEVICE* events carry a DEV_BROADCAST_HDR.
    bool carriesRecord = change.event == DBT_DEVICEARRIVAL || change.event == DBT_DEVICEREMOVECOMPLETE;
    if (!carriesRecord || lParam == 0) return change;

    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    change.deviceType = header->dbch_devicetype;
    if (change.deviceType != DBT_DEVTYP_DEVICEINTERFACE) return change;

    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header->dbch_size < kNameOffset) return change;
    std::memcpy(change.classGuid.data(), &record->dbcc_classguid, change.classGuid.size());
    size_t maxChars = (header->dbch_size - kNameOffset) / sizeof(wchar_t);
    change.interfaceName = vfw::Narrow(record->dbcc_name, maxChars);
    return change;
}

LRESULT CVelmoraDlg::OnDeviceChange(WPARAM wParam, LPARAM lParam) {
    velmora::OnDeviceChange(*ctx_, DecodeDeviceChange(wParam, lParam));
    return 0;
}

LRESULT CVelmoraDlg::OnDisplayChange(WPARAM, LPARAM) {
    velmora::OnDisplayChange(*ctx_, ::IsWindowVisible(Hwnd()) != FALSE);
    return 0;
}

// A Group Policy refresh broadcasts the area "Policy".
LRESULT CVelmoraDlg::OnSettingChange(WPARAM, LPARAM lParam) {
    const auto* area = reinterpret_cast<const wchar_t*>(lParam);
    velmora::OnSettingChange(*ctx_, area ? vfw::Narrow(area, kSettingAreaMaxChars) : std::string());
    return 0;
}

// Handled here, so that the dialog manager neither moves the window to the suggested rectangle
// nor scales it.
LRESULT CVelmoraDlg::OnDpiChanged(WPARAM, LPARAM) {
    velmora::OnDpiChanged(*ctx_, ::IsWindowVisible(Hwnd()) != FALSE);
    return 0;
}

LRESULT CVelmoraDlg::OnTimer(WPARAM wParam, LPARAM) {
    velmora::OnTimer(*ctx_, static_cast<int>(wParam));
    return 0;
}

LRESULT CVelmoraDlg::OnTrayNotify(WPARAM wParam, LPARAM lParam) {
    if (!velmora::OpensTrayMenu(wParam, lParam)) return 0;
    POINT cursor = {};
    ::GetCursorPos(&cursor);
    const velmora::TrayMenuView view = velmora::PlanTrayMenu(*ctx_);
    vfw::UniqueMenu menu(::LoadMenuW(vfw::AppInstance(), MAKEINTRESOURCEW(view.menuId)));
    if (!menu) return 0;
    HMENU popup = ::GetSubMenu(menu.get(), 0);
    // The menu needs its owner in the foreground to close when the user clicks elsewhere.
    HWND previous = ::GetForegroundWindow();
    ::SetForegroundWindow(Hwnd());
    if (view.greyedCommand != velmora::kNoGreyedCommand)
        ::EnableMenuItem(popup, static_cast<UINT>(view.greyedCommand), MF_BYCOMMAND | MF_GRAYED);
    ::CheckMenuItem(popup, velmora::kCmdPauseTouch,
                    MF_BYCOMMAND | (view.pauseChecked ? MF_CHECKED : MF_UNCHECKED));
    ::TrackPopupMenu(popup, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, Hwnd(), nullptr);
    // Hand the keyboard back to where the user was: this hidden window must not keep it.
    // A calibration screen on show keeps it; a chosen item arrives after this as WM_COMMAND,
    // and a calibration it starts takes the foreground again with its screen.
    if (!::IsWindowVisible(Hwnd()) && ::GetForegroundWindow() == Hwnd() && previous &&
        previous != Hwnd() && ::IsWindow(previous)) {
        ::SetForegroundWindow(previous);
    }
    return 0;
}

// Only Exit (and the end of the session) ends the server: a close request from outside, or the
// dialog's own OK and Cancel, only abandon a calibration on screen.
LRESULT CVelmoraDlg::OnClose(WPARAM, LPARAM) {
    AbandonCalibrationOnScreen();
    return 0;
}

// Logoff, shutdown or a restart manager: nothing here stands in the way of the session's end.
LRESULT CVelmoraDlg::OnQueryEndSession(WPARAM, LPARAM) { return TRUE; }

LRESULT CVelmoraDlg::OnEndSession(WPARAM wParam, LPARAM) {
    if (!wParam || exited_) return 0;  // the end was cancelled, or Exit has run
    exited_ = true;
    StopSessionNotifications();
    shell_.BeginClosing();
    velmora::OnEndSession(*ctx_);
    return 0;
}

void CVelmoraDlg::OnOK() { AbandonCalibrationOnScreen(); }

void CVelmoraDlg::OnCancel() { AbandonCalibrationOnScreen(); }

void CVelmoraDlg::AbandonCalibrationOnScreen() {
    velmora::OnCalibrationKey(*ctx_, ::IsWindowVisible(Hwnd()) != FALSE);
}

LRESULT CVelmoraDlg::OnQueryDragIcon(WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>(appIcon_.get());
}

LRESULT CVelmoraDlg::OnPaint(WPARAM, LPARAM) {
    if (::IsIconic(Hwnd())) return PaintIcon();
    velmora::Picture picture;
    switch (velmora::PlanCalibrationPaint(*ctx_, &picture)) {
        case velmora::CalibrationPaint::Hide:
            ::ShowWindow(Hwnd(), SW_HIDE);
            return Default();
        case velmora::CalibrationPaint::DrawPicture: {
            vfw::PaintDc dc(Hwnd());
            velmora::PaintPicture(dc.get(), picture);
            return 0;
        }
        case velmora::CalibrationPaint::CopySdkPicture: {
            vfw::PaintDc dc(Hwnd());
            const velmora::MonitorRect screen = ctx_->link.screen.Load();
            shell_.CopyCalibPicture(dc.get(), screen.Width(), screen.Height());
            return 0;
        }
    }
    return 0;
}

LRESULT CVelmoraDlg::PaintIcon() {
    vfw::PaintDc paint(Hwnd());
    HDC dc = paint.get();
    ::SendMessageW(Hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    ::GetClientRect(Hwnd(), &client);
    int left = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    int top = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, left, top, appIcon_.get());
    return 0;
}

LRESULT CVelmoraDlg::OnRunQueued(WPARAM, LPARAM) {
    shell_.RunQueuedTasks();
    return 0;
}

void CVelmoraDlg::OnAbout() {
    CAboutDlg about(Hwnd(), vfw::Widen(ctx_->log.Path()));
    about.DoModal();
}

void CVelmoraDlg::OnSetUp() {
    CDlgSetup setup;
    setup.mainWindow = this;
    setup.DoModal();
}

void CVelmoraDlg::OnExit() {
    if (exited_) return;
    exited_ = true;
    StopSessionNotifications();
    // Readers waiting for window work must not wait for a UI thread that joins them.
    shell_.BeginClosing();
    velmora::OnExit(*ctx_);
}

void CVelmoraDlg::OnExit1101() {
    if (exited_) return;
    exited_ = true;
    StopSessionNotifications();
    shell_.BeginClosing();
    velmora::OnExit1101(*ctx_);
}

void CVelmoraDlg::OnCalibration() {
    velmora::OnCalibrationCommand(*ctx_, velmora::kCmdCalibration);
}

void CVelmoraDlg::OnResetCalibration() { velmora::OnResetCalibration(*ctx_); }

void CVelmoraDlg::OnResetCalibration1101() { velmora::OnResetCalibration1101(*ctx_); }

void CVelmoraDlg::OnCalibrateScreen() {
    velmora::OnCalibrationCommand(*ctx_, velmora::kCmdCalibrateScreen);
}

void CVelmoraDlg::OnCalibrateHotkey() {
    velmora::OnCalibrationCommand(*ctx_, velmora::kCmdCalibrateHotkey);
}

void CVelmoraDlg::OnPauseTouch() { velmora::OnPauseTouch(*ctx_); }

LRESULT CVelmoraDlg::OnLButtonUp(WPARAM, LPARAM) {
    velmora::OnLButtonUp(*ctx_);
    return Default();
}

LRESULT CVelmoraDlg::OnHotkeyCalibrationDone(WPARAM, LPARAM) {
    velmora::OnHotkeyCalibrationDone(*ctx_);
    return 0;
}

LRESULT CVelmoraDlg::OnCalibrationRedraw(WPARAM, LPARAM) {
    velmora::OnCalibrationRedraw(*ctx_);
    return 0;
}
