#pragma once

#include "LineLabel.h"
#include "LinkLabel.h"
#include "PaintAfterReports.h"
#include "WindowPort.h"
#include "WindowState.h"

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

using form::PlaybackCalls;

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

    // What the desktop's media controls may ask, beside the window's own controls: a media verb,
    // as the window's core takes it, and the volume.
    void Media(form::MediaVerb verb);
    float Volume() const { return state_.Volume(); }
    void SetVolume(float volume) { state_.SetVolume(volume); }
    bool Active() const { return state_.Active(); }
    bool Playing() const { return state_.Playing(); }
    // The title line's text, and the station's name as last reported (its own until then).
    QString Title() const { return Label10->text(); }
    QString StationName() const { return QString::fromStdString(state_.StationName()); }
    // Brings the window to the front, out of the taskbar if it was minimised.
    void Raise();
    // Ends the worker and releases the engine, once the window has closed.
    void FormDestroy();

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
    // The quality buttons' hover and focus, the listener's intent to play.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    struct Pending;
    class InfoEvent;

    void Button1Click(QObject *Sender);
    void Show(const form::Shown &shown);
    void LinkLabel1Click();
    void WndProc(int code, std::intptr_t value);
    void HandleInfo(InfoEvent &info);
    // Faces, logo and icon for the scale of the screen the window is on.
    void FitToScreen();
    void DeferPaint();
    // From here on, reports are dropped and their senders go on at once.
    void BeginClosing();

    form::WindowState state_;
    bool created_ = false;

    // Senders on other threads wait here until their report is handled or the window closes.
    std::mutex mutex_;
    std::condition_variable handled_;
    bool closing_ = false;
    form::PaintAfterReports paint_;
    // Runs from a burst's first report until a moment after it.
    QTimer burst_;
};
