#include "PixelFont.h"

#include <QString>

QFont PixelFont(const form::Font &font) {
    QFont pixelFont(
        QString::fromUtf8(font.family.data(), static_cast<qsizetype>(font.family.size())));
    pixelFont.setStyleHint(QFont::SansSerif);
    pixelFont.setPixelSize(font.pixels);
    pixelFont.setBold(font.bold);
    return pixelFont;
}
