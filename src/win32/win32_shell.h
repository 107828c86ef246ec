// The Shell port on the main window: tray icon, message boxes, timers, the window itself.
// Window work asked for on another thread (a reader, an SDK callback) is handed to the UI thread
// and the caller waits for it, unless the program is closing; the SDK's drawing is handed over
// without waiting.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/context.h"
#include "core/ports.h"
#include "win32/slim_lock.h"
#include "win32/board_link_window.h"
#include "win32/dialog_base.h"
#include "win32/unique_handle.h"

class Win32Shell final : public velmora::Shell,
                         public velmora::Tray,
                         public velmora::Timers,
                         public velmora::CalibrationScreen {
public:
    // Posted to the main window when another thread has queued window work.
    static constexpr UINT kMsgRunQueued = WM_APP + 0x31;
    static constexpr size_t kTipChars = 128;

    // Constructed on the UI thread, which becomes the thread that owns all window work.
    Win32Shell(vfw::Dialog& mainWindow, HICON appIcon);
    ~Win32Shell() override;
    Win32Shell(const Win32Shell&) = delete;
    Win32Shell& operator=(const Win32Shell&) = delete;

    // The board-link window needs the context, which is built after the shell.
    void SetContext(velmora::Context* ctx) { ctx_ = ctx; }

    void AddTrayIcon(int iconId) override;
    void SetTrayIcon(int iconId) override;
    void DeleteTrayIcon() override;
    void CreateBoardLinkWindow() override;
    void SetWindowIcons() override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     velmora::MessageIcon icon) override;
    std::string AppName() override;
    void StartTimer(int id, uint32_t periodMs) override;
    void StopTimer(int id) override;
    void HideMainWindow() override;
    void ShowCalibrationScreen(int left, int top, int width, int height) override;
    void InvalidateMainWindow() override;
    void ScreenSize(int* width, int* height) override;
    void CursorPos(int* x, int* y) override;
    void EndMainWindow() override;
    void EndProcessNow() override;
    void CreateCalibPicture(int width, int height) override;
    void DrawCalibPicture(const velmora::Picture& picture, int width, int height) override;
    void PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    // UI thread, WM_PAINT: copies calibPicture to the paint context (nothing when there is none).
    void CopyCalibPicture(HDC dc, int width, int height);

    // The shell broadcast "TaskbarCreated": put the icon back with its current image.
    void OnTaskbarCreated();
    // UI thread: runs the work other threads queued.
    void RunQueuedTasks();
    // From now on other threads no longer wait for the UI thread; their window work is dropped.
    void BeginClosing();

    bool TrayIconAdded() const { return trayAdded_; }
    const NOTIFYICONDATAW& TrayRecord() const { return trayIcon_; }
    CDialog2* BoardLinkWindow() const { return boardLinkWindow_.get(); }

private:
    struct Task {
        std::function<void()> work;
        vfw::UniqueHandle done;  // null when nobody waits
    };

    // Runs work here on the UI thread; from another thread queues it there, and waits for it
    // when asked to (until it is done or the program is closing).
    void HandOver(const std::function<void()>& work, bool wait);
    void OnUiThread(const std::function<void()>& work);
    // The same without waiting for it (nothing that the caller needs done before it goes on).
    void OnUiThreadNoWait(const std::function<void()>& work);
    HWND Hwnd() const { return mainWindow_.Hwnd(); }
    HICON IconImage(int iconId);
    // The record's fixed fields; then its image and the tip that goes with it.
    void FillTrayRecord();
    void FillTrayImage(int iconId);

    vfw::Dialog& mainWindow_;
    HICON appIcon_;
    velmora::Context* ctx_ = nullptr;
    const DWORD uiThread_;

    NOTIFYICONDATAW trayIcon_{};
    bool trayAdded_ = false;  // added and not deleted since
    std::map<int, vfw::UniqueIcon> icons_;
    std::unique_ptr<CDialog2> boardLinkWindow_;
    vfw::UniqueBitmap calibPicture_;  // UI thread only

    vfw::SlimLock queueLock_;
    std::deque<std::shared_ptr<Task>> queue_;
    vfw::UniqueHandle closingEvent_;
    std::atomic<bool> closing_{false};
};
