// The status and title lines show every glyph of a text whole, whatever its script: checked on
// the rendered window against the same text drawn with room to spare.
#include "Info.h"
#include "Unit1.h"

#include <QTest>
#include <memory>

namespace {

std::unique_ptr<TForm1> NewForm() {
    PlaybackCalls calls;
    calls.FormCreate = [](playback::WindowPort *) { return true; };
    calls.StartWorker = [](const char *) {};
    calls.StopStream = [] {};
    return std::make_unique<TForm1>(calls);
}

// The first and last rows of the image that hold ink, or {-1, -1}.
std::pair<int, int> InkSpan(const QImage &image) {
    std::pair<int, int> span{-1, -1};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 180) {
                if (span.first < 0)
                    span.first = y;
                span.second = y;
                break;
            }
        }
    }
    return span;
}

} // namespace

class LineLabelTest : public QObject {
    Q_OBJECT
  private slots:
    void wholeGlyphs_data();
    void wholeGlyphs();
};

void LineLabelTest::wholeGlyphs_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    const QList<std::pair<const char *, QString>> texts = {
        {"plain", QStringLiteral("Tone - First")},
        {"Spanish", QStringLiteral(u"Éxito - Ñandú")},
        {"German", QStringLiteral(u"Österreich Ärzte")},
        {"Swedish ring", QStringLiteral(u"Ångström Åre")},
        {"Vietnamese stacked marks", QStringLiteral(u"Ỗ Việt Nam Ước Ẫ")},
        {"Cyrillic", QStringLiteral(u"Щёлково Йошкар-Ола Ё")},
        {"Greek", QStringLiteral(u"Ἀθῆναι Ώρα Ϊ")},
        {"CJK", QStringLiteral(u"東京の夜 北京")},
        {"Arabic", QStringLiteral(u"أغنية إلى القمر")},
        {"emoji", QStringLiteral(u"Song 🎵🎶")},
    };
    for (const auto &[name, text] : texts) {
        QTest::addRow("status line, %s", name) << INFO_STATION_NAME << text;
        QTest::addRow("title line, %s", name) << INFO_TITLE << text;
    }
}

void LineLabelTest::wholeGlyphs() {
    QFETCH(int, code);
    QFETCH(QString, text);

    const auto form = NewForm();
    const QByteArray utf8 = text.toUtf8();
    form->send(code, reinterpret_cast<std::intptr_t>(utf8.constData()));
    TLineLabel *line = code == INFO_TITLE ? form->Label10 : form->Label4;
    QCOMPARE(line->text(), text);

    // The same text in a plain label of the same font and width, with room to spare above.
    QLabel free;
    free.setTextFormat(Qt::PlainText);
    free.setAlignment(line->alignment());
    free.setWordWrap(true);
    free.setFont(line->font());
    free.setContentsMargins(0, 40, 0, 0);
    free.resize(line->width(), 40 + line->height());
    free.setText(text);

    const auto [top, bottom] = InkSpan(line->grab().toImage());
    const auto [wholeTop, wholeBottom] = InkSpan(free.grab().toImage());
    QVERIFY(wholeTop >= 0);
    // As many rows of ink as the text drawn freely: nothing cut at the top.
    QVERIFY(top >= 0);
    QCOMPARE(bottom - top, wholeBottom - wholeTop);
}

QTEST_MAIN(LineLabelTest)
#include "LineLabelTest.moc"
