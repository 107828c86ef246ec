// The shell against the real (Wine) window manager: resources as compiled, the dialog base's modal
// loop and message maps, WM_DEVICECHANGE decoding, the tray record, window work handed from other
// threads to the UI thread, and the stand-in SDK.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/app/commands.h"
#include "core/app/device_watch.h"
#include "win32/dialog_base.h"
#include "win32/res/resource.h"
#include "win32/text_conversion.h"
#include "win32/unique_handle.h"
#include "win32/velmora_dlg.h"
#include "win32/win32_shell.h"

#include <dbt.h>

namespace {

// ---------------------------------------------------------------------------------------------
// Resources

struct TemplateFacts {
    // These fields hold the resource id looked up, then the header values as stored. cx and cy are
    // the template's signed sizes in dialog units, and controls is the item count.
    UINT id;
    DWORD style;
    DWORD exStyle;
    short cx, cy;
    const wchar_t* caption;
    WORD controls;
};

// Reads a DLGTEMPLATEEX header: styles, size, control count, caption.
TemplateFacts ReadTemplate(UINT id) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // MAKEINTRESOURCEW(5) names the standard RT_DIALOG resource type.
    HRSRC found = ::FindResourceW(instance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));
    EXPECT_NE(found, nullptr) << "dialog " << id;
    // On a miss the facts keep an empty caption and zero values, so the caller's comparisons fail
    // with the dialog id in the message instead of reading through a null pointer.
    TemplateFacts facts = {id, 0, 0, 0, 0, L"", 0};
    if (!found) return facts;
    auto* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(instance, found)));
    auto word = [&](size_t offset) { return *reinterpret_cast<const WORD*>(bytes + offset); };
    auto dword = [&](size_t offset) { return *reinterpret_cast<const DWORD*>(bytes + offset); };
    // An extended template starts with version 1 followed by the 0xFFFF signature, which is what
    // tells it apart from a plain DLGTEMPLATE. The offsets used below hold only for this layout.
    EXPECT_EQ(word(0), 1);
    EXPECT_EQ(word(2), 0xFFFF);
    facts.exStyle = dword(8);
    facts.style = dword(12);
    facts.controls = word(16);
    // The size words are stored as signed shorts, so the WORD is reinterpreted rather than
    // widened.
    facts.cx = static_cast<short>(word(22));
    facts.cy = static_cast<short>(word(24));
    // The menu field starts at byte 26, right after cy.
    size_t at = 26;
    // Each field is a single 0 word, or 0xFFFF plus an ordinal (4 bytes), or a null-terminated
    // UTF-16 string. For example, menu 0 moves at from 26 to 28, and a class given as 0xFFFF plus
    // an ordinal moves it from 28 to 32, where the caption starts.
    for (int field = 0; field < 2; ++field) {  // menu, class: 0, ordinal or string
        if (word(at) == 0xFFFF) {
            at += 4;
        } else {
            while (word(at) != 0) at += 2;
            at += 2;
        }
    }
    // The caption points into the loaded resource data rather than into a copy.
    facts.caption = reinterpret_cast<const wchar_t*>(bytes + at);
    return facts;
}

TEST(ShellResources, DialogTemplatesHaveTheirStylesSizesAndCaptions) {
    // Styles are compared as the raw numbers the compiled resources must carry. The main dialog is
    // expected to have no caption and no controls in its template.
    const TemplateFacts expected[] = {
        {IDD_VELMORA_DIALOG, 0x90000048, WS_EX_APPWINDOW, 320, 200, L"", 0},
        {IDD_ABOUTBOX, 0x80C800C8, 0, 179, 115, L"", 5},  // with the log's path
        // with the managed line, Touch Test, Save Frame Recording and its line
        {IDD_SETUP, 0x80C800C8, 0, 207, 190, L"Set up", 18},
        {IDD_BOARD_LINK, 0x80C800C8, 0, 255, 107, L"kv_boardser", 1},
    };
    // Every check carries the dialog id, so a failure names the template it came from.
    for (const TemplateFacts& want : expected) {
        TemplateFacts got = ReadTemplate(want.id);
        EXPECT_EQ(got.style, want.style) << "dialog " << want.id;
        EXPECT_EQ(got.exStyle, want.exStyle) << "dialog " << want.id;
        EXPECT_EQ(got.cx, want.cx) << "dialog " << want.id;
        EXPECT_EQ(got.cy, want.cy) << "dialog " << want.id;
        EXPECT_EQ(std::wstring(got.caption), want.caption) << "dialog " << want.id;
        EXPECT_EQ(got.controls, want.controls) << "dialog " << want.id;
    }
}

TEST(ShellResources, TrayMenusListTheirItemsInOrder) {
    struct Item {
        UINT id;
        const wchar_t* text;
    };
    // Both menus share 32820 for Pause Touch, while their other item ids differ.
    const std::vector<Item> menu130 = {{32771, L"About"},
                                       {32772, L"Reset Calibration"},
                                       {32773, L"Calibration"},
                                       {32804, L"Set Up"},
                                       {32820, L"Pause Touch"},
                                       {32774, L"Exit"}};
    const std::vector<Item> menu144 = {{32806, L"About"},
                                       {32807, L"Reset Calibration"},
                                       {32808, L"Calibrate Screen"},
                                       {32809, L"Calibrate Hotkey"},
                                       {32820, L"Pause Touch"},
                                       {32810, L"Exit"}};
    // The menu resource ids come from velmora's constants and are paired with the item lists
    // expected under them.
    const std::pair<int, const std::vector<Item>*> menus[] = {{velmora::kMenuOrdinary, &menu130},
                                                              {velmora::kMenuSdkFrame, &menu144}};
    for (const auto& [menuId, items] : menus) {
        vfw::UniqueMenu menu(::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(menuId)));
        ASSERT_TRUE(menu) << "menu " << menuId;
        // The items sit in the first popup of the loaded menu, not in the menu bar itself.
        HMENU popup = ::GetSubMenu(menu.get(), 0);
        ASSERT_NE(popup, nullptr);
        // The count is asserted first, so the loop below never indexes past the expected list.
        ASSERT_EQ(::GetMenuItemCount(popup), static_cast<int>(items->size())) << "menu " << menuId;
        for (size_t i = 0; i < items->size(); ++i) {
            // A 64-character buffer is enough for these texts; GetMenuStringW would truncate
            // anything longer.
            wchar_t text[64] = {};
            ::GetMenuStringW(popup, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
            EXPECT_EQ(::GetMenuItemID(popup, static_cast<int>(i)), (*items)[i].id);
            EXPECT_EQ(std::wstring(text), (*items)[i].text);
        }
    }
}

TEST(ShellResources, SetupStringsAreEnglish) {
    const std::pair<UINT, const wchar_t*> strings[] = {
        {131, L"Ok"},
        {132, L"Cancel"},
        {134, L"Enable Shortcuts"},
        {135, L"Setup"},
        {136, L"25 Points Calibrating"},
        {137, L"4 Points Calibrating"},
        {138, L"9 Points Calibrating"},
        {139, L"Auto run at start"},
        {146, L"Two-finger scroll and zoom"},
    };
    // Each string is loaded from the string table by id and compared as wide text.
    for (const auto& [id, text] : strings) EXPECT_EQ(vfw::LoadResourceString(id), text) << id;
}

// ---------------------------------------------------------------------------------------------
// Framework: the modal loop and message maps

constexpr UINT kCmdFinish = 4000;
// The id sits in the WM_APP range, so it cannot collide with system messages.
constexpr UINT kMsgProbe = WM_APP + 5;
// The value differs from IDOK and IDCANCEL, so the result shows which path ended the dialog.
constexpr INT_PTR kFinished = 77;

// The dialog uses the about box template. It counts the key presses offered to the pre-translate
// filter and the WM_SETTEXT calls it sees.
class ProbeDialog : public vfw::Dialog {
public:
    explicit ProbeDialog(bool swallowKeys) : vfw::Dialog(IDD_ABOUTBOX), swallowKeys_(swallowKeys) {}

    // Returning TRUE for a key keeps it away from the base class filter. Every other message, and
    // every key when swallowKeys_ is false, still goes to the base class.
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_KEYDOWN) {
            ++keysOffered;
            if (swallowKeys_) return TRUE;
        }
        return vfw::Dialog::PreTranslateMessage(msg);
    }

    int keysOffered = 0;
    // When this is false, OnSetText answers WM_SETTEXT itself without calling Default(), so the
    // window text stays as it was.
    bool letDefaultSetText = true;
    int setTextCalls = 0;

protected:
    BOOL OnInitDialog() override {
        // Posted, so that they come through the modal loop as real input would.
        ::PostMessageW(Hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
        ::PostMessageW(Hwnd(), WM_COMMAND, kCmdFinish, 0);
        // TRUE lets the system set the initial focus.
        return TRUE;
    }

private:
    void OnFinish() { EndDialog(kFinished); }
    // The result is twice wParam, so sending 21 must return 42 through the message map.
    LRESULT OnProbe(WPARAM wParam, LPARAM) { return static_cast<LRESULT>(wParam * 2); }
    LRESULT OnSetText(WPARAM, LPARAM) {
        ++setTextCalls;
        return letDefaultSetText ? Default() : TRUE;
    }

    bool swallowKeys_;
    VFW_DECLARE_MESSAGE_MAP(ProbeDialog)
};

VFW_BEGIN_MESSAGE_MAP(ProbeDialog)
    vfw::OnCommand(kCmdFinish, &ProbeDialog::OnFinish),
    vfw::OnMessage(kMsgProbe, &ProbeDialog::OnProbe),
    vfw::OnMessage(WM_SETTEXT, &ProbeDialog::OnSetText),
VFW_END_MESSAGE_MAP(ProbeDialog)

TEST(Framework, ModalLoopOffersKeysToTheFilterBeforeTheDialogManager) {
    // Swallowed: Escape never becomes IDCANCEL, and the later command ends the dialog.
    ProbeDialog swallowing(true);
    // Escape is posted before the command. If the Escape is swallowed, the command is what ends
    // the dialog.
    EXPECT_EQ(swallowing.DoModal(), kFinished);
    EXPECT_EQ(swallowing.keysOffered, 1);
    // After DoModal returns, the object no longer holds a window.
    EXPECT_EQ(swallowing.Hwnd(), nullptr);

    // Passed on: the dialog manager turns Escape into IDCANCEL, which ends the dialog first.
    ProbeDialog passing(false);
    EXPECT_EQ(passing.DoModal(), IDCANCEL);
    // The one Escape was offered to the filter before the dialog manager saw it.
    EXPECT_EQ(passing.keysOffered, 1);
}

TEST(Framework, MessageMapReturnsHandlerResultsAndDefaultRunsTheDialogManager) {
    ProbeDialog dialog(true);
    // Create with no parent makes a modeless window, so this test drives it with direct sends
    // instead of a loop.
    ASSERT_TRUE(dialog.Create(nullptr));
    HWND hwnd = dialog.Hwnd();
    // SendMessageW returns the handler's LRESULT unchanged.
    EXPECT_EQ(::SendMessageW(hwnd, kMsgProbe, 21, 0), 42);

    ::SetWindowTextW(hwnd, L"with default");
    wchar_t text[64] = {};
    ::GetWindowTextW(hwnd, text, 64);
    EXPECT_EQ(std::wstring(text), L"with default");

    dialog.letDefaultSetText = false;
    ::SetWindowTextW(hwnd, L"handled here");
    ::GetWindowTextW(hwnd, text, 64);
    // The second text never reached the window because the handler did not call Default().
    EXPECT_EQ(std::wstring(text), L"with default");
    // The count is two because both SetWindowTextW calls reached the handler, including the one
    // that was not passed on.
    EXPECT_EQ(dialog.setTextCalls, 2);

    dialog.EndDialog(IDOK);  // modeless: destroys the window
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(dialog.Hwnd(), nullptr);
}

TEST(Framework, OwnersCloseTheirHandles) {
    HANDLE raw = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        vfw::UniqueHandle owner(raw);
        // Moving leaves the source empty and gives the target the raw handle.
        vfw::UniqueHandle moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.get(), raw);
    }
    DWORD flags = 0;
    // GetHandleInformation fails here, which shows the moved owner closed the event when its scope
    // ended.
    EXPECT_FALSE(::GetHandleInformation(raw, &flags));

    HMENU menu = ::CreatePopupMenu();
    { vfw::UniqueMenu owner(menu); }
    // IsMenu turns false once the owner's destructor has destroyed the menu.
    EXPECT_FALSE(::IsMenu(menu));
}

// ---------------------------------------------------------------------------------------------
// WM_DEVICECHANGE decoding

std::vector<BYTE> InterfaceRecord(const std::wstring& name, DWORD declaredSize = 0) {
    // The record is built in a byte buffer: the header up to dbcc_name, then the name with its
    // terminator, then 8 spare zero bytes. A declaredSize of 0 means the real buffer size; any
    // other value lets a test claim a shorter record.
    size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::vector<BYTE> bytes(nameOffset + (name.size() + 1) * sizeof(wchar_t) + 8, 0);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    record->dbcc_size = declaredSize ? declaredSize : static_cast<DWORD>(bytes.size());
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The 16 class GUID bytes are copied straight from kHidInterfaceClass.
    std::memcpy(&record->dbcc_classguid, velmora::kHidInterfaceClass.data(), 16);
    std::memcpy(bytes.data() + nameOffset, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return bytes;
}

TEST(DeviceChangeDecoding, InterfaceRecordGivesClassAndUtf8Name) {
    auto bytes = InterfaceRecord(L"\\\\?\\HID#VID_0483&PID_5750#7&1a2b\\u00e9");
    velmora::DeviceChange change = CVelmoraDlg::DecodeDeviceChange(
        DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(bytes.data()));
    EXPECT_EQ(change.event, velmora::kDbtDeviceArrival);
    EXPECT_EQ(change.deviceType, velmora::kDbtDevtypDeviceInterface);
    EXPECT_EQ(change.classGuid, velmora::kHidInterfaceClass);
    EXPECT_EQ(change.interfaceName, "\\\\?\\HID#VID_0483&PID_5750#7&1a2b\\u00e9");

    auto accented = InterfaceRecord(L"\x00e9t\x00e9");
    change = CVelmoraDlg::DecodeDeviceChange(DBT_DEVICEREMOVECOMPLETE,
                                             reinterpret_cast<LPARAM>(accented.data()));
    EXPECT_EQ(change.event, velmora::kDbtDeviceRemoveComplete);
    // Each U+00E9 becomes the two UTF-8 bytes C3 A9, so the three-character name decodes to five
    // bytes.
    EXPECT_EQ(change.interfaceName, "\xc3\xa9t\xc3\xa9");
}

TEST(DeviceChangeDecoding, NameStopsAtTheRecordSize) {
    size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // The declared size covers only three characters of the name, so the decoder must stop at ABC
    // even though the buffer holds ABCDEFGH.
    auto bytes = InterfaceRecord(L"ABCDEFGH", static_cast<DWORD>(nameOffset + 3 * sizeof(wchar_t)));
    velmora::DeviceChange change = CVelmoraDlg::DecodeDeviceChange(
        DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(bytes.data()));
    EXPECT_EQ(change.interfaceName, "ABC");
}

TEST(DeviceChangeDecoding, PortsAndOtherEventsCarryNoInterface) {
    DEV_BROADCAST_PORT_W port = {};
    port.dbcp_size = sizeof(port);
    port.dbcp_devicetype = DBT_DEVTYP_PORT;
    velmora::DeviceChange change =
        CVelmoraDlg::DecodeDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&port));
    EXPECT_EQ(change.deviceType, velmora::kDbtDevtypPort);
    EXPECT_TRUE(change.interfaceName.empty());
    // A port record carries no class, so the class GUID stays all zero.
    EXPECT_EQ(change.classGuid, velmora::GuidBytes{});

    // DBT_DEVNODES_CHANGED has no record at all.
    change = CVelmoraDlg::DecodeDeviceChange(DBT_DEVNODES_CHANGED, 0);
    EXPECT_EQ(change.event, static_cast<uint32_t>(DBT_DEVNODES_CHANGED));
    // With no record, the device type stays 0.
    EXPECT_EQ(change.deviceType, 0u);
}

// ---------------------------------------------------------------------------------------------
// Win32Shell

// A window for the shell to own: runs the queued work and counts timers.
class HostDialog : public vfw::Dialog {
public:
    // The host uses the board link template.
    HostDialog() : vfw::Dialog(IDD_BOARD_LINK) {}
    // The fixture sets this right after Create. OnRunQueued dereferences it, so it must be set
    // before any queued work is pumped.
    Win32Shell* shell = nullptr;
    std::vector<UINT_PTR> timers;

private:
    // The shell's queued tasks run here, on the thread that owns the host window.
    LRESULT OnRunQueued(WPARAM, LPARAM) {
        shell->RunQueuedTasks();
        return 0;
    }
    // Each tick records its id and then kills its timer, which stops any further ticks.
    LRESULT OnTimer(WPARAM id, LPARAM) {
        timers.push_back(id);
        ::KillTimer(Hwnd(), id);
        return 0;
    }
    VFW_DECLARE_MESSAGE_MAP(HostDialog)
};

VFW_BEGIN_MESSAGE_MAP(HostDialog)
    vfw::OnMessage(Win32Shell::kMsgRunQueued, &HostDialog::OnRunQueued),
    vfw::OnMessage(WM_TIMER, &HostDialog::OnTimer),
VFW_END_MESSAGE_MAP(HostDialog)

struct ShellFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(host.Create(nullptr));
        // The host window must exist before any queued work can be posted to it.
        host.shell = &shell;
    }
    // Pumps this thread's messages until done() or the time is up.
    template <typename Done>
    bool PumpUntil(Done done, DWORD timeoutMs = 3000) {
        DWORD start = ::GetTickCount();
        while (!done()) {
            // The DWORD subtraction stays correct across GetTickCount wrap-around. Returning false
            // lets the caller assert on the timeout.
            if (::GetTickCount() - start > timeoutMs) return false;
            MSG msg;
            // The loop drains every pending message and then sleeps 5 ms, so done() is checked
            // between batches.
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            ::Sleep(5);
        }
        return true;
    }

    HostDialog host;
    // The application icon is loaded at its default size and owned by UniqueIcon for the fixture's
    // lifetime.
    vfw::UniqueIcon appIcon{static_cast<HICON>(::LoadImageW(
        ::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE))};
    // Members are built in declaration order, so host and appIcon exist when the shell is built.
    // The shell gets the host before SetUp creates the host's window.
    Win32Shell shell{host, appIcon.get()};
};

TEST_F(ShellFixture, TrayRecordIsFilledAsTheShellExpects) {
    shell.AddTrayIcon(128);
    const NOTIFYICONDATAW& record = shell.TrayRecord();
#if !defined(_WIN64)
    // On 32-bit builds the record size must also equal 956 bytes; on 64-bit builds only the sizeof
    // comparison applies.
    EXPECT_EQ(record.cbSize, 956u);
#endif
    EXPECT_EQ(record.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(record.hWnd, host.Hwnd());
    EXPECT_EQ(record.uID, 128u);
    EXPECT_EQ(record.uFlags, 7u);
    EXPECT_EQ(record.uCallbackMessage, 1929u);
    EXPECT_EQ(std::wstring(record.szTip), L"Velmora");
    EXPECT_TRUE(shell.TrayIconAdded());
    // Adding the tray icon does not show the host window.
    EXPECT_FALSE(::IsWindowVisible(host.Hwnd()));

    HICON appImage = record.hIcon;
    // Ids 139 and 140 must each yield their own icon, and both must differ from the application
    // image.
    shell.SetTrayIcon(139);
    HICON connected = shell.TrayRecord().hIcon;
    shell.SetTrayIcon(140);
    HICON notConnected = shell.TrayRecord().hIcon;
    EXPECT_NE(appImage, nullptr);
    EXPECT_NE(connected, nullptr);
    EXPECT_NE(notConnected, nullptr);
    EXPECT_NE(connected, notConnected);
    EXPECT_NE(connected, appImage);
    EXPECT_EQ(std::wstring(shell.TrayRecord().szTip), L"Velmora");

    // Touch paused: an image of its own, and a tip that says so until the link's image is back.
    shell.SetTrayIcon(142);
    HICON paused = shell.TrayRecord().hIcon;
    EXPECT_NE(paused, nullptr);
    EXPECT_NE(paused, connected);
    EXPECT_NE(paused, notConnected);
    EXPECT_EQ(std::wstring(shell.TrayRecord().szTip), L"Touch paused");
    shell.SetTrayIcon(139);
    EXPECT_EQ(std::wstring(shell.TrayRecord().szTip), L"Velmora");

    // Deleting the icon clears the added flag, but the record keeps its uID.
    shell.DeleteTrayIcon();
    EXPECT_FALSE(shell.TrayIconAdded());
    EXPECT_EQ(shell.TrayRecord().uID, 128u);
}

TEST_F(ShellFixture, TimersAskedForOnAnotherThreadRunOnTheWindowsThread) {
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        // The timer is requested from a thread that does not own the host window.
        shell.StartTimer(561, 10);
        returned = true;
    });
    // SetTimer for a window of another thread fails; only the hand-over makes this timer tick.
    EXPECT_TRUE(PumpUntil([&] { return !host.timers.empty(); }));
    // The join comes after the pump, because the timer only ticks while this thread dispatches
    // messages.
    reader.join();
    EXPECT_TRUE(returned);
    ASSERT_FALSE(host.timers.empty());
    // The tick carries the id that was asked for.
    EXPECT_EQ(host.timers[0], 561u);
}

TEST_F(ShellFixture, ClosingReleasesAThreadWaitingForTheWindowsThread) {
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        // The call blocks its thread until the UI thread serves the queue or the shell starts
        // closing.
        shell.ShowCalibrationScreen(0, 0, 200, 100);
        returned = true;
    });
    // The UI thread does not pump: the reader waits, as it would while the UI thread joins it.
    ::Sleep(200);
    // After 200 ms the reader is still blocked, because nothing has served the queue.
    EXPECT_FALSE(returned);
    // Starting to close releases the waiting thread without running its work.
    shell.BeginClosing();
    reader.join();
    EXPECT_TRUE(returned);
    // The dropped work never runs, not even when the queue is served later.
    PumpUntil([] { return false; }, 100);
    // The calibration screen never appeared, so the dropped task was not run.
    EXPECT_FALSE(::IsWindowVisible(host.Hwnd()));
}

// ---------------------------------------------------------------------------------------------
// The stand-in OrvixSDK.dll

#pragma pack(push, 1)
struct HotKeyRecord {
    // Two bytes and four 16-bit coordinates make a 10-byte record. memcmp below compares all 10
    // bytes, including padding.
    uint8_t active, padding;
    uint16_t x1, y1, x2, y2;
};
#pragma pack(pop)

// The program's own path is cut back to its folder, keeping the trailing backslash. If the path
// had no backslash, npos + 1 is 0 and the bare name is returned.
std::wstring BesideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder.erase(folder.find_last_of(L'\\') + 1);
    return folder + name;
}

TEST(StandInSdk, ExportsEveryFunctionAndKeepsTheHotKeyTable) {
    // The DLL is loaded from the test program's folder rather than from the search path.
    vfw::UniqueModule sdk(::LoadLibraryW(BesideThisProgram(L"OrvixSDK.dll").c_str()));
    ASSERT_TRUE(sdk) << "OrvixSDK.dll is built beside the tests";
    const char* exports[] = {"DLLDeviceCalibration", "DLLStartCalibration", "DLLSaveCalibration",
                             "DLLEndCalibration", "DLLResetCalibration", "DLLStartHotKeyCal",
                             "DLLSetHotKeyCalPointCallBack", "DLLStopHotKeyCal", "DLLCloseHotKey",
                             "DLLOpenHotKey", "DLLSetHotKeyInfo", "DLLGetHotKeyInfo",
                             "DLLSetHotKeyCallBack"};
    for (const char* name : exports)
        EXPECT_NE(::GetProcAddress(sdk.get(), name), nullptr) << name;

    using InfoCall = int(__stdcall*)(HotKeyRecord*, int);
    // Casting through void* turns the FARPROC into the typed __stdcall pointer.
    auto set = reinterpret_cast<InfoCall>(reinterpret_cast<void*>(::GetProcAddress(sdk.get(), "DLLSetHotKeyInfo")));
    auto get = reinterpret_cast<InfoCall>(reinterpret_cast<void*>(::GetProcAddress(sdk.get(), "DLLGetHotKeyInfo")));
    ASSERT_TRUE(set && get);

    // Index 0 and index 36 are the two ends of the table, and the second record carries extreme
    // coordinate values.
    HotKeyRecord first = {1, 0, 10, 20, 30, 40};
    HotKeyRecord last = {1, 0, 0xFFFF, 2, 3, 0x8000};
    EXPECT_EQ(set(&first, 0), 1);
    EXPECT_EQ(set(&last, 36), 1);
    HotKeyRecord read = {};
    EXPECT_EQ(get(&read, 0), 1);
    EXPECT_EQ(std::memcmp(&read, &first, sizeof read), 0);
    EXPECT_EQ(get(&read, 36), 1);
    EXPECT_EQ(std::memcmp(&read, &last, sizeof read), 0);
    // Index 5 was never set, so it reads back as zeros.
    EXPECT_EQ(get(&read, 5), 1);
    EXPECT_EQ(read.active, 0);
    EXPECT_EQ(read.x1, 0);

    // Outside the 37 entries: refused, and the caller's record is left alone.
    HotKeyRecord untouched = {9, 9, 9, 9, 9, 9};
    // Index 37 is the first one out of range.
    EXPECT_EQ(get(&untouched, 37), 0);
    EXPECT_EQ(untouched.x1, 9);
    // A negative index is refused as well.
    EXPECT_EQ(set(&first, -1), 0);

    using PlainCall = int(__stdcall*)();
    auto start = reinterpret_cast<PlainCall>(reinterpret_cast<void*>(::GetProcAddress(sdk.get(), "DLLStartCalibration")));
    ASSERT_NE(start, nullptr);
    start();  // a no-op that returns through the __stdcall convention without harm
}

}  // namespace
