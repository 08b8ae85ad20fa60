#pragma once

#include <QColor>

// WCAG 2's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor &a, const QColor &b);

// `wanted` if it reads on `background` (WCAG's 4.5:1 for body text); else the same hue made darker
// until it reads clearly (WCAG's enhanced 7:1), as a desktop that asked for a dark or high-contrast
// palette would want. The window's background is a light cream whatever the desktop's palette.
QColor ReadableOn(const QColor &background, QColor wanted);
