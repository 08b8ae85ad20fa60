// How a station's title line becomes MPRIS metadata.
#include "TrackMetadata.h"

#include <QDBusObjectPath>
#include <QTest>

// Qt Test pairs titleLines with titleLines_data by name and runs it once for each row; fixedFields
// has no rows and runs once.
class TrackMetadataTest : public QObject {
    Q_OBJECT
  private slots:
    void titleLines_data();
    void titleLines();
    void fixedFields();
};

void TrackMetadataTest::titleLines_data() {
    QTest::addColumn<QString>("line");
    // An empty list: no xesam:artist at all.
    QTest::addColumn<QStringList>("artist");
    QTest::addColumn<QString>("title");

    // The same name that titleLines passes as the station, so the rows that fall back to the
    // station can expect it.
    const QString station = QStringLiteral("Dizod FM");
    QTest::newRow("artist - song")
        << "Artist & Band - Song" << QStringList{"Artist & Band"} << "Song";
    // Only the first " - " separates: the artist is "A", and the later one stays in the title "B -
    // C".
    QTest::newRow("split at the first") << "A - B - C" << QStringList{"A"} << "B - C";
    QTest::newRow("blanks around") << "  Artist  -  Song  " << QStringList{"Artist"} << "Song";
    QTest::newRow("no separator") << "Station jingle" << QStringList{station} << "Station jingle";
    QTest::newRow("hyphen without blanks") << "Jay-Z" << QStringList{station} << "Jay-Z";
    // With nothing on one side there is no split: the whole line, trimmed, is the title and the
    // station is the artist.
    QTest::newRow("nothing before") << " - Song" << QStringList{station} << "- Song";
    QTest::newRow("nothing after") << "Artist - " << QStringList{station} << "Artist -";
    QTest::newRow("no title: the station") << "" << QStringList{} << station;
    QTest::newRow("blank title: the station") << "   " << QStringList{} << station;
}

void TrackMetadataTest::titleLines() {
    QFETCH(QString, line);
    QFETCH(QStringList, artist);
    QFETCH(QString, title);

    const QVariantMap metadata = TrackMetadata(line, QStringLiteral("Dizod FM"), QString());
    QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), title);
    // A missing key also reads as an empty list, so the comparison below could not tell an absent
    // artist from an empty one.
    QCOMPARE(metadata.contains(QStringLiteral("xesam:artist")), !artist.isEmpty());
    QCOMPARE(metadata.value(QStringLiteral("xesam:artist")).toStringList(), artist);
}

void TrackMetadataTest::fixedFields() {
    const QVariantMap with = TrackMetadata(QStringLiteral("A - B"), QStringLiteral("Dizod FM"),
                                           QStringLiteral("file:///icon.png"));
    QCOMPARE(with.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Dizod FM"));
    QCOMPARE(with.value(QStringLiteral("mpris:artUrl")).toString(),
             QStringLiteral("file:///icon.png"));
    // The track id must travel as an object path.
    QVERIFY(with.value(QStringLiteral("mpris:trackid")).canConvert<QDBusObjectPath>());
    // Without an icon the key has to be absent, not present with an empty address.
    QVERIFY(!TrackMetadata(QString(), QString(), QString()).contains("mpris:artUrl"));
}

QTEST_GUILESS_MAIN(TrackMetadataTest)
#include "TrackMetadataTest.moc"
