// Small helpers shared by the Win32 tests: a throwaway folder, file contents, environment.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "../fixtures/handle_table.h"

#include <cstring>
#include <string>
#include <vector>

namespace velmora::test {

// A new empty folder under the temp folder, removed with everything in it at the end.
class TempFolder {
public:
    // GetTempPathW ends its result with a backslash. The process id plus an InterlockedIncrement
    // counter give each TempFolder its own name, e.g. the second folder in process 4242 ends in
    // velmora-test-4242-2.
    TempFolder() {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, base);
        static LONG counter = 0;
        path_ = std::wstring(base) + L"velmora-test-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(InterlockedIncrement(&counter));
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempFolder() { RemoveTree(path_); }
    // Copying is deleted because every copy's destructor would remove the same tree.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return path_; }
    // Adds one backslash, since path_ has none at its end.
    std::wstring operator/(const std::wstring& relative) const { return path_ + L"\\" + relative; }

    // Depth first: files and subfolders go before RemoveDirectoryW, which only removes empty
    // folders. Results are not checked, so anything that cannot be deleted stays, along with the
    // folders above it.
    static void RemoveTree(const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                // Skipping these keeps the walk from recursing into the folder itself or its
                // parent.
                if (name == L"." || name == L"..") continue;
                std::wstring full = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(full);
                else
                    DeleteFileW(full.c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

private:
    std::wstring path_;
};

inline bool PathExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string ReadWholeFile(const std::wstring& path) {
    std::string bytes;
    // Sharing write access lets this read a file that another process still has open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

inline bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file. Success also requires that every byte was written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// This process's handles, from the system handle table; -1 when the table cannot be read.
inline long ProcessHandleCount() { return TableHandleCount(GetCurrentProcessId()); }

// An environment variable, empty when unset.
inline std::string Env(const char* name) {
    char value[1024] = {};
    DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    // GetEnvironmentVariableA returns the length without the terminator, or the size it needs when
    // 1024 bytes are too few. A value that does not fit therefore comes back empty, like an unset
    // one.
    return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
}

}  // namespace velmora::test
