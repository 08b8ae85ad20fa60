#include "Identity.h"
#include "MediaPlayer2.h"
#include "OneInstance.h"
#include "StartTimes.h"
#include "TerminationSignals.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    playback::StartTime("main");
    // The window is laid out in pixels for 96 dots per inch; Qt scales it by the desktop's own
    // factor (a Wayland output's scale, Xft.dpi, QT_SCALE_FACTOR), fractions such as 1.25 kept.
    QApplication Application(argc, argv);
    // The name of the program's taskbar entry and the title of boxes without one.
    QApplication::setApplicationName(QString::fromUtf8(identity::ProductName));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(identity::ProgramName));
    playback::StartTime("qt");

    // One player per session: a second start raises the first, before any sound device or window.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const Instance instance = ClaimInstance(bus);
    if (instance == Instance::Another)
        return 0;
    playback::StartTime("bus");

    // Every way to end (the window's close, a signal, the desktop's Quit) closes the windows, and
    // any error box still open with them.
    const auto quit = [] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    };
    CloseOnTerminationSignals(&Application, quit);

    TForm1 Form1;
    playback::StartTime("window");
    MediaPlayer2 mpris(Form1, quit);
    if (Form1.Created()) {
        if (instance == Instance::First)
            mpris.Register(bus);
        Form1.show();
        playback::StartTime("shown");
        QApplication::exec();
    }
    // However the loop ended, the window counts as closed from here: a report still being sent
    // returns at once instead of holding up FormDestroy.
    Form1.close();
    Form1.FormDestroy();
    return 0;
}
