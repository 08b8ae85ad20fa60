#pragma once

#include <windows.h>

// The window's colours as the desktop asks for them. The window's own look is the cream, with each
// text in the desktop's colour made readable on it; under a high-contrast scheme the window and
// its texts take the scheme's colours instead, and no logo lies behind a text.
struct TWindowColours {
    bool highContrast = false;
    COLORREF background = 0;
    COLORREF text = 0;
    // The status line, which lies over the logo's left part where there is a logo.
    COLORREF status = 0;
    COLORREF link = 0;

    bool operator==(const TWindowColours &) const = default;
};

// The desktop's colours now; `logo` is the picture behind the status line on the cream.
TWindowColours DesktopColours(HBITMAP logo);
