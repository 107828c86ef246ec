/*
 * Picks one of three hotkey layouts from the frame's serial number, installs its key rectangles in
 * the SDK, and turns the keys the SDK reports into tool messages for the board application.
 * ApplyHotKeyLayout runs on the UI thread. It checks that the SDK and all five exports are
 * present, derives the letter from the link's serial, and closes the SDK's hotkeys. It then sets
 * records 0, 1..16 and 21..36, reopens the hotkeys and hands over the callbacks. OnSdkHotKey runs
 * for each SDK event and passes a key through the Touch Test, the pause and the board-window
 * lookup before posting its code.
 */
#include "core/input/hotkey_layout.h"

#include <string>

#include "core/input/input_context.h"
#include "core/input/board_link.h"
#include "core/input/board_link_state.h"
#include "core/input/touch_test_mode.h"

namespace velmora {

namespace {

// The serial's decimal text must contain this run anywhere; otherwise the layout is 'A'.
constexpr const char* kSerialSeries = "130427";
constexpr size_t kLayoutZeroPos = 7;  // '0', then the letter's character code in two digits
constexpr size_t kLayoutCodePos = 8;
constexpr int kCodeShiftRightStrip = 1029;  // keys 21..36 land on the codes of keys 1..16

struct YBounds {
    uint16_t y1, y2;
};

// In every row of the table below, y1 is the larger value; for example, A's key 1 spans 101 down
// to 97. The left strip's x range is shared by all layouts, while each layout has its own right
// strip x range.
struct Layout {
    char letter;
    uint16_t rightX1, rightX2;
    YBounds left[kLeftStripKeys];
    YBounds right[kLeftStripKeys];
};

constexpr uint16_t kLeftX1 = 1, kLeftX2 = 7;
constexpr HotKeyInfo kEntryZero = {1, 0, 1, 2, 7, 3};

// Sent exactly as the frames expect them, including the two rows that break the pattern
// (A: left key 9 reaches 58 while its twin stops at 59; F: key 9 reaches below key 10's top).
constexpr Layout kLayouts[] = {
    {'A', 233, 237,
     {{101, 97}, {97, 92}, {92, 87}, {87, 83}, {83, 78}, {78, 73}, {73, 68}, {68, 64},
      {64, 58}, {59, 54}, {54, 49}, {49, 45}, {45, 40}, {40, 35}, {35, 30}, {30, 25}},
     {{101, 97}, {97, 92}, {92, 87}, {87, 83}, {83, 78}, {78, 73}, {73, 68}, {68, 64},
      {64, 59}, {59, 54}, {54, 49}, {49, 45}, {45, 40}, {40, 35}, {35, 30}, {30, 25}}},
    {'F', 251, 255,
     {{107, 103}, {103, 98}, {98, 93}, {93, 89}, {89, 84}, {84, 79}, {79, 74}, {74, 70},
      {70, 63}, {65, 60}, {60, 55}, {55, 51}, {51, 46}, {46, 41}, {41, 36}, {36, 31}},
     {{107, 103}, {103, 98}, {98, 93}, {93, 89}, {89, 84}, {84, 79}, {79, 74}, {74, 70},
      {70, 63}, {65, 60}, {60, 55}, {55, 51}, {51, 46}, {46, 41}, {41, 36}, {36, 31}}},
    {'T', 301, 307,
     {{135, 129}, {128, 123}, {122, 118}, {116, 111}, {110, 105}, {104, 99}, {97, 93}, {91, 86},
      {84, 79}, {78, 73}, {72, 67}, {66, 61}, {59, 54}, {53, 48}, {47, 42}, {41, 36}},
     {{135, 129}, {128, 123}, {122, 118}, {116, 111}, {110, 105}, {104, 99}, {97, 93}, {91, 86},
      {84, 79}, {78, 73}, {72, 67}, {66, 61}, {59, 54}, {53, 48}, {47, 42}, {41, 36}}},
};

// An unknown letter falls back to the first layout, 'A'.
const Layout& LayoutFor(char letter) {
    for (const Layout& layout : kLayouts)
        if (layout.letter == letter) return layout;
    return kLayouts[0];
}

// Fields not set here stay zero from the value-initialisation.
HotKeyInfo Record(uint16_t x1, uint16_t x2, YBounds y) {
    HotKeyInfo info{};
    info.active = 1;
    info.x1 = x1;
    info.y1 = y.y1;
    info.x2 = x2;
    info.y2 = y.y2;
    return info;
}

const char* const kLayoutExports[] = {kDllCloseHotKeyExport, kDllSetHotKeyInfo, kDllGetHotKeyInfo,
                                      kDllOpenHotKey, kDllSetHotKeyCallBack};

}  // namespace

// The series may appear anywhere in the text, but the '0' and the two-digit code are read at fixed
// positions 7 to 9. For example, 1304271070 has '0' at position 7 and "70" at positions 8 and 9,
// so it gives 'F'.
char HotKeyLayoutLetter(int32_t deviceSerial) {
    const std::string text = std::to_string(deviceSerial);
    if (text.find(kSerialSeries) == std::string::npos) return 'A';
    // The length check makes substr below always read two characters; shorter text gives 'A'.
    if (text.size() < kLayoutCodePos + 2 || text[kLayoutZeroPos] != '0') return 'A';
    const std::string code = text.substr(kLayoutCodePos, 2);
    if (code == "70") return 'F';
    if (code == "84") return 'T';
    return 'A';  // "65" and anything else
}

// The result holds 33 records. Left key i + 1 and right key 21 + i take the same position i in
// their layout's y tables, so i = 15 gives keys 16 and 36.
std::vector<std::pair<int, HotKeyInfo>> HotKeyLayoutRecords(char letter) {
    const Layout& layout = LayoutFor(letter);
    std::vector<std::pair<int, HotKeyInfo>> records;
    records.emplace_back(0, kEntryZero);
    for (int i = 0; i < kLeftStripKeys; ++i)
        records.emplace_back(i + 1, Record(kLeftX1, kLeftX2, layout.left[i]));
    for (int i = 0; i < kLeftStripKeys; ++i)
        records.emplace_back(kRightStripFirstKey + i,
                             Record(layout.rightX1, layout.rightX2, layout.right[i]));
    return records;
}

// Key 1 gives 1050, and key 21 gives 21 + 1029 = 1050 as well. Key 16 and key 36 both give 1065,
// and key 0 gives 1049.
int HotKeyCode(int key) {
    return key < kLeftStripKeys + 1 ? key + kFirstHotKeyCode : key + kCodeShiftRightStrip;
}

void ApplyHotKeyLayout(InputContext& ctx) {
    CalibrationSdk& sdk = ctx.ports.sdk;
    // A layout half set would leave the SDK closed or without a callback: all or nothing.
    if (!sdk.IsLoaded()) {
        SetStatus(ctx, "Hotkey layout skipped: OrvixSDK.dll not loaded\r\n");
        return;
    }
    // Every export is checked before anything is called, so a missing one leaves the SDK's current
    // table and callback untouched.
    for (const char* name : kLayoutExports) {
        if (!sdk.HasExport(name)) {
            SetStatus(ctx, std::string("Hotkey layout skipped: no ") + name + " in OrvixSDK.dll\r\n");
            return;
        }
    }
    // The serial is read only here, so a layout reflects the serial at the time of the last apply.
    const char letter = HotKeyLayoutLetter(ctx.link.deviceSerial.load());
    // The hotkeys are closed before any record is set and reopened only after all of them; the
    // callback is installed last.
    sdk.Call(kDllCloseHotKeyExport);
    // One record, rewritten before each call.
    HotKeyInfo record{};
    for (const auto& entry : HotKeyLayoutRecords(letter)) {
        record = entry.second;
        sdk.SetHotKeyInfo(&record, entry.first);
    }
    HotKeyInfo readBack{};
    sdk.GetHotKeyInfo(&readBack, 0);
    sdk.Call(kDllOpenHotKey);
    sdk.SetHotKeyCallBack(ctx.hotKeyCallbacks);
}

void OnSdkHotKey(InputContext& ctx, int event, int key) {
    if (event != kHotKeyEvent) return;
    // While the Touch Test is open, the key and its code are listed there and nothing is posted.
    if (ListedInTouchTest(ctx, "Shortcut key %d (tool code %d)", key, HotKeyCode(key))) return;
    if (ctx.touchPause.Paused()) return;
    // Looked up at every key: the board application may have come or gone meanwhile.
    if (!FindToolWindow(ctx)) return;
    const int code = HotKeyCode(key);
    // The same code is sent as both message parameters.
    ctx.ports.windows.Post(ctx.board.boardWindow.load(), kMsgTool, static_cast<uintptr_t>(code),
                           code);
}

}  // namespace velmora
