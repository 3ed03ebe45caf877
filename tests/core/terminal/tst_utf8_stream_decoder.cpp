// Utf8StreamDecoder: characters cut between pieces survive; only invalid bytes become U+FFFD.
#include "core/terminal/utf8_stream_decoder.h"

#include <QTest>

using namespace corvane;

// Cuts byte strings into one, two or three pieces, feeds them to a Utf8StreamDecoder and compares
// the joined text with the expected one. Each comparison starts from a new decoder, because an
// unfinished character is carried from one decode() to the next. Where the whole stream is
// checked, finish() comes last and its result is appended, as a tail still waiting then only shows
// up there as U+FFFD.
class TstUtf8StreamDecoder : public QObject
{
    Q_OBJECT

private slots:
    void any_cut_gives_the_whole_text()
    {
        // 1-, 2-, 3- and 4-byte characters side by side.
        const QByteArray bytes = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z\xe6\x97\xa5";
        const QString whole = QString::fromUtf8(bytes);
        for (qsizetype first = 0; first <= bytes.size(); ++first) {
            // Both cuts run from 0 to the full size, so empty pieces occur too. With first = 7 and
            // second = 8 the pieces end in f0, hold only 9f, and begin with 98 80: one four-byte
            // character spread over three calls.
            for (qsizetype second = first; second <= bytes.size(); ++second) {
                Utf8StreamDecoder decoder;
                QString text = decoder.decode(bytes.left(first));
                text += decoder.decode(bytes.mid(first, second - first));
                text += decoder.decode(bytes.mid(second));
                text += decoder.finish();
                QCOMPARE(text, whole);
            }
        }
    }

    // Invalid bytes show the same however the stream was cut, and take no valid byte along;
    // each maximal subpart is one U+FFFD (Python's bytes.decode("utf-8", "replace")).
    void invalid_bytes_decode_the_same_at_any_cut()
    {
        // Replacements in order: e2 before x is one; f0 9f is one, as both bytes could still begin
        // a character; ed a0 80 is three, since a0 may not follow ed; ff, f4 and 90 are one each;
        // the final e2 82 is one, given at the end.
        const QByteArray bytes = "\xe2x\xf0\x9f\n\xc3\xa9\xed\xa0\x80y\xff\xf4\x90z\xe2\x82";
        const QString whole
            = QStringLiteral("\uFFFDx\uFFFD\n\u00e9\uFFFD\uFFFD\uFFFDy\uFFFD\uFFFD\uFFFDz\uFFFD");
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            Utf8StreamDecoder decoder;
            QString text = decoder.decode(bytes.left(cut));
            text += decoder.decode(bytes.mid(cut));
            text += decoder.finish();
            QCOMPARE(text, whole);
            QVERIFY(text.contains(u'x') && text.contains(u'\n') && text.contains(u'y')
                    && text.contains(u'z'));
        }
    }

    void incomplete_tail_waits_for_the_next_piece()
    {
        Utf8StreamDecoder decoder;
        QCOMPARE(decoder.decode("x\xe2\x82"), QStringLiteral("x"));
        // The held e2 82 and this ac together make U+20AC; the first call must not have turned
        // them into U+FFFD.
        QCOMPARE(decoder.decode("\xac"), QString(QChar(0x20ac)));
    }

    void invalid_bytes_become_replacement_characters_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The literal is split because a hex escape takes all hex digits after it, and b is one.
        QTest::newRow("stray continuation") << QByteArray("a\x80"
                                                          "b")
                                            << QStringLiteral("a\uFFFDb");
        QTest::newRow("invalid byte") << QByteArray("\xff") << QStringLiteral("\uFFFD");
        QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << QStringLiteral("\uFFFD\uFFFD");
        QTest::newRow("start byte without continuation")
            << QByteArray("\xe2x") << QStringLiteral("\uFFFDx");
        // One replacement per maximal subpart, as Python decodes: a cut-off character is one.
        QTest::newRow("tail at the end of the stream")
            << QByteArray("ok\xf0\x9f") << QStringLiteral("ok\uFFFD");
        QTest::newRow("three-byte character cut at the end")
            << QByteArray("\xe4\xb8") << QStringLiteral("\uFFFD");
        QTest::newRow("cut character before more text")
            << QByteArray("\xe4\xb8x\xf0\x9f\x98y") << QStringLiteral("\uFFFDx\uFFFDy");
        QTest::newRow("surrogate code points")
            << QByteArray("\xed\xa0\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
        // After f4 only 80 to 8f may follow, so f4 stands alone and the three continuation bytes
        // are stray: four replacements.
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD");
        QTest::newRow("four-byte character whole")
            << QByteArray("\xf0\x9f\x98\x80") << QStringLiteral("\U0001F600");
    }

    void invalid_bytes_become_replacement_characters()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        Utf8StreamDecoder decoder;
        QString text = decoder.decode(bytes);
        text += decoder.finish();
        QCOMPARE(text, expected);
    }
};

QTEST_GUILESS_MAIN(TstUtf8StreamDecoder)
#include "tst_utf8_stream_decoder.moc"
