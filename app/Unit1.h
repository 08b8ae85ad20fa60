#pragma once

#include "LineLabel.h"
#include "Setup.h"
#include "WindowPort.h"
#include "Worker.h"

#include <QLabel>
#include <QTimer>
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
    std::function<void()> StopStream = playback::StopStream;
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
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void ShowLink();

    const QString caption_;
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

    // What the desktop's media controls may ask, beside the window's own controls.
    // Connects as a click on the quality last chosen would (128 kbps before any click).
    void Play();
    // Frees the stream: the status line reads "not playing", the title line is cleared.
    void Stop();
    // True from a click or Play until the stream fails or is stopped.
    bool Active() const { return active_; }
    // True once sound has started, until the stream fails, is stopped or is replaced.
    bool Playing() const { return playing_; }
    // The title line's text, and the station's name as last reported (its own until then).
    QString Title() const { return Label10->text(); }
    QString StationName() const { return stationName_; }
    // Brings the window to the front, out of the taskbar if it was minimised.
    void Raise();

    // The client area, 659 x 255 inside a 3-pixel band; parent of the window's own controls.
    QWidget *ClientArea;
    QLabel *Image1;
    QLabel *Label1;
    TLineLabel *Label4;
    QGroupBox *GroupBox1;
    QPushButton *Button1;
    QPushButton *Button2;
    QGroupBox *GroupBox2;
    TLineLabel *Label10;
    TLinkLabel *LinkLabel1;

  signals:
    void PlayingChanged();
    void NowPlayingChanged();

  protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    struct Pending;
    class InfoEvent;

    void Button1Click(QObject *Sender);
    void Connect(int tag);
    void SetPlaying(bool playing);
    void LinkLabel1Click();
    void WndProc(int code, std::intptr_t value);
    void HandleInfo(InfoEvent &info);
    // Faces, logo and icon for the scale of the screen the window is on.
    void FitToScreen();
    void DeferPaint();
    // From here on, reports are dropped and their senders go on at once.
    void BeginClosing();

    PlaybackCalls calls_;
    bool created_ = false;
    int lastTag_ = 1;
    bool active_ = false;
    bool playing_ = false;
    // After a stop, until the next connection: reports still on their way belong to the stream
    // that was stopped.
    bool stopped_ = false;
    QString stationName_ = QStringLiteral("Dizod Evod Erizud");

    // Senders on other threads wait here until their report is handled or the window closes.
    std::mutex mutex_;
    std::condition_variable handled_;
    bool closing_ = false;
    // Runs from a burst's first report until a moment after it; a paint asked for meanwhile is
    // held, and delivered when it ends.
    QTimer paintAfterReports_;
    bool paintHeld_ = false;
};
