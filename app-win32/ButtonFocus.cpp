/*
 * Remembers which button had the focus when the window went inactive and which control the pointer
 * was last over.
 */
#include "ButtonFocus.h"

#include <utility>

void TButtonFocus::Attach(HWND window, HWND first, HWND second) {
    window_ = window;
    first_ = first;
    second_ = second;
}

HWND TButtonFocus::Focused() const {
    HWND focus = GetFocus();
    return IsButton(focus) ? focus : nullptr;
}

HWND TButtonFocus::Activate(WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        // With the focus on neither button, kept_ stays as it was.
        if (HWND focus = Focused())
            kept_ = focus;
        return nullptr;
    }
    // The focus moves first, so that GetFocus below reports the button that received it.
    Restore();
    return HIWORD(wParam) == 0 ? GetFocus() : nullptr;
}

void TButtonFocus::Restore() const {
    SetFocus(kept_ != nullptr ? kept_ : first_);
}

HWND TButtonFocus::Hover(HWND control) {
    return std::exchange(hovered_, control) != control ? control : nullptr;
}

bool TButtonFocus::TakeDialogKey(MSG &msg) const {
    return ::IsDialogMessageW(window_, &msg) != FALSE;
}
