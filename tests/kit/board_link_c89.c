/* The board-link header on its own, compiled as strict C89: it must need nothing else. */
#include "velmora/board_link.h"

int velmora_kit_c89_code_kind(unsigned int code) {
    VelmoraContactTable table;
    table.records[0].state = VELMORA_CONTACT_UP;
    if (VELMORA_IS_BUTTON_CODE(code)) return 1;
    if (VELMORA_IS_SHORTCUT_CODE(code)) return 2;
    if (VELMORA_IS_HOTKEY_CODE(code)) return 3;
    return table.records[0].state == VELMORA_CONTACT_UP ? 0 : -1;
}
