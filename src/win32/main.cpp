// velmora.exe's entry point.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <cwctype>
#include <string>

#include "win32/replay_viewer.h"
#include "win32/report_trace.h"
#include "win32/usb_frame_link.h"
#include "win32/unique_handle.h"
#include "win32/velmora_app.h"
#include "win32/win32_ports.h"

namespace {

CVelmoraApp theApp;

// "--usb-sim=N": the USB transport talks to a frame simulator on COMN instead of HID.
constexpr wchar_t kUsbSimOption[] = L"--usb-sim=";
// "--report-stages": the serial reader's stage times go to a shared block for the latency
// benchmark (report_trace.h); without it nothing is mapped.
constexpr wchar_t kReportStagesOption[] = L"--report-stages";
// "--replay FILE": the Touch Test plays a frame recording; no server starts.
constexpr wchar_t kReplayOption[] = L"--replay";

// The file after --replay, if it is given.
bool ReplayFile(std::wstring* file) {
    int count = 0;
    vfw::UniqueLocal<LPWSTR> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!argv) return false;
    for (int i = 1; i + 1 < count; ++i) {
        if (wcscmp(argv.get()[i], kReplayOption) == 0) {
            *file = argv.get()[i + 1];
            return true;
        }
    }
    return false;
}

void ApplyCommandLine() {
    int count = 0;
    vfw::UniqueLocal<LPWSTR> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!argv) return;
    LPWSTR* args = argv.get();
    const size_t optionLength = wcslen(kUsbSimOption);
    for (int i = 1; i < count; ++i) {
        if (wcscmp(args[i], kReportStagesOption) == 0) {
            velmora::Win32ReportTrace::RequestRecording();
        }
        if (wcsncmp(args[i], kUsbSimOption, optionLength) != 0) continue;
        int port = static_cast<int>(wcstol(args[i] + optionLength, nullptr, 10));
        if (port >= 1 && port <= 255) velmora::CMyUsb2::UseSimulatedPort(port);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    velmora::InstallSpinLockSleep();
    // A viewer beside any server: it takes neither the single-instance mutex nor a frame.
    std::wstring replay;
    if (ReplayFile(&replay)) return RunReplayViewer(replay);
    ApplyCommandLine();
    return theApp.Run(instance);
}
