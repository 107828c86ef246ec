// Hotkey layouts of 0x1101 frames: the SDK detects the keys on the frame's side strips; the server
// tells it where they lie (one of three layouts, chosen by the frame's serial number) and turns
// each key it reports into the tool message of the board application.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/ports.h"

namespace velmora {

struct InputContext;

constexpr int kHotKeyEvent = 3;  // the one SDK event code acted on
constexpr int kFirstHotKeyCode = 1049;
constexpr int kLeftStripKeys = 16;   // keys 1..16; the right strip holds 21..36
constexpr int kRightStripFirstKey = 21;

// The five exports a layout needs, in the order they are called.
constexpr const char* kDllCloseHotKeyExport = "DLLCloseHotKey";
constexpr const char* kDllSetHotKeyInfo = "DLLSetHotKeyInfo";
constexpr const char* kDllGetHotKeyInfo = "DLLGetHotKeyInfo";
constexpr const char* kDllOpenHotKey = "DLLOpenHotKey";
constexpr const char* kDllSetHotKeyCallBack = "DLLSetHotKeyCallBack";

// 'A', 'F' or 'T' from the serial number's decimal text.
char HotKeyLayoutLetter(int32_t deviceSerial);
// The records set for a layout with their key indices: 0, 1..16, 21..36.
std::vector<std::pair<int, HotKeyInfo>> HotKeyLayoutRecords(char letter);
// Message 1930 code of a key the SDK reported: a key and its twin on the other strip share it.
int HotKeyCode(int key);

// Rebuilds the SDK's hotkey table and callback from scratch. UI thread.
void ApplyHotKeyLayout(InputContext& ctx);
// The SDK's hotkey callback, on the SDK's thread.
void OnSdkHotKey(InputContext& ctx, int event, int key);

}  // namespace velmora
