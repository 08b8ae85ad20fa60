#include "WindowColours.h"

#include "Colour.h"
#include "Layout.h"
#include "ScopedGdi.h"

namespace {

COLORREF Colour(form::Rgb rgb) {
    return RGB(rgb.red, rgb.green, rgb.blue);
}

form::Rgb Rgb(COLORREF colour) {
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

bool HighContrastOn() {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof contrast;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

} // namespace

TWindowColours DesktopColours(HBITMAP logo) {
    const COLORREF windowText = GetSysColor(COLOR_WINDOWTEXT);
    if (HighContrastOn())
        return {true, GetSysColor(COLOR_WINDOW), windowText, windowText,
                GetSysColor(COLOR_HOTLIGHT)};
    // Each text takes the desktop's colour as near as it reads on the cream, and the status line
    // on the logo under it too.
    TWindowColours colours{false, Colour(form::Cream),
                           Colour(form::ReadableOn(form::Cream, Rgb(windowText))), 0,
                           Colour(form::ReadableOn(form::Cream, Rgb(GetSysColor(COLOR_HOTLIGHT))))};
    TMemoryDc dc(CreateCompatibleDC(nullptr));
    TSelection selected(dc, logo);
    colours.status = Colour(form::StatusColour(
        Rgb(windowText), [&dc](int x, int y) { return Rgb(GetPixel(dc, x, y)); }));
    return colours;
}
