#include "LinkLabel.h"

#include <QColor>
#include <QEvent>
#include <QMouseEvent>
#include <QPalette>

TLinkLabel::TLinkLabel(const QString &url, const QString &caption, QWidget *parent)
    : QLabel(parent), Url(url), caption_(caption) {
    setTextFormat(Qt::RichText);
    ShowLink();
    // The click handler alone follows the link; the label itself and the keyboard never do.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
    // The room the native link control leaves around its text.
    setContentsMargins(1, 1, 2, 3);
    setCursor(Qt::PointingHandCursor);
}

void TLinkLabel::ShowLink() {
    // A link's colour is the application palette's unless the text names one: this label's.
    setText(QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                .arg(Url.toHtmlEscaped(), palette().color(QPalette::Link).name(QColor::HexArgb),
                     caption_.toHtmlEscaped()));
}

void TLinkLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        ShowLink();
}

void TLinkLabel::mousePressEvent(QMouseEvent *event) {
    // Accepted, so that the release comes back here.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}
