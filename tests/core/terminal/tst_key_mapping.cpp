// terminal_input_for_key: what each key press sends to the shell.
#include "core/terminal/key_mapping.h"

#include <QTest>

using namespace corvane;

// Each row gives a key press as Qt reports it, with the text Qt attaches to it, and the characters
// the shell should get. `sends` is kept apart from `expected` so that "sends nothing" differs from
// sending an empty string.
class TstKeyMapping : public QObject
{
    Q_OBJECT

private slots:
    void input_for_key_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QString>("expected");

        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("return") << int(Qt::Key_Return) << none << "\r" << true << "\r";
        QTest::newRow("keypad enter")
            << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r" << true << "\r";
        // The event's text is 0x7f but 0x08 is sent, so the table has to be asked before the text.
        QTest::newRow("backspace is BS")
            << int(Qt::Key_Backspace) << none << "\x7f" << true << "\x08";
        QTest::newRow("tab") << int(Qt::Key_Tab) << none << "\t" << true << "\t";
        QTest::newRow("escape") << int(Qt::Key_Escape) << none << "\x1b" << true << "\x1b";
        QTest::newRow("up") << int(Qt::Key_Up) << none << "" << true << "\x1b[A";
        QTest::newRow("down") << int(Qt::Key_Down) << none << "" << true << "\x1b[B";
        QTest::newRow("right") << int(Qt::Key_Right) << none << "" << true << "\x1b[C";
        // Shift does not change what an arrow key sends.
        QTest::newRow("left with shift")
            << int(Qt::Key_Left) << int(Qt::ShiftModifier) << "" << true << "\x1b[D";
        // A control code is the letter's code cut to its low five bits: A is 0x41 and gives 0x01,
        // Z is 0x5a and gives 0x1a.
        QTest::newRow("ctrl+a") << int(Qt::Key_A) << ctrl << "\x01" << true << "\x01";
        QTest::newRow("ctrl+c") << int(Qt::Key_C) << ctrl << "\x03" << true << "\x03";
        QTest::newRow("ctrl+l") << int(Qt::Key_L) << ctrl << "\x0c" << true << "\x0c";
        QTest::newRow("ctrl+z") << int(Qt::Key_Z) << ctrl << "\x1a" << true << "\x1a";
        // The text is empty here, so the code has to be worked out from the key and not copied
        // from the text.
        QTest::newRow("ctrl+shift+c")
            << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier) << "" << true
            << "\x03";
        // Control works with letters only in this mapping: the text holds an ESC and still nothing
        // is sent.
        QTest::newRow("ctrl+[ sends nothing")
            << int(Qt::Key_BracketLeft) << ctrl << "\x1b" << false << "";
        QTest::newRow("ctrl+return sends nothing")
            << int(Qt::Key_Return) << ctrl << "\r" << false << "";
        QTest::newRow("printable") << int(Qt::Key_A) << none << "a" << true << "a";
        QTest::newRow("layout text")
            << int(Qt::Key_Eacute) << none << "\xc3\xa9" << true << "\xc3\xa9";
        // A key that is neither in the table nor has text gives no value.
        QTest::newRow("page up has no text") << int(Qt::Key_PageUp) << none << "" << false << "";
        QTest::newRow("home has no text") << int(Qt::Key_Home) << none << "" << false << "";
    }

    void input_for_key()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, sends);
        QFETCH(QString, expected);
        const auto input = terminal_input_for_key(key, Qt::KeyboardModifiers(modifiers), text);
        // The presence is compared first, since `*input` may be read only when there is a value.
        QCOMPARE(input.has_value(), sends);
        if (sends)
            QCOMPARE(*input, expected);
    }

    void table_holds_the_nine_special_keys()
    {
        // A key added to or taken from the table fails here until the count is changed with it.
        QCOMPARE(KEY_MAPPINGS.size(), std::size_t(9));
        QCOMPARE(KEY_MAPPINGS.at(Qt::Key_Backspace), QStringLiteral("\x08"));
    }
};

QTEST_GUILESS_MAIN(TstKeyMapping)
#include "tst_key_mapping.moc"
