#pragma once

#include <QLabel>

class QPaintEvent;
class QTextLayout;

// The status or the title line: a fixed box in the lines' font whose text wraps and is cut at its
// edges, and which screen readers hear change.
class TLineLabel : public QLabel {
    Q_OBJECT
  public:
    // `role` names the line to a screen reader while it is empty; `description` says what it shows.
    TLineLabel(QWidget *parent, const QString &name, const QRect &geometry, const QString &role,
               const QString &description);

    // Shows text with room above it for the tallest mark on its first line, and announces it.
    void SetLine(const QString &text);
    // Wraps the text within the first `width` pixels of the label, the part of it that shows.
    void WrapWithin(int width);

  protected:
    // Draws the text itself: a label would space its lines by the face's typographic height,
    // closer than the Windows window spaces them.
    void paintEvent(QPaintEvent *event) override;

  private:
    // `layout`'s text wrapped within the part of the label that shows, its lines `spacing` apart.
    void LayOut(QTextLayout &layout, qreal spacing) const;
    int RoomAbove(const QString &text) const;

    const QString role_;
    // Past the width the text wraps within.
    int rightMargin_ = 0;
};
