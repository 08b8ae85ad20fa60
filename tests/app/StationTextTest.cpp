// Network texts as label text: UTF-8 when valid, otherwise Windows-1252.
#include "StationText.h"

#include <QTest>

// Qt Test runs decodes once for each row that decodes_data adds.
class StationTextTest : public QObject {
    Q_OBJECT
  private slots:
    void decodes_data();
    void decodes();
};

void StationTextTest::decodes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QByteArray("Dizod Evod Erizud")
                           << QStringLiteral("Dizod Evod Erizud");
    QTest::newRow("empty") << QByteArray("") << QString();
    QTest::newRow("utf-8") << QByteArray("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5")
                           << QStringLiteral(u"Café € \U0001F3B5");
    QTest::newRow("1252 letter") << QByteArray("Caf\xE9") << QStringLiteral(u"Café");
    QTest::newRow("1252 0x80-0x9f")
        << QByteArray("\x80\x85\x8A\x93x\x94\x96\x99\x9F") << QStringLiteral(u"€…Š“x”–™Ÿ");
    // Windows-1252 assigns no character to these five bytes, so each is expected as the control
    // code of the same value.
    QTest::newRow("1252 undefined bytes")
        << QByteArray("\x81\x8D\x8F\x90\x9D") << QStringLiteral(u"\u0081\u008D\u008F\u0090\u009D");
    QTest::newRow("1252 upper half") << QByteArray("\xA0\xC0\xFF") << QStringLiteral(u"\u00A0Àÿ");
    // The first two bytes of the euro sign's three-byte sequence: incomplete, so each is read as a
    // character of its own.
    QTest::newRow("truncated utf-8") << QByteArray("\xE2\x82") << QStringLiteral(u"â‚");
    // A two-byte form of the slash, which UTF-8 forbids because one byte is enough.
    QTest::newRow("overlong utf-8") << QByteArray("\xC0\xAF") << QStringLiteral(u"À¯");
    // These bytes would give U+D800, half of a surrogate pair, which UTF-8 may not encode.
    QTest::newRow("utf-8 surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral(u"í\u00A0€");
    // One bad byte makes the whole text Windows-1252, the valid sequence included.
    QTest::newRow("mixed") << QByteArray("\xC3\xA9 \xE9") << QStringLiteral(u"Ã© é");
}

void StationTextTest::decodes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // constData passes a NUL-terminated text, so a row cannot test a zero byte inside it.
    QCOMPARE(StationText(bytes.constData()), text);
}

QTEST_APPLESS_MAIN(StationTextTest)
#include "StationTextTest.moc"
