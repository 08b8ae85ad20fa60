#pragma once

#include <windows.h>

// The taskbar's pictures of the window. Its button belongs to a hidden owner of no size, whose own
// picture would be empty: the button's thumbnail, Aero Peek and Task View show the main window
// instead, from pictures of it that the owner hands the desktop window manager as it asks for
// them. Where there is no desktop window manager (Wine), nothing changes.
class TTaskbarPreview {
  public:
    // `owner` carries the taskbar button; `shown` is the window its pictures show.
    void Attach(HWND owner, HWND shown);
    // The shown window's looks have changed: pictures on the screen are asked for again.
    void Invalidate() const;
    // Answers the manager's requests to the owner; false for any other message.
    bool Answer(UINT msg, LPARAM lParam) const;

  private:
    HWND owner_ = nullptr;
    HWND shown_ = nullptr;
};

// The client area of `window`, drawn by the window whether or not it is shown, as a 32-bit
// top-down opaque DIB section no larger than `fit` (scaled down, never up); null on failure.
HBITMAP CaptureClientArea(HWND window, SIZE fit);
