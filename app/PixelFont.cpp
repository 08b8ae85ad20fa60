#include "PixelFont.h"

#include <QByteArray>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>
#include <QString>
#include <QtEndian>
#include <cmath>

QFont PixelFont(const form::Font &font) {
    QFont pixelFont(
        QString::fromUtf8(font.family.data(), static_cast<qsizetype>(font.family.size())));
    pixelFont.setStyleHint(QFont::SansSerif);
    pixelFont.setPixelSize(font.pixels);
    pixelFont.setBold(font.bold);
    return pixelFont;
}

qreal LineSpacing(const QFont &font, qreal scale) {
    // Qt takes a face's typographic ascent and descent where the face asks for them, as
    // fonts-wine's Tahoma does (13 px at 13 px, where Windows gives 16): the Windows ones are read
    // from the face's OS/2 table, usWinAscent and usWinDescent at bytes 74 and 76.
    const QRawFont face = QRawFont::fromFont(font);
    const QByteArray os2 = face.fontTable("OS/2");
    if (os2.size() < 78 || face.unitsPerEm() <= 0)
        return QFontMetricsF(font).height();
    const qreal perUnit = std::round(QFontInfo(font).pixelSize() * scale) / face.unitsPerEm();
    const auto pixels = [&](int at) {
        return std::round(qFromBigEndian<quint16>(os2.constData() + at) * perUnit);
    };
    return (pixels(74) + pixels(76)) / scale;
}
