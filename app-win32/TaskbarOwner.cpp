/*
 * Runs the window behind the taskbar button and passes what the button is asked to do on to the
 * main window. Create comes first, as the main window needs its owner; Own then supplies the
 * handle that Minimise, Restore and the message handling use. Handle offers each message to the
 * preview before its own cases.
 */
#include "TaskbarOwner.h"

#include "WindowClass.h"

void TTaskbarOwner::Create(HINSTANCE instance, const std::wstring &title) {
    RegisterWindowClass(
        instance, ClassName,
        &ObjectProcedure<TTaskbarOwner, &TTaskbarOwner::owner_, &TTaskbarOwner::Handle>);
    CreateWindowExW(0, ClassName, title.c_str(),
                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0, nullptr,
                    nullptr, instance, this);
}

void TTaskbarOwner::Own(HWND window) {
    main_ = window;
    preview_.Attach(owner_, main_);
}

void TTaskbarOwner::Show() const {
    ShowWindow(owner_, SW_SHOWNOACTIVATE);
}

void TTaskbarOwner::Minimise() const {
    ShowWindow(main_, SW_HIDE);
    ShowWindow(owner_, SW_MINIMIZE);
}

void TTaskbarOwner::Restore() const {
    ShowWindow(owner_, SW_RESTORE);
    ShowWindow(main_, SW_SHOW);
    SetForegroundWindow(main_);
}

void TTaskbarOwner::Destroy() {
    // The window may already be gone, or Destroy called before the destructor calls it again.
    if (IsWindow(owner_))
        DestroyWindow(owner_);
    owner_ = nullptr;
}

LRESULT TTaskbarOwner::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (preview_.Answer(msg, lParam))
        return 0;
    switch (msg) {
    case WM_SYSCOMMAND:
        // The system uses the low four bits of wParam itself: 0xF122 still has to match
        // SC_RESTORE, 0xF120.
        if ((wParam & 0xFFF0) == SC_RESTORE) {
            Restore();
            return 0;
        }
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            // Closing is left to the main window; the default handling would close the owner
            // instead.
            PostMessageW(main_, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    case WM_ACTIVATE:
        // The taskbar button activates the owner: the main window takes it over.
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(owner_) && IsWindowEnabled(main_))
            SetActiveWindow(main_);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(owner_, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    return DefWindowProcW(owner_, msg, wParam, lParam);
}
