// CMyCom: the serial transport over the Win32 comm API.
//
// Construction: CMyCom com; com.m_nPort = 5; com.Open();  (opens \\.\COM5, 115200 8N1, no flow
// control). One reader thread may sit in Read while the UI thread calls Write, Open or Close.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <mutex>

#include "core/ports.h"
#include "win32/overlapped_file.h"
#include "win32/slim_lock.h"
#include "win32/unique_handle.h"

namespace velmora {

// Reader wake-ups (returns from a reader's wait that had to block), counted in a named shared
// block that a benchmark reads from outside: kWakeupCounterName, one 32-bit counter per slot.
// A named block of shared memory (zeroed when new) that lives as long as the process; null when
// it cannot be made.
void* MapSharedBlock(const wchar_t* name, size_t bytes);

constexpr const wchar_t* kWakeupCounterName = L"Local\\VelmoraReaderWakeups";
enum WakeupSlot { kSerialWakeups = 0, kUsbWakeups = 1 };
std::atomic<uint32_t>& ReaderWakeups(WakeupSlot slot);

class CMyCom final : public ComLink {
public:
    static constexpr DWORD kBaudRate = 115200;
    // A Read waits this long for the first byte, then returns 0: short, so that the callers'
    // own deadlines (report assembly, reply windows) stay sharp. Waiting for input at length is
    // the reader's Wait, not Read.
    static constexpr DWORD kFirstByteWaitMs = 20;
    static constexpr DWORD kWriteWaitMs = 1000;
    // A reader's wait reads up to one report, and ends this long after the bytes stop coming
    // (a report that arrives whole ends it at once).
    static constexpr DWORD kWaitReadSize = 64;
    static constexpr DWORD kBurstGapMs = 1;

    CMyCom() = default;
    ~CMyCom() override;

    // Opens \\.\COM<m_nPort> (closing a previous port first); 1 = opened, 0 = not.
    int Open() override;
    int IsOpen() override;
    int Close() override;
    // Writes all count bytes; returns the number written, -1 when nothing could be written.
    int Write(const uint8_t* data, unsigned long count) override;
    // Waits up to kFirstByteWaitMs for the first byte, then returns what has arrived, up to
    // count; 0 = nothing; -1 = error, not open, or closed meanwhile.
    int Read(uint8_t* buffer, unsigned long count) override;

    // Drops bytes received and not yet read.
    void PurgeInput() override;
    // An overlapped read of up to a report waited together with the wake event; what it takes
    // is kept for the next Reads. No polling: Wine's WaitCommEvent would poll every millisecond.
    LinkWait Wait(uint32_t timeoutMs, bool forInput) override;
    void Wake() override;

    // Where this port counts its reader's wake-ups (the serial slot unless told otherwise).
    void CountWakeupsIn(WakeupSlot slot) { wakeups_ = &ReaderWakeups(slot); }

private:
    // Bytes received and not yet read; *open is false when the port is not open.
    DWORD Queued(bool* open);
    // Moves up to count bytes that a Wait took into buffer; returns how many.
    DWORD TakeKept(uint8_t* buffer, DWORD count);
    bool HasKept();
    void DropKept();

    OverlappedFile file_;
    vfw::UniqueHandle wakeEvent_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // auto reset
    vfw::SlimLock keptMutex_;
    uint8_t kept_[kWaitReadSize] = {};
    DWORD keptBegin_ = 0, keptEnd_ = 0;
    std::atomic<uint32_t>* wakeups_ = &ReaderWakeups(kSerialWakeups);
};

}  // namespace velmora
