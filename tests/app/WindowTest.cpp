// The main window on Qt's offscreen platform, with recorders in place of the playback layer.
#include "Form1Caption.h"
#include "Info.h"
#include "StationPorts.h"
#include "Unit1.h"
#include "Worker.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A window whose FormCreate succeeds and whose quality clicks are recorded, not started.
std::unique_ptr<TForm1> NewForm(std::vector<std::string> *started = nullptr) {
    PlaybackCalls calls;
    calls.FormCreate = [](playback::WindowPort *) { return true; };
    calls.StartWorker = [started](const char *url) {
        if (started != nullptr)
            started->emplace_back(url);
    };
    return std::make_unique<TForm1>(calls);
}

QString TextOf(const QWidget *widget) {
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *box = qobject_cast<const QGroupBox *>(widget))
        return box->title();
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        return button->text();
    return {};
}

// Rows of the image that hold text: pixels much darker than anything behind the text.
std::vector<int> InkRows(QWidget *widget) {
    const QImage image = widget->grab().toImage();
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 100) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
  public slots:
    void openUrl(const QUrl &url) { opened_.push_back(url); }

  private slots:
    void window();
    void controls_data();
    void controls();
    void clipping();
    void labelsAreTransparent();
    void reports_data();
    void reports();
    void failureBox_data();
    void failureBox();
    void keys_data();
    void keys();
    void linkClicks_data();
    void linkClicks();
    void longTextsWrapAndAreCut_data();
    void longTextsWrapAndAreCut();
    void reportFromAnotherThread();
    void closingReleasesWaitingSender();
    void playConnectsAsTheLastClick_data();
    void playConnectsAsTheLastClick();
    void playingFollowsReports_data();
    void playingFollowsReports();
    void stopFreesTheStreamAndClearsTheLines();

  private:
    std::vector<QUrl> opened_;
};

void WindowTest::window() {
    const auto form = NewForm();
    QCOMPARE(form->windowTitle(), QString::fromLatin1(Form1Caption));
    QCOMPARE(form->size(), QSize(665, 261));
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QCOMPARE(form->ClientArea->geometry(), QRect(3, 3, 659, 255));
    QCOMPARE(form->palette().color(QPalette::Window), QColor(255, 251, 240));
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!form->windowIcon().isNull());
    QCOMPARE(form->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form->font().pixelSize(), 11);
    for (const QLabel *line : {form->Label4, form->Label10}) {
        QCOMPARE(line->font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(line->font().pixelSize(), 13);
        QVERIFY(line->font().bold());
    }
    // Captions in the window's font.
    QCOMPARE(form->GroupBox1->font(), form->font());
    QCOMPARE(form->Button1->font(), form->font());
    QCOMPARE(form->Image1->pixmap().size(), QSize(500, 128));
}

void WindowTest::controls_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("order");
    // A width of -1: sized to its text.
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    const QString link = QStringLiteral("<a href=\"%1\">Dizod Evod Erizud</a>")
                             .arg(QStringLiteral(DIZOD_WEB_PAGE).toHtmlEscaped());
    QTest::newRow("Image1") << "ClientArea" << 0 << QRect(500, 8, 161, 125) << QString();
    QTest::newRow("Label1") << "ClientArea" << 1 << QRect(512, 231, -1, 0) << "Web site:";
    QTest::newRow("Label4") << "ClientArea" << 2 << QRect(298, 30, 339, 39) << QString();
    QTest::newRow("GroupBox1") << "ClientArea" << 3 << QRect(8, 8, 265, 73) << "Kualitas";
    QTest::newRow("Button1") << "GroupBox1" << 0 << QRect(34, 19, 63, 25) << "96 kbps";
    QTest::newRow("Button2") << "GroupBox1" << 1 << QRect(144, 19, 57, 25) << "128 kbps";
    QTest::newRow("GroupBox2") << "ClientArea" << 4 << QRect(8, 87, 417, 105) << "sangana i putar ";
    QTest::newRow("Label10") << "GroupBox2" << 0 << QRect(3, 22, 488, 80) << QString();
    QTest::newRow("LinkLabel1") << "ClientArea" << 5 << QRect(561, 230, -1, 0) << link;
}

void WindowTest::controls() {
    QFETCH(QString, parent);
    QFETCH(int, order);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    const auto form = NewForm();
    const auto *control = form->findChild<QWidget *>(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(control != nullptr);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    // Siblings are drawn in the order of the parent's children: a later one lies over an earlier.
    const auto siblings =
        control->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    QCOMPARE(siblings.indexOf(control), order);
    QCOMPARE(control->pos(), geometry.topLeft());
    QCOMPARE(control->size(), geometry.width() < 0 ? control->sizeHint() : geometry.size());
    QCOMPARE(TextOf(control), text);
}

void WindowTest::clipping() {
    const auto form = NewForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The logo reaches 2 pixels past the client area, the title line past its group box.
    QCOMPARE(form->Image1->visibleRegion().boundingRect(), QRect(0, 0, 159, 125));
    QCOMPARE(form->Label10->visibleRegion().boundingRect(), QRect(0, 0, 414, 80));
}

void WindowTest::labelsAreTransparent() {
    const auto form = NewForm();
    form->Label4->setText(QStringLiteral("x"));
    const QImage client = form->ClientArea->grab().toImage();
    // Inside Label4, away from its text: the logo shows through.
    const QPoint point(630, 60);
    const QImage logo = form->Image1->pixmap().toImage();
    QCOMPARE(QColor(client.pixel(point)), QColor(logo.pixel(point - form->Image1->pos())));
    // Inside Label10: the window's cream.
    const QPoint inTitle = form->GroupBox2->mapTo(form->ClientArea, QPoint(200, 60));
    QCOMPARE(QColor(client.pixel(inTitle)), QColor(255, 251, 240));
}

void WindowTest::reports_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("number");
    // With text, the report passes its address instead of the number.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("label4");
    QTest::addColumn<QString>("label10");
    QTest::addColumn<QString>("tooltip");

    const QString status = QStringLiteral("status before");
    const QString title = QStringLiteral("title before");
    const QByteArray none;
    QTest::newRow("connecting") << INFO_CONNECTING << qint64(0) << none << "sangana konek ..."
                                << title << QString();
    QTest::newRow("buffering 0") << INFO_BUFFERING << qint64(0) << none << "buffering ... 0%"
                                 << title << QString();
    QTest::newRow("buffering 42") << INFO_BUFFERING << qint64(42) << none << "buffering ... 42%"
                                  << title << QString();
    QTest::newRow("buffering -7") << INFO_BUFFERING << qint64(-7) << none << "buffering ... -7%"
                                  << title << QString();
    QTest::newRow("station name") << INFO_STATION_NAME << qint64(0)
                                  << QByteArray(" Rock & Roll Caf\xE9") << " Rock & Roll Café"
                                  << title << QString();
    QTest::newRow("bitrate") << INFO_BITRATE << qint64(0) << QByteArray("bitrate: 128") << status
                             << title << "bitrate: 128";
    QTest::newRow("title") << INFO_TITLE << qint64(0)
                           << QByteArray("Artist & Band - \xE2\x80\x9CSong\xE2\x80\x9D") << status
                           << QStringLiteral(u"Artist & Band - “Song”") << QString();
    QTest::newRow("empty title") << INFO_TITLE << qint64(0) << QByteArray("") << status << QString()
                                 << QString();
    QTest::newRow("code 5") << 5 << qint64(1) << none << status << title << QString();
    QTest::newRow("code 8") << 8 << qint64(1) << none << status << title << QString();
    QTest::newRow("code 1000") << 1000 << qint64(1) << none << status << title << QString();
}

void WindowTest::reports() {
    QFETCH(int, code);
    QFETCH(qint64, number);
    QFETCH(QByteArray, text);
    QFETCH(QString, label4);
    QFETCH(QString, label10);
    QFETCH(QString, tooltip);

    const auto form = NewForm();
    form->Label4->setText(QStringLiteral("status before"));
    form->Label10->setText(QStringLiteral("title before"));
    const std::intptr_t value =
        text.isNull() ? std::intptr_t(number) : reinterpret_cast<std::intptr_t>(text.constData());
    form->send(code, value);
    QCOMPARE(form->Label4->text(), label4);
    QCOMPARE(form->Label10->text(), label10);
    QCOMPARE(form->Label4->toolTip(), tooltip);
}

void WindowTest::failureBox_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("timeout") << 40 << "Can't play the stream\n(error code: 40)";
    QTest::newRow("negative") << -1 << "Can't play the stream\n(error code: -1)";
}

void WindowTest::failureBox() {
    QFETCH(int, error);
    QFETCH(QString, text);

    const auto form = NewForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QString shown;
    QString statusMeanwhile;
    QMessageBox *seen = nullptr;
    QTimer::singleShot(0, form.get(), [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        seen = box;
        shown = box->text();
        statusMeanwhile = form->Label4->text();
        QCOMPARE(box->parentWidget(), form.get());
        QCOMPARE(box->windowTitle(), QString());
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->click();
    });
    form->send(INFO_FAILED, error);
    QVERIFY(seen != nullptr);
    QCOMPARE(shown, text);
    QCOMPARE(statusMeanwhile, QStringLiteral("not playing"));
    QCOMPARE(form->Label4->text(), QStringLiteral("not playing"));
}

void WindowTest::keys_data() {
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<int>("index");

    using K = QKeyCombination;
    QTest::newRow("Enter") << QList<K>{K(Qt::Key_Return)} << 0;
    QTest::newRow("keypad Enter") << QList<K>{K(Qt::Key_Enter)} << 0;
    QTest::newRow("Space") << QList<K>{K(Qt::Key_Space)} << 0;
    QTest::newRow("Tab Enter") << QList<K>{K(Qt::Key_Tab), K(Qt::Key_Return)} << 1;
    QTest::newRow("Tab Space") << QList<K>{K(Qt::Key_Tab), K(Qt::Key_Space)} << 1;
    QTest::newRow("Shift+Tab Enter")
        << QList<K>{K(Qt::ShiftModifier, Qt::Key_Backtab), K(Qt::Key_Return)} << 1;
    // Only the two buttons take the focus: the link is never reached.
    QTest::newRow("Tab Tab Enter")
        << QList<K>{K(Qt::Key_Tab), K(Qt::Key_Tab), K(Qt::Key_Return)} << 0;
    QTest::newRow("Tab Tab Tab Enter")
        << QList<K>{K(Qt::Key_Tab), K(Qt::Key_Tab), K(Qt::Key_Tab), K(Qt::Key_Return)} << 1;
}

void WindowTest::keys() {
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(int, index);

    std::vector<std::string> started;
    const auto form = NewForm(&started);
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    opened_.clear();
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    for (const QKeyCombination key : keys)
        QTest::keyClick(form->windowHandle(), key.key(), key.keyboardModifiers());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    QCOMPARE(started, std::vector<std::string>{playback::urls[index]});
    const std::string port = ":" + std::to_string(playback::StationPorts[index]) + "/";
    QVERIFY(started[0].find(port) != std::string::npos);
    QVERIFY(opened_.empty());
}

void WindowTest::linkClicks_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("press");
    // Relative to the label's right bottom corner when negative.
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<bool>("opens");

    QTest::newRow("on the text") << Qt::LeftButton << QPoint(10, 8) << QPoint(10, 8) << true;
    QTest::newRow("beside the text") << Qt::LeftButton << QPoint(-1, -1) << QPoint(-1, -1) << true;
    QTest::newRow("right button") << Qt::RightButton << QPoint(10, 8) << QPoint(10, 8) << false;
    QTest::newRow("released outside") << Qt::LeftButton << QPoint(10, 8) << QPoint(10, 40) << false;
}

void WindowTest::linkClicks() {
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(bool, opens);

    std::vector<std::string> started;
    const auto form = NewForm(&started);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    opened_.clear();
    const auto at = [&](QPoint point) {
        const QSize size = form->LinkLabel1->size();
        return QPoint(point.x() < 0 ? size.width() + point.x() : point.x(),
                      point.y() < 0 ? size.height() + point.y() : point.y());
    };
    QTest::mousePress(form->LinkLabel1, button, {}, at(press));
    QTest::mouseRelease(form->LinkLabel1, button, {}, at(release));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    if (opens)
        QCOMPARE(opened_, std::vector<QUrl>{QUrl(QStringLiteral(DIZOD_WEB_PAGE))});
    else
        QVERIFY(opened_.empty());
    QVERIFY(started.empty());
}

void WindowTest::longTextsWrapAndAreCut_data() {
    QTest::addColumn<int>("code");
    QTest::newRow("station name") << INFO_STATION_NAME;
    QTest::newRow("title") << INFO_TITLE;
}

void WindowTest::longTextsWrapAndAreCut() {
    QFETCH(int, code);

    const auto form = NewForm();
    QLabel *label = code == INFO_TITLE ? form->Label10 : form->Label4;
    const QRect before = label->geometry();
    QByteArray text;
    for (int word = 0; word < 200; ++word)
        text += "Word" + QByteArray::number(word) + ' ';
    form->send(code, reinterpret_cast<std::intptr_t>(text.constData()));

    QCOMPARE(label->geometry(), before);
    // The text needs more room than the box has, so the box cuts it.
    QVERIFY(label->heightForWidth(label->width()) > label->height());
    const std::vector<int> rows = InkRows(label);
    QVERIFY(!rows.empty());
    const int line = label->fontMetrics().lineSpacing();
    QVERIFY(rows.front() < line);
    // Text down to the bottom edge: wrapped onto further lines until the box ends.
    QVERIFY(rows.back() >= label->height() - line);
}

void WindowTest::reportFromAnotherThread() {
    const auto form = NewForm();
    std::atomic<bool> done{false};
    std::thread sender([&] {
        char name[] = "Sent from a worker";
        form->send(INFO_STATION_NAME, reinterpret_cast<std::intptr_t>(name));
        // The window has copied the text by now; the sender may reuse its buffer.
        std::memset(name, 'X', std::strlen(name));
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    sender.join();
    QCOMPARE(form->Label4->text(), QStringLiteral("Sent from a worker"));
}

void WindowTest::closingReleasesWaitingSender() {
    const auto form = NewForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->Label4->setText(QStringLiteral("before"));
    std::atomic<bool> sending{false};
    // Like a worker that is buffering: reports one after another, each waiting for the window.
    auto worker = std::async(std::launch::async, [&] {
        std::string name = "never shown";
        sending = true;
        form->send(INFO_STATION_NAME, reinterpret_cast<std::intptr_t>(name.c_str()));
        name.assign(100, 'X');
        for (int progress = 0; progress < 1000; ++progress)
            form->send(INFO_BUFFERING, progress);
    });
    while (!sending)
        std::this_thread::yield();
    // No event loop runs here, so the first report stays unhandled until the window closes.
    std::this_thread::sleep_for(100ms);
    QVERIFY(form->close());
    QCOMPARE(worker.wait_for(10s), std::future_status::ready);
    // The report still queued is dropped: its text is gone with its sender.
    QCoreApplication::processEvents();
    QCOMPARE(form->Label4->text(), QStringLiteral("before"));
}

void WindowTest::playConnectsAsTheLastClick_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<int>("index");
    QTest::newRow("no click yet: 128 kbps") << QStringList{} << 1;
    QTest::newRow("after 96 kbps") << QStringList{"Button1"} << 0;
    QTest::newRow("after 96 then 128 kbps") << QStringList{"Button1", "Button2"} << 1;
}

void WindowTest::playConnectsAsTheLastClick() {
    QFETCH(QStringList, clicks);
    QFETCH(int, index);

    std::vector<std::string> started;
    const auto form = NewForm(&started);
    for (const QString &name : clicks)
        form->findChild<QPushButton *>(name)->click();
    started.clear();
    form->Play();
    QCOMPARE(started, std::vector<std::string>{playback::urls[index]});
    QVERIFY(form->Active());
}

void WindowTest::playingFollowsReports_data() {
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("playing");
    // Signals sent: one per change of state, none for a report that leaves it as it is.
    QTest::addColumn<int>("changes");
    QTest::newRow("before any report") << QList<int>{} << false << 0;
    QTest::newRow("connecting to the title")
        << QList<int>{INFO_CONNECTING, INFO_BUFFERING, INFO_STATION_NAME, INFO_TITLE} << false << 0;
    QTest::newRow("sound started") << QList<int>{INFO_CONNECTING, INFO_PLAYING} << true << 1;
    QTest::newRow("title while playing") << QList<int>{INFO_PLAYING, INFO_TITLE} << true << 1;
    QTest::newRow("a new connection") << QList<int>{INFO_PLAYING, INFO_CONNECTING} << false << 2;
}

void WindowTest::playingFollowsReports() {
    QFETCH(QList<int>, codes);
    QFETCH(bool, playing);
    QFETCH(int, changes);

    const auto form = NewForm();
    int signalled = 0;
    connect(form.get(), &TForm1::PlayingChanged, this, [&] { ++signalled; });
    const char text[] = "text";
    for (const int code : codes)
        form->send(code, reinterpret_cast<std::intptr_t>(text));
    QCOMPARE(form->Playing(), playing);
    QCOMPARE(signalled, changes);
}

void WindowTest::stopFreesTheStreamAndClearsTheLines() {
    std::vector<std::string> started;
    int stops = 0;
    PlaybackCalls calls;
    calls.FormCreate = [](playback::WindowPort *) { return true; };
    calls.StartWorker = [&](const char *url) { started.emplace_back(url); };
    calls.StopStream = [&] { ++stops; };
    TForm1 form(calls);
    const char station[] = "Dizod FM";
    const char title[] = "Artist - Song";
    form.Button1->click();
    form.send(INFO_STATION_NAME, reinterpret_cast<std::intptr_t>(station));
    form.send(INFO_TITLE, reinterpret_cast<std::intptr_t>(title));
    form.send(INFO_PLAYING, 0);
    QVERIFY(form.Playing());

    form.Stop();
    QCOMPARE(stops, 1);
    QCOMPARE(form.Label4->text(), QStringLiteral("not playing"));
    QCOMPARE(form.Label10->text(), QString());
    QVERIFY(!form.Playing());
    QVERIFY(!form.Active());
    // A report of the stopped stream that was already on its way is dropped.
    form.send(INFO_TITLE, reinterpret_cast<std::intptr_t>(title));
    QCOMPARE(form.Label10->text(), QString());

    // Play again: the same quality, and its reports show.
    form.Play();
    QCOMPARE(started, (std::vector<std::string>{playback::urls[0], playback::urls[0]}));
    form.send(INFO_CONNECTING, 0);
    QCOMPARE(form.Label4->text(), QStringLiteral("sangana konek ..."));
}

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
