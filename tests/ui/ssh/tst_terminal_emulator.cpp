// TerminalEmulator: formats in the document, key presses, widget settings, and that the
// document does not depend on how the output was cut.
#include "core/terminal/utf8_stream_decoder.h"
#include "support/terminal_corpus.h"
#include "ui/ssh/terminal_emulator.h"
#include "ui/ui_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace corvane;

namespace {

// Text and, per character, its colour and weight, read back from the document.
struct Rendered
{
    // Blocks are joined with '\n', as toPlainText() would give them, so "a\r\nb" reads back as
    // "a\nb".
    QString text;
    // A line break also takes an entry, "break", which keeps index i here on the same character as
    // index i of text.
    QStringList formats; // "#rrggbb" or "#rrggbb bold", one per character of text
    bool operator==(const Rendered &) const = default;
};

// Walks the document block by block and, inside a block, fragment by fragment, a fragment being a
// run of characters that share one format. Reading the stored formats, not the painted widget,
// lets the tests run without showing a window.
Rendered rendered(const QPlainTextEdit &edit)
{
    Rendered out;
    const QTextDocument *document = edit.document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // The break belongs in front of every block but the first, so an empty last block still
        // shows up as a trailing '\n'. A block without text has no fragments and adds nothing
        // else.
        if (block != document->begin()) {
            out.text += u'\n';
            out.formats << QStringLiteral("break");
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // name() leaves out alpha. A fragment with no foreground set would read as black, so
            // "#000000" alone does not prove that black was selected.
            QString described = format.foreground().color().name();
            if (format.fontWeight() == QFont::Bold)
                described += QStringLiteral(" bold");
            // Counts UTF-16 units, not visible characters: a character outside the basic plane
            // gets two entries, just as it takes two places in text.
            for (qsizetype i = 0; i < fragment.text().size(); ++i)
                out.formats << described;
            out.text += fragment.text();
        }
    }
    return out;
}

// Reads the whole document again on each call. A position out of range gives an empty string, so
// the comparison fails with a message instead of stopping the program.
QString format_at(const TerminalEmulator &terminal, int position)
{
    return rendered(terminal).formats.value(position);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. Each test builds its own terminal, so only the clipboard and the
// application's style sheet carry over from one to the next; tests that read the clipboard fill it
// themselves first.
class TstTerminalEmulator : public QObject
{
    Q_OBJECT

private slots:
    void settings()
    {
        TerminalEmulator terminal;
        QCOMPARE(terminal.lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(terminal.cursorWidth(), 2);
        QVERIFY(!terminal.isReadOnly());
        // Zero means no limit in Qt: old lines are not dropped as output grows.
        QCOMPARE(terminal.maximumBlockCount(), 0);
        // The order matters because colour codes index this list: 0 to 7 are the basic colours, 8
        // to 15 the bright ones. Code 32 takes entry 2, #0dbc79, and code 94 takes entry 8 + 4 =
        // 12, #3b8eea.
        QCOMPARE(terminal.colors,
                 (QStringList{"#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc",
                              "#11a8cd", "#e5e5e5", "#666666", "#f14c4c", "#23d18b", "#f5f543",
                              "#3b8eea", "#d670d6", "#29b8db", "#ffffff"}));
        QCOMPARE(terminal.default_fmt.foreground().color().name(), QStringLiteral("#cccccc"));
        // Text formats compare equal only if the same properties are set. An explicit normal
        // weight would look the same but make the comparisons of current_fmt with default_fmt
        // fail.
        QVERIFY(!terminal.default_fmt.hasProperty(QTextFormat::FontWeight));
        QCOMPARE(terminal.current_fmt, terminal.default_fmt);
        const QString sheet = terminal.styleSheet();
        for (const char *part :
             {"#0c0c0c", "#cccccc", "'Consolas', 'Courier New', monospace", "10pt", "border: none"})
            QVERIFY2(sheet.contains(QLatin1String(part)), part);
    }

    // The terminal keeps its colours whatever the application's style sheet says, focused too.
    void own_colours_win_over_the_application_style_sheet()
    {
        // The focus rule is more specific than the plain one, so both are needed to cover the two
        // ways in which an application sheet could win.
        qApp->setStyleSheet(QStringLiteral(
            "QPlainTextEdit { background-color: #ff0000; color: #00ff00; border: 3px solid blue; }"
            "QPlainTextEdit:focus { background-color: #0000ff; border: 3px solid yellow; }"));
        TerminalEmulator terminal;
        terminal.resize(200, 100);
        terminal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&terminal));
        terminal.activateWindow();
        terminal.setFocus();
        // Activation is asynchronous, so the test waits for it. Without focus the :focus rule
        // would not apply and the picture would prove less.
        QTRY_VERIFY(terminal.hasFocus());
        const QImage image = terminal.grab().toImage();
        // Reset before the comparisons, because a failing QCOMPARE returns at once and the sheet
        // would then stay in force for the tests that follow. The picture has already been taken.
        qApp->setStyleSheet(QString());
        QCOMPARE(image.pixelColor(1, 1).name(), QStringLiteral("#0c0c0c")); // no border either
        QCOMPARE(image.pixelColor(100, 50).name(), QStringLiteral("#0c0c0c"));
    }

    void formats_data()
    {
        // The chunks are appended one after another to a single terminal, so a row can also place
        // a cut between two calls.
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("formats");
        // A parameter may have a leading zero, and a sequence with no parameter at all resets just
        // as 0 does.
        QTest::newRow("bold green, then reset")
            << QStringList{"\x1b[01;32mA\x1b[mB"} << "AB" << QStringList{"#0dbc79 bold", "#cccccc"};
        QTest::newRow("bright and basic colours")
            << QStringList{"\x1b[34ma\x1b[94mb\x1b[30mc"} << "abc"
            << QStringList{"#2472c8", "#3b8eea", "#000000"};
        // 22 takes away the weight and keeps the red; 39 then takes away the colour. Neither is a
        // full reset.
        QTest::newRow("22 and 39") << QStringList{"\x1b[1;31mA\x1b[22mB\x1b[39mC"} << "ABC"
                                   << QStringList{"#cd3131 bold", "#cd3131", "#cccccc"};
        // Numbers from 16 up address the 6x6x6 colour cube: 208 - 16 = 192 = 5*36 + 2*6 + 0, so
        // the levels are 5, 2, 0, which are ff, 87, 00. Numbers below 16 come from the terminal's
        // own list, so 9 is its bright red.
        QTest::newRow("256 colours and RGB")
            << QStringList{"\x1b[38;5;208mA\x1b[38;5;9mB\x1b[38;2;1;2;3mC"} << "ABC"
            << QStringList{"#ff8700", "#f14c4c", "#010203"};
        QTest::newRow("line break in the default format")
            << QStringList{"\x1b[1;33ma\r\nb"} << "a\nb"
            << QStringList{"#e5e510 bold", "break", "#e5e510 bold"};
        // Clearing removes the line break along with the text, so "new" starts in the first block
        // and not in the second.
        QTest::newRow("clear screen") << QStringList{"old\nlines\x1b[2J", "new"} << "new"
                                      << QStringList{"#cccccc", "#cccccc", "#cccccc"};
        // The first backspace removes the line break and the second removes "b", leaving "a" for
        // "c" to follow. The literal is in two pieces because "\x08c" would be read as the single
        // escape \x8c.
        QTest::newRow("backspace joins lines") << QStringList{"ab\n", "\x08\x08"
                                                                      "c"}
                                               << "ac" << QStringList{"#cccccc", "#cccccc"};
        // The paste mode switch and the window title, which runs up to \x07, must leave no
        // characters behind. What remains is three characters in bold green and four in the
        // default colour.
        QTest::newRow("prompt of bash 5.2")
            << QStringList{"\x1b[?2004h\x1b]0;u@h: ~\x07\x1b[01;32mu@h\x1b[00m:~$ "} << "u@h:~$ "
            << QStringList{"#0dbc79 bold", "#0dbc79 bold", "#0dbc79 bold", "#cccccc",
                           "#cccccc",      "#cccccc",      "#cccccc"};
        // The cut falls inside a number: "0" and "1" must join to 01, which is bold. Treating the
        // first chunk's end as the end of the parameter would reset and lose the weight.
        QTest::newRow("sequence split over chunks")
            << QStringList{"a\x1b[0", "1;31mX"} << "aX" << QStringList{"#cccccc", "#cd3131 bold"};
    }

    void formats()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QString, text);
        QFETCH(QStringList, formats);
        TerminalEmulator terminal;
        for (const QString &chunk : chunks)
            terminal.append_text(chunk);
        const Rendered result = rendered(terminal);
        QCOMPARE(result.text, text);
        QCOMPARE(result.formats, formats);
        // characterCount() includes the closing paragraph separator, so one less is the last valid
        // position: output leaves the cursor at the end.
        QCOMPARE(terminal.textCursor().position(), terminal.document()->characterCount() - 1);
    }

    void selected_style_outlives_clearing()
    {
        TerminalEmulator terminal;
        // There is no text here, so the style can only be held in current_fmt. That is why it
        // survives clear(), which empties the document, and applies to the next text, whoever
        // appends it.
        terminal.append_text(QStringLiteral("\x1b[1;35m"));
        QCOMPARE(terminal.current_fmt.foreground().color().name(), QStringLiteral("#bc3fbc"));
        terminal.clear();
        terminal.append_text(QStringLiteral("status\n"));
        QCOMPARE(format_at(terminal, 0), QStringLiteral("#bc3fbc bold"));
        terminal.append_text(QStringLiteral("\x1b[0m"));
        QCOMPARE(terminal.current_fmt, terminal.default_fmt);
    }

    // A program that takes the alternate screen gets one line saying it needs the full-screen
    // terminal and where to switch it on; leaving and taking it again says it again.
    void full_screen_program_is_told_about_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("shown"); // N: the notice
        // The output already ended its line, so no blank line comes before the notice. The title
        // stack and cursor sequences show nothing.
        QTest::newRow("vim") << "$ vim\n\x1b[?1049h\x1b[22;0;0t\x1b[HVIM"
                             << "$ vim\nN\nVIM";
        // An open line is ended first so that the notice stands on a line of its own. The second
        // request comes while the alternate screen is already taken and adds nothing.
        QTest::newRow("mid-line, once") << "$ less x\x1b[?1049h\x1b[?1049hA"
                                        << "$ less x\nN\nA";
        // 1047 counts as taking the alternate screen just as 1049 does. In an empty document the
        // notice comes first, without a leading line break.
        QTest::newRow("twice") << "\x1b[?1049ha\x1b[?1049l\x1b[?1047hb"
                               << "N\na\nN\nb";
        QTest::newRow("not for bracketed paste") << "\x1b[?2004h$ "
                                                 << "$ ";
    }
    void full_screen_program_is_told_about()
    {
        QFETCH(QString, output);
        QFETCH(QString, shown);
        TerminalEmulator terminal;
        terminal.append_text(output);
        // Every capital N in the row is replaced, so the expected texts must not use that letter
        // for anything but the notice.
        QCOMPARE(terminal.toPlainText(),
                 QString(shown).replace(u'N', TerminalEmulator::ALTERNATE_SCREEN_NOTICE));
        QVERIFY(TerminalEmulator::ALTERNATE_SCREEN_NOTICE.contains("\"Full-screen terminal\""));
    }

    void output_goes_to_the_end_after_local_cursor_moves()
    {
        TerminalEmulator terminal;
        terminal.append_text(QStringLiteral("line one\nline two"));
        QTextCursor cursor = terminal.textCursor();
        cursor.movePosition(QTextCursor::Start);
        // textCursor() returns a copy, so moving it has no effect on the widget until it is set
        // again. This stands for a user clicking somewhere in the transcript.
        terminal.setTextCursor(cursor);
        terminal.append_text(QStringLiteral("!"));
        QCOMPARE(terminal.toPlainText(), QStringLiteral("line one\nline two!"));
    }

    // Feeds each sample once whole and then in two pieces, and compares text and formats. The
    // network may cut output anywhere, inside a UTF-8 character or an escape sequence as well, so
    // both the decoder and the terminal have to carry unfinished input over to the next call.
    void same_document_however_the_output_is_cut()
    {
        for (const auto &[name, bytes] : test::terminal_corpus()) {
            TerminalEmulator whole;
            Utf8StreamDecoder decoder;
            whole.append_text(decoder.decode(bytes));
            const Rendered expected = rendered(whole);
            // Without this check a sequence printed as text in the whole and in the split run
            // alike would still count as equal.
            QVERIFY(!expected.text.contains(QChar(0x1b)));
            // Every cut for the smaller outputs, every seventh for the larger ones.
            const qsizetype step = bytes.size() > 1000 ? 7 : 1;
            // Starting at 0 also covers an empty first piece.
            for (qsizetype cut = 0; cut <= bytes.size(); cut += step) {
                TerminalEmulator split;
                // One decoder serves both pieces, since it holds the bytes of a character that was
                // cut in half. A new one for each cut keeps leftovers of one round out of the
                // next.
                Utf8StreamDecoder pieces;
                split.append_text(pieces.decode(bytes.left(cut)));
                split.append_text(pieces.decode(bytes.mid(cut)));
                // Compared by hand so that the message can name the sample and the cut, which is
                // what is needed to repeat a failure.
                if (!(rendered(split) == expected))
                    QFAIL(qPrintable(QStringLiteral("%1 cut at %2").arg(name).arg(cut)));
            }
        }
    }

    void keys_are_sent_not_inserted_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("sent");
        // Ctrl with a letter sends the letter's code with only its low five bits: C is 0x43, which
        // gives 0x03, and V in the last row is 0x56, which gives 0x16.
        QTest::newRow("ctrl+c") << int(Qt::Key_C) << int(Qt::ControlModifier) << "\x03";
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << "\x08";
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r";
        QTest::newRow("up") << int(Qt::Key_Up) << int(Qt::NoModifier) << "\x1b[A";
        QTest::newRow("printable") << int(Qt::Key_X) << int(Qt::NoModifier) << "x";
        QTest::newRow("ctrl+v is a control character, not a paste")
            << int(Qt::Key_V) << int(Qt::ControlModifier) << "\x16";
    }

    void keys_are_sent_not_inserted()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, sent);
        TerminalEmulator terminal;
        terminal.append_text(QStringLiteral("$ "));
        QSignalSpy spy(&terminal, &TerminalEmulator::key_pressed);
        QTest::keyClick(&terminal, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), sent);
        // The terminal does not echo. A typed character appears only when the remote sends it back
        // through append_text().
        QCOMPARE(terminal.toPlainText(), QStringLiteral("$ "));
    }

    void end_of_stream_drops_an_unfinished_sequence_data()
    {
        // Each row stops the parser at a different point of a sequence, and in each only "out" may
        // remain visible.
        QTest::addColumn<QString>("output");
        QTest::newRow("cut in a colour sequence") << "out\x1b[3";
        QTest::newRow("cut after ESC") << "out\x1b";
        QTest::newRow("cut in a title") << "out\x1b]0;user@host: ~";
        QTest::newRow("cut in a private mode") << "out\x1b[?20";
    }
    void end_of_stream_drops_an_unfinished_sequence()
    {
        QFETCH(QString, output);
        TerminalEmulator terminal;
        terminal.append_text(output);
        // Has to come before the local message. Otherwise the message would be read as the rest of
        // the sequence: in the title row it would count as more of the title and not be shown.
        terminal.end_of_stream();
        terminal.append_text(QStringLiteral("\n[Disconnected]\n"));
        QCOMPARE(terminal.toPlainText(), QStringLiteral("out\n[Disconnected]\n"));
    }

    void many_true_colours_keep_the_format_cache_bounded()
    {
        TerminalEmulator terminal;
        // Three times the limit and a few more, so the cache has to make room repeatedly and ends
        // at a count that is no multiple of the limit.
        const int colours = int(TerminalEmulator::MAX_CACHED_FORMATS) * 3 + 7;
        QString output;
        // The three bytes of i become red, green and blue, so every character has a colour of its
        // own: i = 258 gives 0;1;2, which is #000102.
        for (int i = 0; i < colours; ++i)
            output += QStringLiteral("\x1b[38;2;%1;%2;%3mx")
                          .arg(QString::number(i >> 16), QString::number((i >> 8) & 0xff),
                               QString::number(i & 0xff));
        terminal.append_text(output);
        QVERIFY(terminal.cached_formats() <= TerminalEmulator::MAX_CACHED_FORMATS);
        // Formats dropped from the cache are built again correctly.
        const Rendered result = rendered(terminal);
        QCOMPARE(result.text.size(), colours);
        // The same number turned back into a colour is the expected value. The first two were
        // selected long before the cache had to make room, the last one after it.
        for (int i : {0, 1, colours / 2, colours - 1})
            QCOMPARE(result.formats.value(i), QColor(QRgb(i)).name());
    }

    void paste_goes_to_the_shell_data()
    {
        // Selects the input path in the test: "shift+insert" and "menu" are named there, and any
        // other value is run as a drop.
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("modes"); // output that came before the paste
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("sent");
        QTest::newRow("shift+insert") << "shift+insert"
                                      << "$ "
                                      << "ls -l"
                                      << "ls -l";
        QTest::newRow("menu") << "menu"
                              << "$ "
                              << "echo one"
                              << "echo one";
        // "\n" and "\r\n" each become one "\r", the character the Enter key sends, so a Windows
        // line end does not count as two.
        QTest::newRow("line ends go as Enter") << "menu"
                                               << "$ "
                                               << "a\nb\r\nc"
                                               << "a\rb\rc";
        // With mode 2004 on, the text goes between the markers ESC[200~ and ESC[201~. Line ends
        // are still converted, also the last one, which stays inside the markers.
        QTest::newRow("bracketed when the remote asked") << "shift+insert"
                                                         << "\x1b[?2004h$ "
                                                         << "echo 1\necho 2\n"
                                                         << "\x1b[200~echo 1\recho 2\r\x1b[201~";
        // The ESC is taken out of the pasted text, which leaves "[201~" as plain characters. Were
        // it kept, the remote would see the paste end there and take the rest as typed input, run
        // by the final Enter.
        QTest::newRow("end marker inside cannot break out") << "menu"
                                                            << "\x1b[?2004h$ "
                                                            << "x\x1b[201~rm -rf ~\n"
                                                            << "\x1b[200~x[201~rm -rf ~\r\x1b[201~";
        QTest::newRow("not bracketed once turned off") << "shift+insert"
                                                       << "\x1b[?2004h$ \x1b[?2004l"
                                                       << "pwd"
                                                       << "pwd";
        QTest::newRow("drop") << "drop"
                              << "$ "
                              << "dropped"
                              << "dropped";
    }
    void paste_goes_to_the_shell()
    {
        QFETCH(QString, way);
        QFETCH(QString, modes);
        QFETCH(QString, clipboard);
        QFETCH(QString, sent);
        TerminalEmulator terminal;
        terminal.resize(300, 200);
        terminal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&terminal));
        terminal.append_text(modes);
        // Taken after the modes were appended, so it holds the prompt and any later difference
        // comes from the paste alone.
        const QString before = terminal.toPlainText();
        QGuiApplication::clipboard()->setText(clipboard);
        QSignalSpy spy(&terminal, &TerminalEmulator::key_pressed);
        if (way == "shift+insert") {
            QTest::keyClick(&terminal, Qt::Key_Insert, Qt::ShiftModifier);
        } else if (way == "menu") {
            // Must exist before the event is sent, because sendEvent() returns only when the event
            // has been handled and the result is checked right after it.
            test::PopupDriver popup({"Paste"});
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                    terminal.viewport()->mapToGlobal(QPoint(10, 10)));
            QApplication::sendEvent(terminal.viewport(), &event);
            QVERIFY(popup.triggered);
        } else {
            auto *mime = new QMimeData;
            mime->setText(clipboard);
            const QPoint at(20, 20);
            // A drop is preceded by an enter event, as in a real drag. Both go to the viewport,
            // which receives the mouse and drag events of a scroll area.
            QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(terminal.viewport(), &enter);
            QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(terminal.viewport(), &drop);
            // The events do not take ownership of the data, so it is freed here, after the last
            // event that points to it.
            delete mime;
        }
        // A paste is one signal with the whole text, markers included, not one for each character.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), sent);
        QCOMPARE(terminal.toPlainText(), before); // nothing typed into the transcript
    }

    void transcript_menu_offers_no_editing()
    {
        TerminalEmulator terminal;
        terminal.resize(300, 200);
        terminal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&terminal));
        terminal.append_text(QStringLiteral("server output"));
        // Differs from the transcript, so the later clipboard check can only succeed if Copy
        // really ran.
        QGuiApplication::clipboard()->setText(QStringLiteral("x"));
        terminal.selectAll();
        test::PopupDriver popup({"Copy"});
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                terminal.viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(terminal.viewport(), &event);
        QVERIFY(popup.opened);
        // The full list in order, with "-" for a separator. The standard menu of an editable text
        // area would also have Undo, Cut and Delete, which would change the transcript.
        QCOMPARE(popup.entries, (QStringList{"Copy", "Paste", "-", "Select All"}));
        QVERIFY(popup.triggered);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("server output"));
        QCOMPARE(terminal.toPlainText(), QStringLiteral("server output"));
    }

    // Ctrl+Shift+C copies and Ctrl+Shift+V pastes, as in terminals; neither reaches the shell
    // as a control character.
    void clipboard_keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("modes"); // output that came before the key
        QTest::addColumn<QString>("sent");  // empty: nothing sent
        QTest::addColumn<QString>("clipboard_after");
        QTest::newRow("ctrl+shift+c copies the selection") << int(Qt::Key_C) << "server output"
                                                           << ""
                                                           << "server output";
        QTest::newRow("ctrl+shift+v pastes") << int(Qt::Key_V) << "$ "
                                             << "from clipboard"
                                             << "from clipboard";
        QTest::newRow("ctrl+shift+v pastes bracketed when asked")
            << int(Qt::Key_V) << "\x1b[?2004h$ "
            << "\x1b[200~from clipboard\x1b[201~"
            << "from clipboard";
    }
    void clipboard_keys()
    {
        QFETCH(int, key);
        QFETCH(QString, modes);
        QFETCH(QString, sent);
        QFETCH(QString, clipboard_after);
        TerminalEmulator terminal;
        terminal.append_text(modes);
        // Gives the copy row something to copy. In the paste rows it makes the last check
        // stricter: text inserted into the document would replace the whole selection.
        terminal.selectAll();
        const QString before = terminal.toPlainText();
        QGuiApplication::clipboard()->setText(QStringLiteral("from clipboard"));
        QSignalSpy spy(&terminal, &TerminalEmulator::key_pressed);
        QTest::keyClick(&terminal, Qt::Key(key), Qt::ControlModifier | Qt::ShiftModifier);
        // Copying must send nothing at all, above all not the 0x03 that Ctrl+C without Shift sends
        // and that would interrupt the remote program.
        QCOMPARE(spy.size(), sent.isEmpty() ? 0 : 1);
        if (!sent.isEmpty())
            QCOMPARE(spy.at(0).at(0).toString(), sent);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard_after);
        QCOMPARE(terminal.toPlainText(), before);
    }

    void menu_shows_the_shortcuts_that_work()
    {
        TerminalEmulator terminal;
        // The caller owns the returned menu. It is inspected without being opened, so no popup has
        // to be driven.
        std::unique_ptr<QMenu> menu(terminal._build_context_menu());
        QStringList shortcuts;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                shortcuts << test::shown_text(action->text()) + u'='
                                 + action->shortcut().toString(QKeySequence::PortableText);
        // "Select All=" ends at the sign because that entry has no shortcut to show.
        QCOMPARE(shortcuts,
                 (QStringList{"Copy=Ctrl+Shift+C", "Paste=Ctrl+Shift+V", "Select All="}));
    }

    // The transcript is what the server sent: keys that would edit a text do nothing to it.
    void no_key_edits_the_transcript_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Chosen so that the key would have something to change in an ordinary editor: 11 is the
        // end of "abc def ghi", where a word could be deleted backwards, 0 is its start for
        // deleting forwards, and 4 is where a line break would split it.
        QTest::addColumn<int>("cursor");
        QTest::newRow("ctrl+backspace") << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << 11;
        QTest::newRow("ctrl+delete") << int(Qt::Key_Delete) << int(Qt::ControlModifier) << 0;
        QTest::newRow("ctrl+shift+backspace")
            << int(Qt::Key_Backspace) << int(Qt::ControlModifier | Qt::ShiftModifier) << 11;
        QTest::newRow("ctrl+return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 4;
    }
    void no_key_edits_the_transcript()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, cursor);
        TerminalEmulator terminal;
        terminal.append_text(QStringLiteral("abc def ghi"));
        QTextCursor local = terminal.textCursor();
        local.setPosition(cursor);
        terminal.setTextCursor(local);
        QSignalSpy spy(&terminal, &TerminalEmulator::key_pressed);
        QTest::keyClick(&terminal, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(terminal.toPlainText(), QStringLiteral("abc def ghi"));
        // Blocking the edit does not turn the key into input either: these combinations send
        // nothing.
        QCOMPARE(spy.size(), 0);
        // Still an ordinary text area for what is not editing.
        QVERIFY(!terminal.isReadOnly());
    }

    // The counterpart of the keys that are sent: a key without a sequence of its own falls through
    // to the text area. For Ctrl+[ that changes nothing, and Home moves the cursor from 3, the end
    // of "abc", to 0.
    void unsent_keys_get_the_default_handling()
    {
        TerminalEmulator terminal;
        terminal.append_text(QStringLiteral("abc"));
        QSignalSpy spy(&terminal, &TerminalEmulator::key_pressed);
        QTest::keyClick(&terminal, Qt::Key_BracketLeft, Qt::ControlModifier);
        QTest::keyClick(&terminal, Qt::Key_Home);
        QCOMPARE(spy.size(), 0);
        QCOMPARE(terminal.textCursor().position(), 0); // Home moved the local cursor
        QCOMPARE(terminal.toPlainText(), QStringLiteral("abc"));
    }
};

// Creates the QApplication that the widgets and the clipboard need. The .moc file has to be
// included below because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TstTerminalEmulator)
#include "tst_terminal_emulator.moc"
