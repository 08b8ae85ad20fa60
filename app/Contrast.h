#pragma once

#include <QColor>

// WCAG 2's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor &a, const QColor &b);

// `wanted` if it reads on `background` (WCAG's 4.5:1 for body text); else the same hue made darker
// until it does. The window's background is a light cream whatever the desktop's palette.
QColor ReadableOn(const QColor &background, QColor wanted);
