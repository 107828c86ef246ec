// The support log on a real file system: its files where they belong and bounded, and a log that
// cannot be written (a file where its folder would be, a folder where the file would be, the file
// held by another program) costs nothing and resumes once it is tried again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/app/support_log.h"
#include "win32/log_file.h"
#include "win32/text_conversion.h"
#include "win32/win32_ports.h"
#include "win32_test_support.h"

namespace velmora {
namespace {

using test::PathExists;
using test::ReadWholeFile;
using test::TempFolder;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

TEST(LogFile, WritesStampedLinesAndRotatesAtTheLimit) {
    TempFolder temp;
    const std::wstring folder = temp / L"Velmora";
    Win32Clock clock;
    Win32LogFile file(folder);
    SupportLog log(clock, &file);
    EXPECT_EQ(file.Path(), vfw::Narrow(folder + L"\\velmora.log"));

    // Some 2.5 MiB of distinct lines, drained as the writer thread would.
    const std::string filler(400, 'x');
    for (int i = 0; i < 6000; ++i) {
        log.Post("line " + std::to_string(i) + " " + filler);
        if (i % 100 == 99) log.Pump();
    }
    log.Flush();
    const int64_t current = FileSize(folder + L"\\velmora.log");
    const int64_t older = FileSize(folder + L"\\velmora.1.log");
    EXPECT_GT(current, 0);
    EXPECT_GT(older, kLogRotateBytes - 1000);
    EXPECT_LE(older, kLogRotateBytes);
    EXPECT_LE(current, kLogRotateBytes);
    const std::string text = ReadWholeFile(folder + L"\\velmora.log");
    EXPECT_TRUE(Contains(text, "line 5999 ")) << text.substr(text.size() - 500);
    EXPECT_EQ(text.substr(4, 1) + text.substr(23, 1), "- ");  // "YYYY-MM-DD HH:MM:SS.mmm "
}

TEST(LogFile, AFolderDeeperThanMaxPathStillGetsItsLog) {
    TempFolder temp;
    std::wstring folder = temp.Path();
    while (folder.size() < MAX_PATH + 20) {
        folder += L"\\a-rather-long-folder-name";
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
    }
    Win32Clock clock;
    Win32LogFile file(folder + L"\\Velmora");
    SupportLog log(clock, &file);
    log.Post("deep");
    log.Flush();
    EXPECT_TRUE(Contains(ReadWholeFile(L"\\\\?\\" + folder + L"\\Velmora\\velmora.log"), " deep\r\n"));
    // The tree is removed by its long name: the helper's short one cannot reach it.
    while (folder.size() > temp.Path().size()) {
        const std::wstring full = L"\\\\?\\" + folder;
        DeleteFileW((full + L"\\Velmora\\velmora.log").c_str());
        RemoveDirectoryW((full + L"\\Velmora").c_str());
        RemoveDirectoryW(full.c_str());
        folder.resize(folder.rfind(L'\\'));
    }
}

// Each way a log can be kept from its file, and how the block is lifted.
struct Block {
    const char* name;
    std::function<HANDLE(const std::wstring& folder)> put;  // a handle to close, or nullptr
    std::function<void(const std::wstring& folder)> lift;
};

TEST(LogFile, ABlockedLogCostsNothingAndResumesAtTheNextRetry) {
    const Block blocks[] = {
        {"a file where the folder would be",
         [](const std::wstring& f) {
             test::WriteWholeFile(f, "not a folder");
             return HANDLE{nullptr};
         },
         [](const std::wstring& f) { DeleteFileW(f.c_str()); }},
        {"a folder where the file would be",
         [](const std::wstring& f) {
             CreateDirectoryW(f.c_str(), nullptr);
             CreateDirectoryW((f + L"\\velmora.log").c_str(), nullptr);
             return HANDLE{nullptr};
         },
         [](const std::wstring& f) { RemoveDirectoryW((f + L"\\velmora.log").c_str()); }},
        {"the file held open without sharing",
         [](const std::wstring& f) {
             CreateDirectoryW(f.c_str(), nullptr);
             return CreateFileW((f + L"\\velmora.log").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, CREATE_ALWAYS, 0, nullptr);
         },
         [](const std::wstring&) {}},
    };
    for (const Block& block : blocks) {
        SCOPED_TRACE(block.name);
        TempFolder temp;
        const std::wstring folder = temp / L"Velmora";
        const HANDLE held = block.put(folder);
        Win32Clock clock;
        Win32LogFile file(folder);
        SupportLog log(clock, &file);

        log.Post("while blocked");
        log.Pump();
        if (held) CloseHandle(held);
        block.lift(folder);
        log.Post("lifted, not yet retried");
        log.Pump();
        EXPECT_FALSE(PathExists(folder + L"\\velmora.log") &&
                     FileSize(folder + L"\\velmora.log") > 0);

        log.Retry();
        log.Post("after the retry");
        log.Flush();
        const std::string text = ReadWholeFile(folder + L"\\velmora.log");
        ASSERT_GT(text.size(), 24u) << "nothing written after the retry";
        EXPECT_EQ(text.substr(24), "after the retry\r\n");
    }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The writer thread: a posted line reaches the file once the burst it starts is over, without
// anyone pumping; a write-out before a hard end is done within its bound; the writer's end
// writes what is left.
TEST(LogWriter, WritesPostedLinesSoonAndWritesOutOnRequest) {
    TempFolder temp;
    const std::wstring folder = temp / L"Velmora";
    const std::wstring path = folder + L"\\velmora.log";
    Win32Clock clock;
    Win32LogFile file(folder);
    SupportLog log(clock, &file);
    auto waitForLine = [&path](const std::string& line, DWORD limitMs) {
        const DWORD start = GetTickCount();
        while (!Contains(ReadWholeFile(path), line)) {
            if (GetTickCount() - start > limitMs) return false;
            Sleep(5);
        }
        return true;
    };
    log.Post("before the writer");
    {
        LogWriter writer(log);
        EXPECT_TRUE(waitForLine("before the writer", 2000));
        log.Post("a lone line");
        EXPECT_TRUE(waitForLine("a lone line", 2000));

        log.Post("the last line");
        EXPECT_TRUE(log.WriteOutWithin(200));
        EXPECT_TRUE(Contains(ReadWholeFile(path), "the last line"));  // at once, no waiting

        log.Post("left at the end");
    }
    EXPECT_TRUE(Contains(ReadWholeFile(path), "left at the end"));
    EXPECT_FALSE(log.WriteOutWithin(200)) << "no writer any more";
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The frame recording's file beside the log: written whole where it can be, and where a file
// stands in the folder's place, refused with the folder and the system's error, leaving nothing.
TEST(UserFiles, WritesTheFileOrSaysWhyNot) {
    test::TempFolder temp;
    const std::wstring folder = temp / L"Velmora";
    Win32UserFiles files(folder);
    std::string path, error;
    const std::string content = "# format: velmora frame recording 1\n# link: none\n";
    ASSERT_TRUE(files.Write("recording-20260307-080509.txt", content, &path, &error)) << error;
    EXPECT_EQ(path, vfw::Narrow(folder + L"\\recording-20260307-080509.txt"));
    EXPECT_EQ(test::ReadWholeFile(folder + L"\\recording-20260307-080509.txt"), content);
    // Again within the same second: replaced, not appended to.
    ASSERT_TRUE(files.Write("recording-20260307-080509.txt", "x", &path, &error));
    EXPECT_EQ(test::ReadWholeFile(folder + L"\\recording-20260307-080509.txt"), "x");

    const std::wstring blocked = temp / L"Blocked";
    HANDLE file = CreateFileW(blocked.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    Win32UserFiles refused(blocked);
    EXPECT_FALSE(refused.Write("recording-20260307-080509.txt", content, &path, &error));
    EXPECT_EQ(path, vfw::Narrow(blocked));
    EXPECT_EQ(error.rfind("error ", 0), 0u) << error;
    EXPECT_FALSE(test::PathExists(blocked + L"\\recording-20260307-080509.txt"));
    const LocalTime now = files.Now();
    EXPECT_GE(now.year, 2020);
}

}  // namespace
}  // namespace velmora
