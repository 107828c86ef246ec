// CMyUsb2: the USB HID transport of the frame.
//
// Construction: CMyUsb2 usb; usb.Open() returns the vendor id; usb.IsOpen() == 1 says it worked.
//
// Real HID (the default): the first present HID interface whose vendor id is 0x0483, 0x10C4 or
// 0x1101 and whose input and output reports hold 64 bytes. Write sends one 64-byte output
// report (with a leading report id 0 when the device's report length is 65); Read returns one
// 64-byte input report or 0 after about 30 ms.
//
// Simulated transport, off unless CMyUsb2::UseSimulatedPort(n) was called (a command-line option
// of velmora.exe): every CMyUsb2 opened afterwards talks to a frame simulator over the serial
// port COMn instead of HID. The protocol on that port, 115200 8N1, no flow control:
//   - Everything travels in blocks of exactly 64 bytes, with no framing between them.
//   - Open: the server drops stale input, then sends an identify request: byte 0 = 0xF0, bytes
//     1..63 = 0. The simulator answers with one block: byte 0 = 0xF0, bytes 1-2 = the vendor id
//     it plays, little-endian (0x0483 -> 83 04), other bytes 0. The server skips blocks not
//     starting with 0xF0; no answer within 500 ms means the device is not there (not open).
//   - Afterwards each output report is one 64-byte block to the simulator, and each 64-byte
//     block from the simulator is one input report. The simulator may write a block in pieces;
//     the server reassembles it. No report ever starts with 0xF0 except the identify pair.
//   - Closing the port is the end of the session; the next Open identifies again, so an
//     identify request may come at any time and is answered the same way.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/ports.h"
#include "win32/slim_lock.h"
#include "win32/serial_transport.h"

namespace velmora {

class CMyUsb2 final : public UsbLink {
public:
    static constexpr int kReportSize = 64;
    static constexpr DWORD kReadWaitMs = 30;
    static constexpr DWORD kWriteWaitMs = 1000;
    static constexpr DWORD kIdentifyWaitMs = 500;
    static constexpr uint8_t kIdentifyByte = 0xF0;
    static constexpr uint16_t kVendorSt = 0x0483;
    static constexpr uint16_t kVendorSiLabs = 0x10C4;
    static constexpr uint16_t kVendorSdk = 0x1101;

    // comPort 1..255: every later Open goes to the simulator on COM<comPort>; 0: real HID.
    static void UseSimulatedPort(int comPort);
    static int SimulatedPort();

    CMyUsb2();
    ~CMyUsb2() override;

    // Opens the frame (when already open, keeps it) and returns its vendor id; 0 when none. From
    // any thread; a second caller waits for the first and then keeps what it opened.
    int Open() override;
    int IsOpen() override;
    int Close() override;
    // Sends one output report of the first 64 bytes; returns count (at most 64) or -1.
    int Write(const uint8_t* data, int count) override;
    // One 64-byte input report: 64 (or count if smaller), 0 when none came in time, -1 on
    // failure or when the link is closed meanwhile.
    int Read(uint8_t* buffer, int count) override;

    // A wait on the device: an overlapped read of one input report waited together with the
    // wake event (on the simulator, the serial port's own wait). A report it takes is kept for
    // the next Read.
    LinkWait Wait(uint32_t timeoutMs, bool forInput) override;
    void Wake() override;

    std::string DevicePath() override;
    int VendorId() const { return vendorId_.load(); }
    // Report lengths of the open HID device as its caps give them (0 on the simulator).
    DWORD InputReportLength() const { return inputLength_.load(); }
    DWORD OutputReportLength() const { return outputLength_.load(); }

private:
    bool StillPresent();
    int OpenHid();
    int OpenSimulated(int port);
    // Fills block with one 64-byte block from the simulator; 64, 0 after waitMs, -1 on failure.
    int ReadSimulatedBlock(uint8_t* block, DWORD waitMs);

    static std::atomic<int> simulatedPort_;
    // The UI thread and the reader both open the link: one Open at a time.
    vfw::SlimLock openMutex_;
    // The frame-vendor device last passed over for its report sizes, so that it is reported once.
    // Guarded by openMutex_.
    std::wstring lastRejected_;
    std::wstring devicePath_;  // the device opened last; guarded by openMutex_

    std::atomic<bool> simulated_{false};
    std::atomic<int> vendorId_{0};
    OverlappedFile hid_;
    // Set by Open on the UI thread, read by the reader: each call reads them once.
    std::atomic<DWORD> inputLength_{0};
    std::atomic<DWORD> outputLength_{0};
    vfw::UniqueHandle wakeEvent_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // auto reset
    vfw::SlimLock keptMutex_;
    bool kept_ = false;
    uint8_t keptReport_[kReportSize] = {};
    CMyCom sim_;
    vfw::SlimLock simReadMutex_;
    std::vector<uint8_t> partial_;  // bytes of a block not yet complete
};

}  // namespace velmora
