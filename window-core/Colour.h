#pragma once

#include <cstdint>
#include <functional>

namespace form {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb &) const = default;
};

// WCAG 2's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(Rgb a, Rgb b);

// `wanted` if it reads on `background` (WCAG's 4.5:1 for body text); else the same hue made darker
// until it reads clearly (WCAG's enhanced 7:1), as a desktop that asked for a dark or high-contrast
// scheme would want. The window's background is a light cream whatever the desktop's colours.
Rgb ReadableOn(Rgb background, Rgb wanted);

// The status line's colour from the desktop's text colour: the line lies over the logo's left part
// too, so it must read on the darkest pixel of the logo under it as well as on the cream.
// `logoPixel` gives the logo's pixel at a point of the logo's own.
Rgb StatusColour(Rgb windowText, const std::function<Rgb(int x, int y)> &logoPixel);

} // namespace form
