// OverlappedFile: the closable overlapped handle that CMyCom and CMyUsb2 share.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "win32/slim_lock.h"
#include "win32/unique_handle.h"

namespace velmora {

// A handle opened with FILE_FLAG_OVERLAPPED, used by one reader and one writer at a time and
// closable from any thread: Close wakes a waiting Read or Write, and closes the handle only
// after both have left, so the handle is never closed under an I/O call.
class OverlappedFile {
public:
    OverlappedFile();
    ~OverlappedFile();
    OverlappedFile(const OverlappedFile&) = delete;
    OverlappedFile& operator=(const OverlappedFile&) = delete;

    // Takes ownership of an overlapped handle; closes any previous one first.
    void Attach(HANDLE handle);
    bool IsOpen() const;
    void Close();

    // One ReadFile / WriteFile, waited for up to waitMs. Returns the bytes moved, 0 when nothing
    // completed in time (the request is cancelled), -1 on failure, when not open or when closing.
    int Read(void* buffer, DWORD count, DWORD waitMs);
    int Write(const void* data, DWORD count, DWORD waitMs);
    // Read, waited together with the event `wake`: when it fires first the request is cancelled,
    // *woke is set, and what had already arrived is returned (usually 0). *waited tells whether
    // the call had to wait at all.
    int ReadOrWake(void* buffer, DWORD count, DWORD waitMs, HANDLE wake, bool* woke, bool* waited);

    // Calls fn(handle) with the handle held open; false when not open.
    template <typename Fn>
    bool With(Fn fn) {
        HANDLE handle = Enter();
        if (!handle) return false;
        // Left however fn ends, so that Close never waits for a user that is gone.
        struct Leaver {
            OverlappedFile* file;
            ~Leaver() { file->Leave(); }
        } leaver{this};
        fn(handle);
        return true;
    }

private:
    int Transfer(bool write, void* buffer, DWORD count, DWORD waitMs, HANDLE wake = nullptr,
                 bool* woke = nullptr, bool* waited = nullptr);
    HANDLE Enter();
    void Leave();

    mutable vfw::SlimLock mutex_;
    vfw::SlimCondition changed_;
    vfw::UniqueFile handle_;
    bool closing_ = false;
    int users_ = 0;
    vfw::UniqueHandle closeEvent_;  // manual reset: set from Close until the next Attach
    vfw::UniqueHandle readEvent_;
    vfw::UniqueHandle writeEvent_;
    vfw::SlimLock readMutex_;
    vfw::SlimLock writeMutex_;
};

}  // namespace velmora
