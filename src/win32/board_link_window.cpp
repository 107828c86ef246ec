/*
 * Forwards each kMsgBoardRequest message to velmora::OnBoardRequest with the shared context and
 * with lParam as a window handle; wParam is ignored and 0 is returned.
 */
#include "win32/board_link_window.h"

#include "core/input/board_link.h"
#include "win32/res/resource.h"

CDialog2::CDialog2(velmora::Context& ctx) : vfw::Dialog(IDD_BOARD_LINK), ctx_(ctx) {}

VFW_BEGIN_MESSAGE_MAP(CDialog2)
    vfw::OnMessage(CDialog2::kMsgBoardRequest, &CDialog2::OnBoardRequest),
VFW_END_MESSAGE_MAP(CDialog2)

LRESULT CDialog2::OnBoardRequest(WPARAM, LPARAM lParam) {
    velmora::OnBoardRequest(ctx_, static_cast<velmora::WindowHandle>(lParam));
    return 0;
}
