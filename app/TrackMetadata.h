#pragma once

#include <QString>
#include <QVariantMap>

// The MPRIS metadata of what is on air, as media panels and playerctl show it.
//
// Stations announce one line, mostly "Artist - Song" (what stream encoders write from the tags).
// A line with " - " between two non-empty parts becomes xesam:artist (the part before the first
// " - ") and xesam:title (the rest), so a panel shows the song above the artist. Any other line is
// the xesam:title as it is, with the station as xesam:artist, so the panel's second line still says
// who plays it. With no title on air, the station's name is the xesam:title. The station's name is
// always xesam:album.
QVariantMap TrackMetadata(const QString &title, const QString &station, const QString &artUrl);
