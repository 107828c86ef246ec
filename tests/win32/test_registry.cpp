// RegistryAutostart and Win32Registry against the real registry. Every test uses keys and value
// names of its own and removes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32_test_support.h"
#include "win32/win32_ports.h"
#include "win32/managed_registry.h"
#include "win32/text_conversion.h"

namespace velmora {
namespace {

// Raw read of a value: type and bytes as the registry holds them.
struct RawValue {
    // QueryRaw overwrites rc on every path, so this default only holds for a RawValue that was
    // never filled.
    LONG rc = ERROR_FILE_NOT_FOUND;
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

// Opens the key read-only and asks RegQueryValueExW twice: first with no buffer, for the type and
// byte size, then into a buffer of that size. A failed open returns before any query. A missing
// value keeps the first query's code and leaves bytes empty. The key is closed on every path that
// opened it.
RawValue QueryRaw(HKEY root, const wchar_t* keyPath, const std::wstring& name) {
    RawValue value;
    HKEY key = nullptr;
    value.rc = RegOpenKeyExW(root, keyPath, 0, KEY_READ, &key);
    if (value.rc != ERROR_SUCCESS) return value;
    DWORD size = 0;
    value.rc = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    if (value.rc == ERROR_SUCCESS) {
        value.bytes.resize(size);
        value.rc = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.bytes.data(),
                                    &size);
        // The second call writes back the count it actually stored, so the vector is trimmed to
        // exactly the registry's bytes, terminator included when one is stored.
        value.bytes.resize(size);
    }
    RegCloseKey(key);
    return value;
}

// Copies the raw UTF-16 storage of the string. Example: L"COM12" with its terminator is 6 wchar_t,
// which is 12 bytes on Windows, where wchar_t has 2 bytes.
std::vector<BYTE> WideBytes(const std::wstring& text, bool withTerminator) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    size_t n = (text.size() + (withTerminator ? 1 : 0)) * sizeof(wchar_t);
    return std::vector<BYTE>(p, p + n);
}

class RegistryAutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh Wine prefix may lack the Run key; Windows always has it.
        HKEY key = nullptr;
        // RegCreateKeyExW also opens a key that already exists, so this is harmless where the Run
        // key is present.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, RegistryAutostart::kRunKey, 0,
                                                 nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
        RegCloseKey(key);
    }
    // Runs even after a failed assertion, so no autostart entry outlives the test. Deleting a
    // value that is already gone is quiet.
    void TearDown() override { autostart.DeleteRunValue(vfw::Narrow(name)); }

    RegistryAutostart autostart;
    // The process id keeps concurrent test runs from sharing one value name.
    std::wstring name = L"VelmoraTest" + std::to_wstring(GetCurrentProcessId());
};

TEST_F(RegistryAutostartTest, RunValueIsAStringWithItsTerminatorAndIsDeleted) {
    // The second case has non-ASCII folder names, which must arrive as the same characters.
    const std::string cases[] = {"\"c:\\tools\\pen\\RunServer.exe\"",
                                 "c:\\b\xC3\xBCro\\\xE7\x99\xBD\\RunServer.exe"};
    // Paired by index with cases: each narrow input must be stored as exactly this wide text.
    const std::wstring expected[] = {L"\"c:\\tools\\pen\\RunServer.exe\"",
                                     L"c:\\b\u00FCro\\\u767D\\RunServer.exe"};
    for (int i = 0; i < 2; ++i) {
        autostart.SetRunValue(vfw::Narrow(name), cases[i]);
        RawValue value = QueryRaw(HKEY_CURRENT_USER, RegistryAutostart::kRunKey, name);
        ASSERT_EQ(ERROR_SUCCESS, value.rc) << i;
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), value.type);
        // The stored size must count the terminator, so the bytes equal WideBytes with
        // withTerminator set.
        EXPECT_EQ(WideBytes(expected[i], true), value.bytes) << i;
    }
    autostart.DeleteRunValue(vfw::Narrow(name));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              QueryRaw(HKEY_CURRENT_USER, RegistryAutostart::kRunKey, name).rc);
    autostart.DeleteRunValue(vfw::Narrow(name));  // deleting a missing value is quiet
}

TEST_F(RegistryAutostartTest, ModulePathIsThisProgram) {
    std::wstring path = vfw::Widen(autostart.ModulePath());
    EXPECT_EQ(ModuleFileName(), path);
    // Guards the pointer arithmetic below: the last four characters are compared only when the
    // path has more than four. A backslash means the result is a path, not a bare file name.
    ASSERT_GT(path.size(), 4u);
    EXPECT_EQ(0, lstrcmpiW(path.c_str() + path.size() - 4, L".exe"));
    EXPECT_NE(std::wstring::npos, path.find(L'\\'));
}

// Task Manager keeps its records in the 64-bit view: the user's entry under StartupApproved\Run,
// a 32-bit program's machine entry (Wow6432Node's Run) under Run32.
TEST_F(RegistryAutostartTest, StartupApprovalIsWhereTaskManagerKeepsItAndTheMachineEntryIsInOurView) {
    BOOL wow64 = FALSE;
    // The return value is ignored; on failure wow64 stays FALSE and the Run key name is expected.
    IsWow64Process(GetCurrentProcess(), &wow64);
    const std::wstring base = RegistryAutostart::kStartupApprovedKey;
    struct Case {
        AutostartEntry entry;
        HKEY root;
        std::wstring key;
    } const cases[] = {
        {AutostartEntry::User, HKEY_CURRENT_USER, base + L"Run"},
        {AutostartEntry::Machine, HKEY_LOCAL_MACHINE, base + (wow64 ? L"Run32" : L"Run")},
    };
    const std::string narrow = vfw::Narrow(name);
    // A fixed payload for the round trip; the test only checks that it comes back unchanged, byte
    // for byte.
    const std::vector<uint8_t> disabled = {3, 0, 0, 0, 0xd4, 0x0d, 0x43, 0x8d, 0xc8, 0x3b, 0xd9, 0x01};
    for (const Case& c : cases) {
        std::vector<uint8_t> read;
        // No record exists before the write, so the read must report nothing.
        EXPECT_FALSE(autostart.ReadStartupApproved(c.entry, narrow, &read));
        ASSERT_EQ(0u, autostart.WriteStartupApproved(c.entry, narrow, disabled));
        HKEY key = nullptr;
        // KEY_WOW64_64KEY makes a 32-bit test process look in the 64-bit view, not in its
        // redirected default, which proves where the class wrote.
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(c.root, c.key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key));
        DWORD type = 0;
        BYTE bytes[32] = {};
        // The 32-byte buffer holds the 12-byte payload, and size is updated to the count actually
        // stored.
        DWORD size = sizeof bytes;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name.c_str(), nullptr, &type, bytes, &size));
        EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
        EXPECT_EQ(disabled, std::vector<uint8_t>(bytes, bytes + size));
        ASSERT_TRUE(autostart.ReadStartupApproved(c.entry, narrow, &read));
        EXPECT_EQ(disabled, read);
        // Only the value is removed; the StartupApproved keys themselves are left in place.
        RegDeleteValueW(key, name.c_str());
        RegCloseKey(key);
    }

    // The machine's Run value as a 32-bit package writes it for this program: in its own view.
    HKEY run = nullptr;
    // No view flag here, so a 32-bit test process writes its own redirected view, as a 32-bit
    // installer would, and ReadRunValue must find the value there.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, RegistryAutostart::kRunKey, 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &run, nullptr));
    const std::wstring data = L"\"C:\\Program Files (x86)\\Velmora\\RunServer.exe\"";
    RegSetValueExW(run, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(vfw::Narrow(data), autostart.ReadRunValue(AutostartEntry::Machine, narrow));
    // The user's Run key holds no value of this name, so the read gives an empty string rather
    // than the machine's entry.
    EXPECT_EQ("", autostart.ReadRunValue(AutostartEntry::User, narrow));
    RegDeleteValueW(run, name.c_str());
    RegCloseKey(run);
    // Once the value is deleted, the machine read falls back to the empty string as well.
    EXPECT_EQ("", autostart.ReadRunValue(AutostartEntry::Machine, narrow));
}

// Builds a deep key under HKEY_LOCAL_MACHINE shaped like a USB device's parameters. This needs
// write access to that root.
class Win32RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0,
                                                 KEY_WRITE, nullptr, &key, nullptr));
    }
    void TearDown() override {
        // The handle is closed first, then the whole per-process tree is removed from its base, so
        // every level down to Device Parameters goes with it.
        RegCloseKey(key);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, baseKey.c_str());
    }
    // Stores the first `size` bytes (all when size is -1). The registry appends a terminator to
    // string data that is directly followed by one, so unterminated data needs a tail after it.
    void SetRaw(const wchar_t* value, DWORD type, const std::vector<BYTE>& bytes, int size = -1) {
        // Example: WideBytes(L"COM7?", true) has 12 bytes, and size 8 keeps only "COM7", leaving
        // the '?' as the tail.
        DWORD count = size < 0 ? static_cast<DWORD>(bytes.size()) : static_cast<DWORD>(size);
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, value, 0, type, bytes.data(), count));
    }

    std::wstring baseKey = L"Software\\VelmoraTest" + std::to_wstring(GetCurrentProcessId());
    std::wstring keyPath = baseKey + L"\\Enum\\USB\\VID_067B&PID_2303\\5&1\\Device Parameters";
    // The registry under test takes narrow paths, so the same path is kept in both forms.
    std::string keyPath8 = vfw::Narrow(keyPath);
    HKEY key = nullptr;
    Win32Registry registry;  // HKEY_LOCAL_MACHINE
};

// Example: "COM12" plus its terminator is 12 bytes, so 12 fits and 11 is refused. The 25
// characters of the "0" value plus a terminator are 52 bytes. The reported size is the registry's
// own count, terminator included.
TEST_F(Win32RegistryTest, ReadsStringsWithTheSizeTheRegistryReports) {
    SetRaw(L"PortName", REG_SZ, WideBytes(L"COM12", true));
    SetRaw(L"0", REG_SZ, WideBytes(L"USB\\VID_067B&PID_2303\\5&1", true));
    SetRaw(L"Bare", REG_SZ, WideBytes(L"COM7?", true), 8);  // stored without its terminator

    struct Case {
        const char* value;
        uint32_t maxBytes;
        bool found;
        std::string text;
        uint32_t size;
    } cases[] = {
        {"PortName", 20, true, "COM12", 12},
        {"PortName", 12, true, "COM12", 12},  // exactly fits
        {"PortName", 11, false, "", 0},       // larger than the buffer: rejected
        {"0", 512, true, "USB\\VID_067B&PID_2303\\5&1", 52},
        {"Bare", 20, true, "COM7", 8},
        {"Missing", 20, false, "", 0},
    };
    for (const Case& c : cases) {
        // The outputs are checked only when both the call and the case report found, so their
        // values on a miss are not tested here.
        std::string text = "unchanged";
        uint32_t size = 0;
        bool found = registry.ReadString(keyPath8, c.value, c.maxBytes, &text, &size);
        EXPECT_EQ(c.found, found) << c.value << " max " << c.maxBytes;
        if (found && c.found) {
            EXPECT_EQ(c.text, text) << c.value;
            EXPECT_EQ(c.size, size) << c.value;
        }
    }
}

TEST_F(Win32RegistryTest, RejectsValuesThatAreNotPlainStrings) {
    DWORD number = 5;
    // The DWORD's bytes are copied in the machine's native order.
    SetRaw(L"Number", REG_DWORD,
           std::vector<BYTE>(reinterpret_cast<BYTE*>(&number),
                             reinterpret_cast<BYTE*>(&number) + sizeof(number)));
    SetRaw(L"Expand", REG_EXPAND_SZ, WideBytes(L"COM5", true));
    // Five bytes hold two whole characters and half of a third. Only "CO" is returned, while the
    // size stays the registry's 5.
    SetRaw(L"Odd", REG_SZ, {'C', 0, 'O', 0, 'M', 0, 'X', 0}, 5);  // odd size: whole characters only
    std::string text;
    uint32_t size = 0;
    // Only REG_SZ is accepted; a number and a REG_EXPAND_SZ string with the same text are both
    // refused.
    EXPECT_FALSE(registry.ReadString(keyPath8, "Number", 20, &text, &size));
    EXPECT_FALSE(registry.ReadString(keyPath8, "Expand", 20, &text, &size));
    ASSERT_TRUE(registry.ReadString(keyPath8, "Odd", 20, &text, &size));
    EXPECT_EQ("CO", text);
    EXPECT_EQ(5u, size);
}

TEST_F(Win32RegistryTest, MissingKeys) {
    EXPECT_TRUE(registry.KeyExists(keyPath8));
    EXPECT_FALSE(registry.KeyExists(keyPath8 + "\\Nothing"));
    std::string text = "unchanged";
    uint32_t size = 77;
    // A missing key leaves both outputs exactly as they were, unlike a refused size, which this
    // test does not check.
    EXPECT_FALSE(registry.ReadString(keyPath8 + "\\Nothing", "PortName", 20, &text, &size));
    EXPECT_EQ("unchanged", text);
    EXPECT_EQ(77u, size);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The values that manage the settings are read in the 64-bit view: where Group Policy and the
// installer write on 64-bit Windows, whichever view the reading program would get by default.
class ManagedRegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Tests write HKEY_LOCAL_MACHINE in both views and HKEY_CURRENT_USER in one, so every root
        // and view pair is cleared. Where there is only one view, the second pass finds nothing
        // left.
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY key = nullptr;
            for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
                if (RegOpenKeyExW(root, base.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
                    // RegDeleteTreeW with a null subkey empties the key but keeps it, so
                    // RegDeleteKeyExW then removes the key itself in the same view.
                    RegDeleteTreeW(key, nullptr);
                    RegCloseKey(key);
                    RegDeleteKeyExW(root, base.c_str(), view, 0);
                }
            }
        }
    }
    void Set(HKEY root, REGSAM view, const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        // A failed ASSERT in this helper returns only from the helper; the calling test goes on.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view,
                                                 nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(key);
    }
    void SetDword(HKEY root, REGSAM view, const wchar_t* name, DWORD value) {
        Set(root, view, name, REG_DWORD, &value, sizeof value);
    }
    void SetText(HKEY root, REGSAM view, const wchar_t* name, const std::wstring& text) {
        // The size counts the terminator, as a REG_SZ written by other tools would.
        Set(root, view, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    RegistryValueData Read(RegistryRoot root, const char* name, uint32_t maxBytes = 64) {
        return registry.Read(root, vfw::Narrow(path), name, maxBytes);
    }
    static bool Wow64() {
        BOOL wow64 = FALSE;
        // True only when the call succeeds and reports WOW64; a failed call counts as no WOW64.
        return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
    }

    std::wstring base = L"Software\\VelmoraTest" + std::to_wstring(GetCurrentProcessId());
    std::wstring path = base + L"\\Defaults";
    Win32ManagedRegistry registry;
};

TEST_F(ManagedRegistryTest, ReadsTheMachineValueOfThe64BitViewAndNeverThe32BitOne) {
    // With one view (32-bit Windows, a 32-bit Wine prefix) the second write replaces the first.
    SetDword(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Calibrate", 25);
    // The 64-bit view holds 9. The read must return 9 whether there are two views, where 25 sits
    // only in the 32-bit one, or one view, where 9 replaced 25.
    SetDword(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Calibrate", 9);
    SetDword(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Shortcut", 0);  // only in the 32-bit view

    const RegistryValueData calibrate = Read(RegistryRoot::LocalMachine, "Calibrate");
    ASSERT_TRUE(calibrate.found && calibrate.read);
    EXPECT_EQ(static_cast<uint32_t>(REG_DWORD), calibrate.type);
    EXPECT_EQ(4u, calibrate.size);
    const std::vector<uint8_t> nine = {9, 0, 0, 0};
    // A REG_DWORD's bytes in little-endian order, so 9 reads as 9, 0, 0, 0.
    EXPECT_EQ(nine, calibrate.data);
    // A 32-bit program on 64-bit Windows (WOW64) has two views; on 32-bit Windows there is one.
    if (Wow64()) {
        EXPECT_FALSE(Read(RegistryRoot::LocalMachine, "Shortcut").found);
    } else {
        // With one view the 32-bit write landed in the only key there is, so the value is visible.
        EXPECT_TRUE(Read(RegistryRoot::LocalMachine, "Shortcut").found);
    }
}

TEST_F(ManagedRegistryTest, ReadsTheUsersValuesTextsAndReportsWhatDoesNotFit) {
    SetText(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Display", L"\\\\?\\DISPLAY#\u00C4#1|\\\\.\\DISPLAY2|0,0,800,600");
    SetText(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Long", std::wstring(10000, L'2'));
    SetDword(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Gestures", 1);

    // A maxBytes of 1026 is enough for this text, which comes back in the narrow form given below.
    const RegistryValueData display = Read(RegistryRoot::CurrentUser, "Display", 1026);
    ASSERT_TRUE(display.found && display.read);
    EXPECT_EQ(static_cast<uint32_t>(REG_SZ), display.type);
    EXPECT_EQ("\\\\?\\DISPLAY#\xC3\x84#1|\\\\.\\DISPLAY2|0,0,800,600", display.text);

    // Too long: named with its size, its data not read.
    const RegistryValueData tooLong = Read(RegistryRoot::CurrentUser, "Long", 1026);
    EXPECT_TRUE(tooLong.found);
    EXPECT_FALSE(tooLong.read);
    // 10000 characters plus a terminator, times 2 bytes, give 20002 bytes, well past the 1026
    // allowed. The value is reported as found with its full size, and nothing is copied.
    EXPECT_EQ(20002u, tooLong.size);
    EXPECT_TRUE(tooLong.data.empty() && tooLong.text.empty());

    const RegistryValueData gestures = Read(RegistryRoot::CurrentUser, "Gestures");
    EXPECT_TRUE(gestures.found && gestures.read && gestures.type == REG_DWORD);
    // The machine's key is another: nothing there.
    EXPECT_FALSE(Read(RegistryRoot::LocalMachine, "Gestures").found);
    EXPECT_FALSE(Read(RegistryRoot::CurrentUser, "Missing").found);
}

}  // namespace
}  // namespace velmora
