// TerminalScreen: what output does to the grid, the cursor, the renditions, the modes, the
// answers to the shell, the alternate screen, the scrollback, resizing and damage; and that the
// screen never depends on where the output was cut.
#include "core/terminal/terminal_screen.h"

#include <QRandomGenerator>
#include <QTest>

using namespace corvane;

namespace {

// The visible rows as text, joined with '|', trailing blanks dropped.
QString rows_text(const TerminalScreen &screen)
{
    // Empty rows are kept by the join, so the position of a text between the bars is its row:
    // "ab|cd||" is two filled rows out of four.
    QStringList out;
    for (int r = 0; r < screen.rows(); ++r)
        out << screen.line(r).to_string();
    return out.join(u'|');
}

// Everything a widget could draw, for comparing two screens.
QString full_state(const TerminalScreen &screen)
{
    // Holds text, colours, attributes and width for each cell, so two screens that read the same
    // but differ in a background or in half of a wide character compare as different. The modes
    // and the scrollback are not part of it.
    QString out;
    for (int r = 0; r < screen.rows(); ++r) {
        const TerminalLine &line = screen.line(r);
        for (int c = 0; c < screen.columns(); ++c) {
            const TerminalCell &cell = line.cells[std::size_t(c)];
            out += line.text(c)
                   + QStringLiteral("/%1/%2/%3/%4 ")
                         .arg(cell.fg)
                         .arg(cell.bg)
                         .arg(cell.attrs)
                         .arg(cell.width);
        }
        out += u'\n';
    }
    const TerminalCursor c = screen.cursor();
    // The pending wrap is included because the cursor's position cannot show it: it stays on the
    // last column with or without one.
    return out + QStringLiteral("cursor %1,%2 %3").arg(c.row).arg(c.column).arg(c.pending_wrap);
}

// Expected colours go through the screen's own packing, so the rows do not depend on how a colour
// is laid out in the integer. The default colour is written as 0 in the tables.
constexpr std::uint32_t palette(int i)
{
    return TerminalCell::pack({TerminalColor::Kind::Palette, std::uint32_t(i)});
}
constexpr std::uint32_t rgb(std::uint32_t v)
{
    return TerminalCell::pack({TerminalColor::Kind::Rgb, v});
}

} // namespace

// Most slots feed bytes to a small screen and compare the result with a table. The grid, the
// copies and one long stream are also fed in pieces, since the parser has to keep its state
// between calls.
class TestTerminalScreen : public QObject
{
    Q_OBJECT

private slots:
    void grid_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("rows"); // 10x4 screen
        QTest::addColumn<int>("cursor_row");
        QTest::addColumn<int>("cursor_column");

        QTest::newRow("text") << QByteArray("abc") << "abc|||" << 0 << 3;
        QTest::newRow("CR LF") << QByteArray("ab\r\ncd") << "ab|cd||" << 1 << 2;
        QTest::newRow("LF keeps the column") << QByteArray("ab\ncd") << "ab|  cd||" << 1 << 4;
        // The cursor stays on column 9 and does not move to the next row yet. The wrap happens
        // only when another character comes, as the next row shows.
        QTest::newRow("last column waits to wrap")
            << QByteArray("0123456789") << "0123456789|||" << 0 << 9;
        QTest::newRow("wrap on the next character")
            << QByteArray("0123456789X") << "0123456789|X||" << 1 << 1;
        // CR moves to column 0 of the same row and forgets the wrap, so X replaces the 0.
        QTest::newRow("CR cancels the pending wrap")
            << QByteArray("0123456789\rX") << "X123456789|||" << 0 << 1;
        // Without auto-wrap A and B both land on column 9, and the last one stays.
        QTest::newRow("no auto-wrap overwrites the last column")
            << QByteArray("\x1b[?7l0123456789AB") << "012345678B|||" << 0 << 9;
        // The cursor counts as being on column 9, so BS goes to column 8 and X replaces the 8.
        QTest::newRow("BS after a pending wrap")
            << QByteArray("0123456789\bX") << "01234567X9|||" << 0 << 9;
        // Sequences count from 1 and the cursor from 0: 2;3 is row 1, column 2, and writing X
        // moves on to column 3.
        QTest::newRow("CUP") << QByteArray("\x1b[2;3HX") << "|  X||" << 1 << 3;
        QTest::newRow("CUP clamps") << QByteArray("\x1b[99;99HX") << "|||         X" << 3 << 9;
        // Three down and four right put X at row 3, column 4, which leaves the cursor on column 5.
        // Two up and two left then give row 1, column 3 for Y.
        QTest::newRow("cursor moves")
            << QByteArray("\x1b[3B\x1b[4CX\x1b[2A\x1b[2DY") << "|   Y||    X" << 1 << 4;
        QTest::newRow("CHA and VPA") << QByteArray("\x1b[5G\x1b[3dX") << "||    X|" << 2 << 5;
        // The region is rows 1 and 2 counted from 0, so position 1;1 means row 1 and not the top
        // of the screen.
        QTest::newRow("origin mode counts from the margin")
            << QByteArray("\x1b[2;3r\x1b[?6h\x1b[1;1HX") << "|X||" << 1 << 1;
        QTest::newRow("origin mode keeps the cursor inside")
            << QByteArray("\x1b[2;3r\x1b[?6h\x1b[9;1HX") << "||X|" << 2 << 1;
        // The line feed at the bottom margin drops b and moves c up; a and d lie outside the
        // region and stay.
        QTest::newRow("LF scrolls inside the region")
            << QByteArray("a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[3;1H\nX") << "a|c|X|d" << 2 << 1;
        // The opposite case: at the top margin b moves down, c falls out of the region, and d
        // stays.
        QTest::newRow("RI scrolls down at the top margin")
            << QByteArray("a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[2;1H\x1bMX") << "a|X|b|d" << 1 << 1;
        // Besides opening a line, IL moves the cursor to column 0, although it was on column 4.
        QTest::newRow("IL") << QByteArray("a\r\nb\r\nc\x1b[2;5H\x1b[L") << "a||b|c" << 1 << 0;
        QTest::newRow("DL") << QByteArray("a\r\nb\r\nc\x1b[1;1H\x1b[2M") << "c|||" << 0 << 0;
        // The cursor is on row 0 and the region starts at row 2, so nothing moves.
        QTest::newRow("IL outside the region does nothing")
            << QByteArray("a\r\nb\x1b[3;4r\x1b[1;1H\x1b[L") << "a|b||" << 0 << 0;
        // Two blanks open at column 1 and the rest moves right. DCH below closes the gap instead,
        // and ECH blanks cells without moving any.
        QTest::newRow("ICH") << QByteArray("abcdef\x1b[1;2H\x1b[2@") << "a  bcdef|||" << 0 << 1;
        QTest::newRow("DCH") << QByteArray("abcdef\x1b[1;2H\x1b[2P") << "adef|||" << 0 << 1;
        QTest::newRow("ECH") << QByteArray("abcdef\x1b[1;2H\x1b[2X") << "a  def|||" << 0 << 1;
        // In insert mode XY pushes abc to the right, giving XYabc. Z is written after the mode has
        // ended, so it replaces the a.
        QTest::newRow("insert mode")
            << QByteArray("abc\r\x1b[4hXY\x1b[4lZ") << "XYZbc|||" << 0 << 3;
        QTest::newRow("EL 0") << QByteArray("abcdef\x1b[1;3H\x1b[K") << "ab|||" << 0 << 2;
        // The cell under the cursor is erased too: columns 0 to 2 are blank and def stays.
        QTest::newRow("EL 1") << QByteArray("abcdef\x1b[1;3H\x1b[1K") << "   def|||" << 0 << 2;
        QTest::newRow("EL 2") << QByteArray("abcdef\x1b[2K") << "|||" << 0 << 6;
        // As xterm does: the cursor is on the last column, and the erase ends the wrap.
        QTest::newRow("EL with the wrap pending")
            << QByteArray("0123456789\x1b[KX") << "012345678X|||" << 0 << 9;
        // The erase ends the wrap, so CR LF moves down one row only.
        QTest::newRow("ECH with the wrap pending")
            << QByteArray("0123456789\x1b[X\r\n") << "012345678|||" << 1 << 0;
        QTest::newRow("ED 0") << QByteArray("ab\r\ncd\r\nef\x1b[2;2H\x1b[J") << "ab|c||" << 1 << 1;
        // Everything before the cursor goes, and so does the cell under it: row 0 and the c of row
        // 1.
        QTest::newRow("ED 1") << QByteArray("ab\r\ncd\r\nef\x1b[2;1H\x1b[1J") << "| d|ef|" << 1
                              << 0;
        QTest::newRow("ED 2 keeps the cursor") << QByteArray("ab\r\ncd\x1b[2J") << "|||" << 1 << 2;
        // Stops are eight columns apart, so the first tab goes to column 8. After X no stop is
        // left, and the second tab stays on the last column, 9.
        QTest::newRow("tab stops, the last one is the margin")
            << QByteArray("\tX\tY") << "        XY|||" << 0 << 9;
        // All stops are cleared and one is set on column 3, so the tab from column 0 goes there
        // and not to 8.
        QTest::newRow("set and clear tab stops")
            << QByteArray("\x1b[3g\x1b[1;4H\x1bH\r\tX") << "   X|||" << 0 << 4;
        QTest::newRow("CBT") << QByteArray("\x1b[1;10H\x1b[ZX") << "        X|||" << 0 << 9;
        // The letters are drawn as lines only until ESC ( B; the last q is plain again. The
        // underscore is a blank in this set and still takes a cell, hence column 6.
        QTest::newRow("DEC special graphics")
            << QByteArray("\x1b(0qxlj_\x1b(Bq") << "─│┌┘ q|||" << 0 << 6;
        QTest::newRow("UK set") << QByteArray("\x1b(A#\x1b(B#") << "£#|||" << 0 << 2;
        // ESC ) 0 only loads the second set; SO switches to it and SI goes back to the first.
        QTest::newRow("SO and SI") << QByteArray("\x1b)0\x0eq\x0fq") << "─q|||" << 0 << 2;
        // The second cell of the character gives no text, so the row reads 中a while the cursor is
        // on column 3.
        QTest::newRow("double width") << QByteArray("\xe4\xb8\xad"
                                                    "a")
                                      << "中a|||" << 0 << 3;
        // One column is left and two are needed, so the character wraps whole and column 9 stays
        // blank.
        QTest::newRow("double width does not fit the last column")
            << QByteArray("012345678\xe4\xb8\xad") << "012345678|中||" << 1 << 2;
        // X falls on the second half. The first half cannot stand alone and turns into a blank.
        QTest::newRow("overwriting half of a double-width character")
            << QByteArray("\xe4\xb8\xad\x1b[1;2HX") << " X|||" << 0 << 2;
        // The mark joins the cell of the e and takes no column of its own, so x is on column 1.
        QTest::newRow("combining mark")
            << QByteArray("e\xcc\x81x") << QString::fromUtf8("e\xcc\x81x|||") << 0 << 2;
        QTest::newRow("REP") << QByteArray("a\x1b[3b") << "aaaa|||" << 0 << 4;
        QTest::newRow("DECALN") << QByteArray("\x1b#8")
                                << "EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE" << 0 << 0;
        // The literal is split after \x1b because the 7 and the 8 are hex digits and would be read
        // as part of the escape.
        QTest::newRow("save and restore the cursor") << QByteArray("\x1b[2;3H\x1b"
                                                                   "7\x1b[HX\x1b"
                                                                   "8Y")
                                                     << "X|  Y||" << 1 << 3;
        QTest::newRow("OSC title ended by BEL")
            << QByteArray("\x1b]0;title\x07ok") << "ok|||" << 0 << 2;
        QTest::newRow("OSC ended by ST") << QByteArray("\x1b]2;t\x1b\\ok") << "ok|||" << 0 << 2;
        QTest::newRow("DCS skipped whole")
            << QByteArray("\x1bPq#0;2;0;0;0\x1b\\ok") << "ok|||" << 0 << 2;
        QTest::newRow("APC, PM, SOS skipped")
            << QByteArray("\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\ok") << "ok|||" << 0 << 2;
        QTest::newRow("private and intermediate sequences dropped")
            << QByteArray("\x1b[>4;1m\x1b[2 q\x1b[?1;2$pok") << "ok|||" << 0 << 2;
        QTest::newRow("CAN aborts a sequence") << QByteArray("\x1b[3\x18X") << "X|||" << 0 << 1;
        // The CR takes effect at once, inside the unfinished sequence: the cursor goes to column
        // 0, then 2C moves it to column 2, where X is written.
        QTest::newRow("controls act inside a sequence")
            << QByteArray("ab\x1b[\r2CX") << "abX|||" << 0 << 3;
        // The C1 character arrives as the two bytes of its UTF-8 form and not as a bare 0x9b.
        QTest::newRow("C1 CSI in UTF-8") << QByteArray("\xc2\x9b"
                                                       "2CX")
                                         << "  X|||" << 0 << 3;
        // The two bytes of the unfinished character give one U+FFFD between them, and the A that
        // broke it off is still printed.
        QTest::newRow("cut UTF-8 is one replacement") << QByteArray("\xe4\xb8"
                                                                    "A")
                                                      << "\uFFFDA|||" << 0 << 2;
        QTest::newRow("DECCOLM leaves the screen") << QByteArray("ab\x1b[?3h") << "ab|||" << 0 << 2;
        // With 132-column switching allowed, as in xterm: cleared, homed, margins reset (the
        // line feed on the last row scrolls the whole screen, not the old region).
        QTest::newRow("DECCOLM with switching allowed starts afresh")
            << QByteArray("ab\r\ncd\x1b[2;3r\x1b[?40h\x1b[?3lX\x1b[4;1H\nY") << "|||Y" << 3 << 1;
        QTest::newRow("DECCOLM to 132 columns with switching allowed")
            << QByteArray("ab\r\ncd\x1b[?40h\x1b[?3h") << "|||" << 0 << 0;
        // X lands on the very first row, not on the top margin that origin mode would count from.
        QTest::newRow("DECCOLM homes in origin mode too")
            << QByteArray("\x1b[2;3r\x1b[?6h\x1b[?40h\x1b[?3hX") << "X|||" << 0 << 1;
        QTest::newRow("DECCOLM once switching is disallowed again")
            << QByteArray("ab\x1b[?40h\x1b[?40l\x1b[?3h") << "ab|||" << 0 << 2;
        // A tab does not cancel the wrap as CR does: X still goes to the next row.
        QTest::newRow("tab keeps a pending wrap")
            << QByteArray("0123456789\tX") << "0123456789|X||" << 1 << 1;
        QTest::newRow("CHT keeps a pending wrap")
            << QByteArray("0123456789\x1b[2IX") << "0123456789|X||" << 1 << 1;
        QTest::newRow("tab at the last column without auto-wrap")
            << QByteArray("\x1b[?7l0123456789\tX") << "012345678X|||" << 0 << 9;
        // With no wrap there is no place for the second half, so nothing is written and the cursor
        // stays on column 9.
        QTest::newRow("wide character at the last column without auto-wrap is dropped")
            << QByteArray("\x1b[?7l012345678\xe4\xb8\xad") << "012345678|||" << 0 << 9;
        QTest::newRow("text after a dropped wide character")
            << QByteArray("\x1b[?7l012345678\xe4\xb8\xadZ") << "012345678Z|||" << 0 << 9;
        // Three marks more than the limit are fed. The extra ones vanish without taking a cell, so
        // x still follows on column 1.
        QTest::newRow("combining marks beyond the limit are dropped")
            << QByteArray("e")
                   + QByteArray("\xcc\x81").repeated(TerminalScreen::MAX_MARKS_PER_CELL + 3) + "x"
            << QString::fromUtf8(
                   QByteArray("e")
                   + QByteArray("\xcc\x81").repeated(TerminalScreen::MAX_MARKS_PER_CELL) + "x|||")
            << 0 << 2;
    }

    void grid()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, rows);
        QFETCH(int, cursor_row);
        QFETCH(int, cursor_column);
        // The size has to match the 10x4 that the rows are written for.
        TerminalScreen whole(10, 4);
        whole.feed(input);
        QCOMPARE(rows_text(whole), rows);
        QCOMPARE(whole.cursor().row, cursor_row);
        QCOMPARE(whole.cursor().column, cursor_column);
        // Any cut into two pieces, and byte by byte, gives the same screen.
        const QString expected = full_state(whole);
        // Starts at 1 because a cut at 0 would only feed the whole input again.
        for (qsizetype cut = 1; cut < input.size(); ++cut) {
            TerminalScreen split(10, 4);
            split.feed(QByteArrayView(input).first(cut));
            split.feed(QByteArrayView(input).sliced(cut));
            QCOMPARE(full_state(split), expected);
        }
        TerminalScreen bytewise(10, 4);
        // Cuts at every place at once, so a character or a sequence has to survive more than one
        // break.
        for (char c : input)
            bytewise.feed(QByteArrayView(&c, 1));
        QCOMPARE(full_state(bytewise), expected);
    }

    // Only one cell is looked at, so each input has to leave its result at the top left.
    void renditions_data()
    {
        QTest::addColumn<QByteArray>("input"); // the cell checked is the one at 0,0
        QTest::addColumn<uint>("fg");
        QTest::addColumn<uint>("bg");
        QTest::addColumn<int>("attrs");

        using namespace cell_attr;
        QTest::newRow("bold red") << QByteArray("\x1b[1;31mX") << uint(palette(1)) << 0u
                                  << int(Bold);
        // 91 and 101 are the bright variants of 31 and 41, so both come to palette entry 9.
        QTest::newRow("bright") << QByteArray("\x1b[91;101mX") << uint(palette(9))
                                << uint(palette(9)) << 0;
        QTest::newRow("256 colours")
            << QByteArray("\x1b[38;5;196;48;5;4mX") << uint(palette(196)) << uint(palette(4)) << 0;
        QTest::newRow("truecolor")
            << QByteArray("\x1b[38;2;1;2;3mX") << uint(rgb(0x010203)) << 0u << 0;
        // The empty field after the 2 is the colour space and has to be skipped: 10, 20, 30 are
        // 0a, 14, 1e. The next row leaves that field out and the same three numbers have to be
        // found.
        QTest::newRow("truecolor, colon form")
            << QByteArray("\x1b[48:2::10:20:30mX") << 0u << uint(rgb(0x0a141e)) << 0;
        QTest::newRow("truecolor, colon form without colour space")
            << QByteArray("\x1b[38:2:10:20:30mX") << uint(rgb(0x0a141e)) << 0u << 0;
        QTest::newRow("renditions")
            << QByteArray("\x1b[2;3;4;5;7;8;9mX") << 0u << 0u
            << int(Dim | Italic | Underline | Blink | Inverse | Invisible | Strike);
        QTest::newRow("22 ends bold and dim") << QByteArray("\x1b[1;2m\x1b[22mX") << 0u << 0u << 0;
        QTest::newRow("4:0 ends underline") << QByteArray("\x1b[4m\x1b[4:0mX") << 0u << 0u << 0;
        // The 3 belongs to the 4 because a colon joins them; read as a parameter of its own it
        // would switch on italic.
        QTest::newRow("4:3 is an underline")
            << QByteArray("\x1b[4:3mX") << 0u << 0u << int(Underline);
        QTest::newRow("39 and 49 restore the defaults")
            << QByteArray("\x1b[31;42m\x1b[39;49mX") << 0u << 0u << 0;
        QTest::newRow("empty is reset") << QByteArray("\x1b[1;31m\x1b[mX") << 0u << 0u << 0;
        // The empty field in the middle resets the bold set just before it, and red is set after
        // that.
        QTest::newRow("empty field is 0")
            << QByteArray("\x1b[1;;31mX") << uint(palette(1)) << 0u << 0;
        // An erased cell gets the background only: bold is on, yet its attributes are 0.
        QTest::newRow("erase takes the background")
            << QByteArray("\x1b[44;1m\x1b[2J") << 0u << uint(palette(4)) << 0;
        // The cursor starts on the last row, so each of the four line feeds scrolls, and row 0
        // ends up as a line that was scrolled in.
        QTest::newRow("scrolled-in line takes the background")
            << QByteArray("\x1b[4;1H\x1b[45m\n\n\n\n") << 0u << uint(palette(5)) << 0;
    }

    void renditions()
    {
        QFETCH(QByteArray, input);
        QFETCH(uint, fg);
        QFETCH(uint, bg);
        QFETCH(int, attrs);
        TerminalScreen screen(10, 4);
        screen.feed(input);
        const TerminalCell &cell = screen.line(0).cells[0];
        QCOMPARE(uint(cell.fg), fg);
        QCOMPARE(uint(cell.bg), bg);
        QCOMPARE(int(cell.attrs), attrs);
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("reply");

        QTest::newRow("status") << QByteArray("\x1b[5n") << QByteArray("\x1b[0n");
        QTest::newRow("cursor position")
            << QByteArray("\x1b[3;5H\x1b[6n") << QByteArray("\x1b[3;5R");
        // The answer counts from the top margin as the request did: 2;3, although the cursor is on
        // the third line of the screen.
        QTest::newRow("cursor position in origin mode")
            << QByteArray("\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n") << QByteArray("\x1b[2;3R");
        // The request carries a question mark, and so must the answer, for a program to tell the
        // two forms apart.
        QTest::newRow("DEC cursor position") << QByteArray("\x1b[?6n") << QByteArray("\x1b[?1;1R");
        QTest::newRow("primary attributes") << QByteArray("\x1b[c") << QByteArray("\x1b[?1;2c");
        QTest::newRow("primary attributes, 0") << QByteArray("\x1b[0c") << QByteArray("\x1b[?1;2c");
        QTest::newRow("DECID") << QByteArray("\x1bZ") << QByteArray("\x1b[?1;2c");
        QTest::newRow("secondary attributes")
            << QByteArray("\x1b[>c") << QByteArray("\x1b[>0;276;0c");
        QTest::newRow("terminal parameters")
            << QByteArray("\x1b[x") << QByteArray("\x1b[2;1;1;128;128;1;0x");
        // The first number of the answer tells the two requests apart: 3 for a parameter of 1, 2
        // for none.
        QTest::newRow("terminal parameters, solicited")
            << QByteArray("\x1b[1x") << QByteArray("\x1b[3;1;1;128;128;1;0x");
        QTest::newRow("printer status") << QByteArray("\x1b[?15n") << QByteArray("\x1b[?13n");
        // A query that gets no answer has an empty expected reply; the screen must not send
        // anything for it.
        QTest::newRow("colour query dropped") << QByteArray("\x1b]11;?\x07") << QByteArray();
        QTest::newRow("title query dropped") << QByteArray("\x1b[21t") << QByteArray();
        QTest::newRow("cut report request") << QByteArray("\x1b[") << QByteArray();
    }

    void replies()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, reply);
        TerminalScreen screen(10, 4);
        QByteArray sent;
        // Set before feeding, because the answers are given during feed(). They are joined, so a
        // second, unwanted answer would fail the comparison.
        screen.set_reply_handler([&](const QByteArray &b) { sent += b; });
        screen.feed(input);
        QCOMPARE(sent, reply);
    }

    void modes_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("on");

        QTest::newRow("cursor keys") << QByteArray("\x1b[?1h") << "cursor_keys" << true;
        QTest::newRow("cursor keys off")
            << QByteArray("\x1b[?1h\x1b[?1l") << "cursor_keys" << false;
        QTest::newRow("keypad") << QByteArray("\x1b=") << "keypad" << true;
        QTest::newRow("keypad off") << QByteArray("\x1b=\x1b>") << "keypad" << false;
        QTest::newRow("bracketed paste") << QByteArray("\x1b[?2004h") << "paste" << true;
        QTest::newRow("bracketed paste off")
            << QByteArray("\x1b[?2004h\x1b[?2004l") << "paste" << false;
        // One sequence can set several modes; the last of the list is checked, so reading only the
        // first would fail.
        QTest::newRow("several at once") << QByteArray("\x1b[?1;2004h") << "paste" << true;
        // Three mode numbers lead to the alternate screen, and all are seen in the same flag.
        QTest::newRow("1049") << QByteArray("\x1b[?1049h") << "alternate" << true;
        QTest::newRow("1047") << QByteArray("\x1b[?1047h") << "alternate" << true;
        QTest::newRow("47") << QByteArray("\x1b[?47h") << "alternate" << true;
        QTest::newRow("1049 back") << QByteArray("\x1b[?1049h\x1b[?1049l") << "alternate" << false;
        QTest::newRow("cursor hidden") << QByteArray("\x1b[?25l") << "cursor" << false;
        QTest::newRow("reverse video") << QByteArray("\x1b[?5h") << "reverse" << true;
        QTest::newRow("mouse") << QByteArray("\x1b[?1002h") << "mouse" << true;
        QTest::newRow("RIS resets") << QByteArray("\x1b[?2004h\x1b"
                                                  "c")
                                    << "paste" << false;
        QTest::newRow("soft reset") << QByteArray("\x1b[?1h\x1b[!p") << "cursor_keys" << false;
    }

    void modes()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, mode);
        QFETCH(bool, on);
        TerminalScreen screen(10, 4);
        screen.feed(input);
        const TerminalModes &m = screen.modes();
        // The table names a mode by text, and this map turns the name into the current state.
        // Mouse tracking is stored as the number of its mode, so it is compared with 1002.
        const QMap<QString, bool> state{{"cursor_keys", m.application_cursor_keys},
                                        {"keypad", m.application_keypad},
                                        {"paste", m.bracketed_paste},
                                        {"alternate", m.alternate_screen},
                                        {"cursor", screen.cursor().visible},
                                        {"reverse", m.reverse_video},
                                        {"mouse", m.mouse_tracking == 1002}};
        // Looking up an unknown name gives false, so a misspelt name in a row that expects off
        // would pass without this check.
        QVERIFY(state.contains(mode));
        QCOMPARE(state[mode], on);
    }

    void alternate_screen_keeps_the_main_one()
    {
        TerminalScreen screen(10, 4);
        screen.feed("shell\r\n$ \x1b[?1049h\x1b[HFULL\x1b[5;1H\n\n\n\n\n");
        QCOMPARE(screen.line(0).to_string(), QString());
        const int history = screen.scrollback_size();
        QCOMPARE(history, 0); // the alternate screen has no scrollback
        screen.feed("\x1b[?1049l");
        QCOMPARE(rows_text(screen), QStringLiteral("shell|$||"));
        // The cursor returns to where it was before the switch, just after the prompt, and not to
        // where the other program left it.
        QCOMPARE(screen.cursor().row, 1);
        QCOMPARE(screen.cursor().column, 2);
        // 1049 clears the alternate screen on entry
        screen.feed("\x1b[?1049h");
        QCOMPARE(rows_text(screen), QStringLiteral("|||"));
    }

    void scrollback_keeps_ten_thousand_lines()
    {
        TerminalScreen screen(20, 4);
        QByteArray out;
        for (int i = 0; i < 10050; ++i)
            out += "line " + QByteArray::number(i) + "\r\n";
        screen.feed(out);
        QCOMPARE(screen.scrollback_size(), TerminalScreen::SCROLLBACK_LINES);
        // 10050 lines and the empty one of the cursor: 10047 left the screen, 47 were dropped.
        QCOMPARE(screen.scrollback_line(0).to_string(), QStringLiteral("line 47"));
        // The newest line has the highest index: 47 + 9999 = 10046, just above the first visible
        // row.
        QCOMPARE(screen.scrollback_line(9999).to_string(), QStringLiteral("line 10046"));
        QCOMPARE(rows_text(screen), QStringLiteral("line 10047|line 10048|line 10049|"));
        // ED 3 empties the scrollback. After it even index 0 is out of range, and asking for it
        // throws.
        screen.feed("\x1b[3J");
        QCOMPARE(screen.scrollback_size(), 0);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, screen.scrollback_line(0));
    }

    void scroll_region_lines_do_not_enter_the_scrollback()
    {
        TerminalScreen screen(10, 4);
        // Three line feeds on the bottom margin scroll the region three times, but its top is not
        // the top of the screen, so the lines are lost and not kept.
        screen.feed("\x1b[2;4r\x1b[4;1Ha\nb\nc\n");
        QCOMPARE(screen.scrollback_size(), 0);
        // Once the region is the whole screen again, a single line feed on the last row adds one
        // line.
        screen.feed("\x1b[r\x1b[4;1H\n");
        QCOMPARE(screen.scrollback_size(), 1);
    }

    void resize_moves_lines_through_the_scrollback()
    {
        TerminalScreen screen(10, 4);
        screen.feed("a\r\nb\r\nc\r\nd");
        // The cursor is on the last row, so the two rows too many leave at the top, into the
        // scrollback, and the cursor moves from row 3 to row 1 with its text.
        screen.resize(8, 2);
        QCOMPARE(rows_text(screen), QStringLiteral("c|d"));
        QCOMPARE(screen.scrollback_size(), 2);
        QCOMPARE(screen.cursor().row, 1);
        // Growing is the reverse: a and b come back out of the scrollback, which is empty
        // afterwards, and the cursor is on row 3 again.
        screen.resize(12, 4);
        QCOMPARE(rows_text(screen), QStringLiteral("a|b|c|d"));
        QCOMPARE(screen.scrollback_size(), 0);
        QCOMPARE(screen.cursor().row, 3);
        // The lines that come back were stored at another width and have to be brought to the new
        // one.
        QCOMPARE(int(screen.line(0).cells.size()), 12);
        // Too small becomes 1 column and too large 1000 rows, so the grid never has size zero and
        // its memory stays limited.
        screen.resize(0, 5000); // bounded
        QCOMPARE(screen.columns(), 1);
        QCOMPARE(screen.rows(), 1000);
    }

    void damage_names_the_rows_that_changed()
    {
        TerminalScreen screen(10, 4);
        // take_damage() hands the changes over and clears them, so every step below sees only what
        // happened since the one before.
        QVERIFY(screen.take_damage().all); // a fresh screen paints everything once
        QVERIFY(!screen.has_damage());
        // Moving the cursor alone marks no row; the widget learns of it through the cursor flag.
        screen.feed("\x1b[3;1H");
        TerminalDamage d = screen.take_damage();
        QVERIFY(d.cursor);
        QCOMPARE(d.rows, std::vector<bool>(4, false));
        screen.feed("x");
        d = screen.take_damage();
        QCOMPARE(d.rows, (std::vector<bool>{false, false, true, false}));
        QVERIFY(!d.all);
        // The first line feed only moves from row 2 to row 3. The other two scroll, which shifts
        // every row and so damages all four.
        screen.feed("\n\n\n");
        d = screen.take_damage();
        QCOMPARE(d.history_added, 2); // from row 3 of 4, three line feeds scroll twice
        QCOMPARE(d.rows, std::vector<bool>(4, true));
        screen.feed("\x1b[?1049h");
        QVERIFY(screen.take_damage().all);
        QVERIFY(!screen.take_damage().any());
    }

    void stream_cut_anywhere_gives_the_same_screen()
    {
        // Mixes colours, wide characters, marks, titles, margins, character sets and the alternate
        // screen, and ends with a status request, so the replies can be compared as well as the
        // grid.
        const QByteArray stream = "\x1b[1;31mred\x1b[0m \xe4\xb8\xad\xf0\x9f\x98\x80 e\xcc\x81\r\n"
                                  "\x1b]0;title\x1b\\\x1b[2;5r\x1b[?6h\x1b[2;2Hx\x1b(0lqk\x1b(B"
                                  "\x1bP1$r0m\x1b\\\x1b[38:2::1:2:3mtc\x1b[4@\x1b[2P\x1b[?1049h"
                                  "alt\x1b[?1049l\x1b[3;1H\x1b[L\x1b#8\x1b[5n";
        TerminalScreen whole(12, 6);
        QByteArray whole_reply;
        whole.set_reply_handler([&](const QByteArray &b) { whole_reply += b; });
        whole.feed(stream);
        const QString expected = full_state(whole);
        for (qsizetype a = 1; a < stream.size(); ++a) {
            // The stream is cut in three. `a` visits every place and `b` every fifth from there
            // on, which keeps the number of screens down; when both are equal the middle piece is
            // empty.
            for (qsizetype b = a; b < stream.size(); b += 5) {
                TerminalScreen split(12, 6);
                QByteArray reply;
                split.set_reply_handler([&](const QByteArray &r) { reply += r; });
                split.feed(QByteArrayView(stream).first(a));
                split.feed(QByteArrayView(stream).sliced(a, b - a));
                split.feed(QByteArrayView(stream).sliced(b));
                QCOMPARE(full_state(split), expected);
                // A request cut in two has to be answered once: neither lost nor sent twice.
                QCOMPARE(reply, whole_reply);
            }
        }
    }

    // Hostile output: random bytes biased towards sequence introducers, wide characters and
    // marks, with resizes between pieces. The grid must stay well formed throughout.
    void random_output_keeps_the_grid_well_formed()
    {
        // The fixed seed makes every run feed the same bytes, so a failure can be repeated.
        QRandomGenerator rng(20261216);
        static const QByteArray pieces[] = {"\x1b[",       "\x1b]",
                                            "\x1bP",       "\x1b",
                                            ";",           "?",
                                            "\x07",        "\x1b\\",
                                            "\r\n",        "\t",
                                            "\b",          "\xe4\xb8\xad",
                                            "\xcc\x81",    "\xf0\x9f\x98\x80",
                                            "\xc2\x9b",    "\x0e",
                                            "\x0f",        "\x1b(0",
                                            "\x1b#8",      "\x1b[4h",
                                            "\x1b[?6h",    "\x1b[?1049h",
                                            "\x1b[?1049l", "\x1b[3;5r",
                                            "\x1b[99@",    "\x1b[99P",
                                            "\x1b[9L",     "\x1b[9M",
                                            "\x1b[200b",   "\x1b[?7l",
                                            "\x1b[?7h"};
        // The same screen is used for all rounds, so modes, margins and unfinished sequences from
        // one round are still there in the next.
        TerminalScreen screen(12, 5);
        for (int round = 0; round < 300; ++round) {
            QByteArray chunk;
            for (int i = 0; i < 400; ++i) {
                // Four equal chances: a prepared piece, any byte, a number up to 299 for use as a
                // parameter, or a character from A to | that often ends a sequence.
                const quint32 pick = rng.bounded(4);
                if (pick == 0)
                    chunk += pieces[rng.bounded(int(std::size(pieces)))];
                else if (pick == 1)
                    chunk += char(rng.bounded(256));
                else if (pick == 2)
                    chunk += QByteArray::number(rng.bounded(300));
                else
                    chunk += char('A' + rng.bounded(60));
            }
            screen.feed(chunk);
            // Happens in 12 of the 300 rounds, the first included, and may shrink the screen to a
            // single cell, where no wide character fits.
            if (round % 25 == 0)
                screen.resize(1 + int(rng.bounded(30)), 1 + int(rng.bounded(12)));
            // Read after the resize, so the bounds are checked against the new size too.
            const TerminalCursor c = screen.cursor();
            QVERIFY(c.row >= 0 && c.row < screen.rows());
            QVERIFY(c.column >= 0 && c.column < screen.columns());
            for (int r = 0; r < screen.rows(); ++r) {
                const auto &cells = screen.line(r).cells;
                QCOMPARE(int(cells.size()), screen.columns());
                for (std::size_t k = 0; k < cells.size(); ++k) {
                    // The two halves are checked from both sides: a wide cell needs its empty
                    // partner on the right, and an empty cell needs a wide one on the left. An
                    // edit that cuts a pair apart fails one of the two.
                    if (cells[k].width == 2)
                        QVERIFY(k + 1 < cells.size() && cells[k + 1].width == 0);
                    if (cells[k].width == 0)
                        QVERIFY(k > 0 && cells[k - 1].width == 2);
                }
            }
        }
        // A repeated line feed or scroll must not let the history grow past its limit.
        QVERIFY(screen.scrollback_size() <= TerminalScreen::SCROLLBACK_LINES);
    }

    // A flood of combining marks costs a handful of characters per cell, however long it is,
    // and the marks of other cells are not affected.
    void combining_marks_are_bounded()
    {
        TerminalScreen screen(10, 2);
        screen.feed("ab");
        // Two bytes for each mark, so one chunk is 128 KB.
        const QByteArray chunk = QByteArray("\xcc\x81").repeated(64 * 1024);
        for (int i = 0; i < 64; ++i) // 8 MB of U+0301 after the b
            screen.feed(chunk);
        screen.feed("\x1b[1;1H\xcc\x88"); // one mark on the a: the cursor is after it
        const TerminalLine &line = screen.line(0);
        // Only the first marks up to the limit are kept; the rest of the flood leaves no trace in
        // the cell.
        QCOMPARE(line.text(1),
                 QString(u'b') + QString(TerminalScreen::MAX_MARKS_PER_CELL, u'\u0301'));
        // On column 0 there is no cell before the cursor for the mark to join, so it is dropped
        // and the a stays bare.
        QCOMPARE(line.text(0), QStringLiteral("a"));
        QCOMPARE(screen.cursor().column, 0);
        // From column 1 the cell before the cursor is the a. It takes the mark although the b
        // beside it is full, so the limit counts for each cell on its own.
        screen.feed("\x1b[1;2H\xcc\x88");
        QCOMPARE(line.text(0), QStringLiteral("a\u0308"));
    }

    // OSC 52: a program's copy is handed over decoded, within the limit and only when well
    // formed; a read request gets no answer; cut anywhere, the same copies come out.
    void programs_copy_with_osc_52_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("copies");
        // The limit counts decoded bytes. The base64 text on the wire is a third longer and must
        // not be measured instead.
        const QByteArray limit(TerminalScreen::MAX_COPY_BYTES, 'x');
        QTest::newRow("BEL") << QByteArray("a\x1b]52;c;aGVsbG8=\x07z") << QStringList{"hello"};
        QTest::newRow("ST") << QByteArray("\x1b]52;c;aGVsbG8=\x1b\\") << QStringList{"hello"};
        QTest::newRow("C1 ST, no selection")
            << QByteArray("\x1b]52;;aGk=\xc2\x9c") << QStringList{"hi"};
        QTest::newRow("UTF-8 text") << QByteArray("\x1b]52;p;w7xiZXI=\x07") << QStringList{"über"};
        QTest::newRow("two copies")
            << QByteArray("\x1b]52;c;YQ==\x07\x1b]52;c;Yg==\x07") << QStringList{"a", "b"};
        QTest::newRow("read request") << QByteArray("\x1b]52;c;?\x07") << QStringList{};
        QTest::newRow("empty") << QByteArray("\x1b]52;c;\x07") << QStringList{};
        QTest::newRow("not base64") << QByteArray("\x1b]52;c;@@@\x07") << QStringList{};
        // Only the number 52 in first place counts: 0;52 is a title, and 520 merely begins with
        // the same digits.
        QTest::newRow("other OSC")
            << QByteArray("\x1b]0;52;c;YQ==\x07\x1b]520;c;YQ==\x07") << QStringList{};
        // CAN throws the string away, so the BEL after it has nothing left to finish.
        QTest::newRow("cancelled") << QByteArray("\x1b]52;c;YQ==\x18\x07") << QStringList{};
        QTest::newRow("broken by another sequence")
            << QByteArray("\x1b]52;c;YQ==\x1b[m") << QStringList{};
        QTest::newRow("exactly the limit")
            << "\x1b]52;c;" + limit.toBase64() + "\x07" << QStringList{QString::fromLatin1(limit)};
        // A single byte too many drops the whole copy; it is not cut down to the limit.
        QTest::newRow("past the limit")
            << "\x1b]52;c;" + (limit + 'x').toBase64() + "\x07" << QStringList{};
    }
    void programs_copy_with_osc_52()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, copies);
        QStringList whole_copies;
        QList<QByteArray> replies;
        TerminalScreen whole(10, 4);
        whole.set_copy_handler([&](const QString &text) { whole_copies << text; });
        whole.set_reply_handler([&](const QByteArray &reply) { replies << reply; });
        whole.feed(input);
        QCOMPARE(whole_copies, copies);
        // No input here may be answered, least of all the read request, which would hand the
        // clipboard to the program.
        QVERIFY(replies.isEmpty());
        // Every cut feeds the whole input again, so the work grows with the square of its length.
        if (input.size() > 1000)
            return; // the cuts below are for the short rows
        for (qsizetype cut = 1; cut < input.size(); ++cut) {
            QStringList split_copies;
            TerminalScreen split(10, 4);
            // No reply handler is set here, since the replies were already checked on the whole
            // input.
            split.set_copy_handler([&](const QString &text) { split_copies << text; });
            split.feed(QByteArrayView(input).first(cut));
            split.feed(QByteArrayView(input).sliced(cut));
            QCOMPARE(split_copies, copies);
        }
    }

    void emoji_take_two_cells()
    {
        TerminalScreen screen(10, 2);
        screen.feed("\xf0\x9f\x98\x80!");
        const TerminalLine &line = screen.line(0);
        // The width stands in the first cell and the second is marked with 0, so the text after an
        // emoji starts at column 2 and the cursor ends on column 3.
        QCOMPARE(int(line.cells[0].width), 2);
        QCOMPARE(int(line.cells[1].width), 0);
        QCOMPARE(line.text(0), QStringLiteral("\U0001F600"));
        QCOMPARE(line.text(2), QStringLiteral("!"));
        QCOMPARE(screen.cursor().column, 3);
    }
};

QTEST_GUILESS_MAIN(TestTerminalScreen)
#include "tst_terminal_screen.moc"
