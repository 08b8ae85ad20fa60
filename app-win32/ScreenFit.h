#pragma once

#include "Layout.h"
#include "ScopedGdi.h"

#include <windows.h>

// The window fitted to its screen: its size and place for the screen's dpi and work area, its
// controls' places, its icons.

// A control's rectangle in the window's client area at 96 dpi: its place in the layout's client
// area, inside the band.
form::Rect InWindow(form::Id id);

// The window's outer size at `dpi`, for the layout's client area and the window's frame.
SIZE FrameSize(HWND window, UINT dpi);

// Places the window of that outer size in the middle of the primary monitor's work area.
void CentreOnWorkArea(HWND window, SIZE frame);

// Where the control lies in its parent window at `dpi`: the layout's place scaled, the title line
// in its group box and as wide as the part of it that shows, the web site's label and link sized
// to their texts in `font`, the label ending and the link starting where the table has them, the
// link with the room its underline and focus need.
form::Rect PlaceOf(const form::Control &control, UINT dpi, HFONT font);

// The window's icons at the screen's dpi: the icon's own picture at each size, or one drawn down
// from a larger one, never one stretched up from a smaller one.
class TWindowIcons {
  public:
    void Fit(HINSTANCE instance, UINT dpi);
    // The title bar's and the taskbar's icons of `window`.
    void SetOn(HWND window) const;

  private:
    TIcon big_;
    TIcon small_;
};
