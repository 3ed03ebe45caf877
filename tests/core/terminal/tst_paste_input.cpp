// paste_input: what a pasted text becomes on the wire, above all that no crafted clipboard can
// end the paste bracket early, carry an escape sequence or raise a signal through the pty.
#include "core/terminal/paste_input.h"

#include <QTest>

using namespace corvane;

// Each row gives a clipboard, whether the shell asked for bracketed paste, and the exact
// characters sent. The slot then checks every character once more by rule, so a row with a wrong
// expectation cannot let a control through.
class TstPasteInput : public QObject
{
    Q_OBJECT

private slots:
    void crafted_clipboards_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<bool>("bracketed");
        QTest::addColumn<QString>("sent");
        // Both markers are six characters long; the slot below relies on that when it cuts the
        // frame off.
        const QString open = QStringLiteral("\x1b[200~");
        const QString close = QStringLiteral("\x1b[201~");
        QTest::newRow("plain text") << "ls -l" << false << "ls -l";
        // CR LF is one line end and gives one CR; a lone LF or CR gives one as well.
        QTest::newRow("line ends go as Enter") << "a\nb\r\nc\rd" << false << "a\rb\rc\rd";
        QTest::newRow("blank lines kept") << "a\n\n\r\n\r\nb" << false << "a\r\r\r\rb";
        QTest::newRow("tab kept") << "a\tb" << true << open + "a\tb" + close;
        QTest::newRow("bracketed") << "echo 1\necho 2\n"
                                   << true << open + "echo 1\recho 2\r" + close;
        QTest::newRow("end marker") << "x\x1b[201~touch m\n"
                                    << true << open + "x[201~touch m\r" + close;
        // Removing the marker in one pass would join these halves into a new end marker.
        QTest::newRow("end marker split by itself") << "\x1b[20\x1b[201~1~touch m\n"
                                                    << true << open + "[20[201~1~touch m\r" + close;
        // Only the ESC characters go and the rest stays as plain text, so no removal can join the
        // remaining parts into a new marker.
        QTest::newRow("end marker split by the start marker")
            << "\x1b[20\x1b[200~1~touch m\n"
            << true << open + "[20[200~1~touch m\r" + close;
        QTest::newRow("nested three deep") << "\x1b[2\x1b[20\x1b[201~1~01~touch m\n"
                                           << true << open + "[2[20[201~1~01~touch m\r" + close;
        // U+009B means the same as ESC [ in a single character, so dropping ESC alone would not be
        // enough.
        QTest::newRow("C1 CSI end marker") << QString(QChar(0x9b)) + "201~touch m\n"
                                           << true << open + "201~touch m\r" + close;
        // Tries the range at its edges: U+0080 and U+009F are dropped, while U+00A0, the no-break
        // space, is the first one kept.
        QTest::newRow("C1 controls dropped")
            << QString(QChar(0x80)) + "a" + QChar(0x9d) + "b" + QChar(0x9f) + QChar(0xa0) << false
            << "ab" + QString(QChar(0xa0));
        QTest::newRow("interrupt cannot leave the bracket")
            << "echo x\x03touch m\n"
            << true << open + "echo xtouch m\r" + close;
        // These act in the pty's line handling and not in the shell, so they are dropped without a
        // bracket too.
        QTest::newRow("suspend, quit, EOF, kill line, literal next")
            << "a\x1a\x1c\x04\x15\x16\x17\x12z" << false << "az";
        QTest::newRow("escape sequences without a bracket")
            << "\x1b]52;c;?\x07\x1b[6n\x1bP$q\x1b\\x" << false << "]52;c;?[6nP$q\\x";
        QTest::newRow("backspace and delete") << "rm\x08\x08\x7fls" << false << "rmls";
        // The length is given because a NUL would end the string early.
        QTest::newRow("NUL") << QString::fromUtf16(u"a\0b", 3) << false << "ab";
        // The frame is sent even when nothing is left to put inside it.
        QTest::newRow("only controls, bracketed") << "\x1b\x03" << true << open + close;
        QTest::newRow("non-ASCII kept") << QString::fromUtf8("grüß 世界 😀") << true
                                        << open + QString::fromUtf8("grüß 世界 😀") + close;
    }
    void crafted_clipboards()
    {
        QFETCH(QString, clipboard);
        QFETCH(bool, bracketed);
        QFETCH(QString, sent);
        const QString input = paste_input(clipboard, bracketed);
        // Takes off 6 characters at each end, 12 in all; without a bracket the whole input is
        // checked.
        QCOMPARE(input, sent);
        // Whatever the clipboard held, the only escape sequences are the frame's own.
        const QString inside = bracketed ? input.mid(6, input.size() - 12) : input;
        // The loop sees UTF-16 units, so an emoji comes as two surrogates, which lie far above the
        // control ranges and pass.
        for (QChar c : inside)
            QVERIFY2(c == u'\t' || c == u'\r'
                         || (c.unicode() >= 0x20 && c.unicode() != 0x7f
                             && !(c.unicode() >= 0x80 && c.unicode() < 0xa0)),
                     qPrintable(QStringLiteral("control U+%1 kept").arg(c.unicode(), 4, 16)));
    }
};

QTEST_GUILESS_MAIN(TstPasteInput)
#include "tst_paste_input.moc"
