#include "Unit1.h"

#include "Colour.h"
#include "GroupBox.h"
#include "Identity.h"
#include "Info.h"
#include "Layout.h"
#include "PixelFont.h"
#include "StartTimes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Debian's fonts-wine keeps these outside fontconfig's path; without them the system's sans
// stands in. Its Tahoma Bold is no heavier than the regular face, so bold is left to Qt's
// emboldening of the regular one, which looks like the real thing.
void LoadWineFonts() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char *file : {"ms_sans_serif.ttf", "tahoma.ttf"})
            QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/") +
                                              QLatin1String(file));
    });
}

bool Unscaled(qreal scale) {
    return qFuzzyCompare(scale, 1.0);
}

// A picture drawn from its SVG source at `pixels`, shown at `scale` screen pixels a pixel. Read
// through Qt's SVG image plugin, which is loaded only then: at 1x the program never maps Qt's SVG
// library.
QPixmap Rendered(const QString &source, QSize pixels, qreal scale) {
    QImageReader reader(source);
    reader.setScaledSize(pixels);
    QPixmap picture = QPixmap::fromImage(reader.read());
    picture.setDevicePixelRatio(scale);
    return picture;
}

// The artwork as committed at 1x; on a scaled screen drawn from its source at the screen's own
// pixels, so that it is as sharp there.
QPixmap Logo(qreal scale) {
    if (Unscaled(scale))
        return QPixmap(QStringLiteral(":/logo.png"));
    return Rendered(QStringLiteral(":/logo.svg"),
                    (QSizeF(form::LogoWidth, form::LogoHeight) * scale).toSize(), scale);
}

QColor Colour(form::Rgb rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}

form::Rgb Rgb(const QColor &colour) {
    return {static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
            static_cast<std::uint8_t>(colour.blue())};
}

QRect Geometry(form::Id id) {
    const form::Rect rect = form::Of(id).rect;
    return QRect(rect.left, rect.top, rect.width, rect.height);
}

QString Text(form::Id id) {
    const std::string_view text = form::Of(id).text;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The palette's colour for `role`, in the window's active and inactive states, as near as reads on
// the cream.
void MakeReadable(QPalette &palette, QPalette::ColorRole role) {
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, role,
                         Colour(form::ReadableOn(form::Cream, Rgb(palette.color(group, role)))));
}

QIcon WindowIcon(qreal scale) {
    QIcon icon;
    for (const int size : {16, 32, 48, 256}) {
        icon.addFile(QStringLiteral(":/icon-%1.png").arg(size), QSize(size, size));
        if (!Unscaled(scale))
            icon.addPixmap(
                Rendered(QStringLiteral(":/icon.svg"), (QSizeF(size, size) * scale).toSize(), 1.0));
    }
    return icon;
}

QLabel *TextLabel(QWidget *parent, const QString &name) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // Network texts are shown as they come: no markup, and an ampersand is just an ampersand.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QGroupBox *GroupBox(QWidget *parent, const QString &name, const QString &caption,
                    const QRect &geometry) {
    auto *box = new TGroupBox(caption, parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    return box;
}

QPushButton *QualityButton(QGroupBox *parent, const QString &name, const QString &caption, int tag,
                           const QRect &geometry) {
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setProperty("Tag", tag);
    // Enter presses the focused button, as in a dialog.
    button->setAutoDefault(true);
    return button;
}

} // namespace

void ShellOpen(const QString &Url) {
    QDesktopServices::openUrl(QUrl(Url));
}

struct TForm1::Pending {
    bool done = false;
};

class TForm1::InfoEvent : public QEvent {
  public:
    static constexpr auto Type = static_cast<QEvent::Type>(WM_INFO_UPDATE);

    InfoEvent(int code_, std::intptr_t value_, Pending *pending_)
        : QEvent(Type), code(code_), value(value_), pending(pending_) {}

    const int code;
    const std::intptr_t value;
    Pending *const pending;
};

TForm1::TForm1(PlaybackCalls calls) : state_(std::move(calls)) {
    LoadWineFonts();
    playback::StartTime("fonts");
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(identity::Form1Caption));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The cream is the window's own, whatever the desktop's palette: its texts take the palette's
    // colours as near as they read on the cream.
    QPalette cream = palette();
    cream.setColor(QPalette::Window, Colour(form::Cream));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Link})
        MakeReadable(cream, role);
    setPalette(cream);
    setAutoFillBackground(true);
    setFixedSize(form::FormWidth, form::FormHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    ClientArea = new QWidget(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setGeometry(form::Band, form::Band, form::ClientWidth, form::ClientHeight);

    using form::Id;
    Image1 = new QLabel(ClientArea);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(Geometry(Id::Image1));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Label1 = TextLabel(ClientArea, QStringLiteral("Label1"));
    Label1->setText(Text(Id::Label1));
    Label1->move(Geometry(Id::Label1).topLeft());

    const auto line = [](QWidget *parent, Id id, const QString &role) {
        return new TLineLabel(parent, QString::fromUtf8(form::Of(id).name.data()), Geometry(id),
                              role, QString::fromUtf8(form::Description(id).data()));
    };
    Label4 = line(ClientArea, Id::Label4, QStringLiteral("Status"));
    // Its right part lies over the logo's emblem, which its text must stand out from too.
    QPalette status = Label4->palette();
    const QImage logo(QStringLiteral(":/logo.png"));
    status.setColor(
        QPalette::WindowText,
        Colour(form::StatusColour(Rgb(palette().color(QPalette::WindowText)),
                                  [&](int x, int y) { return Rgb(logo.pixel(x, y)); })));
    Label4->setPalette(status);

    GroupBox1 = GroupBox(ClientArea, QStringLiteral("GroupBox1"), Text(Id::GroupBox1),
                         Geometry(Id::GroupBox1));
    Button1 = QualityButton(GroupBox1, QStringLiteral("Button1"), Text(Id::Button1),
                            form::Of(Id::Button1).tag, Geometry(Id::Button1));
    Button2 = QualityButton(GroupBox1, QStringLiteral("Button2"), Text(Id::Button2),
                            form::Of(Id::Button2).tag, Geometry(Id::Button2));

    GroupBox2 = GroupBox(ClientArea, QStringLiteral("GroupBox2"), Text(Id::GroupBox2),
                         Geometry(Id::GroupBox2));
    Label10 = line(GroupBox2, Id::Label10, QStringLiteral("Title"));
    Label10->WrapWithin(form::TitleWrapWidth());

    LinkLabel1 = new TLinkLabel(QString::fromUtf8(identity::StationWebPage), Text(Id::LinkLabel1),
                                ClientArea);
    LinkLabel1->setObjectName(QStringLiteral("LinkLabel1"));
    LinkLabel1->move(Geometry(Id::LinkLabel1).topLeft());
    FitToScreen();

    Button1->setAccessibleDescription(QString::fromUtf8(form::Description(Id::Button1).data()));
    Button2->setAccessibleDescription(QString::fromUtf8(form::Description(Id::Button2).data()));
    LinkLabel1->setAccessibleName(Text(Id::LinkLabel1));
    LinkLabel1->setAccessibleDescription(
        QString::fromUtf8(form::Description(Id::LinkLabel1).data()));

    for (QPushButton *button : {Button1, Button2})
        button->installEventFilter(this);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button1Click(Button2); });
    connect(LinkLabel1, &TLinkLabel::Click, this, &TForm1::LinkLabel1Click);
    setTabOrder(Button1, Button2);
    Button1->setFocus();

    burst_.setSingleShot(true);
    burst_.setInterval(form::PaintAfterReports::Moment);
    connect(&burst_, &QTimer::timeout, this, [this] {
        if (paint_.BurstOver()) {
            QEvent request(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(this, &request);
        }
    });

    created_ = state_.Create(this);
}

TForm1::~TForm1() {
    BeginClosing();
}

void TForm1::Button1Click(QObject *Sender) {
    state_.Click(Sender->property("Tag").toInt());
}

void TForm1::Media(form::MediaVerb verb) {
    // The desktop's media controls are the only ones here: every verb is theirs to act on.
    if (const std::optional<form::Shown> shown =
            state_.Media(verb, form::MediaSource::SystemControls))
        Show(*shown);
}

void TForm1::Raise() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::FormDestroy() {
    state_.Destroy();
}

void TForm1::LinkLabel1Click() {
    ShellOpen(LinkLabel1->Url);
}

void TForm1::send(int code, std::intptr_t value) {
    if (QThread::currentThread() == thread()) {
        if (!closing_)
            WndProc(code, value);
        return;
    }
    Pending pending;
    std::unique_lock lock(mutex_);
    if (closing_)
        return;
    QCoreApplication::postEvent(this, new InfoEvent(code, value, &pending));
    // Bounded by the window: it handles the report, or it closes and lets every sender go.
    handled_.wait(lock, [&] { return pending.done || closing_; });
}

void TForm1::FitToScreen() {
    const qreal scale = screen()->devicePixelRatio();
    setWindowIcon(WindowIcon(scale));
    // Qt draws fonts-wine's bitmap face itself, where it is installed, and puts a face of its own
    // choosing in its place where it is not.
    setFont(PixelFont(form::WindowFont(!Unscaled(scale), true)));
    // Set, not inherited: a style sheet keeps a widget, and what lies in it, from taking its
    // parent's font once it is set.
    for (QWidget *control :
         std::initializer_list<QWidget *>{GroupBox1, Button1, Button2, GroupBox2})
        control->setFont(font());
    Image1->setPixmap(Logo(scale));
    Label1->adjustSize();
    LinkLabel1->adjustSize();
}

bool TForm1::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::UpdateRequest:
        // Held back while a burst of reports comes in, then delivered (see DeferPaint).
        if (paint_.Hold())
            return true;
        break;
    case QEvent::ScreenChangeInternal:
        FitToScreen();
        break;
    case QEvent::WindowActivate:
        if (focusWidget() == Button1 || focusWidget() == Button2)
            state_.Intent(focusWidget()->property("Tag").toInt());
        break;
    default:
        break;
    }
    const bool handled = QWidget::event(event);
    if (event->type() != InfoEvent::Type)
        return handled;
    HandleInfo(static_cast<InfoEvent &>(*event));
    return true;
}

void TForm1::HandleInfo(InfoEvent &info) {
    {
        std::lock_guard lock(mutex_);
        // The sender has gone on, and the text it passed may be gone with it.
        if (closing_)
            return;
    }
    DeferPaint();
    // Unlocked: a failure box runs a nested event loop that handles further reports.
    WndProc(info.code, info.value);
    {
        std::lock_guard lock(mutex_);
        if (!closing_)
            info.pending->done = true;
    }
    handled_.notify_all();
}

void TForm1::DeferPaint() {
    // Painting itself stays on: with it off, Qt drops a paint request that arrives meanwhile and,
    // believing it still on its way, posts none when painting comes back on, so a burst could
    // stay unpainted.
    if (paint_.Report())
        burst_.start();
}

void TForm1::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Qt's own title bar on a Wayland desktop that leaves decorations to the program offers a
    // maximise button whatever the window's hints; the fixed window stays as it is.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized))
        setWindowState(windowState() & ~Qt::WindowMaximized);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        state_.Minimised();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::FocusIn)
        state_.Intent(watched->property("Tag").toInt());
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent *event) {
    BeginClosing();
    QWidget::closeEvent(event);
}

void TForm1::BeginClosing() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    // A sender left waiting would hold up FormDestroy, which waits for the worker and for the
    // engine's callbacks.
    handled_.notify_all();
}

void TForm1::WndProc(int code, std::intptr_t value) {
    Show(state_.Report(code, value));
}

void TForm1::Show(const form::Shown &shown) {
    if (shown.status)
        Label4->SetLine(QString::fromStdString(*shown.status));
    if (shown.title)
        Label10->SetLine(QString::fromStdString(*shown.title));
    if (shown.tooltip)
        Label4->setToolTip(QString::fromStdString(*shown.tooltip));
    if (shown.playingChanged)
        emit PlayingChanged();
    if (shown.nowPlayingChanged)
        emit NowPlayingChanged();
    if (shown.failureBox)
        messageBox(true, *shown.failureBox, playback::MessageIcon::None);
}

void TForm1::messageBox(bool owned, const std::string &text, playback::MessageIcon icon) {
    // No title of its own: the platform shows the application's name.
    QMessageBox box(owned ? this : nullptr);
    box.setIcon(icon == playback::MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
