/*
 * Weighs each colour's channels into one luminance, compares two of them as a ratio, and uses that
 * ratio to darken a text colour step by step.
 */
#include "Contrast.h"

#include <algorithm>
#include <cmath>

namespace {

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor &colour) {
    return 0.2126 * Linear(colour.redF()) + 0.7152 * Linear(colour.greenF()) +
           0.0722 * Linear(colour.blueF());
}

} // namespace

double ContrastRatio(const QColor &a, const QColor &b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor &background, QColor wanted) {
    if (ContrastRatio(background, wanted) >= 4.5)
        return wanted;
    // Each step divides the HSV value by 1.1; the test on value() ends the loop at black when the
    // background never allows 7.
    while (ContrastRatio(background, wanted) < 7 && wanted.value() > 0)
        wanted = wanted.darker(110);
    return wanted;
}
