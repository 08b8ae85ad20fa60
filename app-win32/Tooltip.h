#pragma once

#include <windows.h>

#include <string>

// A tooltip over one control of a window, with the text the window gives it.
class TTooltip {
  public:
    // Its text is empty until SetText.
    void Create(HINSTANCE instance, HWND window, HWND control);
    void SetText(const std::wstring &text) const;

  private:
    HWND tooltip_ = nullptr;
    HWND window_ = nullptr;
    HWND control_ = nullptr;
};
