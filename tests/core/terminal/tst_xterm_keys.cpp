// xterm_input_for_key: the bytes each key sends in the full-screen terminal, as xterm sends
// them for TERM=xterm-256color, under the cursor-key, keypad and new-line modes.
#include "core/terminal/xterm_keys.h"

#include <QTest>

using namespace corvane;

// Runs a table of key presses through xterm_input_for_key and compares the bytes. A row holds the
// key, its modifiers, the text that comes with the key press, and the names of the terminal modes
// that are on; bytes_for_key() turns those names into a TerminalModes before the call. The result
// is optional: a key that sends nothing gives no value, which the "sends" column keeps apart from
// the bytes themselves.
class TstXtermKeys : public QObject
{
    Q_OBJECT

private slots:
    void bytes_for_key_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("modes"); // "cursor", "keypad", "newline", comma-separated
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QByteArray>("expected");

        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        const int alt = Qt::AltModifier;
        const int shift = Qt::ShiftModifier;
        const int keypad = Qt::KeypadModifier;
        // Fills in "sends" as true, so the rows that expect no value have to be written out with
        // newRow.
        auto row = [](const char *name, int key, int modifiers, const QString &text,
                      const QString &modes, const QByteArray &expected) {
            QTest::newRow(name) << key << modifiers << text << modes << true << expected;
        };
        // The text holds 08 but 7f is expected: for this key the key code decides, not the text.
        row("backspace is DEL", Qt::Key_Backspace, none, "\x08", "", "\x7f");
        row("ctrl+backspace is BS", Qt::Key_Backspace, ctrl, "", "", "\x08");
        row("return", Qt::Key_Return, none, "\r", "", "\r");
        row("return in new-line mode", Qt::Key_Return, none, "\r", "newline", "\r\n");
        row("tab", Qt::Key_Tab, none, "\t", "", "\t");
        row("shift+tab", Qt::Key_Backtab, shift, "", "", "\x1b[Z");
        row("escape", Qt::Key_Escape, none, "\x1b", "", "\x1b");
        row("up", Qt::Key_Up, none, "", "", "\x1b[A");
        row("up, application cursor keys", Qt::Key_Up, none, "", "cursor", "\x1bOA");
        row("left, application cursor keys", Qt::Key_Left, none, "", "cursor", "\x1bOD");
        // The modifier parameter is 1 plus shift 1, alt 2, ctrl 4, so ctrl gives 5. A modified
        // arrow keeps the ESC [ form even with application cursor keys on.
        row("ctrl+right", Qt::Key_Right, ctrl, "", "cursor", "\x1b[1;5C");
        row("shift+down", Qt::Key_Down, shift, "", "", "\x1b[1;2B");
        row("home", Qt::Key_Home, none, "", "", "\x1b[H");
        row("end, application cursor keys", Qt::Key_End, none, "", "cursor", "\x1bOF");
        row("insert", Qt::Key_Insert, none, "", "", "\x1b[2~");
        row("delete", Qt::Key_Delete, none, "\x7f", "", "\x1b[3~");
        row("ctrl+delete", Qt::Key_Delete, ctrl, "", "", "\x1b[3;5~");
        row("page up", Qt::Key_PageUp, none, "", "", "\x1b[5~");
        row("page down", Qt::Key_PageDown, none, "", "", "\x1b[6~");
        row("f1", Qt::Key_F1, none, "", "", "\x1bOP");
        row("f4", Qt::Key_F4, none, "", "", "\x1bOS");
        // Unmodified F1 to F4 use ESC O and a letter; a modifier changes that to ESC [ 1 ;
        // parameter and the same letter.
        row("shift+f3", Qt::Key_F3, shift, "", "", "\x1b[1;2R");
        row("f5", Qt::Key_F5, none, "", "", "\x1b[15~");
        // The numbers have gaps, 15 to 17 here and 21 to 23 between F10 and F11, so they can't be
        // computed from the key's position.
        row("f6", Qt::Key_F6, none, "", "", "\x1b[17~");
        row("f10", Qt::Key_F10, none, "", "", "\x1b[21~");
        row("f11", Qt::Key_F11, none, "", "", "\x1b[23~");
        row("f12", Qt::Key_F12, none, "", "", "\x1b[24~");
        row("ctrl+a", Qt::Key_A, ctrl, "\x01", "", "\x01");
        row("ctrl+z", Qt::Key_Z, ctrl, "\x1a", "", "\x1a");
        // Built with a length, since a "\0" literal would end at once and give an empty array.
        row("ctrl+space", Qt::Key_Space, ctrl, " ", "", QByteArray(1, '\0'));
        row("ctrl+[", Qt::Key_BracketLeft, ctrl, "\x1b", "", "\x1b");
        row("ctrl+]", Qt::Key_BracketRight, ctrl, "\x1d", "", "\x1d");
        row("alt+x sends ESC first", Qt::Key_X, alt, "x", "", "\x1bx");
        // ESC goes before the control character: b is 62 hex, its low five bits are 02, so 1b 02
        // is sent.
        row("alt+ctrl+b", Qt::Key_B, alt | ctrl, "\x02", "", "\x1b\x02");
        row("alt+backspace", Qt::Key_Backspace, alt, "", "", "\x1b\x7f");
        row("printable", Qt::Key_A, none, "a", "", "a");
        row("shifted printable", Qt::Key_A, shift, "A", "", "A");
        row("layout text", Qt::Key_Eacute, none, "\u00e9", "", "\xc3\xa9");
        row("keypad digit", Qt::Key_5, keypad, "5", "", "5");
        // The letter after ESC O is the plain character plus 40 hex: 5 is 35 and gives 75, u;
        // minus is 2d and gives 6d, m; Enter is 0d and gives 4d, M.
        row("keypad digit, application keypad", Qt::Key_5, keypad, "5", "keypad", "\x1bOu");
        row("keypad enter, application keypad", Qt::Key_Enter, keypad, "\r", "keypad", "\x1bOM");
        row("keypad minus, application keypad", Qt::Key_Minus, keypad, "-", "keypad", "\x1bOm");
        // Same key code and text as the keypad digit; only the missing KeypadModifier tells them
        // apart.
        row("digit row unaffected by keypad mode", Qt::Key_5, none, "5", "keypad", "5");
        QTest::newRow("a lone modifier sends nothing") << int(Qt::Key_Shift) << shift << ""
                                                       << "" << false << QByteArray();
        QTest::newRow("ctrl with a key that has no control character")
            << int(Qt::Key_Comma) << ctrl << ""
            << "" << false << QByteArray();
    }

    void bytes_for_key()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(QString, modes);
        QFETCH(bool, sends);
        QFETCH(QByteArray, expected);
        TerminalModes terminal_modes;
        // A substring search is enough, as none of the three mode names contains another; an empty
        // string leaves all three off.
        terminal_modes.application_cursor_keys = modes.contains("cursor");
        terminal_modes.application_keypad = modes.contains("keypad");
        terminal_modes.linefeed_newline = modes.contains("newline");
        const auto bytes
            = xterm_input_for_key(key, Qt::KeyboardModifiers(modifiers), text, terminal_modes);
        QCOMPARE(bytes.has_value(), sends);
        // QCOMPARE leaves the function on a mismatch, so the value is known to be there when it is
        // read.
        if (sends)
            QCOMPARE(*bytes, expected);
    }
};

QTEST_GUILESS_MAIN(TstXtermKeys)
#include "tst_xterm_keys.moc"
