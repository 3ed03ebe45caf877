// TerminalScreenWidget: what it paints (colours, cursor), its size in cells and the window
// changes it asks for, keys, selection with the mouse, copy and paste, and the scrollback.
#include "ui/ssh/terminal_emulator.h"
#include "ui/ssh/terminal_screen_widget.h"
#include "ui/ui_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

namespace {

// The colour in the middle of a cell, read from what the widget painted.
QColor cell_color(TerminalScreenWidget &widget, int column, int row, QPoint offset = {})
{
    // grab() gives a pixmap in physical pixels, while cell_size() and the point below are in
    // logical ones. They differ on a scaled display, so the point is multiplied by the image's
    // ratio before the pixel is read: at ratio 2, logical (25, 30) is pixel (50, 60).
    const QImage image = widget.viewport()->grab().toImage();
    const QSize cell = widget.cell_size();
    const QPoint at(column * cell.width() + cell.width() / 2 + offset.x(),
                    row * cell.height() + cell.height() / 2 + offset.y());
    return image.pixelColor(at * image.devicePixelRatio());
}

// The middle of a cell in logical viewport coordinates, the unit mouse events use, so no device
// pixel ratio is applied here. With 10 by 20 cells, column 2 of row 1 gives (25, 30). Columns and
// rows count from 0 at the top left of what is shown.
QPoint cell_center(const TerminalScreenWidget &widget, int column, int row)
{
    const QSize cell = widget.cell_size();
    return {column * cell.width() + cell.width() / 2, row * cell.height() + cell.height() / 2};
}

// Joins the rows of the live grid only; lines in the scrollback are not part of it. Row n is
// therefore section n when the text is split at the newlines.
QString screen_text(const TerminalScreenWidget &widget)
{
    QStringList lines;
    for (int row = 0; row < widget.screen().rows(); ++row)
        lines << widget.screen().line(row).to_string();
    return lines.join(u'\n');
}

} // namespace

// Each test makes its own widget, so modes, scrollback, font size and selection cannot leak from
// one to the next. The clipboard belongs to the whole process: a test that reads it has to put a
// known text there first. Functions ending in _data fill the table for the test of the same name,
// which runs once per row.
class TstTerminalScreenWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<TerminalScreenWidget> shown_widget(QSize size = {640, 400})
    {
        // QVERIFY leaves the function it stands in with a plain return, which does not fit one
        // that returns a value. A window that is not exposed in time is therefore reported as a
        // null pointer, and callers must check it with QVERIFY before using the widget.
        auto widget = std::make_unique<TerminalScreenWidget>();
        widget->resize(size);
        widget->show();
        if (!QTest::qWaitForWindowExposed(widget.get()))
            return nullptr;
        return widget;
    }

private slots:
    // Background colours of cells: the default, the 16 of the table, the xterm 256-colour
    // palette and true colour; inverse swaps.
    void paints_cell_backgrounds_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("color");
        // The rows print a space, so that no glyph covers the middle of the cell, where the colour
        // is read.
        QTest::newRow("default") << " "
                                 << "#0c0c0c";
        QTest::newRow("red from the table") << "\x1b[41m "
                                            << "#cd3131";
        QTest::newRow("bright blue from the table") << "\x1b[104m "
                                                    << "#3b8eea";
        // Entries 16 to 231 of the palette are a 6x6x6 cube, numbered 16 + 36 * red + 6 * green +
        // blue. 196 is 16 + 36 * 5, so red is at its highest level and the other two are at 0.
        QTest::newRow("256-colour cube") << "\x1b[48;5;196m "
                                         << "#ff0000";
        // Entries from 232 up are greys of value 8 + 10 * (n - 232): 244 gives 8 + 120 = 128,
        // which is 0x80 in each channel.
        QTest::newRow("256-colour grey") << "\x1b[48;5;244m "
                                         << "#808080";
        QTest::newRow("true colour") << "\x1b[48;2;1;2;3m "
                                     << "#010203";
        // With the colours swapped, the cell's background is the default foreground, the same
        // #cccccc that the cursor test expects of the block.
        QTest::newRow("inverse of the defaults") << "\x1b[7m "
                                                 << "#cccccc";
        // The green is set as a foreground (32) and becomes the background through the 7 after it.
        QTest::newRow("inverse of a foreground") << "\x1b[32;7m "
                                                 << "#0dbc79";
    }
    void paints_cell_backgrounds()
    {
        QFETCH(QString, output);
        QFETCH(QString, color);
        auto widget = shown_widget();
        QVERIFY(widget);
        // The reset ends the colour under test before the default is checked in column 5. The line
        // break takes the cursor to row 1, so its block is not in the row that is sampled.
        widget->append_text(output + QStringLiteral("\x1b[0m\r\n"));
        QCOMPARE(cell_color(*widget, 0, 0).name(), color);
        // Beyond the written cell the default background.
        QCOMPARE(cell_color(*widget, 5, 0).name(), QStringLiteral("#0c0c0c"));
    }

    void paints_text_in_its_colour()
    {
        auto widget = shown_widget();
        QVERIFY(widget);
        // Palette colour 46 is 16 + 6 * 5: green at its highest level in the cube, no red and no
        // blue.
        widget->append_text(QStringLiteral("\x1b[38;5;46m\u2588\u2588\x1b[0m\r\n"));
        // A full block in palette colour 46 (#00ff00) covers its cell's middle.
        QCOMPARE(cell_color(*widget, 0, 0).name(), QStringLiteral("#00ff00"));
    }

    void cursor_is_a_visible_block_while_focused()
    {
        auto widget = shown_widget();
        QVERIFY(widget);
        // Focus is granted by the window system through the event loop, so hasFocus() has to be
        // waited for. The colours below are those of a focused terminal; without this wait they
        // could be read too early.
        widget->activateWindow();
        widget->setFocus();
        QTRY_VERIFY(widget->hasFocus());
        widget->append_text(QStringLiteral("ab"));
        // After two characters the cursor stands in column 2. Its block takes the default
        // foreground colour, and column 3 shows that it is one cell wide.
        QTRY_COMPARE(cell_color(*widget, 2, 0).name(), QStringLiteral("#cccccc"));
        QCOMPARE(cell_color(*widget, 3, 0).name(), QStringLiteral("#0c0c0c"));
        // Moved by the output: the old place is blank again.
        widget->append_text(QStringLiteral("\x1b[3;5H"));
        // Cursor positions in escape sequences count from 1 and give the row first: 3;5 is column
        // 4 of row 2 here.
        QTRY_COMPARE(cell_color(*widget, 4, 2).name(), QStringLiteral("#cccccc"));
        QCOMPARE(cell_color(*widget, 2, 0).name(), QStringLiteral("#0c0c0c"));
        // Hidden by the program (DECTCEM).
        widget->append_text(QStringLiteral("\x1b[?25l"));
        QTRY_COMPARE(cell_color(*widget, 4, 2).name(), QStringLiteral("#0c0c0c"));
    }

    void grid_fits_the_widget_and_resizes_are_coalesced()
    {
        auto widget = shown_widget({400, 300});
        QVERIFY(widget);
        const QSize cell = widget->cell_size();
        // The loop below resizes five times without returning to the event loop. The grid must
        // follow at once, but the signal may come only after the last size, so that the shell is
        // not told of each step while a window edge is dragged.
        QSignalSpy sizes(widget.get(), &TerminalScreenWidget::size_changed);
        for (int width = 500; width <= 900; width += 100)
            widget->resize(width, 400);
        // Integer division drops a cell that fits only in part: a viewport 895 wide with cells 10
        // wide has 89 columns. The viewport is measured, not the widget, because the scroll bar
        // and frame take their share of the widget.
        const QSize expected(widget->viewport()->width() / cell.width(),
                             widget->viewport()->height() / cell.height());
        QCOMPARE(widget->size_in_cells(), expected);
        QCOMPARE(widget->screen().columns(), expected.width());
        // The signal is waited for, while the grid above was compared directly. Exactly one call
        // with the final columns and rows shows that the sizes in between were merged.
        QTRY_COMPARE(sizes.size(), 1);
        QCOMPARE(sizes.at(0).at(0).toInt(), expected.width());
        QCOMPARE(sizes.at(0).at(1).toInt(), expected.height());
        // Smaller than one cell: still one.
        widget->resize(2, 2);
        // Dividing 2 pixels by a cell size would give 0. The lower bound of one column and one row
        // keeps the grid from becoming empty, and this size is announced as well.
        QCOMPARE(widget->size_in_cells(), QSize(1, 1));
        QTRY_COMPARE(sizes.size(), 2);
    }

    void keys_as_xterm_sends_them_data()
    {
        QTest::addColumn<QString>("modes");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("sent");
        // Backspace sends DEL (0x7f), not the BS character 0x08.
        QTest::newRow("backspace") << "" << int(Qt::Key_Backspace) << 0 << "\x7f";
        QTest::newRow("up") << "" << int(Qt::Key_Up) << 0 << "\x1b[A";
        // With application cursor keys on, the arrows start with ESC O instead of ESC [. Programs
        // that turn this mode on expect that form, so the key's text depends on earlier output.
        QTest::newRow("up after DECCKM") << "\x1b[?1h" << int(Qt::Key_Up) << 0 << "\x1bOA";
        // Qt normally uses Tab to move the focus to the next widget. The terminal has to take the
        // key before that happens, or completion in the shell would not work.
        QTest::newRow("tab stays in the terminal") << "" << int(Qt::Key_Tab) << 0 << "\t";
        // Ctrl with a letter sends the letter's code with only its low five bits: C is 0x43 and
        // gives 0x03, V is 0x56 and gives 0x16. Both go to the shell, which is why copy and paste
        // need Shift as well.
        QTest::newRow("ctrl+c") << "" << int(Qt::Key_C) << int(Qt::ControlModifier) << "\x03";
        QTest::newRow("ctrl+v") << "" << int(Qt::Key_V) << int(Qt::ControlModifier) << "\x16";
        QTest::newRow("f2") << "" << int(Qt::Key_F2) << 0 << "\x1bOQ";
        // Without Shift the paging key belongs to the program. With Shift it scrolls the history
        // and sends nothing, as the scrollback test checks.
        QTest::newRow("page down") << "" << int(Qt::Key_PageDown) << 0 << "\x1b[6~";
    }
    void keys_as_xterm_sends_them()
    {
        QFETCH(QString, modes);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, sent);
        auto widget = shown_widget();
        QVERIFY(widget);
        widget->append_text(modes);
        // The spy is made after the modes are written, so it counts what the key press sends and
        // nothing from the setup.
        QSignalSpy spy(widget.get(), &TerminalScreenWidget::key_pressed);
        QTest::keyClick(widget.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), sent);
    }

    void terminal_answers_go_to_the_shell()
    {
        TerminalScreenWidget widget;
        QSignalSpy spy(&widget, &TerminalScreenWidget::key_pressed);
        // The first sequence puts the cursor at row 2, column 3, and the second asks for its
        // position. The answer leaves through key_pressed, like typed text, so whatever passes
        // keys on to the shell passes on the terminal's answers too.
        widget.append_text(QStringLiteral("\x1b[2;3H\x1b[6n"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("\x1b[2;3R"));
    }

    void mouse_selects_characters_words_and_lines_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("selected");
        QTest::newRow("drag") << "drag"
                              << "hello";
        // The rows are joined with a newline, and the blank cells after the end of the first line
        // are left out.
        QTest::newRow("drag over two lines") << "drag2"
                                             << "world some/path.txt\nsecond";
        // The slash and the dot count as parts of a word, so that a path is taken whole with one
        // double-click.
        QTest::newRow("double-click a word") << "double"
                                             << "some/path.txt";
        QTest::newRow("triple-click a line") << "triple"
                                             << "hello world some/path.txt";
    }
    void mouse_selects_characters_words_and_lines()
    {
        QFETCH(QString, gesture);
        QFETCH(QString, selected);
        auto widget = shown_widget();
        QVERIFY(widget);
        widget->append_text(QStringLiteral("hello world some/path.txt\r\nsecond line"));
        QWidget *area = widget->viewport();
        if (gesture == "drag" || gesture == "drag2") {
            // The press lands one pixel inside the left edge of its cell: the middle is at w / 2,
            // and w / 2 - 1 is taken off. That includes the first character. Pressing in the
            // middle would put the start at the point where the selection turns to the next
            // character.
            const QPoint from = cell_center(*widget, gesture == "drag" ? 0 : 6, 0)
                                - QPoint(widget->cell_size().width() / 2 - 1, 0);
            // Ending in the middle of a cell includes it: from column 0 to the middle of column 4
            // gives the five letters of "hello". In the second gesture, column 5 of row 1 is the
            // "d" of "second".
            const QPoint to
                = gesture == "drag" ? cell_center(*widget, 4, 0) : cell_center(*widget, 5, 1);
            QTest::mousePress(area, Qt::LeftButton, {}, from);
            // A move has no button that caused it, so the first button argument is NoButton. The
            // held button goes into the second one, which is how a drag is told from mere
            // hovering.
            QMouseEvent move(QEvent::MouseMove, to, area->mapToGlobal(to), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(area, &move);
            QTest::mouseRelease(area, Qt::LeftButton, {}, to);
        } else {
            // Column 14 is the "m" of "some/path.txt", which covers columns 12 to 24, so the word
            // has to grow to both sides from the click.
            const QPoint at = cell_center(*widget, 14, 0);
            QTest::mousePress(area, Qt::LeftButton, {}, at);
            QTest::mouseRelease(area, Qt::LeftButton, {}, at);
            QTest::mouseDClick(area, Qt::LeftButton, {}, at);
            // Qt has no event for a triple click. It arrives as another plain press soon after the
            // double click at the same place, and the widget has to recognise it from that.
            if (gesture == "triple") {
                QTest::mousePress(area, Qt::LeftButton, {}, at);
                QTest::mouseRelease(area, Qt::LeftButton, {}, at);
            }
        }
        QCOMPARE(widget->selected_text(), selected);
        // Ctrl+Shift+C copies it; nothing goes to the shell.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QSignalSpy spy(widget.get(), &TerminalScreenWidget::key_pressed);
        QTest::keyClick(widget.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // The clipboard held "before" until the shortcut, so a copy that did not happen cannot
        // pass on text left by an earlier row.
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);
        QCOMPARE(spy.size(), 0);
    }

    void paste_is_bracketed_when_the_shell_asked_data()
    {
        QTest::addColumn<QString>("modes");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("sent");
        // The line break of the clipboard is sent as a carriage return, which is what the Enter
        // key sends.
        QTest::newRow("plain") << ""
                               << "keys"
                               << "echo a\recho b";
        // A program that turned on mode 2004 gets the text between ESC[200~ and ESC[201~. It can
        // then tell pasted text from typed keys, and a shell need not run each line as it arrives.
        QTest::newRow("bracketed") << "\x1b[?2004h"
                                   << "keys"
                                   << "\x1b[200~echo a\recho b\x1b[201~";
        QTest::newRow("bracketed, menu") << "\x1b[?2004h"
                                         << "menu"
                                         << "\x1b[200~echo a\recho b\x1b[201~";
        QTest::newRow("shift+insert") << "\x1b[?2004h"
                                      << "shift+insert"
                                      << "\x1b[200~echo a\recho b\x1b[201~";
        // The mode in force at the moment of pasting decides, not whether it was on at some time
        // before.
        QTest::newRow("bracket turned off again") << "\x1b[?2004h\x1b[?2004l"
                                                  << "keys"
                                                  << "echo a\recho b";
    }
    void paste_is_bracketed_when_the_shell_asked()
    {
        QFETCH(QString, modes);
        QFETCH(QString, way);
        QFETCH(QString, sent);
        auto widget = shown_widget();
        QVERIFY(widget);
        widget->append_text(modes);
        QGuiApplication::clipboard()->setText(QStringLiteral("echo a\necho b"));
        QSignalSpy spy(widget.get(), &TerminalScreenWidget::key_pressed);
        if (way == "keys") {
            QTest::keyClick(widget.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        } else if (way == "shift+insert") {
            QTest::keyClick(widget.get(), Qt::Key_Insert, Qt::ShiftModifier);
        } else {
            // The driver has to exist before the event is sent: sendEvent() delivers at once, so
            // the menu opens and is answered inside that call. That is also why the result can be
            // checked right after it.
            test::PopupDriver popup({"Paste"});
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                    widget->viewport()->mapToGlobal(QPoint(10, 10)));
            QApplication::sendEvent(widget->viewport(), &event);
            QVERIFY(popup.triggered);
        }
        // Markers and text come in one signal, so no other input can get between them.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), sent);
    }

    // Every way of pasting goes through the same filter: no crafted clipboard ends the bracket.
    void crafted_paste_stays_inside_the_bracket_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("sent");
        // Cutting out the complete ESC[201~ once would join the ESC[20 before it with the 1~ after
        // it into a new end marker. The expected text has lost its two ESC characters instead, so
        // what is left of both sequences is plain text, and the newline became a carriage return.
        QTest::newRow("end marker rebuilt by a one-pass removal")
            << "keys"
            << "\x1b[20\x1b[201~1~touch m\n"
            << "\x1b[200~[20[201~1~touch m\r\x1b[201~";
        // The character 0x03 is what Ctrl+C sends when typed. In a paste it is left out, while the
        // letters around it stay.
        QTest::newRow("interrupt, menu") << "menu"
                                         << "a\x03touch m\n"
                                         << "\x1b[200~atouch m\r\x1b[201~";
        // U+009B is the one-character form of ESC [, so removing only ESC would leave a working
        // end marker. It is built from a QChar because \x9b in a literal would take in the digits
        // 201 after it as part of the escape.
        QTest::newRow("C1 CSI, shift+insert") << "shift+insert" << QString(QChar(0x9b)) + "201~x"
                                              << "\x1b[200~201~x\x1b[201~";
    }
    void crafted_paste_stays_inside_the_bracket()
    {
        QFETCH(QString, way);
        QFETCH(QString, clipboard);
        QFETCH(QString, sent);
        auto widget = shown_widget();
        QVERIFY(widget);
        // Every row runs with the bracket on, set before the spy exists, so the rows differ only
        // in the clipboard and the way of pasting.
        widget->append_text(QStringLiteral("\x1b[?2004h"));
        QGuiApplication::clipboard()->setText(clipboard);
        QSignalSpy spy(widget.get(), &TerminalScreenWidget::key_pressed);
        if (way == "keys") {
            QTest::keyClick(widget.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        } else if (way == "shift+insert") {
            QTest::keyClick(widget.get(), Qt::Key_Insert, Qt::ShiftModifier);
        } else {
            test::PopupDriver popup({"Paste"});
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                    widget->viewport()->mapToGlobal(QPoint(10, 10)));
            QApplication::sendEvent(widget->viewport(), &event);
            QVERIFY(popup.triggered);
        }
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), sent);
    }

    void menu_shows_the_shortcuts_that_work()
    {
        TerminalScreenWidget widget;
        // The caller owns the menu it gets. Being declared after the widget, it is also destroyed
        // before it.
        std::unique_ptr<QMenu> menu(widget._build_context_menu());
        QStringList shortcuts;
        // Separators have no text or shortcut and are skipped. Portable text gives the same names
        // on each platform, where the native form may use symbols.
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                shortcuts << test::shown_text(action->text()) + u'='
                                 + action->shortcut().toString(QKeySequence::PortableText);
        // The order counts too, and nothing after the "=" means that the entry has no shortcut. A
        // terminal on its own has no "Full-screen terminal" or "Duplicate tab" entry; they appear
        // in the menu of the SSH view. In "Ctrl++" the second plus is the key.
        QCOMPARE(shortcuts,
                 (QStringList{"Copy=Ctrl+Shift+C", "Paste=Ctrl+Shift+V", "Select All=",
                              "Programs May Copy to the Clipboard=", "Find...=Ctrl+Shift+F",
                              "Zoom In=Ctrl++", "Zoom Out=Ctrl+-", "Reset Zoom=Ctrl+0"}));
    }

    // Ctrl+plus, Ctrl+minus and Ctrl+0 (and the menu) change the font of this terminal: the
    // cells and so the grid follow, and the new size is announced for the shell.
    void zoom_changes_the_grid_and_tells_the_shell()
    {
        auto widget = shown_widget();
        QVERIFY(widget);
        QCOMPARE(widget->font_size(), TerminalScreenWidget::DEFAULT_FONT_SIZE);
        const QSize cell = widget->cell_size();
        const int columns = widget->screen().columns();
        QSignalSpy sizes(widget.get(), &TerminalScreenWidget::size_changed);
        QSignalSpy keys(widget.get(), &TerminalScreenWidget::key_pressed);
        // Many keyboards need Shift to type a plus, so the shortcut has to work with and without
        // it. Together the two presses make two steps.
        QTest::keyClick(widget.get(), Qt::Key_Plus, Qt::ControlModifier);
        QTest::keyClick(widget.get(), Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(widget->font_size(), TerminalScreenWidget::DEFAULT_FONT_SIZE + 2);
        QVERIFY(widget->cell_size().width() > cell.width());
        // The widget keeps its size while the cells grow, so fewer columns fit. Only the last
        // announced size is compared below, since changes close together may be merged into one
        // signal.
        QVERIFY(widget->screen().columns() < columns);
        QCOMPARE(widget->screen().columns(), widget->size_in_cells().width());
        QTRY_VERIFY(!sizes.isEmpty());
        QCOMPARE(sizes.last().at(0).toInt(), widget->screen().columns());
        QCOMPARE(sizes.last().at(1).toInt(), widget->screen().rows());
        QTest::keyClick(widget.get(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(widget->font_size(), TerminalScreenWidget::DEFAULT_FONT_SIZE + 1);
        QTest::keyClick(widget.get(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(widget->font_size(), TerminalScreenWidget::DEFAULT_FONT_SIZE);
        // Going back to the default size must restore the very same cells and grid, with nothing
        // left over from the steps before.
        QCOMPARE(widget->cell_size(), cell);
        QCOMPARE(widget->screen().columns(), columns);
        test::PopupDriver popup({"Zoom Out"});
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                widget->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(widget->viewport(), &event);
        QVERIFY(popup.triggered);
        QCOMPARE(widget->font_size(), TerminalScreenWidget::DEFAULT_FONT_SIZE - 1);
        // Once the smallest size is reached, each further call asks for one less and has to leave
        // the font where it is.
        for (int i = 0; i < 50; ++i)
            widget->set_font_size(widget->font_size() - 1);
        QCOMPARE(widget->font_size(), TerminalScreenWidget::MIN_FONT_SIZE);
        QCOMPARE(keys.size(), 0); // none of it reached the shell
    }

    // Ctrl+Shift+F finds text up through the screen and the scrollback (case ignored), Enter
    // goes on upwards, Shift+Enter back down; the match is selected and scrolled into view.
    void find_goes_through_the_scrollback()
    {
        auto widget = shown_widget({640, 300});
        QVERIFY(widget);
        QString output;
        for (int i = 1; i <= 100; ++i)
            output += QStringLiteral("line %1%2\r\n").arg(i).arg(i % 25 == 0 ? " Needle" : "");
        widget->append_text(output + QStringLiteral("\xe4\xb8\xad needle at the end"));
        QSignalSpy keys(widget.get(), &TerminalScreenWidget::key_pressed);
        QTest::keyClick(widget.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        // The pointer is checked before it is used, so a search field that was not made fails the
        // test instead of crashing it.
        QVERIFY(widget->find_input && widget->find_input->isVisible());
        QTRY_VERIFY(widget->find_input->hasFocus());
        QTest::keyClicks(widget->find_input, "NEEDLE");
        // Enter goes to the search field, which has the focus, and not to the terminal, where it
        // would be typed into the shell.
        const auto enter = [&](Qt::KeyboardModifiers mods = {}) {
            QTest::keyClick(widget->find_input, Qt::Key_Return, mods);
        };
        enter();
        // The last line first: the wide character before it counts as two columns.
        QCOMPARE(widget->selected_text(), QStringLiteral("needle"));
        QCOMPARE(widget->scrolled_back(), 0);
        for (int i = 0; i < 4; ++i) { // lines 100, 75, 50, 25
            enter();
            QCOMPARE(widget->selected_text(), QStringLiteral("Needle"));
        }
        // Line 25 is in the scrollback: shown, with the match.
        const int back = widget->scrolled_back();
        QVERIFY(back > 0);
        // The search does not start over from the bottom: without a further match, both the
        // selection and the scroll position must stay.
        enter(); // nothing above it: everything stays
        QCOMPARE(widget->selected_text(), QStringLiteral("Needle"));
        QCOMPARE(widget->scrolled_back(), back);
        enter(Qt::ShiftModifier); // back down, to line 50
        QCOMPARE(widget->selected_text(), QStringLiteral("Needle"));
        QVERIFY(widget->scrolled_back() < back);
        QTest::keyClick(widget->find_input, Qt::Key_Escape);
        QVERIFY(widget->find_input->isHidden());
        QCOMPARE(keys.size(), 0); // none of it reached the shell
        // Positions for searching and selecting count lines from the oldest one in the scrollback
        // and go on through the screen. With 80 lines of scrollback and 21 rows, the first row of
        // the screen is 80 and the last is 100.
        const int last = widget->screen().scrollback_size() + widget->screen().rows() - 1;
        const auto found = widget->find_text(QStringLiteral("LINE 25 "), {last, 0}, true);
        QVERIFY(found);
        QCOMPARE(found->first.column, 0);
        QCOMPARE(found->second.column, 8);
        widget->select(found->first, found->second);
        QCOMPARE(widget->selected_text(), QStringLiteral("line 25"));
        QVERIFY(!widget->find_text(QStringLiteral("absent"), {last, 0}, true));
    }

    // OSC 52 copies reach the clipboard only once the menu entry allows it, per terminal.
    void programs_copy_only_when_allowed()
    {
        auto widget = shown_widget();
        QVERIFY(widget);
        QVERIFY(!widget->copy_from_programs_action->isChecked());
        QGuiApplication::clipboard()->setText(QStringLiteral("mine"));
        // OSC 52 carries the text in base64; this one is "taken", and "c" names the clipboard.
        // While the entry is unchecked, the clipboard has to keep what the user put there.
        widget->append_text(QStringLiteral("\x1b]52;c;dGFrZW4=\x07"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("mine"));
        test::PopupDriver popup({"Programs May Copy to the Clipboard"});
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                widget->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(widget->viewport(), &event);
        QVERIFY(popup.triggered);
        QVERIFY(widget->copy_from_programs_action->isChecked());
        widget->append_text(QStringLiteral("\x1b]52;c;dGFrZW4=\x07"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("taken"));
        // Reading it back is never answered.
        QSignalSpy spy(widget.get(), &TerminalScreenWidget::key_pressed);
        // A question mark in place of the text asks for the contents of the clipboard. An answer
        // would leave through key_pressed and hand the program whatever the user copied elsewhere,
        // so the signal must stay silent even when copying is allowed.
        widget->append_text(QStringLiteral("\x1b]52;c;?\x07"));
        QCOMPARE(spy.size(), 0);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("taken"));
        // A fresh screen (a new session) keeps the terminal's choice.
        widget->reset_screen();
        // This base64 text is "again". It differs from the one before, so the check cannot pass on
        // what the clipboard already held.
        widget->append_text(QStringLiteral("\x1b]52;c;YWdhaW4=\x07"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("again"));
    }

    // Lines scrolled off the top are kept; the wheel, the scroll bar, Shift+PageUp/Down and
    // Shift+Home/End show them, a key goes back to the live screen.
    void scrollback_by_wheel_bar_and_keys()
    {
        auto widget = shown_widget({640, 300});
        QVERIFY(widget);
        QString output;
        for (int i = 1; i <= 200; ++i)
            output += QStringLiteral("line %1\r\n").arg(i);
        widget->append_text(output);
        const int rows = widget->screen().rows();
        const int history = widget->screen().scrollback_size();
        QCOMPARE(history, 201 - rows);
        QCOMPARE(widget->verticalScrollBar()->maximum(), history);
        // The bar counts from the oldest line and scrolled_back() from the live screen, so the
        // bar's value is history minus scrolled_back(). At the maximum the live screen is shown.
        QCOMPARE(widget->verticalScrollBar()->value(), history);

        // An angle of 120 is one notch of a usual wheel, and a positive one turns away from the
        // user, which goes back in the history.
        QWheelEvent wheel(QPointF(20, 20), widget->viewport()->mapToGlobal(QPointF(20, 20)),
                          QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(widget->viewport(), &wheel);
        QCOMPARE(widget->scrolled_back(), TerminalScreenWidget::WHEEL_LINES);
        QCOMPARE(widget->verticalScrollBar()->value(), history - TerminalScreenWidget::WHEEL_LINES);

        QSignalSpy spy(widget.get(), &TerminalScreenWidget::key_pressed);
        QTest::keyClick(widget.get(), Qt::Key_PageUp, Qt::ShiftModifier);
        // A page is one line less than the screen, so one line of the old view stays in sight.
        QCOMPARE(widget->scrolled_back(), TerminalScreenWidget::WHEEL_LINES + rows - 1);
        QTest::keyClick(widget.get(), Qt::Key_PageDown, Qt::ShiftModifier);
        QCOMPARE(widget->scrolled_back(), TerminalScreenWidget::WHEEL_LINES);
        // Shift+Home and Shift+End go to the ends of the scrollback and type nothing.
        QTest::keyClick(widget.get(), Qt::Key_Home, Qt::ShiftModifier);
        QCOMPARE(widget->scrolled_back(), history);
        QTest::keyClick(widget.get(), Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(widget->scrolled_back(), 0);
        QTest::keyClick(widget.get(), Qt::Key_Home, Qt::ShiftModifier);
        QCOMPARE(widget->scrolled_back(), history);
        QCOMPARE(spy.size(), 0);
        // Negative numbers go towards the live screen. Starting at the far end, history - history
        // + WHEEL_LINES leaves WHEEL_LINES.
        widget->scroll_lines(-history + TerminalScreenWidget::WHEEL_LINES);
        QCOMPARE(widget->scrolled_back(), TerminalScreenWidget::WHEEL_LINES);

        widget->verticalScrollBar()->setValue(0);
        QCOMPARE(widget->scrolled_back(), history);
        // The oldest line is at the top now: painted, so it can be selected and copied.
        widget->select({0, 0}, {0, 6});
        QCOMPARE(widget->selected_text(), QStringLiteral("line 1"));
        // More output keeps the view on the same lines.
        widget->append_text(QStringLiteral("more\r\n"));
        // The new line pushes one more into the scrollback. The distance from the live screen has
        // to grow by one as well, or the text being read would move away under the user.
        QCOMPARE(widget->scrolled_back(), history + 1);
        QTest::keyClick(widget.get(), Qt::Key_X);
        QCOMPARE(widget->scrolled_back(), 0);
        // The one signal is the typed X. The scrolling keys, the bar and the output before it sent
        // nothing.
        QCOMPARE(spy.size(), 1);
    }

    // A program that asked for the mouse gets clicks, drags and the wheel as xterm reports
    // them; without its request the mouse selects, and Shift always keeps it for selecting.
    void mouse_goes_to_the_program_that_asked_data()
    {
        QTest::addColumn<QString>("modes");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("selected");
        // Mode 1000 asks for presses and releases, and 1006 for the SGR form of the reports, with
        // decimal numbers.
        const QString sgr = QStringLiteral("\x1b[?1000h\x1b[?1006h");
        // Reports count cells from 1, so column 3 of row 1 is 4;2. The 0 is the left button; a
        // final M means pressed and a small m released.
        QTest::newRow("click, SGR") << sgr << "click"
                                    << "\x1b[<0;4;2M\x1b[<0;4;2m"
                                    << "";
        // The older form adds 32 to each number and sends it as one character: button 0 is 0x20,
        // column 4 is 0x24 and row 2 is 0x22. A release does not name its button but uses 3, hence
        // 0x23.
        QTest::newRow("click, legacy") << "\x1b[?1000h"
                                       << "click"
                                       << "\x1b[M\x20\x24\x22\x1b[M\x23\x24\x22"
                                       << "";
        // Mode 1002 adds movement while a button is held, marked by 32 added to the button. The
        // press is in column 2, the two moves reach columns 3 and 4, and the release is in column
        // 4.
        QTest::newRow("drag with 1002") << "\x1b[?1002h\x1b[?1006h"
                                        << "drag"
                                        << "\x1b[<0;2;1M\x1b[<32;3;1M\x1b[<32;4;1M\x1b[<0;4;1m"
                                        << "";
        QTest::newRow("drag with 1000 reports only the ends") << sgr << "drag"
                                                              << "\x1b[<0;2;1M\x1b[<0;4;1m"
                                                              << "";
        // Turning the wheel up is reported as button 64, with a press and no release.
        QTest::newRow("wheel") << sgr << "wheel"
                               << "\x1b[<64;3;3M"
                               << "";
        QTest::newRow("shift+drag selects") << sgr << "shift+drag"
                                            << ""
                                            << "bc";
        QTest::newRow("no request: drag selects") << ""
                                                  << "drag"
                                                  << ""
                                                  << "bc";
    }
    void mouse_goes_to_the_program_that_asked()
    {
        QFETCH(QString, modes);
        QFETCH(QString, gesture);
        QFETCH(QString, sent);
        QFETCH(QString, selected);
        auto widget = shown_widget();
        QVERIFY(widget);
        // The text is written before the modes, and ESC[H takes the cursor home. The spy comes
        // after both, so it holds only what the mouse causes.
        widget->append_text(QStringLiteral("abcdef\r\nghijkl\x1b[H") + modes);
        QWidget *area = widget->viewport();
        QSignalSpy spy(widget.get(), &TerminalScreenWidget::key_pressed);
        const Qt::KeyboardModifiers mods
            = gesture == "shift+drag" ? Qt::ShiftModifier : Qt::NoModifier;
        if (gesture == "click") {
            QTest::mouseClick(area, Qt::LeftButton, {}, cell_center(*widget, 3, 1));
        } else if (gesture == "wheel") {
            const QPointF at = cell_center(*widget, 2, 2);
            QWheelEvent wheel(at, area->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(area, &wheel);
        } else {
            // Both ends of the drag lie one pixel inside the left edge of their cells. The
            // selection therefore takes columns 1 and 2, "bc", and stops before column 3, while a
            // report names the cell under the pointer, which is column 3 and counts as 4.
            const QPoint from
                = cell_center(*widget, 1, 0) - QPoint(widget->cell_size().width() / 2 - 1, 0);
            QTest::mousePress(area, Qt::LeftButton, mods, from);
            for (int column : {2, 3}) {
                const QPoint to = column == 3 ? cell_center(*widget, 3, 0)
                                                    - QPoint(widget->cell_size().width() / 2 - 1, 0)
                                              : cell_center(*widget, column, 0);
                QMouseEvent move(QEvent::MouseMove, to, area->mapToGlobal(to), Qt::NoButton,
                                 Qt::LeftButton, mods);
                QApplication::sendEvent(area, &move);
            }
            QTest::mouseRelease(area, Qt::LeftButton, mods,
                                cell_center(*widget, 3, 0)
                                    - QPoint(widget->cell_size().width() / 2 - 1, 0));
        }
        // Press, moves and release may each come in a signal of their own. Joined, they are
        // compared as the stream the program would read, whatever the division into signals.
        QString all;
        for (const QList<QVariant> &call : spy)
            all += call.at(0).toString();
        QCOMPARE(all, sent);
        QCOMPARE(widget->selected_text(), selected);
    }

    // In a full-screen program (alternate screen) the wheel moves its view instead.
    void wheel_in_a_full_screen_program_sends_arrows()
    {
        auto widget = shown_widget();
        QVERIFY(widget);
        // Mode 1049 switches to the alternate screen, and ?1 turns on application cursor keys, so
        // the arrows made from the wheel must use the ESC O form, just like typed ones.
        widget->append_text(QStringLiteral("\x1b[?1049h\x1b[?1h"));
        QSignalSpy spy(widget.get(), &TerminalScreenWidget::key_pressed);
        QWheelEvent wheel(QPointF(20, 20), widget->viewport()->mapToGlobal(QPointF(20, 20)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget->viewport(), &wheel);
        QCOMPARE(spy.size(), 1);
        // One notch towards the user becomes three Down keys, sent together. The terminal's own
        // view must not scroll as well.
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("\x1bOB\x1bOB\x1bOB"));
        QCOMPARE(widget->scrolled_back(), 0);
    }

    void wide_characters_take_two_cells()
    {
        auto widget = shown_widget();
        QVERIFY(widget);
        widget->append_text(QStringLiteral("\u4e2d\u6587x"));
        const TerminalLine &line = widget->screen().line(0);
        // A wide character is kept in the first of its two cells with width 2; the second is a
        // filler of width 0. The two characters take columns 0 to 3, which puts the x in column 4.
        QCOMPARE(int(line.cells[0].width), 2);
        QCOMPARE(int(line.cells[1].width), 0);
        QCOMPARE(line.cells[4].ch, U'x');
        QCOMPARE(screen_text(*widget).section(u'\n', 0, 0), QStringLiteral("\u4e2d\u6587x"));
        // Selecting the cells gives the characters once.
        widget->select({widget->screen().scrollback_size(), 0},
                       {widget->screen().scrollback_size(), 5});
        // The selection covers cells 0 to 4, and the fillers add nothing to the text. Its line is
        // scrollback_size() because selections count from the oldest line, so that is the first
        // row of the screen.
        QCOMPARE(widget->selected_text(), QStringLiteral("\u4e2d\u6587x"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the code moc generates for it is
// included after it, where the type is complete.
QTEST_MAIN(TstTerminalScreenWidget)
#include "tst_terminal_screen_widget.moc"
