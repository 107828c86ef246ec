#include "win32/serial_transport.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace velmora {

namespace {
// Bound on a read of bytes already queued, which normally completes at once.
constexpr DWORD kQueuedReadWaitMs = 100;
constexpr DWORD kQueueSize = 4096;
constexpr int kMaxPort = 255;
}  // namespace

// --- Wake-up counters ---

void* MapSharedBlock(const wchar_t* name, size_t bytes) {
    // The mapping handle stays open for the life of the process, which keeps the block alive.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(bytes), name);
    return mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
}

std::atomic<uint32_t>& ReaderWakeups(WakeupSlot slot) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "plain words in the block");
    static constexpr int kSlots = 2;
    static std::atomic<uint32_t>* const counters = [] {
        void* view = MapSharedBlock(kWakeupCounterName, kSlots * sizeof(uint32_t));
        // Without a block the counts stay private.
        static std::atomic<uint32_t> fallback[kSlots];
        return view ? static_cast<std::atomic<uint32_t>*>(view) : fallback;
    }();
    return counters[slot];
}

// --- CMyCom ---

CMyCom::~CMyCom() { file_.Close(); }

int CMyCom::Open() {
    file_.Close();
    if (m_nPort < 1 || m_nPort > kMaxPort) return 0;
    std::wstring name = L"\\\\.\\COM" + std::to_wstring(m_nPort);
    vfw::UniqueFile port(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!port) return 0;
    HANDLE handle = port.get();

    SetupComm(handle, kQueueSize, kQueueSize);
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(handle, &dcb)) return 0;  // not a serial device
    dcb.BaudRate = kBaudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    // A bridge that refuses a setting still moves bytes; the frame's own rate is fixed anyway.
    SetCommState(handle, &dcb);

    // Reads complete when their count is met or, once bytes have come, when none follows for
    // kBurstGapMs. Read asks only for bytes already queued, or for one byte under its own
    // bounded wait; a reader's Wait asks for a report. (Wine ignores the "return what is there"
    // modes of COMMTIMEOUTS for overlapped reads, so no wait can be left to them.)
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kBurstGapMs;
    timeouts.WriteTotalTimeoutConstant = kWriteWaitMs;
    SetCommTimeouts(handle, &timeouts);

    file_.Attach(port.release());
    DropKept();
    Wake();  // a reader waiting for the port to come back looks again
    return 1;
}

int CMyCom::IsOpen() { return file_.IsOpen() ? 1 : 0; }

int CMyCom::Close() {
    file_.Close();
    DropKept();
    return 1;
}

int CMyCom::Write(const uint8_t* data, unsigned long count) {
    if (!data && count > 0) return -1;
    unsigned long written = 0;
    while (written < count) {
        int n = file_.Write(data + written, static_cast<DWORD>(count - written), kWriteWaitMs);
        if (n <= 0) return written > 0 ? static_cast<int>(written) : -1;
        written += static_cast<unsigned long>(n);
    }
    if (count == 0 && !file_.IsOpen()) return -1;
    return static_cast<int>(written);
}

DWORD CMyCom::Queued(bool* open) {
    DWORD queued = 0;
    *open = file_.With([&queued](HANDLE handle) {
        DWORD errors = 0;
        COMSTAT status{};
        if (ClearCommError(handle, &errors, &status)) queued = status.cbInQue;
    });
    return queued;
}

DWORD CMyCom::TakeKept(uint8_t* buffer, DWORD count) {
    std::lock_guard<vfw::SlimLock> lock(keptMutex_);
    const DWORD n = std::min(count, keptEnd_ - keptBegin_);
    std::memcpy(buffer, kept_ + keptBegin_, n);
    keptBegin_ += n;
    if (keptBegin_ == keptEnd_) keptBegin_ = keptEnd_ = 0;
    return n;
}

bool CMyCom::HasKept() {
    std::lock_guard<vfw::SlimLock> lock(keptMutex_);
    return keptEnd_ > keptBegin_;
}

void CMyCom::DropKept() {
    std::lock_guard<vfw::SlimLock> lock(keptMutex_);
    keptBegin_ = keptEnd_ = 0;
}

int CMyCom::Read(uint8_t* buffer, unsigned long count) {
    if (!buffer) return -1;
    const DWORD kept = count > 0 ? TakeKept(buffer, static_cast<DWORD>(count)) : 0;
    if (kept > 0) {
        // What a Wait took comes first, then whatever else is already there.
        if (kept == count) return static_cast<int>(kept);
        bool open = false;
        const DWORD queued = Queued(&open);
        if (queued == 0) return static_cast<int>(kept);
        const int more = file_.Read(
            buffer + kept, static_cast<DWORD>(std::min<unsigned long>(queued, count - kept)),
            kQueuedReadWaitMs);
        return static_cast<int>(kept) + (more > 0 ? more : 0);
    }
    bool open = false;
    DWORD queued = Queued(&open);
    if (!open) return -1;
    if (count == 0) return 0;
    if (queued > 0)
        return file_.Read(buffer, static_cast<DWORD>(std::min<unsigned long>(queued, count)),
                          kQueuedReadWaitMs);

    // Nothing yet: wait for the first byte, handed over the moment it comes.
    int first = file_.Read(buffer, 1, kFirstByteWaitMs);
    if (first <= 0 || count == 1) return first;
    queued = Queued(&open);
    if (queued == 0) return first;
    int more = file_.Read(buffer + 1, static_cast<DWORD>(std::min<unsigned long>(queued, count - 1)),
                          kQueuedReadWaitMs);
    return more > 0 ? first + more : first;
}

void CMyCom::PurgeInput() {
    DropKept();
    file_.With([](HANDLE handle) { PurgeComm(handle, PURGE_RXCLEAR); });
}

LinkWait CMyCom::Wait(uint32_t timeoutMs, bool forInput) {
    const DWORD waitMs = timeoutMs == kWaitForever ? INFINITE : timeoutMs;
    if (!forInput) {
        if (waitMs == 0) return LinkWait::TimedOut;
        const DWORD ended = WaitForSingleObject(wakeEvent_.get(), waitMs);
        ++*wakeups_;
        return ended == WAIT_OBJECT_0 ? LinkWait::Woken : LinkWait::TimedOut;
    }
    if (HasKept()) return LinkWait::Input;
    if (waitMs == 0) {
        // Bytes already queued (the rest of a report torn in pieces) are read as they are: a
        // read for more would wait out the burst gap first. A wait that may not block leaves a
        // pending wake for the next one that does.
        bool open = false;
        if (Queued(&open) > 0) return LinkWait::Input;
        return open ? LinkWait::TimedOut : LinkWait::Failed;
    }

    // A report that comes whole ends the read at once, in one wake-up; one already queued ends
    // it without a wait. No look at the queue first: that is another call per report, and a
    // report's first part waiting there is completed by its rest.
    uint8_t bytes[kWaitReadSize];
    bool woke = false, waited = false;
    const int n = file_.ReadOrWake(bytes, kWaitReadSize, waitMs, wakeEvent_.get(), &woke, &waited);
    if (waited) ++*wakeups_;
    if (n > 0) {
        std::lock_guard<vfw::SlimLock> lock(keptMutex_);
        std::memcpy(kept_, bytes, static_cast<size_t>(n));
        keptBegin_ = 0;
        keptEnd_ = static_cast<DWORD>(n);
        return LinkWait::Input;  // a wake that came with it is seen by the caller's flags
    }
    if (woke) return LinkWait::Woken;
    return n == 0 ? LinkWait::TimedOut : LinkWait::Failed;
}

void CMyCom::Wake() { SetEvent(wakeEvent_.get()); }

}  // namespace velmora
