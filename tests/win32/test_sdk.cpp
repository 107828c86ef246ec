// Win32Sdk against a module with the SDK's exports: this test program exports them itself, so
// loading the program's own file gives a module whose calls are recorded here.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "win32_test_support.h"
#include "win32/win32_ports.h"

namespace {

// Every argument the exported functions receive lands in this one global. SetUp resets it before
// each test. The two stored callbacks let the test call back the way the SDK would.
struct SdkRecord {
    int startCalls = 0;
    int step = 0, offset = 0;
    velmora::HotKeyInfo* infoPointer = nullptr;
    int infoIndex = -1;
    void(__stdcall* hotKeyCallback)(int, int, int) = nullptr;
    void(__stdcall* calPointCallback)(int, int) = nullptr;
} g_sdk;

}  // namespace

extern "C" {
// Returns the running count, so repeated calls can be told apart.
int __stdcall DLLStartCalibration() { return ++g_sdk.startCalls; }
int __stdcall DLLDeviceCalibration(int step, int offset) {
    g_sdk.step = step;
    g_sdk.offset = offset;
    return 1;
}
// Fills fixed fields through the caller's own pointer, so the test sees data flow back to it.
int __stdcall DLLGetHotKeyInfo(velmora::HotKeyInfo* info, int index) {
    g_sdk.infoPointer = info;
    g_sdk.infoIndex = index;
    info->active = 1;
    info->x1 = 0x1234;
    info->y2 = 0xBEEF;
    return 1;
}
int __stdcall DLLSetHotKeyCallBack(void(__stdcall* callback)(int, int, int)) {
    g_sdk.hotKeyCallback = callback;
    return 1;
}
int __stdcall DLLSetHotKeyCalPointCallBack(void(__stdcall* callback)(int, int)) {
    g_sdk.calPointCallback = callback;
    return 1;
}
}

// Undecorated export names, as the SDK has them.
#if defined(__i386__)
__asm__(".section .drectve\n\t"
        ".ascii \" -export:DLLStartCalibration=DLLStartCalibration@0\"\n\t"
        ".ascii \" -export:DLLDeviceCalibration=DLLDeviceCalibration@8\"\n\t"
        ".ascii \" -export:DLLGetHotKeyInfo=DLLGetHotKeyInfo@8\"\n\t"
        ".ascii \" -export:DLLSetHotKeyCallBack=DLLSetHotKeyCallBack@4\"\n\t"
        ".ascii \" -export:DLLSetHotKeyCalPointCallBack=DLLSetHotKeyCalPointCallBack@4\"\n\t"
        ".text");
#else
// Without the i386 stdcall name decoration the symbols already carry their plain names, so each
// one is exported as it is.
__asm__(".section .drectve\n\t"
        ".ascii \" -export:DLLStartCalibration\"\n\t"
        ".ascii \" -export:DLLDeviceCalibration\"\n\t"
        ".ascii \" -export:DLLGetHotKeyInfo\"\n\t"
        ".ascii \" -export:DLLSetHotKeyCallBack\"\n\t"
        ".ascii \" -export:DLLSetHotKeyCalPointCallBack\"\n\t"
        ".text");
#endif

namespace velmora {
namespace {

// Stores each callback's arguments in order. Point events are padded with 0 so both lists share
// one shape.
struct RecordingCallbacks : SdkCallbacks {
    void OnHotKey(int event, int key, int unused) override {
        hotKeys.push_back({event, key, unused});
    }
    void OnHotKeyCalPoint(int event, int packedPoint) override {
        points.push_back({event, packedPoint, 0});
    }
    std::vector<std::array<int, 3>> hotKeys, points;
};

class Win32SdkTest : public ::testing::Test {
protected:
    void SetUp() override { g_sdk = SdkRecord(); }
    // Built on this test program's own file, so Load maps a module that exports the functions
    // defined above.
    Win32Sdk sdk{ModuleFileName()};
};

TEST_F(Win32SdkTest, CallsReachTheExportsWithTheirArguments) {
    ASSERT_TRUE(sdk.Load());
    EXPECT_TRUE(sdk.IsLoaded());

    EXPECT_TRUE(sdk.HasExport("DLLStartCalibration"));
    EXPECT_TRUE(sdk.Call("DLLStartCalibration"));
    // Each Call runs the export once, so the second call brings the count to 2.
    EXPECT_TRUE(sdk.Call("DLLStartCalibration"));
    EXPECT_EQ(2, g_sdk.startCalls);

    EXPECT_TRUE(sdk.DeviceCalibration(3, -25));
    EXPECT_EQ(3, g_sdk.step);
    EXPECT_EQ(-25, g_sdk.offset);

    HotKeyInfo info{};
    EXPECT_TRUE(sdk.GetHotKeyInfo(&info, 6));
    // The caller's struct pointer reaches the export itself, and the struct is filled in place.
    EXPECT_EQ(&info, g_sdk.infoPointer);
    EXPECT_EQ(6, g_sdk.infoIndex);
    EXPECT_EQ(1, info.active);
    EXPECT_EQ(0x1234, info.x1);
    EXPECT_EQ(0xBEEF, info.y2);
}

TEST_F(Win32SdkTest, MissingExportsAreSkippedAndReported) {
    ASSERT_TRUE(sdk.Load());
    EXPECT_FALSE(sdk.HasExport("DLLSaveCalibration"));
    // A missing export is not called and gives false, both by name and through a typed method.
    EXPECT_FALSE(sdk.Call("DLLSaveCalibration"));
    HotKeyInfo info{};
    EXPECT_FALSE(sdk.SetHotKeyInfo(&info, 0));  // exported by the real SDK, not by this module

    sdk.Free();
    EXPECT_FALSE(sdk.IsLoaded());
    // After Free, every call is refused before it reaches an export, so the counters stay at their
    // reset values.
    EXPECT_FALSE(sdk.Call("DLLStartCalibration"));
    EXPECT_FALSE(sdk.DeviceCalibration(1, 1));
    EXPECT_EQ(0, g_sdk.startCalls);
    EXPECT_EQ(0, g_sdk.step);
}

TEST_F(Win32SdkTest, CallbacksFromAnotherThreadReachTheReceiverUntilFreed) {
    ASSERT_TRUE(sdk.Load());
    RecordingCallbacks receiver;
    ASSERT_TRUE(sdk.SetHotKeyCallBack(&receiver));
    ASSERT_TRUE(sdk.SetHotKeyCalPointCallBack(&receiver));
    ASSERT_NE(nullptr, g_sdk.hotKeyCallback);
    ASSERT_NE(nullptr, g_sdk.calPointCallback);

    std::thread sdkThread([] {
        // The callbacks come from a thread other than the test's. The packed point (200 << 16) |
        // 100 must arrive unchanged.
        g_sdk.hotKeyCallback(3, 1055, 77);
        g_sdk.calPointCallback(3, (200 << 16) | 100);
    });
    sdkThread.join();
    ASSERT_EQ(1u, receiver.hotKeys.size());
    EXPECT_EQ((std::array<int, 3>{3, 1055, 77}), receiver.hotKeys[0]);
    ASSERT_EQ(1u, receiver.points.size());
    EXPECT_EQ((std::array<int, 3>{3, (200 << 16) | 100, 0}), receiver.points[0]);

    // After Free a late callback must not reach a receiver that may be gone.
    sdk.Free();
    // The pointers stored by the exports stay callable after Free, but the receiver's counts must
    // stay at one.
    g_sdk.hotKeyCallback(3, 1056, 0);
    g_sdk.calPointCallback(3, 5);
    EXPECT_EQ(1u, receiver.hotKeys.size());
    EXPECT_EQ(1u, receiver.points.size());
}

TEST(Win32SdkLoading, DefaultsToTheProgramFolderAndNeverSearchesTheCurrentFolder) {
    Win32Sdk byDefault;
    // With no path given, the DLL is looked for in the program's own folder.
    EXPECT_EQ(FolderOf(ModuleFileName()) + L"OrvixSDK.dll", byDefault.DllPath());

    // A DLL of the SDK's name planted in the current folder.
    test::TempFolder planted;
    ASSERT_TRUE(CopyFileW(ModuleFileName().c_str(), (planted / L"OrvixSDK.dll").c_str(), FALSE));
    test::TempFolder empty;
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(planted.Path().c_str()));
    ASSERT_TRUE(test::PathExists(L"OrvixSDK.dll"));

    Win32Sdk elsewhere(empty / L"OrvixSDK.dll");
    Win32Sdk bareName(L"OrvixSDK.dll");
    Win32Sdk relative(L".\\OrvixSDK.dll");
    bool loadedElsewhere = elsewhere.Load();
    bool loadedBare = bareName.Load();
    bool loadedRelative = relative.Load();
    // The current folder is restored before the results are checked.
    SetCurrentDirectoryW(previous);

    EXPECT_FALSE(loadedElsewhere);
    EXPECT_FALSE(loadedBare);
    EXPECT_FALSE(loadedRelative);
    EXPECT_FALSE(elsewhere.Call("DLLStartCalibration"));
}

// The object owns the DLL: one Free unloads it however often Load ran, and an object that ends
// loaded unloads it too.
TEST(Win32SdkLoading, FreeUnloadsTheDllOnceHoweverOftenItWasLoaded) {
    const std::wstring path = FolderOf(ModuleFileName()) + Win32Sdk::kDllName;
    // The DLL must not already be loaded, or the module-handle checks below would prove nothing.
    ASSERT_EQ(nullptr, GetModuleHandleW(path.c_str()));
    {
        Win32Sdk sdk;
        ASSERT_TRUE(sdk.Load()) << "OrvixSDK.dll is built beside the tests";
        // A second Load while already loaded succeeds, yet the single Free below must still unload
        // the module.
        EXPECT_TRUE(sdk.Load());
        EXPECT_NE(nullptr, GetModuleHandleW(path.c_str()));
        sdk.Free();
        EXPECT_EQ(nullptr, GetModuleHandleW(path.c_str()));
        EXPECT_FALSE(sdk.IsLoaded());
        EXPECT_FALSE(sdk.HasExport("DLLStartCalibration"));
        sdk.Free();  // a second Free has nothing to do

        ASSERT_TRUE(sdk.Load());
        EXPECT_TRUE(sdk.HasExport("DLLStartCalibration"));
    }
    // The object left scope loaded, and its destruction unloaded the DLL.
    EXPECT_EQ(nullptr, GetModuleHandleW(path.c_str()));
}

}  // namespace
}  // namespace velmora
