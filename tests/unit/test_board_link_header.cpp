// The public board-link header (include/velmora/board_link.h) says what the server does.
#include <gtest/gtest.h>

#include <cstring>

#include "core/input/board_link_state.h"
#include "core/input/mouse_emulation.h"
#include "core/link/contact_table.h"
#include "velmora/board_link.h"

namespace velmora::test {

// Each public macro must equal the internal constant the server uses, so a client built against
// the header uses the same message numbers, window class, captions, contact count and mouse
// extra-info tag. The last check compares the extra-info macro as a uintptr_t.
TEST(BoardLinkHeader, NamesTheServersMessagesAndWindows) {
    EXPECT_EQ(VELMORA_MSG_BOARD_REQUEST, kMsgBoardRequest);
    EXPECT_EQ(VELMORA_MSG_AREA, kMsgArea);
    EXPECT_EQ(VELMORA_MSG_TOOL, kMsgTool);
    EXPECT_STREQ(VELMORA_BOARD_LINK_CAPTION, kBoardLinkCaption);
    EXPECT_STREQ(VELMORA_TOOL_WINDOW_CLASS, kToolWindowClass);
    EXPECT_STREQ(VELMORA_TOOL_WINDOW_CAPTION, kToolWindowCaption);
    EXPECT_EQ(VELMORA_MAX_CONTACTS, kMaxContacts);
    EXPECT_EQ(static_cast<uintptr_t>(VELMORA_MOUSE_EXTRA_INFO), kMouseExtraInfo);
}

// Equal sizes alone would not catch reordered fields, so the test also copies a filled table byte
// for byte into the header's struct and reads the fields back through it.
TEST(BoardLinkHeader, RecordLayoutIsTheServersContactTable) {
    EXPECT_EQ(sizeof(VelmoraContactRecord), sizeof(ContactRecord));
    EXPECT_EQ(sizeof(VelmoraContactTable), sizeof(ContactTable));
    EXPECT_EQ(VELMORA_CONTACT_DOWN, static_cast<int>(ContactState::Down));
    EXPECT_EQ(VELMORA_CONTACT_MOVE, static_cast<int>(ContactState::Move));
    EXPECT_EQ(VELMORA_CONTACT_UP, static_cast<int>(ContactState::Up));

    // A table as the server fills it, read through the header's struct.
    ContactTable table = LiftedContactTable();
    // Record 3 is set to a known move so its fields can be located through the other struct; x =
    // 65534 is expected to read back as VELMORA_COORD_MAX.
    table.records[3].state = static_cast<uint8_t>(ContactState::Move);
    table.records[3].x = 65534;
    table.records[3].y = 1234;
    VelmoraContactTable seen;
    std::memcpy(&seen, &table, sizeof seen);
    EXPECT_EQ(seen.records[3].state, VELMORA_CONTACT_MOVE);
    EXPECT_EQ(seen.records[3].x, VELMORA_COORD_MAX);
    EXPECT_EQ(seen.records[3].y, 1234);
    // Record 0 was not touched, so it keeps the Up state that LiftedContactTable gave it, seen
    // through the header's layout.
    EXPECT_EQ(seen.records[0].state, VELMORA_CONTACT_UP);
}

// The left and top values share one parameter, and right and bottom the other, low word first: 12
// | 34 << 16 unpacks to left 12 and top 34.
TEST(BoardLinkHeader, UnpacksAnAreaMessage) {
    // As the server packs it: left | top << 16, right | bottom << 16.
    const unsigned long wParam = 12u | (34u << 16), lParam = 1023u | (767u << 16);
    EXPECT_EQ(VELMORA_AREA_LEFT(wParam), 12);
    EXPECT_EQ(VELMORA_AREA_TOP(wParam), 34);
    EXPECT_EQ(VELMORA_AREA_RIGHT(lParam), 1023);
    EXPECT_EQ(VELMORA_AREA_BOTTOM(lParam), 767);

    // A monitor left of and above the primary: two's complement words.
    const unsigned long wNeg = 0xFCE0u | (0xFDA8u << 16), lNeg = 0xFFFFu | (0x8000u << 16);
    // Each word is read as a signed 16-bit value. 0xFCE0 is 64736, and 64736 - 65536 = -800.
    // Likewise 0xFDA8 gives -600, 0xFFFF gives -1, and 0x8000 gives -32768, while 0x7FFF stays at
    // 32767, the largest positive word.
    EXPECT_EQ(VELMORA_AREA_LEFT(wNeg), -800);
    EXPECT_EQ(VELMORA_AREA_TOP(wNeg), -600);
    EXPECT_EQ(VELMORA_AREA_RIGHT(lNeg), -1);
    EXPECT_EQ(VELMORA_AREA_BOTTOM(lNeg), -32768);
    EXPECT_EQ(VELMORA_SIGNED_WORD(0x7FFFu), 32767);
}

// The cases probe each range at both ends and at the first value outside it: buttons 20..23,
// shortcuts 1000..1024, hotkeys 1049..1065. In every case at most one of the three flags is true.
TEST(BoardLinkHeader, ClassifiesToolCodes) {
    struct Case {
        int code;
        bool button, shortcut, hotkey;
    };
    const Case cases[] = {
        {19, false, false, false},   {20, true, false, false},    {23, true, false, false},
        {24, false, false, false},   {999, false, false, false},  {1000, false, true, false},
        {1024, false, true, false},  {1025, false, false, false}, {1048, false, false, false},
        {1049, false, false, true},  {1065, false, false, true},  {1066, false, false, false},
    };
    for (const Case& c : cases) {
        // Puts the code being tested into any failure message, since the loop alone would not show
        // which case failed.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(VELMORA_IS_BUTTON_CODE(c.code), c.button);
        EXPECT_EQ(VELMORA_IS_SHORTCUT_CODE(c.code), c.shortcut);
        EXPECT_EQ(VELMORA_IS_HOTKEY_CODE(c.code), c.hotkey);
    }
}

}  // namespace velmora::test
