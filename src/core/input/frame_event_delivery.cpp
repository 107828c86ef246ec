// The frame's shortcut keys, areas and side buttons, turned into messages to the board
// application's tool window or into starting that application.
#include "core/input/frame_event_delivery.h"

#include <algorithm>
#include <cstdio>

#include "core/input/board_link.h"

namespace velmora {

namespace {

// The key pitch is a single-precision 5.84 widened to double: the key edges fall where the
// frame's firmware expects them.
constexpr double kKeyPitch = static_cast<double>(5.84f);

int64_t Trunc(double v) { return static_cast<int64_t>(v); }

struct ScreenRect {
    int32_t left, top, right, bottom;
};

int32_t ToPixels(int frameValue, int screenSize) {
    return static_cast<int32_t>(static_cast<int64_t>(frameValue) * screenSize / kAreaFrameMax);
}

// Virtual-desktop pixels of the monitor the frame is on.
ScreenRect AreaRect(InputContext& ctx, int x1, int x2, int y1, int y2) {
    const MonitorRect screen = FrameScreen(ctx);
    const int32_t px1 = ToPixels(x1, screen.Width()), px2 = ToPixels(x2, screen.Width());
    const int32_t py1 = ToPixels(y1, screen.Height()), py2 = ToPixels(y2, screen.Height());
    return {screen.left + std::min(px1, px2), screen.top + std::min(py1, py2),
            screen.left + std::max(px1, px2), screen.top + std::max(py1, py2)};
}

// A negative coordinate (a monitor left of or above the primary) travels as two's complement.
uint32_t PackWords(int32_t low, int32_t high) {
    return (static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) & 0xFFFFu) << 16;
}

void PostArea(InputContext& ctx, const ScreenRect& r) {
    ctx.ports.windows.Post(ctx.board.boardWindow.load(std::memory_order_relaxed), kMsgArea,
                           PackWords(r.left, r.top),
                           static_cast<intptr_t>(PackWords(r.right, r.bottom)));
}

void PostTool(InputContext& ctx, WindowHandle window, int code, int lParam) {
    ctx.ports.windows.Post(window, kMsgTool, static_cast<uintptr_t>(code), lParam);
}

void PostButton(InputContext& ctx, int code) {
    PostTool(ctx, ctx.board.boardWindow.load(std::memory_order_relaxed), code, 0);
}

// Every entry is started whether or not an earlier one started; the outcome is not looked at.
void LaunchAll(InputContext& ctx, const std::vector<LaunchEntry>& list) {
    for (const LaunchEntry& entry : list) ctx.ports.launcher.Launch(LaunchCommandLine(entry));
}

void SerialArea(InputContext& ctx, int x1, int x2, int y1, int y2) {
    BoardLinkState& board = ctx.board;
    AreaTimingState& t = ctx.areaTiming;
    // Areas count only while a board application has asked for the current stroke.
    if (board.boardRequested.load(std::memory_order_acquire) == 0) return;
    board.areaSuppressed.store(true, std::memory_order_relaxed);
    const uint32_t now = ctx.ports.clock.NowMs();
    const ScreenRect rect = AreaRect(ctx, x1, x2, y1, y2);
    if (FindToolWindow(ctx)) {
        if (now - t.serialLaunchTick.load() < kAreaAfterLaunchMs ||
            now - t.serialAreaPostTick.load() <= kAreaPostGapMs)
            return;
        PostArea(ctx, rect);
        t.serialAreaPostTick = now;
        return;
    }
    if (now - t.serialLaunchTick.load() > kAreaRelaunchMs) LaunchAll(ctx, SerialAreaLaunchList());
    t.serialLaunchTick = now;
}

void UsbArea(InputContext& ctx, int x1, int x2, int y1, int y2) {
    AreaTimingState& t = ctx.areaTiming;
    RefreshScreenSize(ctx);
    const uint32_t now = ctx.ports.clock.NowMs();
    // The frame repeats an area while it is held: after a pause the first two reports of a burst
    // are dropped.
    if (now - t.usbAreaRefTick.load() > kUsbAreaBurstMs) {
        ++t.usbAreaBurst;
        t.usbAreaRefTick = now;
        return;
    }
    if (t.usbAreaBurst.load() == 1) {
        t.usbAreaBurst = 2;
        return;
    }
    t.usbAreaBurst = 0;
    const ScreenRect rect = AreaRect(ctx, x1, x2, y1, y2);
    if (FindToolWindow(ctx)) {
        if (now - t.usbLaunchTick.load() < kAreaAfterLaunchMs ||
            now - t.usbAreaRefTick.load() <= kAreaPostGapMs)
            return;
        PostArea(ctx, rect);
        t.usbAreaRefTick = now;
        return;
    }
    if (now - t.usbLaunchTick.load() > kAreaRelaunchMs) LaunchAll(ctx, UsbAreaLaunchList());
    t.usbLaunchTick = now;
}

// Sleeps ms in steps of kButtonFindPollMs; false as soon as the reader is told to stop.
bool SleepUnlessReaderStops(InputContext& ctx, uint32_t ms) {
    Clock& clock = ctx.ports.clock;
    const uint32_t start = clock.NowMs();
    for (;;) {
        if (ctx.link.usbReaderStop.load()) return false;
        const uint32_t slept = clock.NowMs() - start;
        if (slept >= ms) return true;
        clock.SleepMs(std::min(kButtonFindPollMs, ms - slept));
    }
}

// A USB press that found no tool window: start the board application and deliver the press once
// its window is there.
void DeliverOnceLaunched(InputContext& ctx, int code) {
    if (FindToolWindow(ctx)) return;
    Clock& clock = ctx.ports.clock;
    LaunchAll(ctx, UsbButtonLaunchList());
    // An unplugged frame or Exit ends the reader here too, not a second later.
    if (!SleepUnlessReaderStops(ctx, kButtonLaunchSettleMs)) return;
    const uint32_t start = clock.NowMs();
    while (clock.NowMs() - start < kButtonFindForMs) {
        // A server that is ending does not keep its reader waiting for the board application.
        if (ctx.link.usbReaderStop.load()) return;
        if (FindToolWindow(ctx)) {
            const WindowHandle tool = ctx.board.boardWindow.load(std::memory_order_relaxed);
            clock.SleepMs(kButtonRedeliverDelayMs);
            PostTool(ctx, tool, code, 0);
            return;
        }
        clock.SleepMs(kButtonFindPollMs);
    }
}

}  // namespace

const std::vector<LaunchEntry>& SerialAreaLaunchList() {
    static const std::vector<LaunchEntry> list = {{"marlo.exe", "hand"}, {"quenby.exe", ""}};
    return list;
}

const std::vector<LaunchEntry>& UsbAreaLaunchList() {
    static const std::vector<LaunchEntry> list = {
        {"marlo.exe", "hand"},    {"quenby.exe", ""}, {"Ostrel Pad V1.0.exe", ""},
        {"Vimbo Pad.exe", ""},    {"Kelto Marlo.exe", ""}, {"Rundle.exe", ""},
        {"Zephra2.0.exe", ""}};
    return list;
}

const std::vector<LaunchEntry>& UsbButtonLaunchList() {
    static const std::vector<LaunchEntry> list = {{"marlo.exe", ""}, {"quenby.exe", ""}};
    return list;
}

std::string LaunchCommandLine(const LaunchEntry& entry) {
    std::string line = "\"";
    line += entry.program;
    line += '"';
    if (entry.arguments[0] != '\0') {
        line += ' ';
        line += entry.arguments;
    }
    return line;
}

int ShortcutKeyAt(const ShortcutBand& band, double x, double y) {
    const double xLow = band.xLow.load(), xHigh = band.xHigh.load();
    const double yLow = band.yLow.load(), yHigh = band.yHigh.load();
    // Between the strips (x <= xLow is the left strip, x >= xHigh the right one).
    if (Trunc(xLow) < Trunc(x) && Trunc(x) < Trunc(xHigh)) return 0;
    if (Trunc(y) < Trunc(yLow) || Trunc(y) > Trunc(yHigh) || y > yHigh || y < yLow) return 0;
    const double fromTop = static_cast<double>(Trunc(yHigh)) - y;
    return kFirstShortcutKey - static_cast<int>(Trunc((fromTop - 1.0) / -kKeyPitch));
}

void ShortcutTouch(InputContext& ctx, double x, double y) {
    const int key = ShortcutKeyAt(ctx.link.shortcutBand, x, y);
    if (key == 0) return;
    char line[40];
    std::snprintf(line, sizeof line, "Shortcut key: %d\r\n", key);
    SetStatus(ctx, line);
    if (key == kCalibrationShortcutKey) ctx.calibration.OnCalibration();
    if (FindToolWindow(ctx)) {
        PostTool(ctx, ctx.board.boardWindow.load(std::memory_order_relaxed), key, key);
    }
}

void AreaEvent(InputContext& ctx, LinkKind link, int x1, int x2, int y1, int y2) {
    if (link == LinkKind::Serial) {
        SerialArea(ctx, x1, x2, y1, y2);
    } else if (link == LinkKind::Usb) {
        UsbArea(ctx, x1, x2, y1, y2);
    }
}

void ButtonEvent(InputContext& ctx, LinkKind link, int b2, int b3, int b4, int b5) {
    FindToolWindow(ctx);  // only retargets boardWindow
    DeviceLinkState& s = ctx.link;
    struct Button {
        int value;
        std::atomic<int32_t>& memory;
        int code;
    };
    Button buttons[] = {{b5, s.buttonState23, kButtonCode23},
                        {b4, s.buttonState22, kButtonCode22},
                        {b3, s.buttonState21, kButtonCode21},
                        {b2, s.buttonState20, kButtonCode20}};
    for (Button& changed : buttons) {
        if (changed.value == changed.memory.load()) continue;
        changed.memory = changed.value;
        if (changed.value == 1) {
            // Newly pressed. Another button that changed in the same report waits for the next.
            PostButton(ctx, changed.code);
            if (link == LinkKind::Usb) DeliverOnceLaunched(ctx, changed.code);
            return;
        }
        // Released: take the whole report, and announce again a button that is still held.
        for (Button& b : buttons) b.memory = b.value;
        for (Button& b : buttons) {
            if (b.value == 1) {
                PostButton(ctx, b.code);
                break;
            }
        }
        return;
    }
}

void FrameEventDelivery::ShortcutTouch(double x, double y) {
    if (ctx_) velmora::ShortcutTouch(*ctx_, x, y);
}

void FrameEventDelivery::AreaEvent(LinkKind link, int x1, int x2, int y1, int y2) {
    if (ctx_) velmora::AreaEvent(*ctx_, link, x1, x2, y1, y2);
}

void FrameEventDelivery::ButtonEvent(LinkKind link, int b2, int b3, int b4, int b5) {
    if (ctx_) velmora::ButtonEvent(*ctx_, link, b2, b3, b4, b5);
}

}  // namespace velmora
