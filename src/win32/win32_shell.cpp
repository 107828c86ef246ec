#include "win32/win32_shell.h"

#include "core/app/commands.h"
#include "core/app/pause_touch.h"
#include "core/input/picture.h"
#include "win32/picture_painter.h"
#include "win32/text_conversion.h"
#include "win32/win_app.h"

namespace {
// The tray record's cbSize is the structure's full size (956 bytes in a 32-bit program).
#if !defined(_WIN64)
static_assert(sizeof(NOTIFYICONDATAW) == 956, "full NOTIFYICONDATAW expected");
#endif
constexpr UINT kTrayFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
static_assert(kTrayFlags == 7, "tray record flags");
}  // namespace

Win32Shell::Win32Shell(vfw::Dialog& mainWindow, HICON appIcon)
    : mainWindow_(mainWindow),
      appIcon_(appIcon),
      uiThread_(::GetCurrentThreadId()),
      closingEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Win32Shell::~Win32Shell() {
    BeginClosing();
    // A run that ended without Exit must not leave a dead icon behind.
    if (trayAdded_) DeleteTrayIcon();
}

void Win32Shell::HandOver(const std::function<void()>& work, bool wait) {
    if (::GetCurrentThreadId() == uiThread_) {
        work();
        return;
    }
    HWND hwnd = Hwnd();
    if (closing_.load() || !hwnd) return;
    auto task = std::make_shared<Task>();
    task->work = work;
    if (wait) {
        task->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!task->done) return;
    }
    {
        std::lock_guard<vfw::SlimLock> lock(queueLock_);
        queue_.push_back(task);
    }
    if (!::PostMessageW(hwnd, kMsgRunQueued, 0, 0) || !wait) return;
    HANDLE waits[2] = {task->done.get(), closingEvent_.get()};
    ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
}

void Win32Shell::OnUiThread(const std::function<void()>& work) { HandOver(work, true); }

void Win32Shell::OnUiThreadNoWait(const std::function<void()>& work) { HandOver(work, false); }

void Win32Shell::RunQueuedTasks() {
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard<vfw::SlimLock> lock(queueLock_);
            if (queue_.empty()) return;
            task = queue_.front();
            queue_.pop_front();
        }
        if (!closing_.load()) task->work();
        if (task->done) ::SetEvent(task->done.get());
    }
}

void Win32Shell::BeginClosing() {
    closing_.store(true);
    ::SetEvent(closingEvent_.get());
}

HICON Win32Shell::IconImage(int iconId) {
    auto found = icons_.find(iconId);
    if (found != icons_.end()) return found->second.get();
    // The small size, so that the tray shows the image drawn for it and not a shrunken one.
    HICON icon = static_cast<HICON>(::LoadImageW(vfw::AppInstance(), MAKEINTRESOURCEW(iconId),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));
    icons_[iconId].reset(icon);
    return icon;
}

void Win32Shell::FillTrayRecord() {
    // After the window has gone, the icon is still known by the window it was added for.
    HWND owner = Hwnd() ? Hwnd() : trayIcon_.hWnd;
    trayIcon_ = NOTIFYICONDATAW{};
    trayIcon_.cbSize = sizeof(NOTIFYICONDATAW);
    trayIcon_.hWnd = owner;
    trayIcon_.uID = velmora::kTrayIconId;
    trayIcon_.uFlags = kTrayFlags;
    trayIcon_.uCallbackMessage = velmora::kMsgTrayNotify;
}

void Win32Shell::FillTrayImage(int iconId) {
    trayIcon_.hIcon = IconImage(iconId);
    lstrcpynW(trayIcon_.szTip, vfw::Widen(velmora::TrayTip(iconId)).c_str(),
              static_cast<int>(kTipChars));
}

void Win32Shell::AddTrayIcon(int iconId) {
    OnUiThread([this, iconId] {
        FillTrayRecord();
        FillTrayImage(iconId);
        ::ShowWindow(Hwnd(), SW_HIDE);
        // Wanted even if the taskbar is not up yet: its "TaskbarCreated" brings the icon then.
        trayAdded_ = true;
        ::Shell_NotifyIconW(NIM_ADD, &trayIcon_);
    });
}

void Win32Shell::SetTrayIcon(int iconId) {
    OnUiThread([this, iconId] {
        FillTrayImage(iconId);
        ::Shell_NotifyIconW(NIM_MODIFY, &trayIcon_);
    });
}

void Win32Shell::DeleteTrayIcon() {
    OnUiThread([this] {
        FillTrayRecord();
        FillTrayImage(velmora::kIconApp);
        ::Shell_NotifyIconW(NIM_DELETE, &trayIcon_);
        trayAdded_ = false;
    });
}

void Win32Shell::OnTaskbarCreated() {
    if (!trayAdded_) return;
    // The old icon went with the old taskbar (or there was none); add the same record again.
    ::Shell_NotifyIconW(NIM_ADD, &trayIcon_);
}

void Win32Shell::CreateBoardLinkWindow() {
    OnUiThread([this] {
        if (!ctx_ || boardLinkWindow_) return;
        auto window = std::make_unique<CDialog2>(*ctx_);
        if (!window->Create(Hwnd())) return;
        ::ShowWindow(window->Hwnd(), SW_HIDE);
        boardLinkWindow_ = std::move(window);
    });
}

void Win32Shell::SetWindowIcons() {
    OnUiThread([this] {
        ::SendMessageW(Hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon_));
        ::SendMessageW(Hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(appIcon_));
    });
}

void Win32Shell::ShowMessage(const std::string& text, const std::string& caption,
                             velmora::MessageIcon icon) {
    std::wstring wideText = vfw::Widen(text);
    std::wstring wideCaption = vfw::Widen(caption);
    UINT type = MB_OK | (icon == velmora::MessageIcon::Exclamation ? MB_ICONEXCLAMATION : 0);
    OnUiThread([this, wideText, wideCaption, type] {
        ::MessageBoxW(Hwnd(), wideText.c_str(), wideCaption.c_str(), type);
    });
}

std::string Win32Shell::AppName() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path);
    size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return vfw::Narrow(name);
}

void Win32Shell::StartTimer(int id, uint32_t periodMs) {
    OnUiThread([this, id, periodMs] { ::SetTimer(Hwnd(), static_cast<UINT_PTR>(id), periodMs, nullptr); });
}

void Win32Shell::StopTimer(int id) {
    OnUiThread([this, id] { ::KillTimer(Hwnd(), static_cast<UINT_PTR>(id)); });
}

void Win32Shell::HideMainWindow() {
    OnUiThread([this] { ::ShowWindow(Hwnd(), SW_HIDE); });
}

void Win32Shell::ShowCalibrationScreen(int left, int top, int width, int height) {
    OnUiThread([this, left, top, width, height] {
        ::MoveWindow(Hwnd(), left, top, width, height, TRUE);
        ::SetWindowPos(Hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    });
}

void Win32Shell::InvalidateMainWindow() {
    OnUiThread([this] { ::InvalidateRect(Hwnd(), nullptr, TRUE); });
}

void Win32Shell::ScreenSize(int* width, int* height) {
    *width = ::GetSystemMetrics(SM_CXSCREEN);
    *height = ::GetSystemMetrics(SM_CYSCREEN);
}

// TerminateProcess and not ExitProcess: a thread that is killed mid-call may hold a lock that
// the DLLs' detach code would wait for.
void Win32Shell::EndProcessNow() { ::TerminateProcess(::GetCurrentProcess(), 0); }

void Win32Shell::CursorPos(int* x, int* y) {
    POINT p = {};
    ::GetCursorPos(&p);
    *x = p.x;
    *y = p.y;
}

void Win32Shell::EndMainWindow() {
    OnUiThread([this] {
        BeginClosing();
        // A tray menu still open would keep its loop running on a window that is gone.
        ::EndMenu();
        HWND hwnd = Hwnd();
        ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
        ::DestroyWindow(hwnd);
        mainWindow_.EndDialog(IDOK);
    });
}

void Win32Shell::CreateCalibPicture(int width, int height) {
    OnUiThread([this, width, height] {
        calibPicture_.reset();
        vfw::WindowDc windowDc(Hwnd());
        if (!windowDc) return;
        calibPicture_.reset(::CreateCompatibleBitmap(windowDc.get(), width, height));
    });
}

namespace {
// calibPicture selected into a memory context compatible with `dc` for the life of the object.
class SelectedPicture {
public:
    SelectedPicture(HDC dc, HBITMAP picture)
        : memory_(::CreateCompatibleDC(dc)),
          old_(memory_ ? ::SelectObject(memory_.get(), picture) : nullptr) {}
    ~SelectedPicture() {
        if (old_) ::SelectObject(memory_.get(), old_);
    }
    SelectedPicture(const SelectedPicture&) = delete;
    SelectedPicture& operator=(const SelectedPicture&) = delete;
    HDC dc() const { return old_ ? memory_.get() : nullptr; }

private:
    vfw::UniqueDc memory_;
    HGDIOBJ old_;
};
}  // namespace

void Win32Shell::DrawCalibPicture(const velmora::Picture& picture, int width, int height) {
    // The SDK draws from its callback thread, and may join that thread from inside a call the UI
    // thread makes (DLLStopHotKeyCal): a callback waiting here for the UI thread would wait for
    // good. The drawing is handed over and the callback goes on.
    OnUiThreadNoWait([this, picture, width, height] {
        if (!calibPicture_) return;  // no calibration has made one yet
        vfw::WindowDc windowDc(Hwnd());
        if (!windowDc) return;
        SelectedPicture memory(windowDc.get(), calibPicture_.get());
        if (!memory.dc()) return;
        velmora::PaintPicture(memory.dc(), picture);
        ::BitBlt(windowDc.get(), 0, 0, width, height, memory.dc(), 0, 0, SRCCOPY);
    });
}

void Win32Shell::CopyCalibPicture(HDC dc, int width, int height) {
    if (!calibPicture_) return;
    SelectedPicture memory(dc, calibPicture_.get());
    if (memory.dc()) ::BitBlt(dc, 0, 0, width, height, memory.dc(), 0, 0, SRCCOPY);
}

void Win32Shell::PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // A null window would post to the calling thread's own queue.
    HWND hwnd = Hwnd();
    if (!hwnd) return;
    ::PostMessageW(hwnd, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}
