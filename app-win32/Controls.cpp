/*
 * Turns rows of the layout's table into child windows: the row's kind picks the window class and
 * style, its position gives the dialog ID, and a button's tag is stored in the window for
 * QualityTag to read back.
 */
#include "Controls.h"

#include "LinkLabel.h"
#include "WideText.h"

#include <commctrl.h>

#include <algorithm>

namespace {

constexpr int FirstControlId = 100;

} // namespace

int ControlId(form::Id id) {
    const auto row = std::find_if(form::Controls.begin(), form::Controls.end(),
                                  [id](const form::Control &control) { return control.id == id; });
    // The third row, at index 2, gets 102. The IDs follow the table's order, so moving a row
    // changes them; an id that is not in the table gets the number after the last row's.
    return FirstControlId + static_cast<int>(row - form::Controls.begin());
}

HWND CreateControl(HINSTANCE instance, const form::Control &control, HWND parent) {
    DWORD style = WS_CHILD | WS_VISIBLE;
    const wchar_t *kind = WC_STATICW;
    switch (control.kind) {
    case form::Kind::Picture:
        return nullptr;
    case form::Kind::Label:
    case form::Kind::Line:
        style |= SS_OWNERDRAW | SS_NOTIFY;
        break;
    case form::Kind::Link:
        kind = LinkClassName;
        style |= SS_OWNERDRAW | SS_NOTIFY;
        break;
    case form::Kind::GroupBox:
        kind = WC_BUTTONW;
        // What lies inside (the title line) paints itself.
        style |= BS_GROUPBOX | WS_CLIPCHILDREN;
        break;
    case form::Kind::Button:
        kind = WC_BUTTONW;
        // BS_NOTIFY: the parent hears when a button takes the focus.
        style |= BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP |
                 (control.id == form::Id::Button1 ? WS_GROUP : 0);
        break;
    }
    // For a child window the menu argument carries the control's ID.
    HWND window =
        CreateWindowExW(0, kind, Wide(control.text).c_str(), style, 0, 0, 0, 0, parent,
                        reinterpret_cast<HMENU>(INT_PTR(ControlId(control.id))), instance, nullptr);
    // User data starts at zero, so a button with tag 0 reads the same as a window never given one.
    if (control.kind == form::Kind::Button)
        SetWindowLongPtrW(window, GWLP_USERDATA, control.tag);
    return window;
}

int QualityTag(HWND button) {
    return static_cast<int>(GetWindowLongPtrW(button, GWLP_USERDATA));
}
