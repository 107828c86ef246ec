// CVelmoraDlg: the hidden main window. It owns the adapters, the Context and the tray icon, turns
// its messages into arguments for the core and decides nothing itself.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "core/calib/calibration.h"
#include "core/context.h"
#include "core/input/frame_event_delivery.h"
#include "core/link/frame_events.h"
#include "core/link/frame_recording.h"
#include "win32/win32_ports.h"
#include "win32/dialog_base.h"
#include "win32/log_file.h"
#include "win32/managed_registry.h"
#include "win32/report_trace.h"
#include "win32/serial_transport.h"
#include "win32/session_facts.h"
#include "win32/usb_frame_link.h"
#include "win32/unique_handle.h"
#include "win32/win32_shell.h"

namespace velmora {
struct DeviceChange;
}

class CVelmoraDlg : public vfw::Dialog {
public:
    explicit CVelmoraDlg(const std::wstring& settingsFile);
    ~CVelmoraDlg() override;

    velmora::Context& Ctx() { return *ctx_; }
    Win32Shell& Shell() { return shell_; }
    // Setup's "Save Frame Recording": the line that says where it went, or why not.
    std::string SaveFrameRecording();

    BOOL PreTranslateMessage(MSG* msg) override;

    // Decodes a WM_DEVICECHANGE; lParam points to the event's DEV_BROADCAST_HDR or is 0.
    static velmora::DeviceChange DecodeDeviceChange(WPARAM wParam, LPARAM lParam);

protected:
    BOOL OnInitDialog() override;
    bool RouteDynamicMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnOK() override;
    void OnCancel() override;

private:
    LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnDisplayChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnSettingChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnDpiChanged(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnQueryDragIcon(WPARAM wParam, LPARAM lParam);
    LRESULT OnClose(WPARAM wParam, LPARAM lParam);
    LRESULT OnQueryEndSession(WPARAM wParam, LPARAM lParam);
    LRESULT OnEndSession(WPARAM wParam, LPARAM lParam);
    LRESULT OnPowerBroadcast(WPARAM wParam, LPARAM lParam);
    LRESULT OnSessionChange(WPARAM wParam, LPARAM lParam);
    // Session notifications end before the window does.
    void StopSessionNotifications();
    LRESULT OnPaint(WPARAM wParam, LPARAM lParam);
    LRESULT PaintIcon();
    // A key or a close request: abandons the calibration whose screen is up, nothing else.
    void AbandonCalibrationOnScreen();
    LRESULT OnRunQueued(WPARAM wParam, LPARAM lParam);

    void OnAbout();
    void OnSetUp();
    void OnExit();
    void OnExit1101();
    void OnCalibration();
    void OnResetCalibration();
    void OnResetCalibration1101();
    void OnCalibrateScreen();
    void OnCalibrateHotkey();
    void OnPauseTouch();
    LRESULT OnLButtonUp(WPARAM wParam, LPARAM lParam);
    LRESULT OnHotkeyCalibrationDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnCalibrationRedraw(WPARAM wParam, LPARAM lParam);

    vfw::UniqueIcon appIcon_;

    // The ports; the transports first, USB before serial.
    velmora::CMyUsb2 usbLink_;
    velmora::CMyCom comLink_;
    velmora::Win32Clock clock_;
    velmora::Win32Mouse mouse_;
    velmora::Win32MonitorList monitors_;
    velmora::Win32ReportTrace trace_;
    velmora::Win32WindowMessenger windows_;
    velmora::Win32Launcher launcher_;
    velmora::Win32Sdk sdk_;
    velmora::IniSettingsStore settingsStore_;
    velmora::RegistryAutostart autostart_;
    velmora::Win32Sessions sessions_;
    velmora::Win32Registry registry_;
    velmora::Win32ManagedRegistry managed_;
    Win32Shell shell_;
    velmora::Win32ThreadLauncher threads_;
    velmora::DebugStringOutput debug_;
    velmora::Win32LogFile logFile_;
    velmora::Win32UserFiles userFiles_;
    std::wstring settingsFile_;
    // The frame's recent traffic, noted by the transports as the core sees them.
    velmora::TrafficRing traffic_;
    velmora::RecordingComLink recordingCom_{comLink_, traffic_, clock_};
    velmora::RecordingUsbLink recordingUsb_{usbLink_, traffic_, clock_};

    // Last, so that it goes first: nothing of it outlives the ports.
    std::unique_ptr<velmora::Context> ctx_;
    // After the Context, so that it goes before it: it drains the Context's log.
    std::unique_ptr<velmora::LogWriter> logWriter_;

    UINT taskbarCreatedMsg_ = 0;
    HDEVNOTIFY deviceNotification_ = nullptr;  // held for the life of the process
    DWORD ownSession_ = 0;
    bool exited_ = false;

    VFW_DECLARE_MESSAGE_MAP(CVelmoraDlg)
};
