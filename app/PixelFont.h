#pragma once

#include "Faces.h"

#include <QFont>

// The core's font as Qt's, sized in pixels: Qt scales it with the screen.
QFont PixelFont(const form::Font &font);
