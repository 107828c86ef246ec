// The readers' wait on CMyCom and CMyUsb2: an overlapped read waited together with a wake event.
// Needs the ptys of run_win32_tests.py (COM9 echoes each byte XOR 0x5A; COM8 simulates a USB
// frame); skipped without them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "win32_test_support.h"
#include "win32/my_com.h"
#include "win32/usb_frame_link.h"

namespace velmora {
namespace {

// Port number given to m_nPort; every expected echo below is the sent bytes XORed with kEchoMask.
constexpr int kEchoPort = 9;
constexpr int kUsbSimPort = 8;
constexpr uint8_t kEchoMask = 0x5A;
// The value Open of the simulated USB link returns on success, checked as is.
constexpr uint16_t kSimVendor = 0x10C4;

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock, which wall-clock changes do not move; duration_cast
// truncates, so 149.9 ms counts as 149.
long long MsSince(SteadyClock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
}

class ComWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the environment variable no port is opened and the test is skipped.
        if (test::Env("VELMORA_TEST_PTY").empty())
            GTEST_SKIP() << "VELMORA_TEST_PTY is not set (run through run_win32_tests.py)";
        com.m_nPort = kEchoPort;
        ASSERT_EQ(1, com.Open());
        // Consumes the wake that Open signals, with a 1 ms bound and the result ignored, so each
        // test's first wait starts with nothing pending.
        com.Wait(1, false);  // the wake of Open itself
    }
    // Every byte that comes within the time, through waits and reads as the reader does them.
    Bytes Drain(size_t want, int limitMs = 3000) {
        Bytes got;
        auto t0 = SteadyClock::now();
        // Ends when want bytes have come or the limit has passed, so it can return fewer bytes
        // than asked, which the caller's comparison then reports.
        while (got.size() < want && MsSince(t0) < limitMs) {
            // Waits in 100 ms slices so the time limit is checked often; a wake or a timeout just
            // loops again.
            if (com.Wait(100, true) != LinkWait::Input) continue;
            uint8_t buffer[64];
            int n = com.Read(buffer, sizeof buffer);
            // A negative read ends the drain, returning only the bytes gathered so far.
            if (n < 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    CMyCom com;
};

TEST_F(ComWaitTest, InputEndsTheWaitAndEveryByteIsReadInOrder) {
    Bytes sent(100);
    // 7 is odd, so i * 7 mod 256 gives distinct bytes for 0..99 (i = 40 gives 280, kept as 24); a
    // dropped or reordered byte cannot go unseen.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7);
    std::thread writer([&] {
        // The delay makes the wait really block; the check below asks for 100 ms, leaving 50 ms of
        // slack.
        Sleep(150);
        com.Write(sent.data(), static_cast<unsigned long>(sent.size()));
    });
    auto t0 = SteadyClock::now();
    // With true the wait watches the port's input; with false only a wake or the timeout can end
    // it.
    EXPECT_EQ(LinkWait::Input, com.Wait(kWaitForever, true));
    EXPECT_GE(MsSince(t0), 100);
    Bytes got = Drain(sent.size());
    writer.join();
    for (uint8_t& b : sent) b ^= kEchoMask;
    EXPECT_EQ(sent, got);
}

TEST_F(ComWaitTest, WakeEndsAWaitAndTheNextByteIsNotLost) {
    std::thread waker([&] {
        Sleep(200);
        com.Wake();
    });
    auto t0 = SteadyClock::now();
    EXPECT_EQ(LinkWait::Woken, com.Wait(kWaitForever, true));
    // Wake comes after 200 ms; 150 leaves slack for timer resolution.
    EXPECT_GE(MsSince(t0), 150);
    waker.join();
    // A wake before the wait is kept for it.
    com.Wake();
    // Off the port, so only the pending wake can end this wait, and it does so at once.
    EXPECT_EQ(LinkWait::Woken, com.Wait(kWaitForever, false));

    const Bytes sent = {1, 2, 3};
    com.Write(sent.data(), 3);
    // After the wakes, a fresh write still arrives whole and in order.
    EXPECT_EQ((Bytes{1 ^ kEchoMask, 2 ^ kEchoMask, 3 ^ kEchoMask}), Drain(3));
}

TEST_F(ComWaitTest, AWaitOffThePortLeavesItsBytesAndTimesOut) {
    const Bytes sent = {9, 8};
    com.Write(sent.data(), 2);
    // Lets the echo come back before the off-port wait, so input is waiting while that wait times
    // out.
    Sleep(100);
    auto t0 = SteadyClock::now();
    EXPECT_EQ(LinkWait::TimedOut, com.Wait(150, false));
    EXPECT_GE(MsSince(t0), 100);
    // A zero timeout polls: the queued bytes make it return Input at once.
    EXPECT_EQ(LinkWait::Input, com.Wait(0, true));
    EXPECT_EQ((Bytes{9 ^ kEchoMask, 8 ^ kEchoMask}), Drain(2));
    // Once both bytes are drained, neither a timed nor a zero wait reports input.
    EXPECT_EQ(LinkWait::TimedOut, com.Wait(100, true));
    EXPECT_EQ(LinkWait::TimedOut, com.Wait(0, true));
}

TEST_F(ComWaitTest, PurgeDropsWhatWaitsIncludingAByteAWaitTook) {
    const Bytes stale = {5, 6, 7};
    com.Write(stale.data(), 3);
    // The first echoed byte ends the wait; the sleep lets the other two come in before the purge.
    ASSERT_EQ(LinkWait::Input, com.Wait(1000, true));
    Sleep(100);
    com.PurgeInput();
    EXPECT_EQ(LinkWait::TimedOut, com.Wait(100, true));
    uint8_t b = 0;
    // Read returns 0 rather than blocking when nothing is left.
    EXPECT_EQ(0, com.Read(&b, 1));
}

TEST_F(ComWaitTest, CloseFailsAWaitAndOpenWakesAReaderWaitingForIt) {
    // Atomic because the reader thread writes it; -1 marks no result yet.
    std::atomic<int> result{-1};
    std::thread reader([&] { result = static_cast<int>(com.Wait(kWaitForever, true)); });
    Sleep(200);
    // Closing from this thread ends the reader's endless wait with Failed.
    com.Close();
    reader.join();
    EXPECT_EQ(static_cast<int>(LinkWait::Failed), result.load());
    // On a closed port a wait fails at once, even with no time limit.
    EXPECT_EQ(LinkWait::Failed, com.Wait(kWaitForever, true));

    // Off the port, a wait on the closed link does not fail: it blocks until Open signals its
    // wake.
    std::thread waiting([&] { result = static_cast<int>(com.Wait(kWaitForever, false)); });
    Sleep(100);
    ASSERT_EQ(1, com.Open());
    waiting.join();
    EXPECT_EQ(static_cast<int>(LinkWait::Woken), result.load());
}

// A report that comes whole is taken by the wait in one wake-up and read without another wait;
// a torn one ends the wait with the bytes that came.
TEST_F(ComWaitTest, AWholeReportIsOneWakeUpAndATornOneEndsTheWaitAtItsGap) {
    Bytes report(64);
    for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<uint8_t>(i);
    std::thread writer([&] {
        Sleep(100);
        com.Write(report.data(), 64);
    });
    const uint32_t before = ReaderWakeups(kSerialWakeups).load();
    ASSERT_EQ(LinkWait::Input, com.Wait(kWaitForever, true));
    writer.join();
    uint8_t buffer[64] = {};
    // Only the first byte is taken, as the reader takes its sync byte; the other 63 must then be
    // waiting already.
    ASSERT_EQ(1, com.Read(buffer, 1));  // the reader's sync byte
    EXPECT_EQ(LinkWait::Input, com.Wait(150, true));
    ASSERT_EQ(63, com.Read(buffer + 1, 63));
    // One wake-up for both waits: the second found bytes buffered and returned without counting
    // another.
    EXPECT_EQ(before + 1, ReaderWakeups(kSerialWakeups).load());
    for (uint8_t& b : report) b ^= kEchoMask;
    EXPECT_EQ(report, Bytes(buffer, buffer + 64));

    // Ten bytes, far short of a 64-byte report: the wait must still end promptly with what came.
    const Bytes torn = {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::thread tearer([&] {
        Sleep(100);
        com.Write(torn.data(), static_cast<unsigned long>(torn.size()));
    });
    auto t0 = SteadyClock::now();
    ASSERT_EQ(LinkWait::Input, com.Wait(kWaitForever, true));
    tearer.join();
    EXPECT_LT(MsSince(t0), 1000);
    EXPECT_EQ(10, com.Read(buffer, 64));
    // Nothing follows the torn bytes.
    EXPECT_EQ(LinkWait::TimedOut, com.Wait(50, true));
}

// An idle wait costs no wake-up however long it lasts; the shared counter that a benchmark reads
// counts one per return.
TEST_F(ComWaitTest, AnIdleWaitWakesOnlyWhenSomethingHappens) {
    // The mapping must already exist, made by the code under test, so another process can read the
    // counter.
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, kWakeupCounterName);
    ASSERT_NE(nullptr, mapping);
    // Volatile so every read goes to memory while the reader thread updates the counter.
    const auto* shared = static_cast<const volatile uint32_t*>(
        MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(nullptr, shared);
    const uint32_t before = shared[kSerialWakeups];
    std::atomic<bool> done{false};
    std::thread reader([&] {
        com.Wait(kWaitForever, true);
        done = true;
    });
    Sleep(1000);
    EXPECT_FALSE(done.load());
    // A second of idle waiting neither returned nor counted a wake-up.
    EXPECT_EQ(before, shared[kSerialWakeups]);
    com.Wake();
    reader.join();
    EXPECT_EQ(before + 1, shared[kSerialWakeups]);
    // The shared counter and the in-process one agree: one wake-up for the one return.
    EXPECT_EQ(before + 1, ReaderWakeups(kSerialWakeups).load());
    UnmapViewOfFile(const_cast<uint32_t*>(shared));
    CloseHandle(mapping);
}

class UsbWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::Env("VELMORA_TEST_USB_SIM_PTY").empty())
            GTEST_SKIP() << "VELMORA_TEST_USB_SIM_PTY is not set (run through run_win32_tests.py)";
        // Points CMyUsb2 at the simulator; TearDown sets it back to 0 so the setting does not
        // carry into the next test.
        CMyUsb2::UseSimulatedPort(kUsbSimPort);
    }
    void TearDown() override { CMyUsb2::UseSimulatedPort(0); }
};

TEST_F(UsbWaitTest, AReportEndsTheWaitAndWakeEndsAnIdleOne) {
    CMyUsb2 usb;
    ASSERT_EQ(kSimVendor, usb.Open());
    // Clears the wake of Open, as in ComWaitTest.
    usb.Wait(1, false);  // the wake of Open itself
    const uint32_t usbBefore = ReaderWakeups(kUsbWakeups).load();
    Bytes command(64, 0);
    // A 64-byte command with only its first two bytes set; the simulator echoes it XORed.
    command[0] = 0x06;
    command[1] = 0x62;
    ASSERT_EQ(64, usb.Write(command.data(), 64));
    ASSERT_EQ(LinkWait::Input, usb.Wait(3000, true));
    Bytes report(64);
    int n = 0;
    // A read may still return 0 after Input, so up to 20 reads are tried.
    for (int i = 0; i < 20 && n == 0; ++i) n = usb.Read(report.data(), 64);
    ASSERT_EQ(64, n);
    for (uint8_t& b : command) b ^= kEchoMask;
    EXPECT_EQ(command, report);

    std::thread waker([&] {
        Sleep(200);
        usb.Wake();
    });
    auto t0 = SteadyClock::now();
    // Earlier input can end a wait first, so it is repeated until one returns Woken.
    while (usb.Wait(kWaitForever, true) != LinkWait::Woken) {
    }
    EXPECT_GE(MsSince(t0), 150);
    waker.join();
    // Greater, not equal: the report round and any repeated waits also counted wake-ups.
    EXPECT_GT(ReaderWakeups(kUsbWakeups).load(), usbBefore);  // counted as a USB wake-up
    usb.Close();
    // After Close the wait fails at once.
    EXPECT_EQ(LinkWait::Failed, usb.Wait(kWaitForever, true));
}

}  // namespace
}  // namespace velmora
