/*
 * Runs the touch test in a topmost full-screen popup on the monitor the core chooses, inside a
 * nested message loop that lasts as long as the window does. The Context travels as
 * CreateWindowEx's creation parameter into GWLP_USERDATA at WM_NCCREATE, and the procedure reads
 * it back for each message. A timer asks the core on each tick whether the test goes on, then
 * repaints from the core's picture. Escape, the core ending the test or the program quitting
 * destroys the window, and WM_DESTROY tells the core the test is closed.
 */
#include "win32/touch_test_window.h"

#include "core/context.h"
#include "core/input/touch_test_mode.h"
#include "win32/picture_painter.h"
#include "win32/unique_handle.h"
#include "win32/win_app.h"

namespace {

constexpr wchar_t kClassName[] = L"VelmoraTouchTest";
constexpr UINT_PTR kRefreshTimer = 1;

velmora::Context* ContextOf(HWND window) {
    return reinterpret_cast<velmora::Context*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Paint(HWND window, velmora::Context& ctx) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(window, &ps);
    RECT client;
    ::GetClientRect(window, &client);
    const int w = client.right, h = client.bottom;
    // Off screen first: a picture redrawn 20 times a second must not flicker.
    vfw::UniqueDc memory(::CreateCompatibleDC(dc));
    vfw::UniqueBitmap bitmap(::CreateCompatibleBitmap(dc, w, h));
    // The old object goes back into the memory DC before the DC and the bitmap are released.
    HGDIOBJ old = ::SelectObject(memory.get(), bitmap.get());
    velmora::PaintPicture(memory.get(), velmora::TouchTestPicture(ctx, w, h));
    ::BitBlt(dc, 0, 0, w, h, memory.get(), 0, 0, SRCCOPY);
    ::SelectObject(memory.get(), old);
    ::EndPaint(window, &ps);
}

LRESULT CALLBACK TouchTestProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_NCCREATE find no user data yet, so ctx is null for them;
    // hence the null checks below.
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    velmora::Context* ctx = ContextOf(window);
    switch (msg) {
        case WM_TIMER:
            // A false result from the core ends the test. Otherwise the whole client area is
            // invalidated without erasing.
            if (ctx && !velmora::TouchTestTick(*ctx)) {
                ::DestroyWindow(window);
            } else {
                ::InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) ::DestroyWindow(window);
            return 0;
        // The erase is skipped because the bitmap copied in Paint covers the whole client area.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            if (ctx) {
                Paint(window, *ctx);
                return 0;
            }
            break;
        case WM_DESTROY:
            // The timer, Escape and the loop in RunTouchTest all end by destroying the window, so
            // this is where the core learns the test has closed.
            if (ctx) velmora::CloseTouchTest(*ctx);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window, msg, wParam, lParam);
}

void RegisterTouchTestClass() {
    static const ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = TouchTestProc;
        wc.hInstance = vfw::AppInstance();
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        return ::RegisterClassW(&wc);
    }();
    (void)atom;
}

}  // namespace

void RunTouchTest(velmora::Context& ctx, HWND owner, const std::function<void()>& onOpen) {
    // While a test runs, a second call returns at once.
    if (ctx.touchTest.Active()) return;
    RegisterTouchTestClass();
    const velmora::MonitorRect screen = velmora::OpenTouchTest(ctx);
    HWND window = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"Touch Test",
                                    WS_POPUP, screen.left, screen.top, screen.Width(),
                                    screen.Height(), owner, nullptr, vfw::AppInstance(), &ctx);
    if (!window) {
        // The core has already opened the test, so a window that fails to appear must close it
        // again.
        velmora::CloseTouchTest(ctx);
        return;
    }
    if (onOpen) onOpen();
    ::SetTimer(window, kRefreshTimer, velmora::kTouchTestRefreshMs, nullptr);
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    ::SetFocus(window);
    MSG msg;
    // The loop checks IsWindow because any dispatched message may destroy the window.
    while (::IsWindow(window)) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // The program is ending: the window goes, and the quit goes on to the outer loop.
            ::DestroyWindow(window);
            // A result of -1 is an error and posts nothing. A result of 0 means this loop took
            // WM_QUIT, so it is posted again with its exit code.
            if (got == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}
