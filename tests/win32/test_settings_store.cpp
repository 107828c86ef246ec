// IniSettingsStore against real private-profile files.
#include <gtest/gtest.h>

#include "win32_test_support.h"
#include "win32/win32_ports.h"

namespace velmora {
namespace {

using test::PathExists;
using test::ReadWholeFile;
using test::TempFolder;
using test::WriteWholeFile;

// Each test gets its own TempFolder. Members are initialised in declaration order, so root exists
// before folder is built from it, and folder exists before iniPath is.
class IniSettingsStoreTest : public ::testing::Test {
protected:
    TempFolder root;
    // Neither "Documents" nor "tempclass" exists yet.
    std::wstring folder = root / L"Documents\\tempclass";
    std::wstring iniPath = folder + L"\\Para.ini";
};

// The three reads use three different defaults, so each one shows that a key falls back to the
// value its caller passes when the file is absent. The last check shows that reading alone makes
// no folder.
TEST_F(IniSettingsStoreTest, MissingFolderGivesDefaultsAndReadsCreateNothing) {
    IniSettingsStore store(iniPath);
    EXPECT_EQ(1, store.ReadInt("Setup", "SHORTCUT", 1));
    EXPECT_EQ(4, store.ReadInt("Setup", "CALIBRATE", 4));
    EXPECT_EQ(2, store.ReadInt("Setup", "AUTORUN", 2));
    EXPECT_FALSE(PathExists(root / L"Documents"));
}

TEST_F(IniSettingsStoreTest, WriteCreatesMissingFoldersAndValuesSurviveANewStore) {
    {
        IniSettingsStore store(iniPath);
        store.WriteInt("Setup", "AUTORUN", 0);
        store.WriteInt("Setup", "CALIBRATE", 25);
        store.WriteInt("Setup", "SHORTCUT", -3);
        store.WriteInt("Setup", "CALIBRATE", 9);  // overwrite keeps one line
    }
    // The store was destroyed when its scope ended, so these values must be on disk, not only held
    // in the object.
    ASSERT_TRUE(PathExists(iniPath));
    std::string text = ReadWholeFile(iniPath);
    EXPECT_NE(std::string::npos, text.find("[Setup]")) << text;
    EXPECT_NE(std::string::npos, text.find("AUTORUN=0")) << text;
    EXPECT_NE(std::string::npos, text.find("CALIBRATE=9")) << text;
    // The missing 25 shows that the second CALIBRATE write replaced the first rather than adding a
    // second line.
    EXPECT_EQ(std::string::npos, text.find("CALIBRATE=25")) << text;
    EXPECT_NE(std::string::npos, text.find("SHORTCUT=-3")) << text;

    IniSettingsStore again(iniPath);
    EXPECT_EQ(0, again.ReadInt("Setup", "AUTORUN", 2));  // autostart off is not lost
    EXPECT_EQ(9, again.ReadInt("Setup", "CALIBRATE", 4));
    EXPECT_EQ(7, again.ReadInt("Other", "CALIBRATE", 7));  // keys belong to their section
}

TEST_F(IniSettingsStoreTest, TextValuesFollowTheIntegerRule) {
    // The folders and the CRLF-separated file are made by hand, so the reads below see text that
    // the store did not write itself.
    ASSERT_TRUE(CreateDirectoryW((root / L"Documents").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(iniPath,
                               "[Setup]\r\nSHORTCUT=abc\r\nCALIBRATE=25points\r\nAUTORUN=1\r\n"
                               "EXTRA=0x10\r\n"));
    IniSettingsStore store(iniPath);
    struct Case {
        const char* key;
        int defaultValue;
        int expected;
    } cases[] = {
        {"SHORTCUT", 1, 0},    // no leading digit: 0, not the default
        {"CALIBRATE", 4, 25},  // leading digits count
        {"AUTORUN", 2, 1},
        {"MISSING", 2, 2},
    };
    // Each failure message names its key, so a failing row is easy to find.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, store.ReadInt("Setup", c.key, c.defaultValue)) << c.key;
}

TEST_F(IniSettingsStoreTest, UnwritableFolderLosesTheWriteWithoutHarm) {
    // A file stands where the folder should be, so the folder cannot be made.
    ASSERT_TRUE(WriteWholeFile(root / L"Documents", "not a folder"));
    IniSettingsStore store(iniPath);
    store.WriteInt("Setup", "AUTORUN", 0);
    // The lost write leaves the read at its default of 2, not the 0 that was asked for.
    EXPECT_EQ(2, store.ReadInt("Setup", "AUTORUN", 2));
    EXPECT_FALSE(PathExists(iniPath));
}

TEST_F(IniSettingsStoreTest, StringKeysRoundTripAndALongValueComesBackCut) {
    // The value mixes backslashes, pipes, commas and a minus sign, and it must come back byte for
    // byte.
    const std::string display = "\\\\?\\DISPLAY#Default_Monitor#4&1|\\\\.\\DISPLAY2|-800,0,0,600";
    const std::string huge(3000, 'x');
    {
        IniSettingsStore store(iniPath);
        // A key that was never written reads as an empty string, and at this point the file does
        // not exist yet.
        EXPECT_EQ("", store.ReadString("Setup", "DISPLAY"));
        store.WriteString("Setup", "DISPLAY", display);  // creates the folders as WriteInt does
        store.WriteString("Setup", "HUGE", huge);
    }
    IniSettingsStore again(iniPath);
    EXPECT_EQ(display, again.ReadString("Setup", "DISPLAY"));
    const std::string cut = again.ReadString("Setup", "HUGE");
    // The 3000-character value comes back shorter. It holds at least kSettingsStringChars - 1
    // characters and matches the front of what was written.
    EXPECT_GE(cut.size(), kSettingsStringChars - 1);
    EXPECT_LT(cut.size(), huge.size());
    EXPECT_EQ(cut, huge.substr(0, cut.size()));
}

}  // namespace
}  // namespace velmora
