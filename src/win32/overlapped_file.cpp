/*
 * Lets one reader and one writer share an overlapped handle that any thread may close. Enter and
 * Leave count the calls using the handle under mutex_. Close sets closing_, signals closeEvent_,
 * cancels pending I/O, then waits on changed_ until users_ is zero before it releases the handle.
 * Transfer issues one ReadFile or WriteFile on its direction's event and waits on that event, the
 * close event and an optional wake event.
 */
#include "win32/overlapped_file.h"

#include <algorithm>
#include <mutex>

namespace velmora {

OverlappedFile::OverlappedFile()
    : closeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

OverlappedFile::~OverlappedFile() { Close(); }

void OverlappedFile::Attach(HANDLE handle) {
    // Close runs before the lock is taken because Close takes mutex_ itself and may wait for
    // users.
    Close();
    std::lock_guard<vfw::SlimLock> lock(mutex_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    handle_.reset(handle);
    // closeEvent_ is manual reset and stays set after a Close; without this reset every wait on
    // the new handle would end at once as closing.
    ResetEvent(closeEvent_.get());
}

bool OverlappedFile::IsOpen() const {
    std::lock_guard<vfw::SlimLock> lock(mutex_);
    return static_cast<bool>(handle_) && !closing_;
}

void OverlappedFile::Close() {
    std::unique_lock<vfw::SlimLock> lock(mutex_);
    if (!handle_) return;
    // A second closer only waits for the first to finish; the first one's notify_all below
    // releases it.
    if (closing_) {  // another thread is closing: wait until it has
        changed_.wait(lock, [this] { return !handle_; });
        return;
    }
    closing_ = true;
    // Wakes any Transfer blocked in its wait, and CancelIoEx ends the pending request itself.
    SetEvent(closeEvent_.get());
    CancelIoEx(handle_.get(), nullptr);
    changed_.wait(lock, [this] { return users_ == 0; });
    handle_.reset();
    closing_ = false;
    changed_.notify_all();
}

HANDLE OverlappedFile::Enter() {
    std::lock_guard<vfw::SlimLock> lock(mutex_);
    // No new user may start once closing_ is set, so users_ can only fall while Close waits.
    if (!handle_ || closing_) return nullptr;
    ++users_;
    return handle_.get();
}

void OverlappedFile::Leave() {
    std::lock_guard<vfw::SlimLock> lock(mutex_);
    if (--users_ == 0) changed_.notify_all();
}

int OverlappedFile::Read(void* buffer, DWORD count, DWORD waitMs) {
    // readEvent_ serves every read, so only one read may be in flight at a time.
    std::lock_guard<vfw::SlimLock> one(readMutex_);
    return Transfer(false, buffer, count, waitMs);
}

int OverlappedFile::Write(const void* data, DWORD count, DWORD waitMs) {
    std::lock_guard<vfw::SlimLock> one(writeMutex_);
    return Transfer(true, const_cast<void*>(data), count, waitMs);
}

int OverlappedFile::ReadOrWake(void* buffer, DWORD count, DWORD waitMs, HANDLE wake, bool* woke,
                               bool* waited) {
    std::lock_guard<vfw::SlimLock> one(readMutex_);
    return Transfer(false, buffer, count, waitMs, wake, woke, waited);
}

int OverlappedFile::Transfer(bool write, void* buffer, DWORD count, DWORD waitMs, HANDLE wake,
                             bool* woke, bool* waited) {
    HANDLE handle = Enter();
    if (!handle) return -1;
    // ReadFile and WriteFile reset the event themselves when they start; a ResetEvent of our own
    // would only cost another trip through the system per call.
    HANDLE event = write ? writeEvent_.get() : readEvent_.get();
    OVERLAPPED request{};
    request.hEvent = event;
    BOOL started = write ? WriteFile(handle, buffer, count, nullptr, &request)
                         : ReadFile(handle, buffer, count, nullptr, &request);
    int result = -1;
    if (started || GetLastError() == ERROR_IO_PENDING) {
        DWORD ended = WAIT_OBJECT_0;
        // A request that completed at once skips the wait, and ended stays WAIT_OBJECT_0.
        if (!started) {
            if (waited) *waited = true;
            HANDLE waits[3] = {event, closeEvent_.get(), wake};
            // With no wake event the count is 2 and the third entry is ignored: index 0 is
            // completion, 1 is close, 2 is wake.
            ended = WaitForMultipleObjects(wake ? 3 : 2, waits, FALSE, waitMs);
        }
        if (ended != WAIT_OBJECT_0) CancelIoEx(handle, &request);
        // The request must be finished before its OVERLAPPED and buffer go out of scope.
        DWORD moved = 0;
        // bWait TRUE blocks until the request has completed or its cancellation has.
        BOOL ok = GetOverlappedResult(handle, &request, &moved, TRUE);
        const bool woken = ended == WAIT_OBJECT_0 + 2;
        if (woken && woke) *woke = true;
        // Closing gives -1 even when bytes had already moved.
        if (ended == WAIT_OBJECT_0 + 1) {
            result = -1;  // closing
        } else if (ok) {
            result = static_cast<int>(moved);
        } else if ((ended == WAIT_TIMEOUT || woken) && GetLastError() == ERROR_OPERATION_ABORTED) {
            result = static_cast<int>(moved);  // nothing (or a part) in time
        }
    }
    // Every Enter that succeeded is matched here, or Close would wait forever.
    Leave();
    return result;
}

}  // namespace velmora
