#pragma once

#include <QLabel>
#include <QString>

class QEvent;
class QMouseEvent;

// A link label: a left click anywhere inside its rectangle is a click; the keyboard never is.
class TLinkLabel : public QLabel {
    Q_OBJECT
  public:
    TLinkLabel(const QString &url, const QString &caption, QWidget *parent);

    const QString Url;

  signals:
    void Click();

  protected:
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void ShowLink();

    const QString caption_;
};
