#include "LineLabel.h"

#include "PixelFont.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

TLineLabel::TLineLabel(QWidget *parent, const QString &name, const QRect &geometry,
                       const QString &role, const QString &description)
    : QLabel(parent), role_(role) {
    setObjectName(name);
    // Network texts are shown as they come: no markup, and an ampersand is just an ampersand.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setGeometry(geometry);
    setWordWrap(true);
    setFont(PixelFont(form::LineFont));
    setAccessibleName(role_);
    setAccessibleDescription(description);
}

void TLineLabel::SetLine(const QString &text) {
    setContentsMargins(0, RoomAbove(text), rightMargin_, 0);
    setText(text);
    // A label repaints only its contents rectangle for a new text; the margin above it may hold
    // the top of an earlier one.
    update();
    // The name is what a screen reader speaks; setting it sends the change it announces, once
    // per new text, not again for each repeated buffering report.
    const QString name = text.isEmpty() ? role_ : text;
    if (accessibleName() != name)
        setAccessibleName(name);
}

void TLineLabel::WrapWithin(int width) {
    rightMargin_ = this->width() - width;
    setContentsMargins(0, contentsMargins().top(), rightMargin_, 0);
}

// A label puts its first line's top at its own top edge, and a face's nominal ascent need not
// cover its accented capitals (Tahoma from fonts-wine: 10 px at 13 px, while É reaches 13 px),
// nor do fallback faces' stacked marks fit theirs. So the first line is laid out as the label
// will lay it out, and the line moves down by as much as its tallest glyph would be cut off.
int TLineLabel::RoomAbove(const QString &text) const {
    QTextLayout layout(text, font());
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return 0;
    }
    line.setLineWidth(width() - rightMargin_);
    layout.endLayout();
    qreal top = 0;
    for (const QGlyphRun &run : line.glyphRuns()) {
        const QRawFont face = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            top = std::min(top, positions[i].y() + face.boundingRect(glyphs[i]).top());
    }
    return static_cast<int>(std::ceil(-top));
}
