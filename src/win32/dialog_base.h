// Dialogs built from dialog resources with static message maps, a modal loop that lets the dialog
// filter messages first, and modeless dialogs.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace vfw {

// One entry of a message map: a window message handled by a member taking (wParam, lParam), or a
// WM_COMMAND id handled by a member without arguments.
template <typename T>
struct MessageMapEntry {
    UINT message;
    UINT commandId;
    LRESULT (T::*onMessage)(WPARAM, LPARAM);
    void (T::*onCommand)();
};

template <typename T>
constexpr MessageMapEntry<T> OnMessage(UINT message, LRESULT (T::*handler)(WPARAM, LPARAM)) {
    return {message, 0, handler, nullptr};
}
template <typename T>
constexpr MessageMapEntry<T> OnCommand(UINT commandId, void (T::*handler)()) {
    return {WM_COMMAND, commandId, nullptr, handler};
}

// Looks msg up in a map and calls the handler; false when the map has no entry for it.
template <typename T>
bool RouteThroughMap(T* self, const MessageMapEntry<T>* map, size_t size, UINT msg,
                     WPARAM wParam, LPARAM lParam, LRESULT* result) {
    for (size_t i = 0; i < size; ++i) {
        const MessageMapEntry<T>& entry = map[i];
        if (entry.message != msg) continue;
        if (msg == WM_COMMAND) {
            if (entry.commandId != LOWORD(wParam)) continue;
            (self->*entry.onCommand)();
            *result = 0;
            return true;
        }
        *result = (self->*entry.onMessage)(wParam, lParam);
        return true;
    }
    return false;
}

// Declares the map of class T and routes the dialog's messages through it.
#define VFW_DECLARE_MESSAGE_MAP(T)                                                             \
protected:                                                                                     \
    static const ::vfw::MessageMapEntry<T> kMessageMap[];                                      \
    static const size_t kMessageMapSize;                                                       \
    bool RouteMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {      \
        return ::vfw::RouteThroughMap(this, kMessageMap, kMessageMapSize, msg, wParam, lParam, \
                                      result);                                                 \
    }

#define VFW_BEGIN_MESSAGE_MAP(T) const ::vfw::MessageMapEntry<T> T::kMessageMap[] = {
#define VFW_END_MESSAGE_MAP(T) \
    }                          \
    ;                          \
    const size_t T::kMessageMapSize = sizeof(T::kMessageMap) / sizeof(T::kMessageMap[0]);

class Dialog {
public:
    // templateId: the dialog resource; parent: the owner of a modal dialog or the parent of a
    // modeless one (null: the application's main window for modal dialogs).
    explicit Dialog(UINT templateId, HWND parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog in our own modal loop until EndDialog; returns its result (-1 on failure).
    INT_PTR DoModal();
    // Creates the dialog modeless; its messages flow through whatever loop runs.
    bool Create(HWND parent);
    // Ends the modal loop with result; a modeless dialog is destroyed.
    void EndDialog(INT_PTR result);

    HWND Hwnd() const { return hwnd_; }
    UINT TemplateId() const { return templateId_; }
    bool InModalLoop() const { return inModalLoop_; }

    // Offered every message of the modal loop before IsDialogMessage, TranslateMessage and
    // DispatchMessage; TRUE swallows it.
    virtual BOOL PreTranslateMessage(MSG* msg);

protected:
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // The message map of the derived class (VFW_DECLARE_MESSAGE_MAP).
    virtual bool RouteMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }
    // Messages whose ids are known only at run time (registered messages); before the map.
    virtual bool RouteDynamicMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

    // Called from a handler: let the dialog manager do its default work for this message.
    LRESULT Default() {
        useDefault_ = true;
        return 0;
    }

    // Clears WS_VISIBLE in the template, so that the window is not shown after initialisation.
    bool startHidden_ = false;

    HWND GetDlgItem(int id) const { return ::GetDlgItem(hwnd_, id); }
    void SetDlgItemText(int id, const std::wstring& text) const {
        ::SetDlgItemTextW(hwnd_, id, text.c_str());
    }
    bool IsChecked(int id) const { return ::IsDlgButtonChecked(hwnd_, id) == BST_CHECKED; }
    UINT CheckState(int id) const { return ::IsDlgButtonChecked(hwnd_, id); }
    void SetCheck(int id, UINT state) const { ::CheckDlgButton(hwnd_, id, state); }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    HWND CreateFromTemplate(HWND parent);

    UINT templateId_;
    HWND parent_;
    // Read by other threads (window work handed to the UI thread) while the UI thread clears it.
    std::atomic<HWND> hwnd_{nullptr};
    bool modal_ = false;
    bool inModalLoop_ = false;
    bool ended_ = false;
    INT_PTR result_ = -1;
    bool useDefault_ = false;
};

}  // namespace vfw
