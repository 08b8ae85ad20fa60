#pragma once

#include "Faces.h"

#include <QFont>

// The core's font as Qt's, sized in pixels: Qt scales it with the screen.
QFont PixelFont(const form::Font &font);

// How far apart the lines of a wrapped text in `font` lie on a screen of `scale`, in its layout's
// pixels: as Windows spaces them, the face's Windows ascent and descent at its size in screen
// pixels, each rounded to whole pixels.
qreal LineSpacing(const QFont &font, qreal scale);
