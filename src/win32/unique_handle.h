// One RAII owner per Win32 handle kind, each giving its handle back the one right way.
#pragma once

#include <windows.h>

namespace vfw {

template <typename H, typename Close, H kEmpty = H{}>
class Unique {
public:
    Unique() = default;
    explicit Unique(H handle) : handle_(handle) {}
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& other) noexcept : handle_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Unique() { reset(); }

    H get() const { return handle_; }
    explicit operator bool() const { return handle_ != kEmpty; }
    H release() {
        H h = handle_;
        handle_ = kEmpty;
        return h;
    }
    void reset(H handle = kEmpty) {
        if (handle_ != kEmpty) Close()(handle_);
        handle_ = handle;
    }
    // For functions that return a handle through an out parameter.
    H* put() {
        reset();
        return &handle_;
    }

private:
    H handle_ = kEmpty;
};

struct CloseKernelHandle {
    void operator()(HANDLE h) const { ::CloseHandle(h); }
};
struct CloseRegKey {
    void operator()(HKEY h) const { ::RegCloseKey(h); }
};
struct DestroyMenuHandle {
    void operator()(HMENU h) const { ::DestroyMenu(h); }
};
struct DeleteDcHandle {
    void operator()(HDC h) const { ::DeleteDC(h); }
};
struct DeleteBitmapHandle {
    void operator()(HBITMAP h) const { ::DeleteObject(h); }
};
struct FreeModuleHandle {
    void operator()(HMODULE h) const { ::FreeLibrary(h); }
};
struct DestroyIconHandle {
    void operator()(HICON h) const { ::DestroyIcon(h); }
};
struct DeleteFontHandle {
    void operator()(HFONT h) const { ::DeleteObject(h); }
};
struct DestroyWindowHandle {
    void operator()(HWND h) const { ::DestroyWindow(h); }
};
struct UnmapViewOfSection {
    void operator()(void* view) const { ::UnmapViewOfFile(view); }
};

// Kernel objects that use null for "none" (mutexes, events, threads).
using UniqueHandle = Unique<HANDLE, CloseKernelHandle>;
using UniqueKey = Unique<HKEY, CloseRegKey>;
using UniqueMenu = Unique<HMENU, DestroyMenuHandle>;
// A device context of our own making (CreateCompatibleDC), not one borrowed by GetDC.
using UniqueDc = Unique<HDC, DeleteDcHandle>;
using UniqueBitmap = Unique<HBITMAP, DeleteBitmapHandle>;
using UniqueModule = Unique<HMODULE, FreeModuleHandle>;
// An icon we loaded without LR_SHARED.
using UniqueIcon = Unique<HICON, DestroyIconHandle>;
using UniqueFont = Unique<HFONT, DeleteFontHandle>;
// A window of our own making that no dialog or parent destroys for us.
using UniqueWindow = Unique<HWND, DestroyWindowHandle>;
// A view of a file mapping (MapViewOfFile).
using UniqueView = Unique<void*, UnmapViewOfSection>;

// Memory the system allocated for us with LocalAlloc (FormatMessage, CommandLineToArgvW).
struct FreeLocalMemory {
    void operator()(void* p) const { ::LocalFree(p); }
};
template <typename T>
using UniqueLocal = Unique<T*, FreeLocalMemory>;

// A device context borrowed from a window with GetDC, given back to that same window.
class WindowDc {
public:
    WindowDc() = default;
    explicit WindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    WindowDc(WindowDc&& o) noexcept : window_(o.window_), dc_(o.dc_) { o.dc_ = nullptr; }
    WindowDc& operator=(WindowDc&& o) noexcept {
        if (this != &o) {
            reset();
            window_ = o.window_;
            dc_ = o.dc_;
            o.dc_ = nullptr;
        }
        return *this;
    }
    ~WindowDc() { reset(); }
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }
    void reset() {
        if (dc_) ::ReleaseDC(window_, dc_);
        dc_ = nullptr;
    }

private:
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
};

// The paint context of one WM_PAINT: BeginPaint here, EndPaint when it goes.
class PaintDc {
public:
    explicit PaintDc(HWND window) : window_(window), dc_(::BeginPaint(window, &paint_)) {}
    PaintDc(const PaintDc&) = delete;
    PaintDc& operator=(const PaintDc&) = delete;
    ~PaintDc() { ::EndPaint(window_, &paint_); }
    HDC get() const { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// Files and devices, where "none" is INVALID_HANDLE_VALUE.
struct CloseFileHandle {
    void operator()(HANDLE h) const { ::CloseHandle(h); }
};
class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(HANDLE h) : h_(h) {}
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    UniqueFile(UniqueFile&& o) noexcept : h_(o.release()) {}
    UniqueFile& operator=(UniqueFile&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~UniqueFile() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace vfw
