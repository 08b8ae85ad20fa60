#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

class TForm1;

// MPRIS 2 on the session bus, at /org/mpris/MediaPlayer2: the desktop's media keys, its sound
// panel and playerctl see what the window shows and drive it as a listener would. The window
// interprets the status reports; this follows the window.
class MediaPlayer2 : public QObject {
    Q_OBJECT
  public:
    // quit closes the program the way closing its window does.
    MediaPlayer2(TForm1 &form, std::function<void()> quit);

    // Serves the two interfaces on bus, then takes the MPRIS name, so that the name appears only
    // once a call to it is answered. False when it cannot.
    bool Register(QDBusConnection bus);

    TForm1 &Form;
    const std::function<void()> Quit;

    QString PlaybackStatus() const;
    QVariantMap Metadata() const;
    // The PropertiesChanged signal of the player's interface, once the object is on the bus.
    void Changed(const QVariantMap &properties);

  private:
    QString artUrl_;
    std::optional<QDBusConnection> bus_;
};

// org.mpris.MediaPlayer2: the program as a whole.
class MediaPlayer2Root : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
  public:
    explicit MediaPlayer2Root(MediaPlayer2 *player);

    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const;
    QString DesktopEntry() const;
    // It plays its own station only.
    QStringList SupportedUriSchemes() const { return {}; }
    QStringList SupportedMimeTypes() const { return {}; }

  public slots:
    void Raise();
    void Quit();

  private:
    MediaPlayer2 &player_;
};

// org.mpris.MediaPlayer2.Player: a live station, so there is nothing to seek or skip to. The
// verbs do what the window's core makes of them (form::WindowState::Media).
class MediaPlayer2Player : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ No)
    Q_PROPERTY(bool CanGoPrevious READ No)
    Q_PROPERTY(bool CanPlay READ Yes)
    Q_PROPERTY(bool CanPause READ Yes)
    Q_PROPERTY(bool CanSeek READ No)
    Q_PROPERTY(bool CanControl READ Yes)
  public:
    explicit MediaPlayer2Player(MediaPlayer2 *player);

    QString PlaybackStatus() const;
    double Rate() const { return 1.0; }
    QVariantMap Metadata() const;
    double Volume() const;
    void SetVolume(double volume);
    qlonglong Position() const { return 0; }
    bool No() const { return false; }
    bool Yes() const { return true; }

  signals:
    void Seeked(qlonglong position);

  public slots:
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next() {}
    void Previous() {}
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath &, qlonglong) {}
    void OpenUri(const QString &) {}

  private:
    MediaPlayer2 &player_;
};
