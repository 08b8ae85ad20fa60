// The main window on Qt's offscreen platform, with recorders in place of the playback layer. Its
// looks are judged from what it renders; ctest runs those checks again at other scales and under
// other desktop palettes.
#include "Colour.h"
#include "Identity.h"
#include "Info.h"
#include "Layout.h"
#include "StationPorts.h"
#include "Unit1.h"
#include "Worker.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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
    // No engine runs behind the window: a stop has nothing to free.
    calls.StopStream = [] {};
    return std::make_unique<TForm1>(calls);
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

const QRgb Cream = qRgb(form::Cream.red, form::Cream.green, form::Cream.blue);

double ContrastRatio(QRgb a, QRgb b) {
    const auto rgb = [](QRgb colour) {
        return form::Rgb{static_cast<std::uint8_t>(qRed(colour)),
                         static_cast<std::uint8_t>(qGreen(colour)),
                         static_cast<std::uint8_t>(qBlue(colour))};
    };
    return form::ContrastRatio(rgb(a), rgb(b));
}

QImage Rendered(QWidget *widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The scale the window is drawn at: screen pixels to a pixel of its layout.
qreal Scale(const TForm1 &form) {
    return form.devicePixelRatio();
}

// A control's own part of the client area, in screen pixels: its rectangle less its children's.
QRegion OwnArea(const TForm1 &form, QWidget *control) {
    QRegion own(QRect(control->mapTo(form.ClientArea, QPoint()), control->size()));
    for (const QWidget *child : control->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        own -= QRect(child->mapTo(form.ClientArea, QPoint()), child->size());
    QRegion pixels;
    for (const QRect &rect : own)
        pixels += QRectF(QPointF(rect.topLeft()) * Scale(form), QSizeF(rect.size()) * Scale(form))
                      .toAlignedRect();
    return pixels & QRect(QPoint(), form.ClientArea->size() * Scale(form));
}

// What the listener sees of one text, frame or picture of the window.
struct Seen {
    // Its bounding box in screen pixels of the client area; empty when nothing shows.
    QRect box;
    // For a text: the lowest contrast of its colour against what lies behind any of its pixels.
    double contrast = 0;
};

// The client area drawn without the control's text: a label or a button without it, a group box
// with its caption in a transparent colour.
QImage WithoutText(const TForm1 &form, QWidget *control) {
    if (auto *box = qobject_cast<QGroupBox *>(control)) {
        const QPalette palette = box->palette();
        QPalette clear = palette;
        clear.setColor(QPalette::WindowText, Qt::transparent);
        box->setPalette(clear);
        const QImage without = Rendered(form.ClientArea);
        box->setPalette(palette);
        return without;
    }
    // QLabel and QPushButton alike.
    const QVariant text = control->property("text");
    control->setProperty("text", QString());
    const QImage without = Rendered(form.ClientArea);
    control->setProperty("text", text);
    return without;
}

// A text: the pixels of the control's own area that differ when it is drawn without the text. Its
// colour is that of the pixel that stands out most from what lies behind it (the others are its
// smoothed edges).
Seen TextSeen(const TForm1 &form, QWidget *control) {
    const QImage with = Rendered(form.ClientArea);
    const QImage without = WithoutText(form, control);
    std::vector<QPoint> ink;
    QRgb colour = 0;
    double strongest = 0;
    Seen seen;
    for (const QRect &rect : OwnArea(form, control))
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y)) {
                    ink.emplace_back(x, y);
                    seen.box |= QRect(x, y, 1, 1);
                    const double contrast = ContrastRatio(with.pixel(x, y), without.pixel(x, y));
                    if (contrast > strongest) {
                        strongest = contrast;
                        colour = with.pixel(x, y);
                    }
                }
    seen.contrast = ink.empty() ? 0 : 21;
    for (const QPoint &pixel : ink)
        seen.contrast = std::min(seen.contrast, ContrastRatio(colour, without.pixel(pixel)));
    return seen;
}

// A frame or a picture: the pixels of the control's own area that are (or, for a picture, are not)
// the given colour.
Seen PixelsSeen(const TForm1 &form, QWidget *control, QRgb colour, bool equal) {
    const QImage image = Rendered(form.ClientArea);
    Seen seen;
    for (const QRect &rect : OwnArea(form, control))
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if ((image.pixel(x, y) == colour) == equal)
                    seen.box |= QRect(x, y, 1, 1);
    return seen;
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
  public slots:
    void openUrl(const QUrl &url) { opened_.push_back(url); }

  private slots:
    void initTestCase();
    void window();
    void rendered_data();
    void rendered();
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
    void longTitleShowsEveryWord();
    void reportFromAnotherThread();
    void reportDuringAPaintRequestIsPainted();
    void newLineTextRepaintsTheWholeLine();
    void closingReleasesWaitingSender();
    void playConnectsAsTheLastClick_data();
    void playConnectsAsTheLastClick();
    void playingFollowsReports_data();
    void playingFollowsReports();
    void stopFreesTheStreamAndClearsTheLines();
    void intentOpensConnectionsAhead();

  private:
    std::vector<QUrl> opened_;
};

void WindowTest::initTestCase() {
    // A run under a desktop's palette names that palette's window colour: the palette must have
    // come from the desktop, or the run would judge Qt's own.
    const QString desktop = qEnvironmentVariable("WINDOW_TEST_DESKTOP_WINDOW");
    if (!desktop.isEmpty())
        QCOMPARE(QApplication::palette().color(QPalette::Window).name(), desktop);
}

void WindowTest::window() {
    const auto form = NewForm();
    QCOMPARE(form->windowTitle(), QString::fromUtf8(identity::Form1Caption));
    QVERIFY(!form->windowIcon().isNull());
    // The client area and its band, as many screen pixels larger as the screen's scale.
    const QSizeF expected = QSizeF(665, 261) * Scale(*form);
    const QSize rendered = Rendered(form.get()).size();
    QVERIFY2(std::abs(rendered.width() - expected.width()) <= 1 &&
                 std::abs(rendered.height() - expected.height()) <= 1,
             qPrintable(QStringLiteral("%1 x %2").arg(rendered.width()).arg(rendered.height())));
    // Fixed: no maximise, and a maximise asked for anyway leaves it as it is.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QSize size = form->size();
    form->setWindowState(Qt::WindowMaximized);
    QCoreApplication::processEvents();
    QVERIFY(!(form->windowState() & Qt::WindowMaximized));
    QCOMPARE(form->size(), size);
}

void WindowTest::rendered_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("kind");
    // Put on the status or the title line first.
    QTest::addColumn<QByteArray>("report");
    // Where it shows at 1x, in pixels of the client area, as the window has always drawn it.
    QTest::addColumn<QRect>("at");

    const auto row = [](const char *name, const char *control, const char *kind, const QRect &at,
                        const QByteArray &report = {}) {
        QTest::newRow(name) << QString::fromLatin1(control) << QString::fromLatin1(kind) << report
                            << at;
    };
    row("Kualitas", "GroupBox1", "text", QRect(18, 10, 36, 9));
    row("96 kbps", "Button1", "text", QRect(55, 35, 37, 11));
    row("128 kbps", "Button2", "text", QRect(159, 35, 43, 11));
    row("sangana i putar", "GroupBox2", "text", QRect(18, 89, 72, 11));
    row("Web site:", "Label1", "text", QRect(512, 233, 44, 9));
    row("link", "LinkLabel1", "text", QRect(562, 233, 87, 11));
    // Long enough to reach over the logo.
    row("status", "Label4", "text", QRect(298, 30, 201, 11), "Radio Dizod Evod Erizud FM Stereo");
    row("title", "Label10", "text", QRect(11, 109, 72, 14), "Artist - Song");
    row("GroupBox1 frame", "GroupBox1", "frame", QRect(8, 14, 265, 67));
    row("GroupBox2 frame", "GroupBox2", "frame", QRect(8, 93, 417, 99));
    // Clipped by the client area's right edge.
    row("logo", "Image1", "picture", QRect(500, 8, 159, 125));
}

void WindowTest::rendered() {
    QFETCH(QString, control);
    QFETCH(QString, kind);
    QFETCH(QByteArray, report);
    QFETCH(QRect, at);

    const auto form = NewForm();
    if (control == QStringLiteral("Label4"))
        form->send(INFO_STATION_NAME, reinterpret_cast<std::intptr_t>(report.constData()));
    if (control == QStringLiteral("Label10"))
        form->send(INFO_TITLE, reinterpret_cast<std::intptr_t>(report.constData()));
    auto *widget = form->findChild<QWidget *>(control);
    QVERIFY(widget != nullptr);
    const QRgb grey = qRgb(220, 220, 220);
    const Seen seen = kind == QStringLiteral("text")    ? TextSeen(*form, widget)
                      : kind == QStringLiteral("frame") ? PixelsSeen(*form, widget, grey, true)
                                                        : PixelsSeen(*form, widget, Cream, false);

    // At 1x exactly where it has always been; at another scale where that scales to, within two
    // pixels of the layout and a few hundredths of its size: Tahoma, standing in for the bitmap
    // MS Sans Serif, sits a pixel and a half higher, and sizes round differently.
    const qreal scale = Scale(*form);
    const QRectF expected(QPointF(at.topLeft()) * scale, QSizeF(at.size()) * scale);
    const auto near = [&](qreal actual, qreal wanted, qreal extent) {
        return std::abs(actual - wanted) <=
               (qFuzzyCompare(scale, 1.0) ? 0 : 2 * scale + 0.03 * extent);
    };
    QVERIFY2(near(seen.box.x(), expected.x(), expected.width()) &&
                 near(seen.box.y(), expected.y(), expected.height()) &&
                 near(seen.box.width(), expected.width(), expected.width()) &&
                 near(seen.box.height(), expected.height(), expected.height()),
             qPrintable(QStringLiteral("seen at %1,%2 %3 x %4")
                            .arg(seen.box.x())
                            .arg(seen.box.y())
                            .arg(seen.box.width())
                            .arg(seen.box.height())));
    if (kind == QStringLiteral("text"))
        QVERIFY2(seen.contrast >= 4.5,
                 qPrintable(QStringLiteral("contrast %1").arg(seen.contrast)));
    if (kind == QStringLiteral("frame")) {
        // Drawn in whole screen pixels: across its left edge, grey and then at once the cream.
        const QImage image = Rendered(form->ClientArea);
        const int y = seen.box.bottom() - qRound(4 * scale);
        const int thickness = std::max(1, int(std::floor(scale)));
        for (int x = seen.box.left(); x < seen.box.left() + thickness; ++x)
            QCOMPARE(QColor(image.pixel(x, y)), QColor(grey));
        QCOMPARE(QColor(image.pixel(seen.box.left() + thickness, y)), QColor(Cream));
    }
}

void WindowTest::labelsAreTransparent() {
    const auto form = NewForm();
    form->Label4->setText(QStringLiteral("x"));
    const QImage client = Rendered(form->ClientArea);
    const auto pixel = [&](const QImage &image, QPoint point) {
        return QColor(image.pixel((QPointF(point) * Scale(*form)).toPoint()));
    };
    // Inside Label4, away from its text: the logo shows through.
    const QPoint point(630, 60);
    const QImage logo = form->Image1->pixmap().toImage();
    QCOMPARE(pixel(client, point), pixel(logo, point - form->Image1->pos()));
    // Inside Label10: the window's cream.
    const QPoint inTitle = form->GroupBox2->mapTo(form->ClientArea, QPoint(200, 60));
    QCOMPARE(pixel(client, inTitle), QColor(Cream));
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
        QCOMPARE(opened_, std::vector<QUrl>{QUrl(QString::fromUtf8(identity::StationWebPage))});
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

void WindowTest::longTitleShowsEveryWord() {
    const auto form = NewForm();
    const QByteArray title = "Orkes Melayu Panjang Sekali Namanya - Lagu Yang Judulnya Juga Sangat "
                             "Panjang Untuk Diuji Di Layar";
    form->send(INFO_TITLE, reinterpret_cast<std::intptr_t>(title.constData()));
    // The title line drawn whole, with and without its text: the text keeps within the part of
    // the line that its group box shows, as far from the box's right edge as from its left.
    const QImage with = Rendered(form->Label10);
    form->Label10->setText(QString());
    const QImage without = Rendered(form->Label10);
    QRect ink;
    std::vector<int> lineTops;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y)) {
                if (!ink.isValid() || ink.bottom() < y - 1)
                    lineTops.push_back(y);
                ink |= QRect(x, y, 1, 1);
            }
    const qreal scale = Scale(*form);
    const int inside = form->GroupBox2->width() - 2 * form->Label10->x();
    QVERIFY2(ink.right() < inside * scale, qPrintable(QString::number(ink.right())));
    // On more than one line: it wrapped rather than ran on.
    QVERIFY(ink.height() > 2 * form->Label10->fontMetrics().height() * scale);

    // Each line apart from the next, as far below it as in the Windows window, whose 13 px Tahoma
    // gives 16 px from line to line: the face's typographic height (13 px) would put one line's
    // descenders on the next one's capitals. Every line holds capitals, which its top is.
    QVERIFY2(lineTops.size() >= 2, qPrintable(QString::number(lineTops.size())));
    for (std::size_t line = 1; line < lineTops.size(); ++line)
        QVERIFY2(std::abs(lineTops[line] - lineTops[line - 1] - 16 * scale) <= 1,
                 qPrintable(QStringLiteral("line %1 starts %2 px below the one before")
                                .arg(line)
                                .arg(lineTops[line] - lineTops[line - 1])));
    // The first line where a title of one line lies.
    form->send(INFO_TITLE, reinterpret_cast<std::intptr_t>("Orkes"));
    const QImage one = Rendered(form->Label10);
    int oneTop = -1;
    for (int y = 0; y < one.height() && oneTop < 0; ++y)
        for (int x = 0; x < one.width() && oneTop < 0; ++x)
            if (one.pixel(x, y) != without.pixel(x, y))
                oneTop = y;
    QCOMPARE(lineTops.front(), oneTop);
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

void WindowTest::reportDuringAPaintRequestIsPainted() {
    const auto form = NewForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // What the window shows (its last paint) against what it would paint now.
    const auto shown = [&] {
        return form->screen()
            ->grabWindow(form->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto painted = [&] { return shown() == Rendered(form.get()); };
    QTRY_VERIFY(painted());

    // A worker's report; and as the first paint request after it is delivered, the next report
    // comes in ahead of it, as a report posted meanwhile would.
    struct OnPaintRequest : QObject {
        bool reported = false;
        std::function<void()> act;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == static_cast<QEvent::Type>(WM_INFO_UPDATE))
                reported = true;
            else if (event->type() == QEvent::UpdateRequest && reported && act)
                std::exchange(act, nullptr)();
            return false;
        }
    } filter;
    std::atomic<int> sent{0};
    filter.act = [&] {
        std::thread worker([&] {
            form->send(INFO_BUFFERING, 37);
            ++sent;
        });
        while (sent < 2)
            QCoreApplication::processEvents();
        worker.join();
    };
    form->installEventFilter(&filter);
    std::thread worker([&] {
        form->send(INFO_CONNECTING, 0);
        ++sent;
    });
    const bool bothSent = QTest::qWaitFor([&] { return sent == 2; });
    if (!bothSent)
        form->close();
    worker.join();
    form->removeEventFilter(&filter);
    QVERIFY(bothSent);

    QCOMPARE(form->Label4->text(), QStringLiteral("buffering ... 37%"));
    QTRY_VERIFY_WITH_TIMEOUT(painted(), 1000);
}

// A new text leaves nothing of the old one: the whole line is painted anew, the room kept above a
// text for its tallest marks included, where the top of an earlier text may lie.
void WindowTest::newLineTextRepaintsTheWholeLine() {
    const auto form = NewForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    struct PaintedRegion : QObject {
        QRegion region;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint)
                region += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    };
    const char *const lines[][2] = {{"buffering ... 100%", "Dizod Evod Erizud"},
                                    {"\xC3\x89t\xC3\xA9 \xC3\x80 Caf\xC3\xA9", "plain"},
                                    {"plain", "\xC3\x89t\xC3\xA9 \xC3\x80 Caf\xC3\xA9"}};
    for (const auto &texts : lines) {
        for (TLineLabel *label : {form->Label4, form->Label10}) {
            const int code = label == form->Label4 ? INFO_STATION_NAME : INFO_TITLE;
            form->send(code, reinterpret_cast<std::intptr_t>(texts[0]));
            QTest::qWait(20);
            PaintedRegion painted;
            label->installEventFilter(&painted);
            form->send(code, reinterpret_cast<std::intptr_t>(texts[1]));
            QTRY_VERIFY2((label->visibleRegion() - painted.region).isEmpty(),
                         qPrintable(label->objectName() + QStringLiteral(": ") + texts[1]));
            label->removeEventFilter(&painted);
        }
    }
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
    // Play while a connection is wanted does nothing: from a stop.
    form->Media(form::MediaVerb::Stop);
    started.clear();
    form->Media(form::MediaVerb::Play);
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

    form.Media(form::MediaVerb::Stop);
    QCOMPARE(stops, 1);
    QCOMPARE(form.Label4->text(), QStringLiteral("not playing"));
    QCOMPARE(form.Label10->text(), QString());
    QVERIFY(!form.Playing());
    QVERIFY(!form.Active());
    // A report of the stopped stream that was already on its way is dropped.
    form.send(INFO_TITLE, reinterpret_cast<std::intptr_t>(title));
    QCOMPARE(form.Label10->text(), QString());

    // Play again: the same quality, and its reports show.
    form.Media(form::MediaVerb::Play);
    QCOMPARE(started, (std::vector<std::string>{playback::urls[0], playback::urls[0]}));
    form.send(INFO_CONNECTING, 0);
    QCOMPARE(form.Label4->text(), QStringLiteral("sangana konek ..."));
}

void WindowTest::intentOpensConnectionsAhead() {
    std::vector<std::string> warmed;
    int drops = 0;
    PlaybackCalls calls;
    calls.FormCreate = [](playback::WindowPort *) { return true; };
    calls.StartWorker = [](const char *) {};
    calls.Preconnect = [&](const char *url) { warmed.emplace_back(url); };
    calls.DropPreconnects = [&] { ++drops; };
    TForm1 form(calls);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Activated with the focus on 96 kbps.
    QVERIFY(!warmed.empty());
    QCOMPARE(warmed.back(), std::string(playback::urls[0]));

    // The focus moves to 128 kbps; the pointer goes over 96 kbps.
    QTest::keyClick(&form, Qt::Key_Tab);
    QCOMPARE(warmed.back(), std::string(playback::urls[1]));
    QTest::mouseMove(form.Button1);
    QTRY_COMPARE(warmed.back(), std::string(playback::urls[0]));
    QCOMPARE(drops, 0);

    form.showMinimized();
    QTRY_VERIFY(drops > 0);
}

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
