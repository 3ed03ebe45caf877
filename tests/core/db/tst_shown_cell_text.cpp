// The bounded part of a long cell text that a results cell shows, from UTF-8 and from a text.
#include "core/db/results/shown_cell_text.h"

#include <QtTest>

using namespace corvane;

// Runs each text through the same functions twice, as UTF-8 bytes and as a QString, and expects
// both overloads to agree on the shown prefix, on whether it was cut and on the character count.
// Expected prefixes are measured in UTF-16 units, since they are built with QString lengths.
class TstShownCellText : public QObject
{
    Q_OBJECT

private slots:
    void shows_a_bounded_prefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const qsizetype limit = SHOWN_CELL_TEXT_LIMIT;
        const QString ellipsis(QChar(0x2026));
        const QString a_limit(limit, u'a');
        QTest::newRow("short") << "abc"
                               << "abc";
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("exactly the limit") << a_limit << a_limit;
        // The ellipsis comes on top of the limit, so here the shown text is as long as the
        // original and differs only in its last character.
        QTest::newRow("one more") << a_limit + "b" << a_limit + ellipsis;
        QTest::newRow("megabytes") << QString(5'000'000, u'x') << QString(limit, u'x') + ellipsis;
        const QString accents = QString(limit + 5, QChar(0x00e9));
        QTest::newRow("two-byte characters") << accents << accents.left(limit) + ellipsis;
        // Each smiley takes two UTF-16 units. With "x" in front and an even limit, the cut would
        // keep half a pair, so limit - 2 units of smileys remain.
        QString smileys;
        for (qsizetype i = 0; i < limit; ++i)
            smileys += QString::fromUcs4(U"\U0001F600", 1);
        // A cut inside a surrogate pair leaves the whole pair out.
        QTest::newRow("pairs: odd cut")
            << "x" + smileys << "x" + smileys.left(limit - 2) + ellipsis;
        QTest::newRow("pairs: even cut") << smileys << smileys.left(limit) + ellipsis;
        // Three times the limit in bytes, yet uncut: byte length alone must not decide.
        const QString euros(limit, QChar(0x20ac));
        QTest::newRow("three-byte characters, exactly the limit") << euros << euros;
    }

    void shows_a_bounded_prefix()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        const QByteArray utf8 = text.toUtf8();
        const std::string_view bytes(utf8.constData(), std::size_t(utf8.size()));
        QCOMPARE(shown_cell_text(bytes), shown);
        QCOMPARE(shown_cell_text(text), shown);
        const bool cut = shown != text;
        QCOMPARE(cell_text_is_cut(bytes), cut);
        QCOMPARE(cell_text_is_cut(text), cut);
        // Counts code points of the whole text, so a surrogate pair is one character here but two
        // units against the limit.
        const std::size_t characters = std::size_t(text.toUcs4().size());
        QCOMPARE(cell_text_characters(bytes), characters);
        QCOMPARE(cell_text_characters(text), characters);
    }

    void tooltip_names_the_whole_length()
    {
        QVERIFY2(cut_cell_tooltip(5'000'000).contains("5000000 characters"),
                 qPrintable(cut_cell_tooltip(5'000'000)));
    }
};

QTEST_GUILESS_MAIN(TstShownCellText)
#include "tst_shown_cell_text.moc"
