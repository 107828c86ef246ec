/* The board-link header beside <windows.h>, as a C board application uses it. */
#include <windows.h>

#include "velmora/board_link.h"

/* Reads a contact table as it arrives with WM_COPYDATA; -1 when the block is not one. */
int velmora_kit_c_first_x(const COPYDATASTRUCT* data) {
    const VelmoraContactTable* table;
    if (data->cbData != VELMORA_CONTACT_TABLE_BYTES) return -1;
    table = (const VelmoraContactTable*)data->lpData;
    return table->records[0].x;
}

UINT velmora_kit_c_request_message(void) { return VELMORA_MSG_BOARD_REQUEST; }
