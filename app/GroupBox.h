#pragma once

#include <QGroupBox>
#include <QString>

class QPaintEvent;
class QWidget;

// Drawn as with visual styles: a thin frame on the window's cream, the caption set into its top
// edge. The style sheet places the caption; the frame is drawn here, in whole screen pixels, since
// a style sheet's border at a scale such as 1.25 lands between pixels and is smeared across two.
class TGroupBox : public QGroupBox {
  public:
    TGroupBox(const QString &caption, QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *event) override;
};
