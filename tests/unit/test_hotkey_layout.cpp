/*
 * Checks how the hotkey layout is chosen and sent to the SDK, and how the SDK's key callbacks
 * become tool messages. HotKeyLayoutLetter picks A, F or T from the device serial.
 * ApplyHotKeyLayout closes the SDK hotkeys, sends 33 rectangles for that letter, reads one back,
 * opens the hotkeys and registers ctx.sdkCallbacks. If the SDK or one of its exports is missing,
 * it only logs. A key-press event then posts a code to the board's tool window, unless the touch
 * test lists the key instead or touch is paused.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/app/pause_touch.h"
#include "core/input/hotkey_layout.h"
#include "core/input/touch_test_mode.h"
#include "fakes.h"

namespace velmora::test {

namespace {

struct LetterCase {
    int32_t serial;
    char letter;
};

class LayoutLetter : public ::testing::TestWithParam<LetterCase> {};

// The bounds as the frames' makers list them: per row, left strip / right strip of A, then F, T.
struct Row {
    uint16_t aLeft[2], aRight[2], f[2], t[2];
};
// Row i holds the y bounds of keys i + 1 and i + 21; A's left and right columns differ only in row
// 8, 58 against 59.
constexpr Row kRows[16] = {
    {{101, 97}, {101, 97}, {107, 103}, {135, 129}}, {{97, 92}, {97, 92}, {103, 98}, {128, 123}},
    {{92, 87}, {92, 87}, {98, 93}, {122, 118}},     {{87, 83}, {87, 83}, {93, 89}, {116, 111}},
    {{83, 78}, {83, 78}, {89, 84}, {110, 105}},     {{78, 73}, {78, 73}, {84, 79}, {104, 99}},
    {{73, 68}, {73, 68}, {79, 74}, {97, 93}},       {{68, 64}, {68, 64}, {74, 70}, {91, 86}},
    {{64, 58}, {64, 59}, {70, 63}, {84, 79}},       {{59, 54}, {59, 54}, {65, 60}, {78, 73}},
    {{54, 49}, {54, 49}, {60, 55}, {72, 67}},       {{49, 45}, {49, 45}, {55, 51}, {66, 61}},
    {{45, 40}, {45, 40}, {51, 46}, {59, 54}},       {{40, 35}, {40, 35}, {46, 41}, {53, 48}},
    {{35, 30}, {35, 30}, {41, 36}, {47, 42}},       {{30, 25}, {30, 25}, {36, 31}, {41, 36}},
};

// Expected record: the bytes 1 and 0, then x1, y1, x2 and y2 as 16-bit values, low byte first; (1,
// 2, 7, 3) gives 1 0 1 0 2 0 7 0 3 0.
std::array<uint8_t, 10> Bytes(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    return {1, 0, static_cast<uint8_t>(x1), static_cast<uint8_t>(x1 >> 8),
            static_cast<uint8_t>(y1), static_cast<uint8_t>(y1 >> 8),
            static_cast<uint8_t>(x2), static_cast<uint8_t>(x2 >> 8),
            static_cast<uint8_t>(y2), static_cast<uint8_t>(y2 >> 8)};
}

// The wire bytes of a record, the padding byte left out of the comparison.
std::array<uint8_t, 10> WireBytes(const HotKeyInfo& info) {
    std::array<uint8_t, 10> b{};
    std::memcpy(b.data(), &info, sizeof info);
    // Byte 1 is the padding, zeroed to match the 0 that Bytes writes there.
    b[1] = 0;
    return b;
}

struct Expected {
    int index;
    std::array<uint8_t, 10> bytes;
};

// Key 0 is always (1, 2, 7, 3). Keys 1-16 take x 1-7 on the left strip, and keys 21-36 take the
// letter's right-strip x: 233-237 for A, 251-255 for F, 301-307 for T. Both strips use the
// letter's row bounds, and A has separate left and right columns.
std::vector<Expected> ExpectedLayout(char letter) {
    std::vector<Expected> out{{0, Bytes(1, 2, 7, 3)}};
    for (int i = 0; i < 16; ++i) {
        const Row& r = kRows[i];
        const uint16_t* y = letter == 'A' ? r.aLeft : letter == 'F' ? r.f : r.t;
        out.push_back({i + 1, Bytes(1, y[0], 7, y[1])});
    }
    const uint16_t rx1 = letter == 'A' ? 233 : letter == 'F' ? 251 : 301;
    const uint16_t rx2 = letter == 'A' ? 237 : letter == 'F' ? 255 : 307;
    for (int i = 0; i < 16; ++i) {
        const Row& r = kRows[i];
        const uint16_t* y = letter == 'A' ? r.aRight : letter == 'F' ? r.f : r.t;
        out.push_back({i + 21, Bytes(rx1, y[0], rx2, y[1])});
    }
    return out;
}

struct SerialCase {
    int32_t serial;
    char letter;
};

class LayoutSentToSdk : public ::testing::TestWithParam<SerialCase> {};

}  // namespace

TEST_P(LayoutLetter, FollowsTheSerialNumbersText) {
    EXPECT_EQ(HotKeyLayoutLetter(GetParam().serial), GetParam().letter) << GetParam().serial;
}

// The cases give A for 65, F for 70 and T for 84 as the last two digits. Every other serial gives
// A: too short, zero, without "130427", a wrong digit at position 7, negative, or another ending.
INSTANTIATE_TEST_SUITE_P(Serials, LayoutLetter,
                         ::testing::Values(LetterCase{1304272065, 'A'}, LetterCase{1304273070, 'F'},
                                           LetterCase{1304274084, 'T'},
                                           LetterCase{1304275170, 'A'},  // position 7 is '1'
                                           LetterCase{130427, 'A'},      // too short
                                           LetterCase{0, 'A'},
                                           LetterCase{1304270070, 'F'},
                                           LetterCase{913042084, 'A'},    // no "130427" in it
                                           LetterCase{1913042784, 'A'},   // 7 is '7'
                                           LetterCase{-1304273070, 'A'},  // the sign shifts it
                                           LetterCase{1304273080, 'A'}));  // "80" is no letter

TEST_P(LayoutSentToSdk, ThirtyThreeRecordsBetweenOneCloseAndOneOpenCallbackLast) {
    TestRig rig;
    rig.sdk.Load();
    rig.ctx.link.deviceSerial = GetParam().serial;

    ApplyHotKeyLayout(rig.ctx);

    // Expected order: one close, then 33 sets for keys 0, 1-16 and 21-36, one read of key 0, one
    // open, and the callback last.
    std::vector<std::string> calls{"DLLCloseHotKey", "DLLSetHotKeyInfo(0)"};
    for (int i = 1; i <= 16; ++i) calls.push_back("DLLSetHotKeyInfo(" + std::to_string(i) + ")");
    for (int i = 21; i <= 36; ++i) calls.push_back("DLLSetHotKeyInfo(" + std::to_string(i) + ")");
    calls.insert(calls.end(), {"DLLGetHotKeyInfo(0)", "DLLOpenHotKey", "DLLSetHotKeyCallBack"});
    EXPECT_EQ(rig.sdk.calls, calls);

    const std::vector<Expected> expected = ExpectedLayout(GetParam().letter);
    // The sent records must match the letter's layout byte for byte, padding aside.
    ASSERT_EQ(rig.sdk.hotKeys.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rig.sdk.hotKeys[i].first, expected[i].index);
        EXPECT_EQ(WireBytes(rig.sdk.hotKeys[i].second), expected[i].bytes) << "key " << expected[i].index;
    }
    EXPECT_EQ(rig.sdk.hotKeyCallbacks, &rig.ctx.sdkCallbacks);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutSentToSdk,
                         ::testing::Values(SerialCase{1304272065, 'A'}, SerialCase{1304273070, 'F'},
                                           SerialCase{1304274084, 'T'}, SerialCase{0, 'A'}));

// A second call with a new serial sends the full 37-call sequence again with F's rectangles, so
// nothing is kept from the T layout.
TEST(HotKeyLayout, IsBuiltAfreshAtEveryCall) {
    TestRig rig;
    rig.sdk.Load();
    rig.ctx.link.deviceSerial = 1304274084;
    ApplyHotKeyLayout(rig.ctx);
    rig.ctx.link.deviceSerial = 1304273070;
    rig.sdk.calls.clear();
    rig.sdk.hotKeys.clear();

    ApplyHotKeyLayout(rig.ctx);

    ASSERT_EQ(rig.sdk.calls.size(), 37u);
    ASSERT_EQ(rig.sdk.hotKeys.size(), 33u);
    // hotKeys[17] is the first right-strip key, after key 0 and the 16 left keys.
    EXPECT_EQ(rig.sdk.hotKeys[17].first, 21);
    EXPECT_EQ(WireBytes(rig.sdk.hotKeys[17].second), Bytes(251, 107, 255, 103));  // key 21 of F
}

TEST(HotKeyLayout, MissingExportSkipsTheWholeLayoutAndSaysWhich) {
    // Every export is looked up before the first call. If any one is missing there is no SDK call
    // at all, no callback, one debug line naming it and no message box.
    for (const char* name : {"DLLCloseHotKey", "DLLSetHotKeyInfo", "DLLGetHotKeyInfo",
                             "DLLOpenHotKey", "DLLSetHotKeyCallBack"}) {
        TestRig rig;
        rig.sdk.Load();
        rig.sdk.missing[name] = true;

        ApplyHotKeyLayout(rig.ctx);

        EXPECT_TRUE(rig.sdk.calls.empty()) << name;
        EXPECT_EQ(rig.sdk.hotKeyCallbacks, nullptr);
        ASSERT_EQ(rig.debug.lines.size(), 1u) << name;
        EXPECT_EQ(rig.debug.lines[0], std::string("Hotkey layout skipped: no ") + name +
                                          " in OrvixSDK.dll\r\n");
        EXPECT_TRUE(rig.shell.messages.empty());
    }
}

// With the SDK not loaded, the layout logs one line and makes no call.
TEST(HotKeyLayout, SdkNotLoadedSkipsTheLayout) {
    TestRig rig;
    ApplyHotKeyLayout(rig.ctx);
    EXPECT_TRUE(rig.sdk.calls.empty());
    ASSERT_EQ(rig.debug.lines.size(), 1u);
    EXPECT_EQ(rig.debug.lines[0], "Hotkey layout skipped: OrvixSDK.dll not loaded\r\n");
}

TEST(HotKeyCallback, PostsTheToolMessageWithTheKeysCode) {
    struct Case {
        int event, key;
        int code;  // 0: nothing posted
    };
    // Only event 3 posts. Keys 0-16 map to 1049 + key and keys 21-36 to 1049 + key - 20, so 5 and
    // 25 both give 1054 and 36 gives 1065.
    const Case cases[] = {{3, 5, 1054}, {3, 25, 1054}, {2, 5, 0},     {3, 0, 1049},
                          {3, 1, 1050}, {3, 16, 1065}, {3, 21, 1050}, {3, 36, 1065},
                          {0, 5, 0},    {4, 25, 0}};
    for (const Case& c : cases) {
        TestRig rig;
        rig.sdk.Load();
        rig.windows.AddToolWindow(0x4242);
        ApplyHotKeyLayout(rig.ctx);
        ASSERT_NE(rig.sdk.hotKeyCallbacks, nullptr);

        rig.sdk.hotKeyCallbacks->OnHotKey(c.event, c.key, 77);

        if (c.code == 0) {
            EXPECT_TRUE(rig.windows.posted.empty()) << c.event << "," << c.key;
            continue;
        }
        ASSERT_EQ(rig.windows.posted.size(), 1u) << c.key;
        const PostedMessage& m = rig.windows.posted[0];
        EXPECT_EQ(m.window, 0x4242u);
        EXPECT_EQ(m.message, 1930u);
        EXPECT_EQ(m.wParam, static_cast<uintptr_t>(c.code)) << c.key;
        EXPECT_EQ(m.lParam, c.code) << c.key;
        // The tool window that was found is stored as the board window.
        EXPECT_EQ(rig.ctx.board.boardWindow.load(), 0x4242u);
    }
}

// With no tool window, nothing is posted and the stored board window is reset to 0.
TEST(HotKeyCallback, WithoutAToolWindowPostsNothingAndForgetsTheOldOne) {
    TestRig rig;
    rig.ctx.board.boardWindow = 0x99;
    OnSdkHotKey(rig.ctx, 3, 5);
    EXPECT_TRUE(rig.windows.posted.empty());
    EXPECT_EQ(rig.ctx.board.boardWindow.load(), 0u);
}

// An SDK frame's layout in place and a board's tool window up: the SDK's key callbacks reach us.
struct SdkKeysRig : TestRig {
    // The SDK must be loaded before ApplyHotKeyLayout, or the layout is skipped and
    // hotKeyCallbacks stays null for Key to dereference.
    SdkKeysRig() {
        sdk.Load();
        windows.AddToolWindow(0x4242);
        ApplyHotKeyLayout(ctx);
    }
    void Key(int event, int key) { sdk.hotKeyCallbacks->OnHotKey(event, key, 77); }
};

TEST(HotKeyCallback, WhileTheTouchTestIsUpKeysAreListedThereAndNotPosted) {
    SdkKeysRig rig;
    OpenTouchTest(rig.ctx);
    rig.Key(3, 25);
    rig.Key(2, 5);  // not a key press
    EXPECT_TRUE(rig.windows.posted.empty());
    std::vector<std::string> texts;
    for (const DrawOp& op : TouchTestPicture(rig.ctx, 800, 600).ops) {
        if (op.kind == DrawOp::Kind::Text) texts.push_back(op.text);
    }
    // The touch test shows the last key press as its final text line, under the Esc hint; the
    // event-2 call adds no line.
    EXPECT_EQ(texts.back(), "Shortcut key 25 (tool code 1054)");
    EXPECT_EQ(texts.end()[-2], "Press Esc to close");

    // Once the touch test is closed, the same key posts again with code 1054.
    CloseTouchTest(rig.ctx);
    rig.Key(3, 25);
    ASSERT_EQ(rig.windows.posted.size(), 1u);
    EXPECT_EQ(rig.windows.posted[0].wParam, 1054u);
}

// A 0x1101 frame's shortcut keys come through the SDK: while touch is paused they post nothing.
TEST(HotKeyCallback, WhileTouchIsPausedKeysPostNothing) {
    SdkKeysRig rig;
    // OnPauseTouch toggles: the first call pauses, and the second resumes so that key 25 posts
    // once.
    OnPauseTouch(rig.ctx);
    rig.Key(3, 25);
    EXPECT_TRUE(rig.windows.posted.empty());
    OnPauseTouch(rig.ctx);
    rig.Key(3, 25);
    EXPECT_EQ(rig.windows.posted.size(), 1u);
}

}  // namespace velmora::test
