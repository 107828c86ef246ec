// CMyCom, CMyUsb2 and the closable overlapped handle under them.
//
// The serial tests need ptys made by run_win32_tests.py, which links them as COM ports and plays
// the other ends (each byte or block comes back XOR kEchoMask):
//   VELMORA_TEST_PTY          COM9: echoes every byte
//   VELMORA_TEST_USB_SIM_PTY  COM8: a frame simulator for CMyUsb2's simulated transport, vendor
//                             0x10C4; a block starting 0xE1 is answered with two blocks at once
//   VELMORA_TEST_SILENT_PTY   COM7: reads and never answers
// Without them those tests are skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "win32_test_support.h"
#include "win32/my_com.h"
#include "win32/usb_frame_link.h"

namespace velmora {
namespace {

constexpr int kEchoPort = 9;
constexpr int kUsbSimPort = 8;
constexpr int kSilentPort = 7;
constexpr uint8_t kEchoMask = 0x5A;
constexpr uint16_t kSimVendor = 0x10C4;
constexpr uint8_t kTwoBlocksRequest = 0xE1;
constexpr uint8_t kSecondBlockTag = 0xE2;

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

Bytes Masked(Bytes bytes) {
    for (uint8_t& b : bytes) b ^= kEchoMask;
    return bytes;
}

// Reads with chunk-sized calls until want bytes came, an error, or the deadline.
Bytes ReadAtLeast(CMyCom& com, size_t want, unsigned long chunk, int deadlineMs = 3000) {
    Bytes got;
    auto end = SteadyClock::now() + std::chrono::milliseconds(deadlineMs);
    while (got.size() < want && SteadyClock::now() < end) {
        uint8_t buffer[256];
        int n = com.Read(buffer, std::min<unsigned long>(chunk, sizeof(buffer)));
        if (n < 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// --- The overlapped handle, over a named pipe (no pty needed) ---

class OverlappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::wstring name = L"\\\\.\\pipe\\velmora-test-" + std::to_wstring(GetCurrentProcessId());
        HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                                         4096, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, server);
        client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, client);
        file.Attach(server);
    }
    void TearDown() override {
        file.Close();
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    }

    OverlappedFile file;
    HANDLE client = INVALID_HANDLE_VALUE;
};

TEST_F(OverlappedFileTest, MovesBytesBothWaysAndAnIdleReadEndsWithNothing) {
    char buffer[64] = {};
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(0, file.Read(buffer, sizeof(buffer), 30));

    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(client, "abc", 3, &moved, nullptr));
    ASSERT_EQ(3, file.Read(buffer, sizeof(buffer), 5000));
    EXPECT_EQ("abc", std::string(buffer, 3));

    ASSERT_EQ(4, file.Write("wxyz", 4, 5000));
    ASSERT_TRUE(ReadFile(client, buffer, 4, &moved, nullptr));
    EXPECT_EQ("wxyz", std::string(buffer, moved));
}

TEST_F(OverlappedFileTest, CloseWakesAWaitingReaderAndLaterCallsFail) {
    std::atomic<int> result{1};
    std::thread reader([&] {
        char buffer[16];
        result = file.Read(buffer, sizeof(buffer), 60000);  // would wait a minute
    });
    Sleep(100);
    auto closing = SteadyClock::now();
    file.Close();
    reader.join();
    EXPECT_EQ(-1, result.load());
    // A user closing the port expects the reader gone about at once, not after its wait.
    EXPECT_LT(SteadyClock::now() - closing, std::chrono::seconds(1));

    char buffer[4];
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(-1, file.Read(buffer, sizeof(buffer), 10));
    EXPECT_EQ(-1, file.Write("x", 1, 10));
    file.Close();  // twice is harmless
}

// --- CMyCom ---

TEST(CMyComWithoutDevice, PortsThatCannotOpenFailCleanly) {
    for (int port : {0, -1, 256, 77}) {
        CMyCom com;
        com.m_nPort = port;
        EXPECT_EQ(0, com.Open()) << port;
        EXPECT_EQ(0, com.IsOpen()) << port;
        uint8_t buffer[8] = {};
        EXPECT_LT(com.Read(buffer, 1), 0) << port;
        EXPECT_LT(com.Write(buffer, 8), 0) << port;
        com.Close();
    }
}

class CMyComPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::Env("VELMORA_TEST_PTY").empty())
            GTEST_SKIP() << "VELMORA_TEST_PTY is not set (run through run_win32_tests.py)";
        com.m_nPort = kEchoPort;
        ASSERT_EQ(1, com.Open());
    }
    CMyCom com;
};

TEST_F(CMyComPtyTest, CommandBytesReachTheOtherEndAndItsAnswerIsRead) {
    EXPECT_EQ(1, com.IsOpen());
    const Bytes command = {0x06, 0x62, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(8, com.Write(command.data(), 8));
    EXPECT_EQ(Masked(command), ReadAtLeast(com, 8, 1));  // the serial reader's one-byte reads

    // A longer burst arrives complete and in order through larger reads.
    Bytes burst(200);
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(200, com.Write(burst.data(), 200));
    EXPECT_EQ(Masked(burst), ReadAtLeast(com, 200, 64));

    uint8_t buffer[64];
    EXPECT_EQ(0, com.Read(buffer, sizeof(buffer)));  // idle: nothing, not an error
}

TEST_F(CMyComPtyTest, CloseEndsAReaderWaitingOnAnIdlePortAndTheLinkReopens) {
    std::vector<int> results;
    std::thread reader([&] {
        uint8_t byte;
        for (;;) {
            int n = com.Read(&byte, 1);
            results.push_back(n);
            if (n < 0) break;
        }
    });
    Sleep(200);
    com.Close();
    reader.join();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(-1, results.back());
    for (size_t i = 0; i + 1 < results.size(); ++i) EXPECT_EQ(0, results[i]) << i;
    EXPECT_EQ(0, com.IsOpen());
    uint8_t byte = 1;
    EXPECT_LT(com.Read(&byte, 1), 0);
    EXPECT_LT(com.Write(&byte, 1), 0);

    ASSERT_EQ(1, com.Open());
    EXPECT_EQ(1, com.Write(&byte, 1));
    EXPECT_EQ(Masked({1}), ReadAtLeast(com, 1, 1));
}

// --- CMyUsb2 ---

class SimulatedPortGuard {
public:
    explicit SimulatedPortGuard(int port) { CMyUsb2::UseSimulatedPort(port); }
    ~SimulatedPortGuard() { CMyUsb2::UseSimulatedPort(0); }
};

TEST(CMyUsb2Hid, OpensOnlyAFrameAndOtherwiseFailsCleanly) {
    CMyUsb2 usb;
    int vendor = usb.Open();
    uint8_t report[64] = {0x06, 0x62};
    if (vendor == 0) {  // no frame attached, as under Wine
        EXPECT_EQ(0, usb.IsOpen());
        EXPECT_LT(usb.Write(report, 64), 0);
        EXPECT_LT(usb.Read(report, 64), 0);
    } else {
        EXPECT_TRUE(vendor == 0x0483 || vendor == 0x10C4 || vendor == 0x1101) << vendor;
        EXPECT_EQ(1, usb.IsOpen());
    }
    usb.Close();
    EXPECT_EQ(0, usb.IsOpen());
}

class CMyUsb2SimulatedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::Env("VELMORA_TEST_USB_SIM_PTY").empty())
            GTEST_SKIP() << "VELMORA_TEST_USB_SIM_PTY is not set (run through run_win32_tests.py)";
    }
    SimulatedPortGuard guard{kUsbSimPort};
};

TEST_F(CMyUsb2SimulatedTest, IdentifiesAndExchangesWholeReports) {
    CMyUsb2 usb;
    EXPECT_EQ(kSimVendor, usb.Open());
    EXPECT_EQ(1, usb.IsOpen());
    EXPECT_EQ(kSimVendor, usb.Open());  // already open: kept

    Bytes command(64, 0);
    command[0] = 0x06;
    command[1] = 0x65;
    command[7] = 0x07;
    command[63] = 0x99;
    EXPECT_EQ(64, usb.Write(command.data(), 64));
    Bytes report(64, 0);
    int n = 0;
    for (int i = 0; i < 100 && n == 0; ++i) n = usb.Read(report.data(), 64);
    ASSERT_EQ(64, n);  // the simulator sends it in pieces
    EXPECT_EQ(Masked(command), report);

    // Two blocks in one burst come out as two reports.
    command[0] = kTwoBlocksRequest;
    EXPECT_EQ(64, usb.Write(command.data(), 64));
    Bytes first(64), second(64);
    n = 0;
    for (int i = 0; i < 100 && n == 0; ++i) n = usb.Read(first.data(), 64);
    ASSERT_EQ(64, n);
    EXPECT_EQ(Masked(command), first);
    ASSERT_EQ(64, usb.Read(second.data(), 64));
    EXPECT_EQ(kSecondBlockTag, second[0]);
    EXPECT_EQ(63, second[63]);

    EXPECT_EQ(0, usb.Read(report.data(), 64));  // nothing more: 0 after the read time-out
    usb.Close();
    EXPECT_EQ(0, usb.IsOpen());
    EXPECT_LT(usb.Read(report.data(), 64), 0);

    EXPECT_EQ(kSimVendor, usb.Open());  // a new session identifies again
    usb.Close();
}

TEST_F(CMyUsb2SimulatedTest, CloseEndsAWaitingReader) {
    CMyUsb2 usb;
    ASSERT_EQ(kSimVendor, usb.Open());
    std::vector<int> results;
    std::thread reader([&] {
        uint8_t report[64];
        for (;;) {
            int n = usb.Read(report, 64);
            results.push_back(n);
            if (n < 0) break;
        }
    });
    Sleep(200);
    usb.Close();
    reader.join();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(-1, results.back());
    for (size_t i = 0; i + 1 < results.size(); ++i) EXPECT_EQ(0, results[i]) << i;
}

TEST(CMyUsb2SimulatedAbsent, NoAnswerOrNoPortMeansNotOpen) {
    if (test::Env("VELMORA_TEST_SILENT_PTY").empty())
        GTEST_SKIP() << "VELMORA_TEST_SILENT_PTY is not set (run through run_win32_tests.py)";
    for (int port : {kSilentPort, 61}) {
        SimulatedPortGuard guard(port);
        CMyUsb2 usb;
        EXPECT_EQ(0, usb.Open()) << port;
        EXPECT_EQ(0, usb.IsOpen()) << port;
        uint8_t report[64] = {};
        EXPECT_LT(usb.Write(report, 64), 0) << port;
    }
}

}  // namespace
}  // namespace velmora
