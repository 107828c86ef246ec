// The board-link header from C++, beside <windows.h>.
#include <windows.h>

#include "velmora/board_link.h"

extern "C" int velmora_kit_cxx_area_width(WPARAM wParam, LPARAM lParam) {
    return VELMORA_AREA_RIGHT(lParam) - VELMORA_AREA_LEFT(wParam);
}

extern "C" const wchar_t* velmora_kit_cxx_caption() { return VELMORA_BOARD_LINK_CAPTION_W; }
