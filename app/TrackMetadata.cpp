/*
 * Builds a new map from the three arguments alone; the trimmed title decides which of three
 * branches names the track.
 */
#include "TrackMetadata.h"

#include <QDBusObjectPath>
#include <QStringList>

QVariantMap TrackMetadata(const QString &title, const QString &station, const QString &artUrl) {
    QVariantMap metadata;
    // A live stream has one track, whatever is on air.
    metadata[QStringLiteral("mpris:trackid")] =
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/Track/Live")));
    if (!artUrl.isEmpty())
        metadata[QStringLiteral("mpris:artUrl")] = artUrl;
    metadata[QStringLiteral("xesam:album")] = station;
    // Trimmed before the search, so "Artist - " becomes "Artist -", holds no separator and stays
    // whole as the title.
    const QString line = title.trimmed();
    const QString separator = QStringLiteral(" - ");
    const qsizetype split = line.indexOf(separator);
    const QString artist = split > 0 ? line.left(split).trimmed() : QString();
    // "A - B - C" splits at 1, so the song starts at 4: "B - C".
    const QString song = split > 0 ? line.mid(split + separator.size()).trimmed() : QString();
    if (!artist.isEmpty() && !song.isEmpty()) {
        // MPRIS defines xesam:artist as a list, even for one name.
        metadata[QStringLiteral("xesam:artist")] = QStringList{artist};
        metadata[QStringLiteral("xesam:title")] = song;
    } else if (!line.isEmpty()) {
        metadata[QStringLiteral("xesam:artist")] = QStringList{station};
        metadata[QStringLiteral("xesam:title")] = line;
    } else {
        // A title of spaces alone also lands here; no artist is set.
        metadata[QStringLiteral("xesam:title")] = station;
    }
    return metadata;
}
