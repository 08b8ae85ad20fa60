#pragma once

#include "ScopedGdi.h"
#include "WindowColours.h"

#include <windows.h>

// What the window paints itself: its background, the desktop's colours' (the cream, or a
// high-contrast scheme's) with the logo on it, and its texts over that background, each drawn
// whole so that a new text leaves nothing of the old one.
class TPainting {
  public:
    // Loads the logo from the module's resources, at its own size and at twice it.
    explicit TPainting(HINSTANCE instance);

    // The logo for the screen's dpi: drawn once from the picture at twice its size, so that every
    // text drawn over it copies it as it is.
    void Fit(UINT dpi);
    // Reads the desktop's colours again: true when they have changed.
    bool PickColours();
    const TWindowColours &Colours() const { return colours_; }
    // Of Colours().background.
    HBRUSH Background() const { return background_; }

    // The window's client area into `dc`, in the window's coordinates: the background, and
    // Image1, the logo at its natural size from its top-left corner, clipped to the control; none
    // under a high-contrast scheme, where nothing may lie behind a text.
    void PaintBackground(HWND window, HDC dc) const;
    // An owner-drawn control's text (`format` as DrawTextW takes it, `inset` pixels from its
    // top-left corner) over the part of the window's background it lies on, composed off the
    // screen and then put on it at once: no flicker, and nothing of an older text.
    void DrawOver(HWND window, const DRAWITEMSTRUCT &item, HFONT font, COLORREF colour, UINT format,
                  int inset) const;

  private:
    TBitmap logo_;
    TBitmap logo2x_;
    // The logo at the screen's dpi, where that is not 96.
    TBitmap screenLogo_;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    TWindowColours colours_;
    TBrush background_;
};
