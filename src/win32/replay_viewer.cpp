/*
 * Replays a recorded frame session in the Touch Test. The recording file is read and parsed, then
 * a Ports set is built in which the serial and USB links replay the recording, while mouse,
 * window, launcher, SDK and registry ports do nothing. Settings load through a read-only wrapper,
 * the link state is taken from the recording's header, and the matching reader is started. The
 * Touch Test starts the playback once it is ready, and the readers are stopped after it closes.
 */
#include "win32/replay_viewer.h"

#include <windows.h>

#include "core/app/null_ports.h"
#include "core/app/settings.h"
#include "core/context.h"
#include "core/link/frame_recording.h"
#include "core/link/readers.h"
#include "core/link/replay_links.h"
#include "win32/gdiplus_session.h"
#include "win32/managed_registry.h"
#include "win32/text_conversion.h"
#include "win32/touch_test_window.h"
#include "win32/unique_handle.h"
#include "win32/velmora_app.h"
#include "win32/win32_ports.h"

namespace {

constexpr wchar_t kViewerCaption[] = L"Velmora recording";

// The settings are read for the chosen display; the viewer changes none of them.
class ReadOnlySettings final : public velmora::SettingsStore {
public:
    // Reads pass through to the wrapped store; the two write methods do nothing.
    explicit ReadOnlySettings(velmora::SettingsStore& inner) : inner_(inner) {}
    int ReadInt(const std::string& section, const std::string& key, int defaultValue) override {
        return inner_.ReadInt(section, key, defaultValue);
    }
    void WriteInt(const std::string&, const std::string&, int) override {}
    std::string ReadString(const std::string& section, const std::string& key) override {
        return inner_.ReadString(section, key);
    }
    void WriteString(const std::string&, const std::string&, const std::string&) override {}
    bool HasKey(const std::string& section, const std::string& key) override {
        return inner_.HasKey(section, key);
    }

private:
    velmora::SettingsStore& inner_;
};

// The shell's parts stay inert but for the screen's size, where the Touch Test goes.
class ViewerShell final : public velmora::NullShell {
public:
    // The real screen size, so that the Touch Test covers the screen.
    void ScreenSize(int* w, int* h) override {
        *w = ::GetSystemMetrics(SM_CXSCREEN);
        *h = ::GetSystemMetrics(SM_CYSCREEN);
    }
    std::string AppName() override { return "velmora"; }
};

// Every mouse and key event is discarded, so replayed touches move nothing.
class NoMouse final : public velmora::MouseInput {
public:
    void SendMouseEvent(uint32_t, int32_t, int32_t, uint32_t, uintptr_t) override {}
    void SendKeyEvent(uint8_t, uint32_t, uintptr_t) override {}
};

// No window is ever found and nothing is posted or sent.
class NoWindows final : public velmora::WindowMessenger {
public:
    velmora::WindowHandle FindTopLevelWindow(const std::string&, const std::string&) override {
        return 0;
    }
    bool IsWindow(velmora::WindowHandle) override { return false; }
    void Post(velmora::WindowHandle, uint32_t, uintptr_t, intptr_t) override {}
    bool SendCopyData(velmora::WindowHandle, uint32_t, const void*, uint32_t) override { return false; }
};

bool ReadWholeFile(const std::wstring& file, std::string* text) {
    vfw::UniqueFile handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    // Fails when the file cannot be opened or its size read, or when it is 4 GiB or larger.
    if (!handle || !::GetFileSizeEx(handle.get(), &size) || size.HighPart != 0) return false;
    text->resize(static_cast<size_t>(size.LowPart));
    DWORD read = 0;
    // An empty file succeeds with no read; otherwise the single read must return the whole size.
    return size.LowPart == 0 ||
           (::ReadFile(handle.get(), &(*text)[0], size.LowPart, &read, nullptr) && read == size.LowPart);
}

int Refuse(const std::wstring& text) {
    ::MessageBoxW(nullptr, text.c_str(), kViewerCaption, MB_OK | MB_ICONEXCLAMATION);
    // The viewer's exit status on failure.
    return 1;
}

}  // namespace

int RunReplayViewer(const std::wstring& file) {
    std::string text;
    if (!ReadWholeFile(file, &text)) return Refuse(L"Cannot read " + file);
    const velmora::RecordingParse parsed = velmora::ParseRecording(text);
    // The parser's error text is shown after the file name.
    if (!parsed.ok) return Refuse(file + L": " + vfw::Widen(parsed.Error()));
    const velmora::RecordingHeader& header = parsed.recording.header;

    velmora::Win32Clock clock;
    // Both replay links take their data from this one playback, timed by the clock.
    velmora::RecordingPlayback playback(parsed.recording, clock);
    velmora::ReplayComLink com(playback);
    // A negative usbVendor means the recording holds none, so kVendorStm is used.
    velmora::ReplayUsbLink usb(playback, header.usbVendor >= 0 ? header.usbVendor : velmora::kVendorStm);
    NoMouse mouse;
    NoWindows windows;
    velmora::NullLauncher launcher;
    velmora::NullSdk sdk;
    velmora::IniSettingsStore ini(CVelmoraApp::SettingsFilePath());
    ReadOnlySettings settings(ini);
    velmora::NullAutostart autostart;
    velmora::NullRegistry registry;
    ViewerShell shell;
    velmora::Win32ThreadLauncher threads;
    velmora::NullDebug debug;
    velmora::Win32MonitorList monitors;
    velmora::Win32ManagedRegistry managed;
    // ViewerShell fills four consecutive slots of the port set.
    velmora::Ports ports{clock,    com,      usb,   mouse, windows, launcher, sdk,     settings,
                         autostart, registry, shell, shell, shell,   shell,    threads, debug,
                         &monitors};
    // The real managed registry is read, so a policy's display choice holds here too.
    ports.managed = &managed;  // read only: a policy's display choice holds here too
    velmora::Context ctx(ports);
    velmora::LoadSettings(ctx);

    // The frame as the recording describes it; its reports come from the playback.
    velmora::DeviceLinkState& link = ctx.link;
    // A recording with no link kind replays as serial.
    link.linkKind = header.link == velmora::LinkKind::None ? velmora::LinkKind::Serial : header.link;
    // The recorded vendor applies only to USB recordings that have one.
    link.vendorId = header.link == velmora::LinkKind::Usb && header.usbVendor >= 0
                        ? header.usbVendor
                        : velmora::kVendorStm;
    link.m_nLenX = header.width;
    link.m_nLenY = header.height;
    link.deviceSerial = header.serialNumber;
    // The header's shortcut mode replaces the value just loaded from the settings.
    ctx.settings.shortcutSetting = header.shortcutMode;
    ctx.ports.comLink.m_nPort = header.comPort;
    // The link is marked connected without any real port being opened.
    link.connected = true;

    // PaintPicture needs GDI+ started, and this session stays alive until the viewer returns.
    vfw::GdiplusSession gdiplus;
    // The reader waits for the playback, which starts once the Touch Test has the touches.
    if (link.linkKind.load() == velmora::LinkKind::Usb) {
        velmora::StartUsbReader(ctx);
    } else {
        velmora::StartComReader(ctx);
    }
    RunTouchTest(ctx, nullptr, [&playback] { playback.Start(); });
    // The readers stop while the links and context they use are still alive on this stack.
    velmora::StopAllReaders(ctx);
    return 0;
}
