/*
 * Wraps a dialog-template resource in an object. CreateFromTemplate passes this as the creation
 * parameter, and DialogProc stores it in DWLP_USER at WM_INITDIALOG. Each later message goes to
 * HandleMessage, which tries dynamic routes, then the message map, then the built-in
 * OnInitDialog/OnOK/OnCancel. DoModal runs its own message loop until ended_ is set or the window
 * is gone. Create makes a modeless window instead, and EndDialog ends either kind.
 */
#include "win32/dialog_base.h"

#include <cstring>
#include <vector>

#include "win32/win_app.h"

namespace vfw {

Dialog::Dialog(UINT templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

// DWLP_USER is cleared before DestroyWindow, so messages sent during destruction find no object
// and DialogProc returns FALSE for them.
Dialog::~Dialog() {
    if (hwnd_) {
        HWND hwnd = hwnd_;
        ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        hwnd_ = nullptr;
        ::DestroyWindow(hwnd);
    }
}

HWND Dialog::CreateFromTemplate(HWND parent) {
    HINSTANCE instance = AppInstance();
    HRSRC found = ::FindResourceW(instance, MAKEINTRESOURCEW(templateId_), MAKEINTRESOURCEW(5));
    // A missing template yields nullptr, so Create returns false and DoModal returns -1.
    if (!found) return nullptr;
    HGLOBAL loaded = ::LoadResource(instance, found);
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    DWORD size = ::SizeofResource(instance, found);
    if (!bytes || size < sizeof(DLGTEMPLATE)) return nullptr;

    // A DWORD-aligned copy we may change.
    std::vector<DWORD> copy((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    memcpy(copy.data(), bytes, size);
    if (startHidden_) {
        auto* words = reinterpret_cast<WORD*>(copy.data());
        // A DLGTEMPLATEEX starts with version 1 and 0xFFFF, so copy[3] covers bytes 12–15; a plain
        // DLGTEMPLATE has its style in the first DWORD.
        bool extended = words[0] == 1 && words[1] == 0xFFFF;  // DLGTEMPLATEEX: style at byte 12
        DWORD* style = extended ? &copy[3] : &copy[0];
        *style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
    return ::CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()),
                                        parent, &Dialog::DialogProc,
                                        reinterpret_cast<LPARAM>(this));
}

INT_PTR Dialog::DoModal() {
    HWND owner = parent_;
    // With no parent, the main window becomes the owner, unless this dialog is the main window
    // itself.
    if (!owner) {
        WinApp* app = WinApp::Current();
        if (app && app->mainWindow && app->mainWindow != this) owner = app->mainWindow->Hwnd();
    }
    modal_ = true;
    ended_ = false;
    result_ = -1;
    // The owner is disabled only if it was enabled, so an owner that was already disabled stays
    // disabled afterwards.
    bool reenableOwner = owner && ::IsWindowEnabled(owner);
    if (reenableOwner) ::EnableWindow(owner, FALSE);

    // hwnd_ is set during WM_INITDIALOG and cleared at WM_NCDESTROY, so a dialog that destroyed
    // itself during init also fails here.
    if (!CreateFromTemplate(owner) || !hwnd_) {
        if (reenableOwner) ::EnableWindow(owner, TRUE);
        modal_ = false;
        return -1;
    }
    // If EndDialog was called inside OnInitDialog, ended_ is already set and the window is never
    // shown.
    if (!ended_ && hwnd_ && !startHidden_ && !::IsWindowVisible(hwnd_))
        ::ShowWindow(hwnd_, SW_SHOWNORMAL);

    inModalLoop_ = true;
    MSG msg;
    while (!ended_ && hwnd_) {
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        // A result of 0 means WM_QUIT was taken; it is posted again so the outer loop also exits.
        if (got == 0) {
            // Leave WM_QUIT for an outer loop.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got == -1) break;
        if (PreTranslateMessage(&msg)) continue;
        // IsDialogMessage handles the dialog's keyboard navigation, such as Tab, Enter and Esc.
        if (hwnd_ && ::IsDialogMessageW(hwnd_, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    inModalLoop_ = false;

    // Re-enable the owner before our window goes, so that activation returns to it.
    if (reenableOwner) ::EnableWindow(owner, TRUE);
    if (hwnd_) {
        HWND hwnd = hwnd_;
        ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        ::DestroyWindow(hwnd);
    }
    modal_ = false;
    // The result stays -1 unless EndDialog set one.
    return result_;
}

bool Dialog::Create(HWND parent) {
    modal_ = false;
    parent_ = parent;
    return CreateFromTemplate(parent) != nullptr;
}

// Records the result for DoModal and ends the dialog, whether it is modal or modeless.
void Dialog::EndDialog(INT_PTR result) {
    result_ = result;
    ended_ = true;
    if (!hwnd_) {
        // Already destroyed, e.g. inside a message sent from another thread, after which the
        // loop's GetMessage keeps waiting: a thread message wakes it.
        if (modal_ && inModalLoop_) ::PostMessageW(nullptr, WM_NULL, 0, 0);
        return;
    }
    // A modal dialog is destroyed by DoModal after its loop exits; a modeless one is destroyed
    // here.
    if (modal_) {
        // Wake the loop so that it sees the end.
        ::PostMessageW(hwnd_, WM_NULL, 0, 0);
    } else {
        ::DestroyWindow(hwnd_);
    }
}

// This default filters nothing; an override that returns TRUE keeps a message from being
// dispatched in the modal loop.
BOOL Dialog::PreTranslateMessage(MSG*) { return FALSE; }

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find DWLP_USER still zero and
    // get FALSE.
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Dialog*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        self->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<Dialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self) return FALSE;
    return self->HandleMessage(msg, wParam, lParam);
}

INT_PTR Dialog::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = hwnd_;
    // The flag is saved and restored, so a handler that sends further messages does not clear or
    // leak the outer message's request for default processing.
    bool outerDefault = useDefault_;
    useDefault_ = false;

    LRESULT result = 0;
    bool handled = RouteDynamicMessage(msg, wParam, lParam, &result) ||
                   RouteMessage(msg, wParam, lParam, &result);
    if (!handled) {
        if (msg == WM_INITDIALOG) {
            result = OnInitDialog();
            handled = true;
        } else if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
            OnOK();
            handled = true;
        } else if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
            OnCancel();
            handled = true;
        }
    }
    bool useDefault = useDefault_;
    useDefault_ = outerDefault;

    // WM_NCDESTROY is the last message a window gets. It unbinds the object and stops the modal
    // loop, and always returns FALSE.
    if (msg == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        hwnd_ = nullptr;
        if (modal_) ended_ = true;
        return FALSE;
    }
    // Unhandled messages, or messages whose handler set useDefault_, return FALSE so the system's
    // default dialog handling runs.
    if (!handled || useDefault) return FALSE;

    // For these messages the procedure's return value is the result itself. For every other
    // message the result goes into DWLP_MSGRESULT and TRUE is returned.
    switch (msg) {
        // These return their value directly from a dialog procedure.
        case WM_INITDIALOG:
        case WM_QUERYDRAGICON:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
            return static_cast<INT_PTR>(result);
        default:
            // hwnd_ may already be null if the handler destroyed the window.
            if (hwnd_) ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, result);
            return TRUE;
    }
}

}  // namespace vfw
