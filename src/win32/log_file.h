// The support log's files in %LOCALAPPDATA%\Velmora (velmora.log and velmora.1.log), and the
// writer thread that drains the core's hand-over into them.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "core/ports.h"
#include "win32/unique_handle.h"

namespace velmora {

class SupportLog;

class Win32LogFile final : public LogFile {
public:
    // folder: where the files go; empty: the user's local application data, Velmora.
    explicit Win32LogFile(std::wstring folder = {});
    int64_t Open() override;
    bool Append(const char* bytes, size_t count) override;
    void Close() override;
    bool Rotate() override;
    LocalTime Now() override;
    std::string Path() override { return pathUtf8_; }

    static std::wstring DefaultFolder();

private:
    std::wstring folder_, path_, olderPath_;
    std::string pathUtf8_;
    vfw::UniqueFile file_;
};

// Drains the log every kLogPumpMs on a thread of its own, so that nobody who posts waits on
// the disk; at the end it writes what is left.
class LogWriter {
public:
    explicit LogWriter(SupportLog& log);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

private:
    SupportLog& log_;
    vfw::UniqueHandle stop_;
    std::thread thread_;
};

// "Windows 10.0 build 19045", as the system reports itself (not as the manifest lets it say).
std::string WindowsVersionText();

}  // namespace velmora
