/*
 * Registers one control as a tooltip's tool and later replaces its text. Create has to run before
 * SetText, which finds the tool again by the stored window and control.
 */
#include "Tooltip.h"

#include <commctrl.h>

void TTooltip::Create(HINSTANCE instance, HWND window, HWND control) {
    window_ = window;
    control_ = control;
    tooltip_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, instance, nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The id is the control's handle, and the tooltip subclasses the control to see its mouse
    // messages, so the window relays none.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = const_cast<wchar_t *>(L"");
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TTooltip::SetText(const std::wstring &text) const {
    // lpszText takes a writable pointer; the copy outlives the call because SendMessageW returns
    // only after the message is handled.
    std::wstring tip = text;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(control_);
    tool.lpszText = tip.data();
    SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}
