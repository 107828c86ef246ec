/*
 * velmora/board_link.h - the window-message link between the Velmora touch server and a board
 * (whiteboard) application. Plain C89, usable from C, C++ and any language that can call Win32
 * and read a packed structure. The protocol is described in docs/board-protocol.md.
 *
 * The header needs no other header: message numbers are plain integers that fit a UINT, window
 * names come as narrow ("...") and wide (L"...") string literals. Include <windows.h> for the
 * calls that use them (FindWindow, SendMessageTimeout, WM_COPYDATA).
 */
#ifndef VELMORA_BOARD_LINK_H
#define VELMORA_BOARD_LINK_H

#include <stddef.h> /* offsetof, for the layout checks below */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Windows the two sides find by name ------------------------------------------------- */

/* The server's hidden request window: find it by caption (any class), send it the request. */
#define VELMORA_BOARD_LINK_CAPTION "kv_boardser"
#define VELMORA_BOARD_LINK_CAPTION_W L"kv_boardser"

/* The board application's tool window, a top-level dialog-class window with this caption.
 * The server looks it up (FindWindow with class and caption) for buttons, shortcut keys,
 * hotkeys and areas. */
#define VELMORA_TOOL_WINDOW_CLASS "#32770"
#define VELMORA_TOOL_WINDOW_CLASS_W L"#32770"
#define VELMORA_TOOL_WINDOW_CAPTION "Trellion"
#define VELMORA_TOOL_WINDOW_CAPTION_W L"Trellion"

/* ---- Messages ---------------------------------------------------------------------------- */

/* Board application -> server: "send me the contact tables of the current stroke".
 * wParam: 0 (not used). lParam: the HWND that is to receive the tables. */
#define VELMORA_MSG_BOARD_REQUEST 1995u

/* Server -> tool window (posted): an area drawn on the frame, in virtual-desktop pixels of the
 * monitor the frame is on (the primary screen unless the user chose another).
 * wParam: left | top << 16. lParam: right | bottom << 16. left <= right, top <= bottom.
 * Each word is a signed 16-bit value in two's complement: a monitor left of or above the
 * primary has negative coordinates. */
#define VELMORA_MSG_AREA 1994u
/* One 16-bit word as the signed value it carries. */
#define VELMORA_SIGNED_WORD(w) \
    ((int)((long)((unsigned long)(w) & 0xFFFFu) - (((unsigned long)(w) & 0x8000u) ? 0x10000L : 0L)))
#define VELMORA_AREA_LEFT(wParam) VELMORA_SIGNED_WORD(wParam)
#define VELMORA_AREA_TOP(wParam) VELMORA_SIGNED_WORD((unsigned long)(wParam) >> 16)
#define VELMORA_AREA_RIGHT(lParam) VELMORA_SIGNED_WORD(lParam)
#define VELMORA_AREA_BOTTOM(lParam) VELMORA_SIGNED_WORD((unsigned long)(lParam) >> 16)

/* Server -> tool window (posted): a button, shortcut key or hotkey. wParam: the code below.
 * lParam: 0 for buttons, the same code for shortcut keys and hotkeys. */
#define VELMORA_MSG_TOOL 1930u

/* Codes of VELMORA_MSG_TOOL. */
#define VELMORA_CODE_BUTTON_FIRST 20    /* frame side buttons 20, 21, 22, 23 (pressed) */
#define VELMORA_CODE_BUTTON_LAST 23
#define VELMORA_CODE_SHORTCUT_FIRST 1000 /* shortcut keys on the frame's side strips, from the */
#define VELMORA_CODE_SHORTCUT_LAST 1024  /* end of largest y; the same codes on either strip */
#define VELMORA_CODE_SHORTCUT_CALIBRATE 1023 /* also starts the server's screen calibration */
#define VELMORA_CODE_HOTKEY_FIRST 1049  /* hotkeys of frames read through the calibration SDK */
#define VELMORA_CODE_HOTKEY_LAST 1065

#define VELMORA_IS_BUTTON_CODE(c) ((c) >= VELMORA_CODE_BUTTON_FIRST && (c) <= VELMORA_CODE_BUTTON_LAST)
#define VELMORA_IS_SHORTCUT_CODE(c) \
    ((c) >= VELMORA_CODE_SHORTCUT_FIRST && (c) <= VELMORA_CODE_SHORTCUT_LAST)
#define VELMORA_IS_HOTKEY_CODE(c) ((c) >= VELMORA_CODE_HOTKEY_FIRST && (c) <= VELMORA_CODE_HOTKEY_LAST)

/* ---- The contact table (WM_COPYDATA payload) ----------------------------------------------- */

/* COPYDATASTRUCT.dwData: the number of contacts the frame reported in this report (0..10 from a
 * well-formed frame). cbData: VELMORA_CONTACT_TABLE_BYTES. lpData: a VelmoraContactTable. */
#define VELMORA_MAX_CONTACTS 10
#define VELMORA_CONTACT_RECORD_BYTES 12
#define VELMORA_CONTACT_TABLE_BYTES 120

/* VelmoraContactRecord.state */
#define VELMORA_CONTACT_DOWN 0 /* first report of a new touch of this contact */
#define VELMORA_CONTACT_MOVE 1 /* still touching */
#define VELMORA_CONTACT_UP 2   /* lifted (also every contact not touched since the server started) */

/* Coordinates: 0..VELMORA_COORD_MAX across the primary screen on each axis (the absolute units
 * of mouse input): pixel x = x * screen width / 65536. */
#define VELMORA_COORD_MAX 65534

/* Synthesised mouse events of the server carry this dwExtraInfo (GetMessageExtraInfo). */
#define VELMORA_MOUSE_EXTRA_INFO 8889

/* The server waits this long for a receiver of WM_COPYDATA; a receiver that has not answered by
 * then misses that one table (later tables of the stroke are still sent). */
#define VELMORA_COPYDATA_TIMEOUT_MS 1000

/* int is 32 bits on every Windows compiler (and checked below); C89 has no int32_t. */
#pragma pack(push, 1)
typedef struct VelmoraContactRecord {
    unsigned char reserved0;    /* always 0 */
    unsigned char state;        /* VELMORA_CONTACT_DOWN, _MOVE or _UP */
    unsigned char reserved1[2]; /* always 0 */
    int x;                      /* 0..VELMORA_COORD_MAX, little-endian */
    int y;                      /* 0..VELMORA_COORD_MAX, little-endian */
} VelmoraContactRecord;

/* Indexed by contact id 0..9; all ten records every time, also those this report left alone. */
typedef struct VelmoraContactTable {
    VelmoraContactRecord records[VELMORA_MAX_CONTACTS];
} VelmoraContactTable;
#pragma pack(pop)

/* Layout checks that C89 can express: an array of negative size does not compile. */
#define VELMORA_LAYOUT_CHECK(name, cond) typedef char velmora_layout_check_##name[(cond) ? 1 : -1]
VELMORA_LAYOUT_CHECK(int_is_32_bits, sizeof(int) == 4);
VELMORA_LAYOUT_CHECK(record_size, sizeof(VelmoraContactRecord) == VELMORA_CONTACT_RECORD_BYTES);
VELMORA_LAYOUT_CHECK(state_offset, offsetof(VelmoraContactRecord, state) == 1);
VELMORA_LAYOUT_CHECK(x_offset, offsetof(VelmoraContactRecord, x) == 4);
VELMORA_LAYOUT_CHECK(y_offset, offsetof(VelmoraContactRecord, y) == 8);
VELMORA_LAYOUT_CHECK(table_size, sizeof(VelmoraContactTable) == VELMORA_CONTACT_TABLE_BYTES);
#undef VELMORA_LAYOUT_CHECK

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_BOARD_LINK_H */
