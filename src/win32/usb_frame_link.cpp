/*
 * Opens the frame in one of two ways and then moves fixed 64-byte reports in both directions. The
 * first way finds it among the HID devices. The second, used when a simulated port is set, goes
 * through a serial simulator that must answer an identify block. Open runs under openMutex_, picks
 * the transport and records the choice in simulated_, which Write, Read and Wait check on every
 * call to choose between hid_ and sim_. Wait can take an input report while watching the wake
 * event; it keeps that report in keptReport_ under keptMutex_, and the next Read returns it before
 * reading the device. Serial bytes build up in partial_ under simReadMutex_ until a whole block is
 * there; Close empties partial_ and drops any kept report.
 */
#include "win32/usb_frame_link.h"

#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "win32/text_conversion.h"
#include "win32/unique_handle.h"

namespace velmora {

// Shared by every instance and read on each Open, so a change takes effect at the next Open, not
// on a link already open.
std::atomic<int> CMyUsb2::simulatedPort_{0};

namespace {

using SteadyClock = std::chrono::steady_clock;

// Only these three vendor ids are tried; any other HID device is skipped before its report lengths
// are read.
bool IsFrameVendor(USHORT vendor) {
    return vendor == CMyUsb2::kVendorSt || vendor == CMyUsb2::kVendorSiLabs ||
           vendor == CMyUsb2::kVendorSdk;
}

// Owns the SetupDi device list for one enumeration and destroys it on every return path of
// OpenHid; an invalid set is never destroyed.
class DeviceInfoSet {
public:
    explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~DeviceInfoSet() {
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    HDEVINFO Get() const { return set_; }
    bool Valid() const { return set_ != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO set_;
};

// Report lengths of an opened HID interface; false when they cannot be read.
bool ReportLengths(HANDLE device, DWORD* input, DWORD* output) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(device, &preparsed)) return false;
    HIDP_CAPS caps{};
    // The preparsed data is freed whether or not the caps query succeeds, and the out parameters
    // are written only on success.
    bool ok = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(preparsed);
    if (!ok) return false;
    *input = caps.InputReportByteLength;
    *output = caps.OutputReportByteLength;
    return true;
}

// The frame's link collection: 64-byte reports, 65 with the report-id byte the caps count.
bool IsLinkReportLength(DWORD length) {
    // Accepts exactly 64 or 65, so a device with, say, 8-byte reports fails here.
    return length == static_cast<DWORD>(CMyUsb2::kReportSize) ||
           length == static_cast<DWORD>(CMyUsb2::kReportSize) + 1;
}

// Offset of the payload in a HID report buffer: a 64-byte report carries the payload alone, a
// longer one starts with the report id.
DWORD PayloadOffset(DWORD reportLength) {
    // A 65-byte report gives offset 1, so the payload fills buffer bytes 1..64; a 64-byte report
    // gives offset 0.
    return reportLength > static_cast<DWORD>(CMyUsb2::kReportSize) ? 1 : 0;
}

}  // namespace

void CMyUsb2::UseSimulatedPort(int comPort) {
    // Out-of-range values, negatives included, turn simulation off rather than being clamped: 300
    // stores 0.
    simulatedPort_.store(comPort > 0 && comPort <= 255 ? comPort : 0);
}

int CMyUsb2::SimulatedPort() { return simulatedPort_.load(); }

CMyUsb2::CMyUsb2() { sim_.CountWakeupsIn(kUsbWakeups); }

CMyUsb2::~CMyUsb2() { Close(); }

int CMyUsb2::Open() {
    std::lock_guard<vfw::SlimLock> lock(openMutex_);
    // An open link that still answers is kept and its stored vendor id returned, so a second
    // caller after the first gets the same device without opening it again.
    if (IsOpen()) {
        if (StillPresent()) return vendorId_.load();
        // The frame was unplugged under an open handle: forget it and look again.
        Close();
    }
    // The port is read once under the lock; 0 means enumerate real HID.
    int port = simulatedPort_.load();
    int vendor = port > 0 ? OpenSimulated(port) : OpenHid();
    // Stored even when 0, so VendorId reflects a failed open too.
    vendorId_.store(vendor);
    Wake();  // a reader waiting for the device to come back looks again
    return vendor;
}

std::string CMyUsb2::DevicePath() {
    std::lock_guard<vfw::SlimLock> lock(openMutex_);
    // Read under openMutex_ because OpenHid rewrites devicePath_ under the same lock.
    return vfw::Narrow(devicePath_.c_str(), devicePath_.size());
}

int CMyUsb2::IsOpen() {
    // The transport of the last successful open decides which handle counts; after Close
    // simulated_ is false, so the HID state is reported.
    return (simulated_.load() ? sim_.IsOpen() != 0 : hid_.IsOpen()) ? 1 : 0;
}

// Closes both transports whichever is active, clears the buffered state under its own locks, and
// always returns 1.
int CMyUsb2::Close() {
    sim_.Close();  // wakes a reader waiting on the simulator
    hid_.Close();
    {
        std::lock_guard<vfw::SlimLock> lock(simReadMutex_);
        partial_.clear();
    }
    {
        std::lock_guard<vfw::SlimLock> lock(keptMutex_);
        kept_ = false;
    }
    simulated_.store(false);
    return 1;
}

// A simulated link counts as present; for HID, a successful attributes query on the open handle
// stands for the device still being plugged in.
bool CMyUsb2::StillPresent() {
    if (simulated_.load()) return true;
    bool present = false;
    hid_.With([&](HANDLE handle) {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        present = HidD_GetAttributes(handle, &attributes) != FALSE;
    });
    return present;
}

int CMyUsb2::OpenHid() {
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    DeviceInfoSet devices(
        SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!devices.Valid()) return 0;

    // Only the first frame-vendor interface rejected in this pass is remembered, together with its
    // message.
    std::wstring rejected;
    std::string rejectedLine;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof(item);
        if (!SetupDiEnumDeviceInterfaces(devices.Get(), nullptr, &hidClass, index, &item)) break;

        DWORD needed = 0;
        // This first call, with no buffer, only reports the size needed; a size below the fixed
        // detail header leaves nothing usable, so the interface is skipped.
        SetupDiGetDeviceInterfaceDetailW(devices.Get(), &item, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<BYTE> storage(needed, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
        // cbSize is the size of the fixed structure, not of the whole buffer, as the second call
        // requires.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(devices.Get(), &item, detail, needed, nullptr,
                                              nullptr))
            continue;

        // Opened overlapped because hid_ reads with timeouts and waits together with the wake
        // event.
        vfw::UniqueFile device(CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
        if (device.get() == INVALID_HANDLE_VALUE) continue;  // in use by the system, e.g. a mouse

        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        // A failed attributes query and a foreign vendor both skip the interface; UniqueFile
        // closes the handle on continue.
        if (!HidD_GetAttributes(device.get(), &attributes) || !IsFrameVendor(attributes.VendorID))
            continue;
        DWORD input = 0, output = 0;
        // A frame exposes several collections; only the one with 64-byte reports is the link.
        if (!ReportLengths(device.get(), &input, &output) || !IsLinkReportLength(input) ||
            !IsLinkReportLength(output)) {
            // With two rejected frame collections in one pass, only the first is kept in rejected
            // and rejectedLine.
            if (rejected.empty()) {
                rejected = detail->DevicePath;
                char line[120];
                std::snprintf(line, sizeof(line),
                              "USB frame %04X not opened: reports of %lu/%lu bytes.\r\n",
                              attributes.VendorID, static_cast<unsigned long>(input),
                              static_cast<unsigned long>(output));
                rejectedLine = line;
            }
            continue;
        }

        inputLength_ = input;
        outputLength_ = output;
        simulated_.store(false);
        hid_.Attach(device.release());
        // A success clears lastRejected_, so if the same device is rejected in a later pass it is
        // reported again.
        lastRejected_.clear();
        devicePath_ = detail->DevicePath;
        return attributes.VendorID;
    }
    // Only while no frame opens, and once per device: the server looks again on every change.
    if (!rejected.empty() && rejected != lastRejected_) OutputDebugStringA(rejectedLine.c_str());
    // Assigned even when empty, so after a pass that rejects nothing the next rejection is printed
    // again.
    lastRejected_ = rejected;
    return 0;
}

int CMyUsb2::OpenSimulated(int port) {
    // Stale bytes from an earlier session are dropped from the port and from partial_ before
    // identifying, so the reply is not mixed with old data.
    sim_.m_nPort = port;
    if (!sim_.Open()) return 0;
    sim_.PurgeInput();
    {
        std::lock_guard<vfw::SlimLock> lock(simReadMutex_);
        partial_.clear();
    }
    // Only byte 0 is set; the aggregate initialiser zeroes bytes 1..63.
    uint8_t request[kReportSize] = {kIdentifyByte};
    if (sim_.Write(request, kReportSize) != kReportSize) {
        sim_.Close();
        return 0;
    }
    // Blocks that are not identify replies are read and dropped until the deadline; each read
    // waits only for the time left.
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(kIdentifyWaitMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          SteadyClock::now());
        if (left.count() <= 0) break;
        uint8_t block[kReportSize];
        int n = ReadSimulatedBlock(block, static_cast<DWORD>(left.count()));
        // A read failure ends the wait at once; a 0 loops, and the next pass finds the deadline
        // passed.
        if (n < 0) break;
        if (n == kReportSize && block[0] == kIdentifyByte) {
            simulated_.store(true);
            // Bytes C4 10 give 0xC4 | 0x10 << 8 = 0x10C4.
            return block[1] | (block[2] << 8);
        }
    }
    // With no identify reply in time the port is closed, so IsOpen reports the link closed.
    sim_.Close();
    return 0;
}

int CMyUsb2::ReadSimulatedBlock(uint8_t* block, DWORD waitMs) {
    std::lock_guard<vfw::SlimLock> lock(simReadMutex_);
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(waitMs);
    // Asks the port only for the bytes still missing, so no byte of the next block is consumed:
    // with 40 bytes buffered the read asks for 24.
    while (partial_.size() < static_cast<size_t>(kReportSize)) {
        uint8_t chunk[kReportSize];
        int n = sim_.Read(chunk, static_cast<unsigned long>(kReportSize - partial_.size()));
        // A failure returns -1 but leaves the bytes already buffered in partial_.
        if (n < 0) return -1;
        partial_.insert(partial_.end(), chunk, chunk + n);
        if (partial_.size() < static_cast<size_t>(kReportSize) && SteadyClock::now() >= deadline)
            return 0;  // a partial block stays buffered for the next call
    }
    std::memcpy(block, partial_.data(), kReportSize);
    partial_.clear();
    return kReportSize;
}

int CMyUsb2::Write(const uint8_t* data, int count) {
    // A count above 64 is accepted, but only 64 bytes are sent and 64 is returned: count 100
    // returns 64.
    if (!data || count < 0) return -1;
    int payload = std::min(count, static_cast<int>(kReportSize));
    if (simulated_.load()) {
        // The simulator always receives a whole 64-byte block, zero-padded after the payload.
        uint8_t block[kReportSize] = {};
        std::memcpy(block, data, static_cast<size_t>(payload));
        return sim_.Write(block, kReportSize) == kReportSize ? payload : -1;
    }
    if (!hid_.IsOpen()) return -1;
    // The report is sized by the device's output length; at 65 bytes, byte 0 stays 0 as the report
    // id and the payload starts at byte 1.
    const DWORD length = outputLength_.load();
    std::vector<uint8_t> report(length, 0);
    std::memcpy(report.data() + PayloadOffset(length), data, static_cast<size_t>(payload));
    int n = hid_.Write(report.data(), length, kWriteWaitMs);
    // A partial write counts as failure.
    return n == static_cast<int>(length) ? payload : -1;
}

int CMyUsb2::Read(uint8_t* buffer, int count) {
    if (!buffer || count < 0) return -1;
    uint8_t block[kReportSize];
    // A report that Wait already took from the device comes first; kept_ is cleared under
    // keptMutex_ so it is delivered once only.
    bool kept = false;
    {
        std::lock_guard<vfw::SlimLock> lock(keptMutex_);
        if (kept_) {
            std::memcpy(block, keptReport_, kReportSize);
            kept_ = false;
            kept = true;
        }
    }
    if (kept) {
        // The report a Wait took.
    } else if (simulated_.load()) {
        int n = ReadSimulatedBlock(block, kReadWaitMs);
        // A timeout (0) and a failure (-1) pass straight through.
        if (n <= 0) return n;
    } else {
        if (!hid_.IsOpen()) return -1;
        const DWORD length = inputLength_.load();
        std::vector<uint8_t> report(length, 0);
        int n = hid_.Read(report.data(), length, kReadWaitMs);
        if (n <= 0) return n;
        DWORD offset = PayloadOffset(length);
        if (static_cast<DWORD>(n) < offset + kReportSize) return -1;  // a short report: not ours
        std::memcpy(block, report.data() + offset, kReportSize);
    }
    // The report is always read whole; count only limits the copy, and bytes beyond it are
    // dropped.
    int copied = std::min(count, static_cast<int>(kReportSize));
    std::memcpy(buffer, block, static_cast<size_t>(copied));
    return copied;
}

LinkWait CMyUsb2::Wait(uint32_t timeoutMs, bool forInput) {
    if (simulated_.load()) return sim_.Wait(timeoutMs, forInput);
    const DWORD waitMs = timeoutMs == kWaitForever ? INFINITE : timeoutMs;
    // Without forInput the wait is on the wake event alone; a zero timeout returns at once and
    // leaves the event as it is.
    if (!forInput) {
        if (waitMs == 0) return LinkWait::TimedOut;
        const DWORD ended = WaitForSingleObject(wakeEvent_.get(), waitMs);
        ++ReaderWakeups(kUsbWakeups);
        return ended == WAIT_OBJECT_0 ? LinkWait::Woken : LinkWait::TimedOut;
    }
    {
        std::lock_guard<vfw::SlimLock> lock(keptMutex_);
        // A kept report not yet read satisfies the wait without a new read, so it is never
        // overwritten.
        if (kept_) return LinkWait::Input;
    }
    if (!hid_.IsOpen()) return LinkWait::Failed;
    if (waitMs == 0) return LinkWait::TimedOut;

    const DWORD length = inputLength_.load();
    std::vector<uint8_t> report(length, 0);
    bool woke = false, waited = false;
    const int n = hid_.ReadOrWake(report.data(), length, waitMs, wakeEvent_.get(), &woke, &waited);
    if (waited) ++ReaderWakeups(kUsbWakeups);
    const DWORD offset = PayloadOffset(length);
    // A full report wins even when the wake event also fired, and is kept for the next Read; a
    // short report is dropped.
    if (n > 0 && static_cast<DWORD>(n) >= offset + kReportSize) {
        std::lock_guard<vfw::SlimLock> lock(keptMutex_);
        std::memcpy(keptReport_, report.data() + offset, kReportSize);
        kept_ = true;
        return LinkWait::Input;
    }
    if (woke) return LinkWait::Woken;
    if (n < 0) return LinkWait::Failed;
    return LinkWait::TimedOut;  // nothing in time, or a short report that is not ours
}

void CMyUsb2::Wake() {
    // Both transports are signalled because a waiter may be on either; the auto-reset event lets
    // one HID waiter go per call.
    SetEvent(wakeEvent_.get());
    sim_.Wake();
}

}  // namespace velmora
