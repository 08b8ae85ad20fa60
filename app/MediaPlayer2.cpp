/*
 * Answers D-Bus reads from the form's current state and turns D-Bus method calls into calls on the
 * form. The two adaptors keep no playback state of their own: both go through the one MediaPlayer2
 * that owns them. In the other direction, the form's change signals are sent out as
 * PropertiesChanged, which needs a successful Register first.
 */
#include "MediaPlayer2.h"

#include "Identity.h"

#include "TrackMetadata.h"
#include "Unit1.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <algorithm>

namespace {

const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString MprisName =
    QStringLiteral("org.mpris.MediaPlayer2.") + QString::fromUtf8(identity::ProgramName);
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// The icon an installed program finds beside itself; in a build tree, the logo in the sources.
QString ArtUrl() {
    // The first path that is a file wins. From /usr/bin the first candidate resolves to
    // /usr/share/icons/hicolor/256x256/apps/DErezoZave.png, the ".." removed by canonicalFilePath.
    for (const QString &path :
         {QCoreApplication::applicationDirPath() +
              QStringLiteral("/../share/icons/hicolor/256x256/apps/DErezoZave.png"),
          QStringLiteral(DIZOD_ASSETS_DIR "/logo.png")}) {
        const QFileInfo file(path);
        if (file.isFile())
            return QUrl::fromLocalFile(file.canonicalFilePath()).toString();
    }
    return {};
}

} // namespace

MediaPlayer2::MediaPlayer2(TForm1 &form, std::function<void()> quit)
    : Form(form), Quit(std::move(quit)), artUrl_(ArtUrl()) {
    // The adaptors must be children of this object: ExportAdaptors finds them there, and Qt
    // deletes them with it.
    new MediaPlayer2Root(this);
    new MediaPlayer2Player(this);
    connect(&Form, &TForm1::PlayingChanged, this, [this] {
        Changed({{QStringLiteral("PlaybackStatus"), PlaybackStatus()}});
    });
    connect(&Form, &TForm1::NowPlayingChanged, this, [this] {
        Changed({{QStringLiteral("Metadata"), Metadata()}});
    });
}

bool MediaPlayer2::Register(QDBusConnection bus) {
    if (!bus.registerObject(ObjectPath, this, QDBusConnection::ExportAdaptors))
        return false;
    // When the name is refused the object is withdrawn too, and bus_ stays empty, so Changed goes
    // on sending nothing.
    if (!bus.registerService(MprisName)) {
        bus.unregisterObject(ObjectPath);
        return false;
    }
    bus_ = bus;
    return true;
}

QString MediaPlayer2::PlaybackStatus() const {
    return Form.Playing() ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

QVariantMap MediaPlayer2::Metadata() const {
    return TrackMetadata(Form.Title(), Form.StationName(), artUrl_);
}

void MediaPlayer2::Changed(const QVariantMap &properties) {
    // The form's signals are connected in the constructor, so they can arrive before Register has
    // set bus_.
    if (!bus_)
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the changed values and the names of invalidated properties.
    // The last list is empty because the new values themselves are sent.
    signal << PlayerInterface << properties << QStringList();
    bus_->send(signal);
}

MediaPlayer2Root::MediaPlayer2Root(MediaPlayer2 *player)
    : QDBusAbstractAdaptor(player), player_(*player) {}

QString MediaPlayer2Root::Identity() const {
    return QCoreApplication::applicationName();
}

QString MediaPlayer2Root::DesktopEntry() const {
    return QGuiApplication::desktopFileName();
}

void MediaPlayer2Root::Raise() {
    player_.Form.Raise();
}

void MediaPlayer2Root::Quit() {
    player_.Quit();
}

MediaPlayer2Player::MediaPlayer2Player(MediaPlayer2 *player)
    : QDBusAbstractAdaptor(player), player_(*player) {}

QString MediaPlayer2Player::PlaybackStatus() const {
    return player_.PlaybackStatus();
}

QVariantMap MediaPlayer2Player::Metadata() const {
    return player_.Metadata();
}

double MediaPlayer2Player::Volume() const {
    return player_.Form.Volume();
}

void MediaPlayer2Player::SetVolume(double volume) {
    player_.Form.SetVolume(static_cast<float>(volume));
    // Volume is read back from the form, so listeners hear the value it reports, not the one
    // requested.
    player_.Changed({{QStringLiteral("Volume"), Volume()}});
}

void MediaPlayer2Player::Play() {
    player_.Form.Media(form::MediaVerb::Play);
}

void MediaPlayer2Player::Pause() {
    player_.Form.Media(form::MediaVerb::Pause);
}

void MediaPlayer2Player::PlayPause() {
    player_.Form.Media(form::MediaVerb::PlayPause);
}

void MediaPlayer2Player::Stop() {
    player_.Form.Media(form::MediaVerb::Stop);
}
