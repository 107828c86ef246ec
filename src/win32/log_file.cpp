/*
 * Gives the core its file ports and a background writer for the support log. Win32LogFile works
 * out its paths once in the constructor, opens the log for appending with Open, which must succeed
 * before Append, and renames it to the .1.log name in Rotate, after which the caller opens again.
 * Win32UserFiles writes whole files into the same kind of folder. LogWriter runs a thread that
 * waits on four events and calls SupportLog's Pump and Flush. Two helpers format the program's
 * packaged version and the system's real version.
 */
#include "win32/log_file.h"

#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstring>

#include "core/app/support_log.h"
#include "win32/text_conversion.h"

namespace velmora {

namespace {
// It starts with a backslash so it can be appended directly to a known-folder path.
constexpr wchar_t kLogFolderName[] = L"\\Velmora";
// A machine-wide folder we create: LocalSystem and administrators write, users read.
constexpr wchar_t kMachineFolderAccess[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)";
// A folder name longer than this needs the long form (CreateDirectory's own limit).
constexpr size_t kShortPathMax = MAX_PATH - 12;

// A profile deep enough to pass MAX_PATH still gets its log: such paths take the "\\?\" form.
std::wstring LongPathForm(const std::wstring& path) {
    if (path.size() < kShortPathMax || path.rfind(L"\\\\?\\", 0) == 0) return path;
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

LocalTime LocalNow() {
    SYSTEMTIME t = {};
    ::GetLocalTime(&t);
    // SYSTEMTIME fields are copied in order, year to milliseconds, into LocalTime.
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}
}  // namespace

namespace {
std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR known = nullptr;
    std::wstring folder;
    // On any failure folder stays empty, and callers take that to mean there is no log folder.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &known)) && known) {
        folder = std::wstring(known) + kLogFolderName;
    }
    ::CoTaskMemFree(known);
    return folder;
}
}  // namespace

std::wstring Win32LogFile::DefaultFolder() { return KnownFolder(FOLDERID_LocalAppData); }

std::wstring Win32LogFile::MachineFolder() { return KnownFolder(FOLDERID_ProgramData); }

Win32LogFile::Win32LogFile(std::wstring folder, const std::wstring& baseName, LogFolderKind kind)
    : kind_(kind), folder_(folder.empty() ? DefaultFolder() : std::move(folder)) {
    if (folder_.empty()) return;  // no profile folder: every Open fails
    const std::wstring name = L"\\" + baseName + L".log";
    pathUtf8_ = vfw::Narrow(folder_ + name);
    // folder_ is converted on its own because MakeFolder passes it to CreateDirectoryW. If folder_
    // is already prefixed, the next two lines keep the prefix; if folder_ is short but folder_
    // plus the name is not, they add it.
    folder_ = LongPathForm(folder_);
    path_ = LongPathForm(folder_ + name);
    olderPath_ = LongPathForm(folder_ + L"\\" + baseName + L".1.log");
}

bool Win32LogFile::MakeFolder() {
    if (kind_ == LogFolderKind::User) {
        ::CreateDirectoryW(folder_.c_str(), nullptr);  // usually there already
        // A user folder always counts as made; if it is really missing, CreateFileW in Open fails
        // instead.
        return true;
    }
    vfw::UniqueLocal<void> access;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // If the conversion fails, access stays empty and the folder is created with default security.
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(kMachineFolderAccess, SDDL_REVISION_1,
                                                               &descriptor, nullptr)) {
        access.reset(descriptor);
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, access.get(), FALSE};
    // A folder that is there already keeps its access; it must be a real folder, not a link.
    ::CreateDirectoryW(folder_.c_str(), access ? &attributes : nullptr);
    // The check runs whether or not CreateDirectoryW succeeded, since it fails on a folder that
    // already exists.
    const DWORD found = ::GetFileAttributesW(folder_.c_str());
    return found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) &&
           !(found & FILE_ATTRIBUTE_REPARSE_POINT);
}

int64_t Win32LogFile::Open() {
    file_.reset();
    if (path_.empty() || !MakeFolder()) return -1;
    // For the machine-wide log, FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its
    // target, so the check below can see the reparse attribute.
    const bool machineWide = kind_ == LogFolderKind::MachineWide;
    // Others may read, rename or delete it while it is open: a support log is for reading.
    file_.reset(::CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | (machineWide ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                              nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    // A symbolic link or junction shows the reparse attribute, and a hard link shows more than one
    // link; either way the handle is dropped and Open returns -1.
    if (file_ && machineWide &&
        (!::GetFileInformationByHandle(file_.get(), &info) ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks != 1)) {
        // Another name of some other file: appending would write there.
        file_.reset();
    }
    LARGE_INTEGER size = {};
    if (!file_ || !::GetFileSizeEx(file_.get(), &size)) {
        file_.reset();
        return -1;
    }
    // OPEN_ALWAYS keeps the existing content and FILE_APPEND_DATA writes at its end, so the caller
    // gets the size already on disk.
    return size.QuadPart;
}

bool Win32LogFile::Append(const char* bytes, size_t count) {
    if (!file_) return false;
    DWORD written = 0;
    // A short write counts as failure.
    return ::WriteFile(file_.get(), bytes, static_cast<DWORD>(count), &written, nullptr) &&
           written == count;
}

void Win32LogFile::Close() { file_.reset(); }

bool Win32LogFile::Rotate() {
    // The handle is closed before the rename and the old .1.log is replaced; Append then fails
    // until Open is called again.
    file_.reset();
    return !path_.empty() &&
           ::MoveFileExW(path_.c_str(), olderPath_.c_str(), MOVEFILE_REPLACE_EXISTING);
}

LocalTime Win32LogFile::Now() { return LocalNow(); }

Win32UserFiles::Win32UserFiles(std::wstring folder)
    : folder_(folder.empty() ? Win32LogFile::DefaultFolder() : std::move(folder)) {}

bool Win32UserFiles::Write(const std::string& name, const std::string& content, std::string* path,
                           std::string* error) {
    *path = vfw::Narrow(folder_);
    if (folder_.empty()) {
        *error = "no profile folder";
        return false;
    }
    const std::wstring folder = LongPathForm(folder_);
    ::CreateDirectoryW(folder.c_str(), nullptr);  // usually there already
    const std::wstring file = folder + L"\\" + vfw::Widen(name);
    vfw::UniqueFile handle(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    const bool ok = handle &&
                    ::WriteFile(handle.get(), content.data(), static_cast<DWORD>(content.size()),
                                &written, nullptr) &&
                    written == content.size();
    if (!ok) {
        // The code is read before reset and DeleteFileW, which could change the last error.
        const DWORD code = ::GetLastError();
        *error = "error " + std::to_string(code);
        handle.reset();
        ::DeleteFileW(file.c_str());  // no half-written recording stays behind
        return false;
    }
    *path = vfw::Narrow(folder_ + L"\\" + vfw::Widen(name));
    return true;
}

LocalTime Win32UserFiles::Now() { return LocalNow(); }

LogWriter::LogWriter(SupportLog& log)
    : log_(log),
      stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      posted_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      hurry_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      writtenOut_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    // The events are created in the initialiser list and come before thread_ in member order, so
    // Run never sees an unset handle.
    thread_ = std::thread([this] { Run(); });
    log_.SetWriter(this);
    // Lines posted before the writer was known wake nobody.
    LinePosted();
}

LogWriter::~LogWriter() {
    // The writer is unregistered before stopping, so no new LinePosted reaches this object while
    // the thread ends; Run flushes once more before the join returns.
    log_.SetWriter(nullptr);
    ::SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
}

void LogWriter::LinePosted() { ::SetEvent(posted_.get()); }

// If the flush takes longer than ms, false is returned and the thread still finishes it later.
bool LogWriter::WriteOutWithin(uint32_t ms) {
    ::SetEvent(hurry_.get());
    return ::WaitForSingleObject(writtenOut_.get(), ms) == WAIT_OBJECT_0;
}

void LogWriter::Run() {
    // The values match the positions in wakes.
    enum { kStop, kPosted, kHurry };
    const HANDLE wakes[] = {stop_.get(), posted_.get(), hurry_.get()};
    const HANDLE cuts[] = {stop_.get(), hurry_.get()};
    for (;;) {
        // Only a repeat count still to be written sets a time limit.
        const uint32_t due = log_.PumpDueInMs();
        // When several events are set, the lowest index is reported, so stop wins over posted and
        // hurry. A due time that passes returns WAIT_TIMEOUT and falls through to Pump.
        DWORD woke = ::WaitForMultipleObjects(3, wakes, FALSE, due == kWaitForever ? INFINITE : due);
        if (woke == WAIT_OBJECT_0 + kStop) break;
        if (woke == WAIT_OBJECT_0 + kPosted) {
            // Lines come in bursts (a replug, a calibration): one drain for the burst.
            const DWORD cut = ::WaitForMultipleObjects(2, cuts, FALSE, kLogBatchMs);
            if (cut == WAIT_OBJECT_0) break;
            // A hurry during the batch is served as a full flush instead of a pump.
            if (cut == WAIT_OBJECT_0 + 1) woke = WAIT_OBJECT_0 + kHurry;
        }
        if (woke == WAIT_OBJECT_0 + kHurry) {
            log_.Flush();
            ::SetEvent(writtenOut_.get());
            continue;
        }
        log_.Pump();
    }
    log_.Flush();
}

std::string ProgramVersionText() {
    // The fixed part of this program's own version block: what the package stamped into it
    // (scripts/package.sh --version), which the build's own version may differ from.
    constexpr DWORD kFixedSignature = 0xFEEF04BD;
    HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
    HGLOBAL loaded = found ? ::LoadResource(nullptr, found) : nullptr;
    const auto* block = static_cast<const BYTE*>(loaded ? ::LockResource(loaded) : nullptr);
    const DWORD size = found ? ::SizeofResource(nullptr, found) : 0;
    // The fixed part sits on a 32-bit boundary, so the scan steps by 4; memcpy avoids reading an
    // unaligned struct.
    for (DWORD at = 0; block && at + sizeof(VS_FIXEDFILEINFO) <= size; at += 4) {
        VS_FIXEDFILEINFO fixed;
        std::memcpy(&fixed, block + at, sizeof fixed);
        if (fixed.dwSignature != kFixedSignature) continue;
        // dwProductVersionMS 0x00010002 and dwProductVersionLS 0x00030004 give "1.2.3"; the fourth
        // part is dropped.
        return std::to_string(HIWORD(fixed.dwProductVersionMS)) + "." +
               std::to_string(LOWORD(fixed.dwProductVersionMS)) + "." +
               std::to_string(HIWORD(fixed.dwProductVersionLS));
    }
    // Used when the resource is missing or holds no fixed part.
    return VELMORA_VERSION_TEXT;
}

std::string WindowsVersionText() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto rtlGetVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                     reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                               : nullptr;
    // RtlGetVersion returns 0 on success.
    if (!rtlGetVersion || rtlGetVersion(&info) != 0) return "Windows (version unknown)";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." +
           std::to_string(info.dwMinorVersion) + " build " + std::to_string(info.dwBuildNumber);
}

}  // namespace velmora
