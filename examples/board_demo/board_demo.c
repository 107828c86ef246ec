/*
 * board_demo: a small board application for the Velmora touch server, written against
 * velmora/board_link.h only.
 *
 * - Its window is the board's tool window (dialog class, caption "Trellion"), so it receives
 *   the contact tables, the frame's buttons, shortcut keys, hotkeys and areas.
 * - It asks the server for the contact tables (message 1995) whenever no stroke is in progress:
 *   at once after a stroke has ended, and on a timer, which also finds the server again after
 *   it was restarted.
 * - It draws each contact's stroke in its own colour, shows the last code it received and
 *   outlines areas. Frame button 20 clears the board.
 * - Run elevated, it still hears the server: its window lets WM_COPYDATA, 1930 and 1994 from a
 *   process of lower integrity through the message filter.
 *
 * Diagnostics go to OutputDebugString (DebugView, or WINEDEBUG=+debugstr under Wine), one line
 * per event, each starting with "board_demo: ".
 */
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "velmora/board_link.h"

#define DEMO_TIMER_ID 1
#define DEMO_TIMER_MS 500
#define DEMO_SEND_TIMEOUT_MS 1000
/* A stroke with no table for this long is over (the server ended or restarted mid-stroke). */
#define DEMO_STALE_STROKE_MS 1500
#define WM_DEMO_REREGISTER (WM_APP + 1)
#define STROKE_WIDTH 6
#define INFO_TEXT_CHARS 160

static const COLORREF kContactColours[VELMORA_MAX_CONTACTS] = {
    RGB(220, 30, 30),  /* 0 red */
    RGB(30, 90, 230),  /* 1 blue */
    RGB(20, 160, 60),  /* 2 green */
    RGB(235, 140, 0),  /* 3 orange */
    RGB(150, 40, 200), /* 4 purple */
    RGB(0, 170, 190),  /* 5 teal */
    RGB(200, 40, 140), /* 6 magenta */
    RGB(120, 90, 30),  /* 7 brown */
    RGB(90, 90, 90),   /* 8 grey */
    RGB(0, 0, 0)       /* 9 black */
};
static const COLORREF kBackground = RGB(255, 255, 255);
static const COLORREF kAreaColour = RGB(255, 200, 0);

static struct {
    HWND window;
    HWND server;       /* the request window we last registered with */
    int registrations; /* successful requests since start */
    int screenW, screenH;
    HDC canvasDc;      /* the board, one pixel per screen pixel */
    HBITMAP canvas;
    HGDIOBJ canvasOld;
    int active[VELMORA_MAX_CONTACTS];
    POINT last[VELMORA_MAX_CONTACTS];
    unsigned long tables;
    DWORD lastTableTick;
    wchar_t status[INFO_TEXT_CHARS];
    wchar_t lastCode[INFO_TEXT_CHARS];
} g;

static void Log(const char* format, ...) {
    char line[256];
    int n;
    va_list args;
    strcpy(line, "board_demo: ");
    n = (int)strlen(line);
    va_start(args, format);
    _vsnprintf(line + n, sizeof line - (size_t)n - 2, format, args);
    va_end(args);
    line[sizeof line - 2] = '\0';
    strcat(line, "\n");
    OutputDebugStringA(line);
}

static void Redraw(void) {
    if (g.window) InvalidateRect(g.window, NULL, FALSE);
}

/* Contact coordinates (0..65534 across the primary screen) to screen pixels. */
static POINT ToScreen(const VelmoraContactRecord* r) {
    POINT p;
    p.x = (LONG)(((long long)r->x * g.screenW) / 65536);
    p.y = (LONG)(((long long)r->y * g.screenH) / 65536);
    return p;
}

static void ClearBoard(void) {
    RECT all;
    HBRUSH brush = CreateSolidBrush(kBackground);
    SetRect(&all, 0, 0, g.screenW, g.screenH);
    FillRect(g.canvasDc, &all, brush);
    DeleteObject(brush);
    Redraw();
}

static void DrawSegment(int contact, POINT from, POINT to) {
    HPEN pen = CreatePen(PS_SOLID, STROKE_WIDTH, kContactColours[contact]);
    HGDIOBJ old = SelectObject(g.canvasDc, pen);
    MoveToEx(g.canvasDc, from.x, from.y, NULL);
    /* A segment of length 0 still leaves a dot. */
    LineTo(g.canvasDc, to.x + (from.x == to.x && from.y == to.y ? 1 : 0), to.y);
    SelectObject(g.canvasDc, old);
    DeleteObject(pen);
}

/* Asks the server for the contact tables of the next stroke. Safe to repeat: the server only
 * records the window again. Never called while the server is sending us a table. */
static void Register(void) {
    DWORD_PTR result = 0;
    HWND server = FindWindowW(NULL, VELMORA_BOARD_LINK_CAPTION_W);
    if (!server) {
        if (g.server) {
            Log("the server is gone; waiting for it");
            g.server = NULL;
            lstrcpynW(g.status, L"Waiting for the Velmora server...", INFO_TEXT_CHARS);
            Redraw();
        }
        return;
    }
    if (!SendMessageTimeoutW(server, VELMORA_MSG_BOARD_REQUEST, 0, (LPARAM)g.window,
                             SMTO_NORMAL | SMTO_ABORTIFHUNG, DEMO_SEND_TIMEOUT_MS, &result))
        return;
    ++g.registrations;
    if (server != g.server) {
        g.server = server;
        Log("registered with the server (request window %p)", (void*)server);
        lstrcpynW(g.status, L"Connected to the Velmora server", INFO_TEXT_CHARS);
        Redraw();
    }
}

static int AnyActive(void) {
    int i;
    for (i = 0; i < VELMORA_MAX_CONTACTS; ++i)
        if (g.active[i]) return 1;
    return 0;
}

static void OnContactTable(const COPYDATASTRUCT* data) {
    const VelmoraContactTable* table;
    int i, drew = 0;
    if (data->cbData != VELMORA_CONTACT_TABLE_BYTES || !data->lpData) {
        Log("ignored a copy-data block of %lu bytes", (unsigned long)data->cbData);
        return;
    }
    table = (const VelmoraContactTable*)data->lpData;
    ++g.tables;
    g.lastTableTick = GetTickCount();
    for (i = 0; i < VELMORA_MAX_CONTACTS; ++i) {
        const VelmoraContactRecord* r = &table->records[i];
        POINT p = ToScreen(r);
        if (r->state == VELMORA_CONTACT_DOWN || r->state == VELMORA_CONTACT_MOVE) {
            /* A Move without our Down: we asked in the middle of that stroke. */
            if (!g.active[i]) {
                g.active[i] = 1;
                g.last[i] = p;
            }
            DrawSegment(i, g.last[i], p);
            g.last[i] = p;
            drew = 1;
        } else if (r->state == VELMORA_CONTACT_UP && g.active[i]) {
            DrawSegment(i, g.last[i], p);
            g.active[i] = 0;
            drew = 1;
        }
    }
    Log("table %lu: %lu contacts, states %d%d%d%d%d%d%d%d%d%d", g.tables,
        (unsigned long)data->dwData, table->records[0].state, table->records[1].state,
        table->records[2].state, table->records[3].state, table->records[4].state,
        table->records[5].state, table->records[6].state, table->records[7].state,
        table->records[8].state, table->records[9].state);
    if (drew) Redraw();
    /* The server ends our request with the stroke; ask again once this send has returned. */
    if (!AnyActive() || data->dwData == 0) {
        memset(g.active, 0, sizeof g.active);
        PostMessageW(g.window, WM_DEMO_REREGISTER, 0, 0);
    }
}

static void OnToolCode(WPARAM wParam, LPARAM lParam) {
    const int code = (int)wParam;
    if (VELMORA_IS_BUTTON_CODE(code)) {
        _snwprintf(g.lastCode, INFO_TEXT_CHARS, L"Frame button %d", code);
        if (code == VELMORA_CODE_BUTTON_FIRST) ClearBoard();
    } else if (VELMORA_IS_SHORTCUT_CODE(code)) {
        _snwprintf(g.lastCode, INFO_TEXT_CHARS, L"Shortcut key %d%s", code,
                   code == VELMORA_CODE_SHORTCUT_CALIBRATE ? L" (the server calibrates)" : L"");
    } else if (VELMORA_IS_HOTKEY_CODE(code)) {
        _snwprintf(g.lastCode, INFO_TEXT_CHARS, L"Hotkey %d", code);
    } else {
        _snwprintf(g.lastCode, INFO_TEXT_CHARS, L"Unknown code %d", code);
    }
    g.lastCode[INFO_TEXT_CHARS - 1] = L'\0';
    Log("tool code %d (lParam %ld)", code, (long)lParam);
    Redraw();
}

static void OnArea(WPARAM wParam, LPARAM lParam) {
    RECT area;
    HPEN pen = CreatePen(PS_DOT, 1, kAreaColour);
    HGDIOBJ oldPen = SelectObject(g.canvasDc, pen);
    HGDIOBJ oldBrush = SelectObject(g.canvasDc, GetStockObject(NULL_BRUSH));
    SetRect(&area, VELMORA_AREA_LEFT(wParam), VELMORA_AREA_TOP(wParam), VELMORA_AREA_RIGHT(lParam),
            VELMORA_AREA_BOTTOM(lParam));
    Rectangle(g.canvasDc, area.left, area.top, area.right + 1, area.bottom + 1);
    SelectObject(g.canvasDc, oldBrush);
    SelectObject(g.canvasDc, oldPen);
    DeleteObject(pen);
    _snwprintf(g.lastCode, INFO_TEXT_CHARS, L"Area (%ld, %ld) - (%ld, %ld)", area.left, area.top,
               area.right, area.bottom);
    g.lastCode[INFO_TEXT_CHARS - 1] = L'\0';
    Log("area %ld %ld %ld %ld", area.left, area.top, area.right, area.bottom);
    Redraw();
}

static void OnPaint(HWND hwnd) {
    PAINTSTRUCT ps;
    RECT client, info;
    POINT origin = {0, 0};
    wchar_t text[2 * INFO_TEXT_CHARS + 64];
    HDC dc = BeginPaint(hwnd, &ps);
    GetClientRect(hwnd, &client);
    /* The board holds screen pixels: show the part under the client area. */
    ClientToScreen(hwnd, &origin);
    BitBlt(dc, 0, 0, client.right, client.bottom, g.canvasDc, origin.x, origin.y, SRCCOPY);
    _snwprintf(text, sizeof text / sizeof text[0], L"%s\nLast code: %s\nTables: %lu", g.status,
               g.lastCode[0] ? g.lastCode : L"-", g.tables);
    text[sizeof text / sizeof text[0] - 1] = L'\0';
    SetRect(&info, 8, 8, 8 + 420, 8 + 60);
    SetBkColor(dc, RGB(240, 240, 240));
    SetTextColor(dc, RGB(0, 0, 0));
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &info, NULL, 0, NULL);
    DrawTextW(dc, text, -1, &info, DT_LEFT | DT_TOP | DT_NOPREFIX);
    EndPaint(hwnd, &ps);
}

/* An elevated process drops WM_COPYDATA and WM_APP-range messages from a server that runs at
 * the user's normal integrity level, unless its window lets them through. The function exists from
 * Windows 7 on; it is looked up at run time so that the example builds with any SDK and still
 * runs (unelevated) where it is missing. */
typedef BOOL(WINAPI* ChangeWindowMessageFilterExFn)(HWND, UINT, DWORD, void*);
#define DEMO_MSGFLT_ALLOW 1

static void AllowServerMessages(HWND hwnd) {
    static const UINT messages[] = {WM_COPYDATA, VELMORA_MSG_TOOL, VELMORA_MSG_AREA};
    ChangeWindowMessageFilterExFn allow = NULL;
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    size_t i;
    BOOL ok = TRUE;
    if (user32) allow = (ChangeWindowMessageFilterExFn)(void*)GetProcAddress(user32, "ChangeWindowMessageFilterEx");
    if (!allow) {
        Log("message filter: ChangeWindowMessageFilterEx is not there; run unelevated");
        return;
    }
    for (i = 0; i < sizeof messages / sizeof messages[0]; ++i)
        ok = allow(hwnd, messages[i], DEMO_MSGFLT_ALLOW, NULL) && ok;
    if (ok)
        Log("message filter: WM_COPYDATA, %u and %u let through", VELMORA_MSG_TOOL, VELMORA_MSG_AREA);
    else
        Log("message filter: not changed (%lu)", GetLastError());
}

static INT_PTR CALLBACK DemoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        g.window = hwnd;
        AllowServerMessages(hwnd);
        SetTimer(hwnd, DEMO_TIMER_ID, DEMO_TIMER_MS, NULL);
        Register();
        return TRUE;
    case WM_COPYDATA:
        OnContactTable((const COPYDATASTRUCT*)lParam);
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case VELMORA_MSG_TOOL:
        OnToolCode(wParam, lParam);
        return TRUE;
    case VELMORA_MSG_AREA:
        OnArea(wParam, lParam);
        return TRUE;
    case WM_DEMO_REREGISTER:
        Register();
        return TRUE;
    case WM_TIMER:
        if (wParam != DEMO_TIMER_ID) return FALSE;
        if (AnyActive() && GetTickCount() - g.lastTableTick > DEMO_STALE_STROKE_MS) {
            Log("no table for a while: the stroke is over");
            memset(g.active, 0, sizeof g.active);
        }
        /* Idle: ask again. This also finds a restarted server (a new request window). */
        if (!AnyActive()) Register();
        return TRUE;
    case WM_ERASEBKGND:
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 1);
        return TRUE;
    case WM_PAINT:
        OnPaint(hwnd);
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return TRUE;
    case WM_DESTROY:
        KillTimer(hwnd, DEMO_TIMER_ID);
        PostQuitMessage(0);
        return TRUE;
    }
    return FALSE;
}

/* A dialog template in memory: a top-level window of the dialog class with the tool window's
 * caption, no controls. */
static HWND CreateDemoWindow(HINSTANCE instance) {
    static WORD storage[64]; /* DLGTEMPLATE needs DWORD alignment: a static WORD array has it */
    DLGTEMPLATE* t = (DLGTEMPLATE*)storage;
    WORD* p;
    const wchar_t* caption = VELMORA_TOOL_WINDOW_CAPTION_W;
    memset(storage, 0, sizeof storage);
    t->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME;
    t->cdit = 0;
    t->x = 0;
    t->y = 0;
    t->cx = 300;
    t->cy = 200;
    p = (WORD*)(t + 1);
    *p++ = 0; /* no menu */
    *p++ = 0; /* the dialog class */
    while (*caption) *p++ = (WORD)*caption++;
    *p++ = 0;
    return CreateDialogIndirectParamW(instance, t, NULL, DemoProc, 0);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    MSG msg;
    HDC screen;
    (void)previous;
    (void)commandLine;
    (void)show;
    /* The server's coordinates and areas are physical pixels. */
    SetProcessDPIAware();
    g.screenW = GetSystemMetrics(SM_CXSCREEN);
    g.screenH = GetSystemMetrics(SM_CYSCREEN);
    screen = GetDC(NULL);
    g.canvasDc = CreateCompatibleDC(screen);
    g.canvas = CreateCompatibleBitmap(screen, g.screenW, g.screenH);
    ReleaseDC(NULL, screen);
    if (!g.canvasDc || !g.canvas) return 1;
    g.canvasOld = SelectObject(g.canvasDc, g.canvas);
    lstrcpynW(g.status, L"Waiting for the Velmora server...", INFO_TEXT_CHARS);
    ClearBoard();

    if (!CreateDemoWindow(instance)) {
        Log("could not create the window (%lu)", GetLastError());
        return 1;
    }
    /* A board takes the whole work area. */
    {
        RECT work;
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) SetRect(&work, 0, 0, g.screenW, g.screenH);
        SetWindowPos(g.window, NULL, work.left, work.top, work.right - work.left,
                     work.bottom - work.top, SWP_NOZORDER);
    }
    ShowWindow(g.window, SW_MAXIMIZE);
    Log("ready, window %p", (void*)g.window);

    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (!IsDialogMessageW(g.window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    SelectObject(g.canvasDc, g.canvasOld);
    DeleteObject(g.canvas);
    DeleteDC(g.canvasDc);
    return 0;
}
