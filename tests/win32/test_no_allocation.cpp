// The Win32 adapters on the report paths allocate nothing per call once warmed up (months of
// uptime): this test program's operator new counts while counting is on. The serial and USB
// transports need the ptys of run_win32_tests.py and are skipped without them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/link/report_stages.h"
#include "win32/win32_ports.h"
#include "win32/report_trace.h"
#include "win32/serial_transport.h"
#include "win32/usb_frame_link.h"
#include "allocation_counter.h"
#include "win32_test_support.h"

namespace velmora {
namespace {

// With 200 calls measured, even one allocation per call would show as at least 200.
constexpr int kCalls = 200;

using test::Allocations;

// Dispatches the posted WM_NULL messages so they do not pile up in the queue; called outside the
// counted part.
void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST(NoAllocationPerCall, MessengerMouseDebugOutputAndStageTimes) {
    // A 1x1 popup without WS_VISIBLE, never shown, serves only as a message target.
    HWND target = CreateWindowExW(0, L"STATIC", L"velmora allocation probe", WS_POPUP, 0, 0, 1, 1,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(target, nullptr);
    const WindowHandle window = reinterpret_cast<WindowHandle>(target);
    Win32WindowMessenger windows;
    Win32Mouse mouse;
    DebugStringOutput debug;
    Win32ReportTrace trace;
    // Opening the trace may allocate, so it is done before counting starts.
    ASSERT_TRUE(trace.Open(L"Local\\VelmoraAllocationProbeStages"));
    ReportStages stages;
    // The strings are built here so their allocations fall outside the count.
    const std::string toolClass = "#32770", toolCaption = "Trellion";
    const std::string status = "Shortcut key: 1000\r\n";
    uint8_t table[120] = {};
    auto oneReport = [&] {
        windows.FindTopLevelWindow(toolClass, toolCaption);
        windows.IsWindow(window);
        windows.Post(window, WM_NULL, 1930, 1930);
        windows.SendCopyData(window, 2, table, sizeof table);
        mouse.SendMouseEvent(MOUSEEVENTF_MOVE, 0, 0, 0, 8889);  // a move by nothing
        debug.Write(status);
        stages.ticks[kStageMouseSent] = trace.Ticks();
        trace.Publish(stages);
    };
    // The first call may allocate lazily; only the calls after it must allocate nothing.
    oneReport();  // warm-up
    PumpMessages();
    // Allocations runs the lambda with counting on and returns how many allocations it saw.
    EXPECT_EQ(0, Allocations([&] {
                  for (int i = 0; i < kCalls; ++i) oneReport();
              }));
    PumpMessages();
    DestroyWindow(target);
}

TEST(NoAllocationPerCall, SerialWaitAndRead) {
    if (test::Env("VELMORA_TEST_PTY").empty())
        GTEST_SKIP() << "VELMORA_TEST_PTY is not set (run through run_win32_tests.py)";
    CMyCom com;
    com.m_nPort = 9;  // echoes every byte
    ASSERT_EQ(1, com.Open());
    // Clears the wake of Open before measuring.
    com.Wait(1, false);
    uint8_t report[64] = {0x02};
    uint8_t buffer[64];
    auto echoOnce = [&] {
        // The write is outside the counted part; only the waits and reads are measured.
        com.Write(report, sizeof report);
        int got = 0;
        long allocations = Allocations([&] {
            for (int tries = 0; got < 64 && tries < 200; ++tries) {
                if (com.Wait(100, true) != LinkWait::Input) continue;
                // Asks only for the bytes still missing, so the buffer never overflows.
                const int n = com.Read(buffer, 64 - got);
                if (n > 0) got += n;
            }
        });
        EXPECT_EQ(64, got);
        return allocations;
    };
    // Allocations of the first round are discarded.
    echoOnce();  // warm-up
    long total = 0;
    // Twenty measured echoes; any allocation in any of them makes the sum nonzero.
    for (int i = 0; i < 20; ++i) total += echoOnce();
    EXPECT_EQ(0, total);
}

TEST(NoAllocationPerCall, UsbWaitAndRead) {
    if (test::Env("VELMORA_TEST_USB_SIM_PTY").empty())
        GTEST_SKIP() << "VELMORA_TEST_USB_SIM_PTY is not set (run through run_win32_tests.py)";
    CMyUsb2::UseSimulatedPort(8);  // echoes every report
    CMyUsb2 usb;
    ASSERT_NE(0, usb.Open());
    usb.Wait(1, false);
    uint8_t report[64] = {0x06, 0x76};
    uint8_t buffer[64];
    auto echoOnce = [&] {
        usb.Write(report, 64);
        int got = 0;
        long allocations = Allocations([&] {
            // Stops at the first nonzero read; 60 waits of 100 ms bound a lost echo.
            for (int tries = 0; got == 0 && tries < 60; ++tries) {
                if (usb.Wait(100, true) == LinkWait::Input) got = usb.Read(buffer, 64);
            }
        });
        EXPECT_EQ(64, got);
        return allocations;
    };
    echoOnce();
    long total = 0;
    for (int i = 0; i < 20; ++i) total += echoOnce();
    EXPECT_EQ(0, total);
    usb.Close();
    // Resets the simulated port so later tests do not inherit it.
    CMyUsb2::UseSimulatedPort(0);
}

}  // namespace
}  // namespace velmora
