// Stand-in for the vendor's calibration SDK: every export the server calls, doing nothing to any
// frame. It keeps the hotkey table and the callbacks it is given, so a caller reads back what it
// set. The vendor's OrvixSDK.dll replaces this file on a machine with such frames.
// Exported by undecorated name through OrvixSDK.def.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "core/ports.h"

namespace {

// The record the server passes: the same 10-byte layout on both sides.
using velmora::HotKeyInfo;

using HotKeyCallback = void(__stdcall*)(int event, int key, int unused);
using HotKeyCalPointCallback = void(__stdcall*)(int event, int packedPoint);

constexpr int kHotKeyCount = 37;

// An SRW lock and not std::mutex: winpthreads' mutex makes an event at its first contention and
// keeps it, which moves the handle count of the process that loaded us.
SRWLOCK g_lock = SRWLOCK_INIT;

class Locked {
public:
    Locked() { AcquireSRWLockExclusive(&g_lock); }
    ~Locked() { ReleaseSRWLockExclusive(&g_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};
HotKeyInfo g_hotKeys[kHotKeyCount] = {};
HotKeyCallback g_hotKeyCallback = nullptr;
HotKeyCalPointCallback g_calPointCallback = nullptr;

bool ValidIndex(int index) { return index >= 0 && index < kHotKeyCount; }

}  // namespace

extern "C" {

int __stdcall DLLDeviceCalibration(int /*step*/, int /*offset*/) { return 1; }
int __stdcall DLLStartCalibration() { return 1; }
int __stdcall DLLSaveCalibration() { return 1; }
int __stdcall DLLEndCalibration() { return 1; }
int __stdcall DLLResetCalibration() { return 1; }
int __stdcall DLLStartHotKeyCal() { return 1; }
int __stdcall DLLStopHotKeyCal() { return 1; }
int __stdcall DLLCloseHotKey() { return 1; }
int __stdcall DLLOpenHotKey() { return 1; }

int __stdcall DLLSetHotKeyCalPointCallBack(HotKeyCalPointCallback callback) {
    Locked lock;
    g_calPointCallback = callback;
    return 1;
}

int __stdcall DLLSetHotKeyCallBack(HotKeyCallback callback) {
    Locked lock;
    g_hotKeyCallback = callback;
    return 1;
}

int __stdcall DLLSetHotKeyInfo(HotKeyInfo* info, int index) {
    if (!info || !ValidIndex(index)) return 0;
    Locked lock;
    std::memcpy(&g_hotKeys[index], info, sizeof(HotKeyInfo));
    return 1;
}

int __stdcall DLLGetHotKeyInfo(HotKeyInfo* info, int index) {
    if (!info || !ValidIndex(index)) return 0;
    Locked lock;
    std::memcpy(info, &g_hotKeys[index], sizeof(HotKeyInfo));
    return 1;
}

}  // extern "C"
