#pragma once

#include "Setup.h"
#include "WindowPort.h"
#include "Worker.h"

#include <QLabel>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class QGroupBox;
class QPushButton;

// What the window asks of the playback layer; tests put recorders in its place.
struct PlaybackCalls {
    std::function<bool(playback::WindowPort *)> FormCreate = playback::FormCreate;
    std::function<void(const char *)> StartWorker = playback::StartWorker;
};

// A link label: a left click anywhere inside its rectangle is a click; the keyboard never is.
class TLinkLabel : public QLabel {
    Q_OBJECT
  public:
    TLinkLabel(const QString &url, const QString &caption, QWidget *parent);

    const QString Url;

  signals:
    void Click();

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// Opens url in the system's browser, without a shell; a failure shows nothing.
void ShellOpen(const QString &Url);

// The main window. Status reports from other threads reach it through send() as events of type
// WM_INFO_UPDATE; it handles them on its own thread.
class TForm1 : public QWidget, public playback::WindowPort {
    Q_OBJECT
  public:
    // Builds the window and runs FormCreate; the window is not shown yet.
    explicit TForm1(PlaybackCalls calls = {});
    ~TForm1() override;

    // FormCreate's result: false when the program must end without showing the window.
    bool Created() const { return created_; }

    void send(int code, std::intptr_t value) override;
    void messageBox(bool owned, const std::string &text, playback::MessageIcon icon) override;

    // The client area, 659 x 255 inside a 3-pixel band; parent of the window's own controls.
    QWidget *ClientArea;
    QLabel *Image1;
    QLabel *Label1;
    QLabel *Label4;
    QGroupBox *GroupBox1;
    QPushButton *Button1;
    QPushButton *Button2;
    QGroupBox *GroupBox2;
    QLabel *Label10;
    TLinkLabel *LinkLabel1;

  protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    struct Pending;
    class InfoEvent;

    void Button1Click(QObject *Sender);
    void LinkLabel1Click();
    void WndProc(int code, std::intptr_t value);
    void HandleInfo(InfoEvent &info);
    // From here on, reports are dropped and their senders go on at once.
    void BeginClosing();

    PlaybackCalls calls_;
    bool created_ = false;

    // Senders on other threads wait here until their report is handled or the window closes.
    std::mutex mutex_;
    std::condition_variable handled_;
    bool closing_ = false;
};
