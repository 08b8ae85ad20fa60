#pragma once

#include <QLabel>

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

  private:
    int RoomAbove(const QString &text) const;

    const QString role_;
    // Past the width the text wraps within.
    int rightMargin_ = 0;
};
