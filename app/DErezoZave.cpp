#include "Setup.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    // The window is laid out in pixels for 96 dots per inch and is not rescaled.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication Application(argc, argv);
    // The name of the program's taskbar entry and the title of boxes without one.
    QApplication::setApplicationName(QStringLiteral("Zoriv Aduz"));
    QGuiApplication::setDesktopFileName(QStringLiteral("DErezoZave"));

    TForm1 Form1;
    if (Form1.Created()) {
        Form1.show();
        QApplication::exec();
    }
    // However the loop ended, the window counts as closed from here: a report still being sent
    // returns at once instead of holding up FormDestroy.
    Form1.close();
    playback::FormDestroy();
    return 0;
}
