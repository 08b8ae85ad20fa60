#include "LineLabel.h"

#include "PixelFont.h"

#include <QGlyphRun>
#include <QPainter>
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

void TLineLabel::paintEvent(QPaintEvent *) {
    QTextLayout layout(text(), font());
    LayOut(layout, LineSpacing(font(), devicePixelRatioF()));
    QPointF at = contentsRect().topLeft();
    // As a label places it: a text in a right-to-left script against the right edge.
    if (text().isRightToLeft()) {
        qreal widest = 0;
        for (int line = 0; line < layout.lineCount(); ++line)
            widest = std::max(widest, layout.lineAt(line).naturalTextWidth());
        at.rx() += contentsRect().width() - widest;
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, at);
}

void TLineLabel::LayOut(QTextLayout &layout, qreal spacing) const {
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WordWrap);
    // As a label sets it: the widget's direction, not the text's.
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width() - rightMargin_);
        line.setPosition(QPointF(0, line.lineNumber() * spacing));
    }
    layout.endLayout();
}

// A label puts its first line's top at its own top edge, and a face's nominal ascent need not
// cover its accented capitals (Tahoma from fonts-wine: 10 px at 13 px, while É reaches 13 px),
// nor do fallback faces' stacked marks fit theirs. So the first line is laid out as it is drawn,
// and the line moves down by as much as its tallest glyph would be cut off.
int TLineLabel::RoomAbove(const QString &text) const {
    QTextLayout layout(text, font());
    // Only the first line counts: where the others lie does not matter.
    LayOut(layout, 0);
    if (layout.lineCount() == 0)
        return 0;
    qreal top = 0;
    for (const QGlyphRun &run : layout.lineAt(0).glyphRuns()) {
        const QRawFont face = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            top = std::min(top, positions[i].y() + face.boundingRect(glyphs[i]).top());
    }
    return static_cast<int>(std::ceil(-top));
}
