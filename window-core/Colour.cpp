/*
 * Picks a text colour that can be read on a given background. Channels are turned into linear
 * light and weighted into a luminance, and two luminances give a contrast ratio. ReadableOn
 * darkens a colour by that ratio, and StatusColour applies it to the cream and then to the darkest
 * logo pixel under the status line.
 */
#include "Colour.h"

#include "Layout.h"

#include <algorithm>
#include <cmath>

namespace form {

namespace {

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Takes doubles so that ReadableOn can test darkened channels before they are rounded.
double Luminance(double red, double green, double blue) {
    return 0.2126 * Linear(red / 255) + 0.7152 * Linear(green / 255) + 0.0722 * Linear(blue / 255);
}

double Luminance(Rgb colour) {
    return Luminance(colour.red, colour.green, colour.blue);
}

// The order of the arguments does not matter. White on black gives 1.05 / 0.05 = 21.
double Ratio(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::uint8_t Channel(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

} // namespace

double ContrastRatio(Rgb a, Rgb b) {
    return Ratio(Luminance(a), Luminance(b));
}

Rgb ReadableOn(Rgb background, Rgb wanted) {
    if (ContrastRatio(background, wanted) >= 4.5)
        return wanted;
    // All three channels by the same factor: the hue and the saturation stay, the value falls.
    const double ground = Luminance(background);
    double factor = 1;
    const auto darkened = [&](std::uint8_t channel) { return channel * factor; };
    // On a dark background even black cannot reach 7: that takes a ground luminance of at least 7
    // * 0.05 - 0.05 = 0.30. The limit on the factor then ends the loop after 73 steps, with a
    // colour close to black.
    while (Ratio(ground, Luminance(darkened(wanted.red), darkened(wanted.green),
                                   darkened(wanted.blue))) < 7 &&
           factor > 0.001)
        factor /= 1.1;
    return {Channel(darkened(wanted.red)), Channel(darkened(wanted.green)),
            Channel(darkened(wanted.blue))};
}

Rgb StatusColour(Rgb windowText, const std::function<Rgb(int x, int y)> &logoPixel) {
    const Rect line = InClientArea(Id::Label4);
    const Rect logo = InClientArea(Id::Image1);
    const Rgb white{255, 255, 255};
    Rgb darkest = white;
    // Only the overlap of line and logo is scanned: with the present table x runs from 500 to 636
    // and y from 30 to 68, which is 0 to 136 and 22 to 60 in the logo's own pixels. Without an
    // overlap `darkest` stays white.
    for (int y = std::max(line.top, logo.top);
         y < std::min({line.bottom(), logo.bottom(), logo.top + LogoHeight}); ++y)
        for (int x = std::max(line.left, logo.left);
             x < std::min({line.right(), logo.right(), logo.left + LogoWidth}); ++x) {
            const Rgb pixel = logoPixel(x - logo.left, y - logo.top);
            if (ContrastRatio(pixel, white) > ContrastRatio(darkest, white))
                darkest = pixel;
        }
    // The second pass can only darken the colour further, which raises its contrast on the light
    // cream, so the first result is not undone.
    return ReadableOn(darkest, ReadableOn(Cream, windowText));
}

} // namespace form
