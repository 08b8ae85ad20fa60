/*
 * Draws a group box in two layers: the style sheet set at construction keeps a transparent border
 * and places the caption, and each paint fills the grey frame before QGroupBox draws the caption
 * over it.
 */
#include "GroupBox.h"

#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QRectF>
#include <QWidget>

#include <algorithm>
#include <cmath>

TGroupBox::TGroupBox(const QString &caption, QWidget *parent) : QGroupBox(caption, parent) {
    // A style sheet gives its widget, and what lies in it, the application's palette: the
    // window's cream, under the caption, and its text colour are named here.
    setStyleSheet(
        QStringLiteral("QGroupBox { border: 1px solid transparent; margin-top: 6px; }"
                       "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0px 2px;"
                       " background-color: %1; }"
                       "QGroupBox, QLabel { color: %2; }")
            .arg(parent->palette().color(QPalette::Window).name(),
                 parent->palette().color(QPalette::WindowText).name()));
}

void TGroupBox::paintEvent(QPaintEvent *event) {
    {
        // The inner scope ends this painter before the base class opens its own on the same
        // widget.
        QPainter painter(this);
        const qreal scale = devicePixelRatio();
        // Whole screen pixels, at least one, in widget units: at scale 1.25, 1 / 1.25 = 0.8.
        const qreal line = std::max(1.0, std::floor(scale)) / scale;
        // The 6 matches the style sheet's margin-top, so the top edge runs behind the caption.
        const QRectF frame(0, 6, width(), height() - 6);
        const QColor grey(220, 220, 220);
        painter.fillRect(QRectF(frame.left(), frame.top(), frame.width(), line), grey);
        painter.fillRect(QRectF(frame.left(), frame.bottom() - line, frame.width(), line), grey);
        painter.fillRect(QRectF(frame.left(), frame.top(), line, frame.height()), grey);
        painter.fillRect(QRectF(frame.right() - line, frame.top(), line, frame.height()), grey);
    }
    QGroupBox::paintEvent(event);
}
