// The Win32 ports: text conversion, window messages, launching, reader threads, monitors, DPI.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32_test_support.h"
#include "win32/win32_ports.h"
#include "win32/text_conversion.h"

namespace velmora {
namespace {

// Each case is checked in both directions, so Widen and Narrow must be exact inverses on valid
// input. This includes the empty string and a character that takes two UTF-16 units.
TEST(TextConversion, RoundTripsAndReplacesBrokenUtf8) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"Trellion", L"Trellion"},
        {"\xE5\x8A\xA0\xE8\xBD\xBDOrvixSDK\xE5\xA4\xB1\xE8\xB4\xA5", L"\u52A0\u8F7DOrvixSDK\u5931\u8D25"},
        {"a\xF0\x9F\x98\x80" "b", L"a\xD83D\xDE00" L"b"},  // outside the BMP: a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.wide, vfw::Widen(c.utf8));
        EXPECT_EQ(c.utf8, vfw::Narrow(c.wide));
    }
    // A byte that cannot occur in UTF-8 becomes a single U+FFFD. The characters on either side
    // survive, so bad input does not empty or shorten the rest of the string.
    EXPECT_EQ(L"x\uFFFDy", vfw::Widen("x\xFFy"));
}

// As the three expectations show, the result keeps the final backslash, so a file name can be
// appended directly. A name with no backslash gives the empty string.
TEST(TextConversion, FolderOfKeepsTheTrailingBackslash) {
    EXPECT_EQ(L"C:\\Tools\\Pen\\", FolderOf(L"C:\\Tools\\Pen\\Host.exe"));
    EXPECT_EQ(L"C:\\", FolderOf(L"C:\\Host.exe"));
    EXPECT_EQ(L"", FolderOf(L"Host.exe"));
}

// A top-level window on its own thread that records what it receives. It answers WM_COPYDATA
// whose dwData is kHangTag only after kHangMs, like a hung board application.
class ReceiverWindow {
public:
    // kHangMs is longer than the 1 s after which SendCopyData is expected to give up, so a
    // kHangTag message always outlasts the sender.
    static constexpr ULONG_PTR kHangTag = 0xDEAD;
    static constexpr DWORD kHangMs = 1500;

    // One received WM_COPYDATA. bytes copies lpData inside Proc because the sender's buffer is
    // only valid while the message is being handled.
    struct Copy {
        WPARAM wParam;
        ULONG_PTR dwData;
        std::string bytes;
    };
    // A message at or above WM_APP with its raw parameters, kept so tests can check that no bits
    // were lost on the way.
    struct Posted {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    // The window lives on its own thread with its own message loop. The constructor waits on
    // ready_ for up to 10 s until Run has created the window, or failed to, so hwnd_ is set before
    // Handle is called.
    explicit ReceiverWindow(std::wstring caption) : caption_(std::move(caption)) {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { Run(); });
        WaitForSingleObject(ready_, 10000);
    }
    // WM_CLOSE makes DefWindowProcW destroy the window, WM_DESTROY posts the quit message, and
    // GetMessageW then returns 0 so Run ends and join returns. If creation failed, Run has already
    // returned.
    ~ReceiverWindow() {
        if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        thread_.join();
        CloseHandle(ready_);
    }

    HWND Handle() const { return hwnd_; }
    // Returns a copy under the lock because Proc appends from the window thread.
    std::vector<Copy> Copies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return copies_;
    }
    std::vector<Posted> Posts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posts_;
    }

    static constexpr const wchar_t* kClass = L"VelmoraTestReceiver";

private:
    // The owning object arrives as the CreateWindowExW parameter and is stored in GWLP_USERDATA at
    // WM_NCCREATE. Messages arriving before that find no pointer and fall through to
    // DefWindowProcW.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<ReceiverWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_NCCREATE) {
            self = static_cast<ReceiverWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        if (self && message == WM_COPYDATA) {
            auto* record = reinterpret_cast<COPYDATASTRUCT*>(lParam);
            // The sleep keeps the sender blocked for kHangMs, as an application that does not
            // answer would. The data is still recorded once the sleep ends.
            if (record->dwData == kHangTag) Sleep(kHangMs);
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->copies_.push_back({wParam, record->dwData,
                                     std::string(static_cast<const char*>(record->lpData),
                                                 record->cbData)});
            // TRUE tells the sender the data was accepted.
            return TRUE;
        }
        // Every application message is recorded and swallowed, so the post test sees only its own
        // messages.
        if (self && message >= WM_APP) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->posts_.push_back({message, wParam, lParam});
            return 0;
        }
        if (message == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    // Runs on the worker thread. The window must be created here, since a window's messages are
    // delivered to the thread that created it.
    void Run() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);  // a second registration fails harmlessly
        hwnd_ = CreateWindowExW(0, kClass, caption_.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                                nullptr, nullptr, wc.hInstance, this);
        // The event is signalled even on failure, so the constructor does not wait the full 10 s;
        // a null hwnd_ then skips the message loop.
        SetEvent(ready_);
        if (!hwnd_) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }

    std::wstring caption_;
    HANDLE ready_;
    HWND hwnd_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Copy> copies_;
    std::vector<Posted> posts_;
};

class WindowMessengerTest : public ::testing::Test {
protected:
    // Adding the process id makes the caption differ between concurrent test processes, so the
    // lookup cannot find another process's receiver.
    std::wstring caption = L"Trellion test " + std::to_wstring(GetCurrentProcessId());
    // Members initialise in declaration order: caption exists before the receiver is built, and
    // the window exists before target reads its handle.
    ReceiverWindow receiver{caption};
    Win32WindowMessenger windows;
    WindowHandle target = reinterpret_cast<WindowHandle>(receiver.Handle());
};

TEST_F(WindowMessengerTest, FindsTheWindowByClassAndCaption) {
    ASSERT_NE(0u, target);
    EXPECT_EQ(target, windows.FindTopLevelWindow("VelmoraTestReceiver", vfw::Narrow(caption)));
    // A matching caption under another class finds nothing, so the class and the caption must both
    // match.
    EXPECT_EQ(0u, windows.FindTopLevelWindow("#32770", vfw::Narrow(caption)));
    EXPECT_EQ(0u, windows.FindTopLevelWindow("VelmoraTestReceiver", "no such caption"));
    EXPECT_TRUE(windows.IsWindow(target));
    EXPECT_FALSE(windows.IsWindow(0));
}

TEST_F(WindowMessengerTest, CopyDataArrivesWholeAndPostsKeepTheirParameters) {
    // i*7 wraps modulo 256 and starts with a zero byte (index 0), and index 37 gives 259 mod 256 =
    // 3. A copy that stopped at a zero or lost high values would fail the comparison.
    std::string table(120, '\0');
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i * 7);
    // The copies are read straight after, relying on SendCopyData returning only once the receiver
    // has handled the message. wParam arrives as 0.
    EXPECT_TRUE(windows.SendCopyData(target, 3, table.data(), 120));
    std::vector<ReceiverWindow::Copy> copies = receiver.Copies();
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(0u, copies[0].wParam);
    EXPECT_EQ(3u, copies[0].dwData);
    EXPECT_EQ(table, copies[0].bytes);

    // Posts are asynchronous, so the loop below polls for up to about 5 s (500 × 10 ms) until both
    // arrive.
    windows.Post(target, WM_APP + 1, 1023, 1023);
    // Values wider than 16 bits check that Post passes both parameters at full width.
    windows.Post(target, WM_APP + 2, 0x00C80064, static_cast<intptr_t>(0x01F40190));
    std::vector<ReceiverWindow::Posted> posts;
    for (int i = 0; i < 500 && posts.size() < 2; ++i) {
        Sleep(10);
        posts = receiver.Posts();
    }
    ASSERT_EQ(2u, posts.size());
    EXPECT_EQ(static_cast<UINT>(WM_APP + 1), posts[0].message);
    EXPECT_EQ(1023u, posts[0].wParam);
    EXPECT_EQ(1023, posts[0].lParam);
    EXPECT_EQ(0x00C80064u, posts[1].wParam);
    EXPECT_EQ(0x01F40190, posts[1].lParam);
}

TEST_F(WindowMessengerTest, AReceiverThatDoesNotAnswerOrIsGoneIsNotWaitedFor) {
    char byte = 1;
    // The receiver answers after 1.5 s; the send gives up at 1 s.
    EXPECT_FALSE(windows.SendCopyData(target, ReceiverWindow::kHangTag, &byte, 1));
    // A null handle is refused without sending anything.
    EXPECT_FALSE(windows.SendCopyData(0, 1, &byte, 1));

    // A window created and destroyed at once gives a handle that was once valid but is now dead;
    // sending to it and IsWindow must both reject it.
    HWND gone = CreateWindowExW(0, L"STATIC", L"gone", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, gone);
    DestroyWindow(gone);
    EXPECT_FALSE(windows.SendCopyData(reinterpret_cast<WindowHandle>(gone), 1, &byte, 1));
    EXPECT_FALSE(windows.IsWindow(reinterpret_cast<WindowHandle>(gone)));
}

TEST(Win32Launcher, StartsTheCommandLine) {
    test::TempFolder folder;
    std::wstring marker = folder / L"launched.txt";
    Win32Launcher launcher;
    // The redirection makes cmd write the marker file, so its appearance proves the command line
    // ran. Launch does not wait, hence up to 10 s (200 × 50 ms) of polling.
    launcher.Launch("cmd.exe /c echo launched> \"" + vfw::Narrow(marker) + "\"");
    for (int i = 0; i < 200 && !test::PathExists(marker); ++i) Sleep(50);
    EXPECT_TRUE(test::PathExists(marker));
    Sleep(200);  // let cmd finish writing before the folder goes
}

// The launch-recording fixture, built beside the tests, copied under a name with spaces next to
// a decoy named after the name's first word.
TEST(Win32Launcher, AQuotedNameWithSpacesStartsExactlyThatProgram) {
    // Looked for beside the test executable; if it is missing, the test is skipped rather than
    // failed.
    const std::wstring recorder = FolderOf(ModuleFileName()) + L"launch_recorder.exe";
    if (!test::PathExists(recorder)) GTEST_SKIP() << "launch_recorder.exe is not built";
    test::TempFolder folder;
    ASSERT_TRUE(CopyFileW(recorder.c_str(), (folder / L"Ostrel Pad V1.0.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(recorder.c_str(), (folder / L"Ostrel.exe").c_str(), FALSE));
    const std::string line = "\"" + vfw::Narrow(folder / L"Ostrel Pad V1.0.exe") + "\" hand";
    Win32Launcher launcher;
    launcher.Launch(line);
    const std::wstring log = folder / L"launches.txt";
    for (int i = 0; i < 200 && !test::PathExists(log); ++i) Sleep(50);
    Sleep(500);  // a second start, had there been one, shows up too
    const std::string recorded = test::ReadWholeFile(log);
    // Only the text after the first tab is compared: the started program's file name and the exact
    // command line it received. Starting the decoy or altering the arguments both fail.
    const size_t tab = recorded.find('\t');
    ASSERT_NE(std::string::npos, tab) << recorded;
    EXPECT_EQ("Ostrel Pad V1.0.exe\t" + line + "\n", recorded.substr(tab + 1));
}

// Launch reports nothing, so this only checks that a missing program and an empty line both
// return.
TEST(Win32Launcher, AProgramThatCannotStartIsNotNoticed) {
    Win32Launcher launcher;
    launcher.Launch("\"velmora-no-such-program.exe\" hand");
    launcher.Launch("");
    SUCCEED();  // returned, with no dialog and nothing left open
}

// The body blocks on release, so Finished can be seen as false while it runs. Join then waits
// until the body has returned.
TEST(Win32ThreadLauncher, RunsTheBodyAtTimeCriticalPriorityAndJoins) {
    Win32ThreadLauncher launcher;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> priority{0};
    std::atomic<bool> ran{false};
    std::unique_ptr<ReaderThread> thread = launcher.StartReader([&] {
        // Read inside the body, since the priority belongs to the thread StartReader created.
        priority = GetThreadPriority(GetCurrentThread());
        WaitForSingleObject(release, INFINITE);
        ran = true;
    });
    ASSERT_NE(nullptr, thread);
    EXPECT_FALSE(thread->Finished());
    SetEvent(release);
    thread->Join();
    EXPECT_TRUE(thread->Finished());
    EXPECT_TRUE(ran);
    EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, priority.load());
    CloseHandle(release);
}

// After state.reset() the lambda holds the only strong reference. The weak_ptr watch shows when
// the body itself has been destroyed.
TEST(Win32ThreadLauncher, ADroppedThreadStillOwnsItsBody) {
    Win32ThreadLauncher launcher;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto state = std::make_shared<int>(41);
    std::weak_ptr<int> watch = state;
    {
        std::unique_ptr<ReaderThread> thread = launcher.StartReader([state, release, done] {
            WaitForSingleObject(release, INFINITE);
            ++*state;
            SetEvent(done);
        });
        state.reset();
    }  // dropped while running
    // Destroying the ReaderThread object neither stopped nor freed the running body, so the int is
    // still alive.
    EXPECT_FALSE(watch.expired());
    SetEvent(release);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 10000));
    // The body is freed just after it returns, slightly after done is set, so this waits up to 1 s
    // for the last reference to go.
    for (int i = 0; i < 100 && !watch.expired(); ++i) Sleep(10);
    EXPECT_TRUE(watch.expired());  // the body, and what it held, went with the thread
    CloseHandle(release);
    CloseHandle(done);
}

TEST(Win32MonitorList, ListsThePrimaryWithItsRectangleAndNames) {
    const std::vector<MonitorDesc> monitors = Win32MonitorList().Monitors();
    ASSERT_FALSE(monitors.empty());
    int primaries = 0;
    for (const MonitorDesc& m : monitors) {
        EXPECT_FALSE(m.deviceName.empty());
        EXPECT_GT(m.rect.Width(), 0);
        EXPECT_GT(m.rect.Height(), 0);
        if (!m.primary) continue;
        ++primaries;
        // The primary monitor must start at 0,0 and have the width and height GetSystemMetrics
        // reports for the primary screen.
        EXPECT_EQ(m.rect, (MonitorRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
        // Printed for whoever reads the test output; interfaceName is not checked.
        std::printf("primary %s interface \"%s\"\n", m.deviceName.c_str(), m.interfaceName.c_str());
    }
    EXPECT_EQ(primaries, 1);
}

// The program's manifest (this test program carries the same) makes it per-monitor aware, V2
// where the system knows it: monitor rectangles, window places and the cursor are physical
// pixels on every monitor, whatever its scale. The system must find both forms: the 2016 one,
// and the 2005 one that Windows 8.1 reads as per monitor and older Windows as system aware.
// (Wine 8 reads the 2016 form, knows no V2 and takes the next one; it calls every program per
// monitor aware, manifest or not.)
TEST(DpiAwareness, TheManifestMakesTheProgramPerMonitorAware) {
    wchar_t value[64] = {};
    // Reads the dpiAwareness setting from the manifest; the value must name V2 first, with plain
    // PerMonitor as the fallback.
    ASSERT_TRUE(QueryActCtxSettingsW(0, nullptr, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                     L"dpiAwareness", value, ARRAYSIZE(value), nullptr));
    EXPECT_STREQ(value, L"PerMonitorV2, PerMonitor");
    ASSERT_TRUE(QueryActCtxSettingsW(0, nullptr, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                                     L"dpiAware", value, ARRAYSIZE(value), nullptr));
    EXPECT_STREQ(value, L"true/pm");

    using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
    using AwarenessOf = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using IsValid = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using Equal = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
    // The DPI context functions are looked up at run time rather than imported, so the program
    // still starts where user32 lacks them; the assert below fails instead.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto find = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(user32, name));
    };
    auto getContext = reinterpret_cast<GetContext>(find("GetThreadDpiAwarenessContext"));
    auto awarenessOf = reinterpret_cast<AwarenessOf>(find("GetAwarenessFromDpiAwarenessContext"));
    auto isValid = reinterpret_cast<IsValid>(find("IsValidDpiAwarenessContext"));
    auto equal = reinterpret_cast<Equal>(find("AreDpiAwarenessContextsEqual"));
    ASSERT_TRUE(getContext && awarenessOf && isValid && equal);
    // Whatever the version, the thread must report per-monitor awareness.
    EXPECT_EQ(awarenessOf(getContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
    // Only where the system accepts the V2 context must the thread's context equal it; elsewhere
    // plain per-monitor awareness is enough.
    if (isValid(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        EXPECT_TRUE(equal(getContext(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
    }
}

}  // namespace
}  // namespace velmora
