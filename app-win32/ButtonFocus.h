#pragma once

#include <windows.h>

// The focus among the quality buttons, as in a dialog: Tab and Shift+Tab move it, Enter and Space
// press the focused button, and it comes back to the button that had it when the window is
// activated again. With it, the listener's intent to play that the window sees: a button taking
// the focus, the window activated with the focus on one, the pointer coming over one.
class TButtonFocus {
  public:
    // `window`'s two buttons, the first of which takes the focus first.
    void Attach(HWND window, HWND first, HWND second);
    bool IsButton(HWND control) const { return control == first_ || control == second_; }
    // The button that has the focus; null when none has.
    HWND Focused() const;
    // On the window's WM_ACTIVATE: the button that had the focus is kept as the window goes
    // inactive and takes it again as it comes back. The control that takes the focus on an
    // activation that leaves the window shown (not minimised); else null.
    HWND Activate(WPARAM wParam);
    // On the window's WM_SETFOCUS: the focus goes on to the button that had it.
    void Restore() const;
    // On the window's WM_SETCURSOR, sent for every move of the pointer (`control` is under it):
    // the control, when it is another than at the last move; else null.
    HWND Hover(HWND control);
    // Takes the message when it is Tab, Shift+Tab, Enter or Space among the buttons.
    bool TakeDialogKey(MSG &msg) const;

  private:
    HWND window_ = nullptr;
    HWND first_ = nullptr;
    HWND second_ = nullptr;
    // The button that had the focus when the window was last deactivated.
    HWND kept_ = nullptr;
    // The control the pointer was last over.
    HWND hovered_ = nullptr;
};
