// The support log's files in %LOCALAPPDATA%\Velmora (velmora.log and velmora.1.log), the
// installer's in %ProgramData%\Velmora (install.log and install.1.log), and the writer thread that
// drains the core's hand-over into them.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "core/ports.h"
#include "win32/unique_handle.h"

namespace velmora {

class SupportLog;

// Who may write the folder. A machine-wide one is written by LocalSystem (the installer's
// script) in a folder users may have made first: it is created readable only by users, and a
// log that is a link or a reparse point is not written.
enum class LogFolderKind { User, MachineWide };

class Win32LogFile final : public LogFile {
public:
    // folder: where the files go; empty: the user's local application data, Velmora.
    // baseName: the files are baseName.log and baseName.1.log.
    explicit Win32LogFile(std::wstring folder = {}, const std::wstring& baseName = L"velmora",
                          LogFolderKind kind = LogFolderKind::User);
    int64_t Open() override;
    bool Append(const char* bytes, size_t count) override;
    void Close() override;
    bool Rotate() override;
    LocalTime Now() override;
    std::string Path() override { return pathUtf8_; }

    static std::wstring DefaultFolder();
    // %ProgramData%\Velmora; empty when the system gives no such folder.
    static std::wstring MachineFolder();

private:
    bool MakeFolder();

    LogFolderKind kind_;
    std::wstring folder_, path_, olderPath_;
    std::string pathUtf8_;
    vfw::UniqueFile file_;
};

// Files saved at the user's request in the support log's folder (the frame recording).
class Win32UserFiles final : public UserFiles {
public:
    // folder: where the files go; empty: the support log's folder.
    explicit Win32UserFiles(std::wstring folder = {});
    bool Write(const std::string& name, const std::string& content, std::string* path,
               std::string* error) override;
    LocalTime Now() override;

private:
    std::wstring folder_;
};

// Drains the log on a thread of its own, so that nobody who posts waits on the disk. The thread
// sleeps until a line is posted (no wake-up while nothing happens), lets the lines that follow
// it within kLogBatchMs come, and writes them together; at the end it writes what is left.
class LogWriter final : public LogWriterSignal {
public:
    explicit LogWriter(SupportLog& log);
    ~LogWriter() override;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void LinePosted() override;
    bool WriteOutWithin(uint32_t ms) override;

private:
    void Run();

    SupportLog& log_;
    vfw::UniqueHandle stop_;       // manual reset: the writer ends
    vfw::UniqueHandle posted_;     // auto reset: a line waits
    vfw::UniqueHandle hurry_;      // auto reset: write everything now
    vfw::UniqueHandle writtenOut_; // auto reset: everything asked for is written
    std::thread thread_;
};

// "1.0.0": the product version in this program's own version block.
std::string ProgramVersionText();

// "Windows 10.0 build 19045", as the system reports itself (not as the manifest lets it say).
std::string WindowsVersionText();

}  // namespace velmora
