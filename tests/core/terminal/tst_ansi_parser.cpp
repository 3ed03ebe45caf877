// AnsiParser: what output becomes (text runs, styles, line breaks, backspace, clear), and that
// the result never depends on where the output was cut.
#include "core/terminal/ansi_parser.h"
#include "core/terminal/utf8_stream_decoder.h"
#include "support/terminal_corpus.h"

#include <QRandomGenerator>
#include <QTest>

using namespace corvane;

namespace {

// The transcript as a terminal would hold it: one styled cell per character.
struct Cell
{
    QChar ch;
    TerminalStyle style;
    // Comparing ch and style together lets the split tests compare whole transcripts with one
    // `!=`, so a lost colour fails as surely as a lost character.
    bool operator==(const Cell &) const = default;
};

// Applies each call at once to a list of cells, so the tests compare what remains visible and not
// the calls themselves. Two parses that cut the same text into different runs still give equal
// transcripts.
class Transcript : public TerminalSink
{
public:
    std::vector<Cell> cells;

    void text(QStringView run, const TerminalStyle &style) override
    {
        for (QChar c : run) {
            // Line feeds inside a run are only allowed in the default style.
            if (c == u'\n' && !(style == TerminalStyle{}))
                ++violations;
            // The run is taken apart into cells because its length depends on how the output was
            // cut; the cells do not.
            cells.push_back({c, style});
        }
    }
    void line_break() override { cells.push_back({QChar(u'\n'), TerminalStyle{}}); }
    void backspace() override
    {
        // Removes the last cell whatever it is, a line break included, so "a\n", backspace, "b"
        // becomes "ab". On an empty transcript it does nothing.
        if (!cells.empty())
            cells.pop_back();
    }
    void clear_screen() override { cells.clear(); }
    // The switch is kept as a visible mark among the text, so a row can check both how often it is
    // announced and where.
    void alternate_screen() override { cells.push_back({QChar(u'#'), TerminalStyle{}}); }

    QString text() const
    {
        QString out;
        for (const Cell &cell : cells)
            out += cell.ch;
        return out;
    }
    // "text|style" segments, style as b (bold), pN (palette), #rrggbb, or empty for default.
    QStringList segments() const
    {
        // Neighbouring cells with the same description form one segment. Only bold and the
        // foreground are described, so cells that differ in nothing else are joined.
        QStringList out;
        QString run;
        QString current;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const QString style = describe(cells[i].style);
            // `i > 0` keeps the first cell from closing a run that does not exist yet: `current`
            // starts empty, and a bold first cell would otherwise put out an empty segment.
            if (i > 0 && style != current) {
                out << run + u'|' + current;
                run.clear();
            }
            current = style;
            run += cells[i].ch;
        }
        // The loop closes a run only when the style changes, so the last one is still open here.
        // With no cells there is no segment at all.
        if (!run.isEmpty())
            out << run + u'|' + current;
        return out;
    }
    static QString describe(const TerminalStyle &style)
    {
        QStringList parts;
        if (style.bold)
            parts << QStringLiteral("b");
        if (style.foreground.kind == TerminalColor::Kind::Palette)
            parts << QStringLiteral("p%1").arg(style.foreground.value);
        // Padded to six hex digits, so a small value keeps its leading zeros: 1 becomes #000001.
        if (style.foreground.kind == TerminalColor::Kind::Rgb)
            parts << QStringLiteral("#%1").arg(style.foreground.value, 6, 16, QLatin1Char('0'));
        return parts.join(u' ');
    }
    // Counted and not checked on the spot, since the parser is still in the middle of feed(); the
    // tests compare it with 0 afterwards.
    int violations = 0;
};

// One parser takes all the chunks, so an unfinished sequence or the current style carries over
// from one to the next.
Transcript render(const QStringList &chunks)
{
    AnsiParser parser;
    Transcript transcript;
    for (const QString &chunk : chunks)
        parser.feed(chunk, transcript);
    return transcript;
}

// The decoder also lives across the pieces: it has to hold the first bytes of a character whose
// rest comes in the next piece.
Transcript render_bytes(const std::vector<QByteArray> &pieces)
{
    AnsiParser parser;
    Utf8StreamDecoder decoder;
    Transcript transcript;
    for (const QByteArray &piece : pieces)
        parser.feed(decoder.decode(piece), transcript);
    return transcript;
}

} // namespace

class TstAnsiParser : public QObject
{
    Q_OBJECT

private slots:
    void renders_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("segments");

        auto row = [](const char *name, QStringList chunks, QStringList segments) {
            QTest::newRow(name) << chunks << segments;
        };
        row("bold green then reset", {"\x1b[01;32mgo\x1b[mno"}, {"go|b p2", "no|"});
        row("empty field dropped", {"\x1b[;31mx"}, {"x|p1"});
        // 90 to 97 are the bright colours and map to palette entries 8 to 15: 90 gives p8 and 97
        // gives p15.
        row("bright colours", {"\x1b[90ma\x1b[97mb"}, {"a|p8", "b|p15"});
        row("22 ends bold", {"\x1b[1mA\x1b[22mB"}, {"A|b", "B|"});
        row("39 restores the colour", {"\x1b[1;31mA\x1b[39mB"}, {"A|b p1", "B|b"});
        // The 1 after 38;5 is a palette index. Read as a parameter of its own it would switch bold
        // on and give "b p1".
        row("256 colours", {"\x1b[38;5;196mA\x1b[38;5;1mB"}, {"A|p196", "B|p1"});
        row("true colour", {"\x1b[38;2;255;135;0mA"}, {"A|#ff8700"});
        // The background itself is dropped, but its numbers have to be skipped with it: 5;1 in the
        // first sequence and 2;1;2;3 in the second. Only then is the 32 left as green.
        row("background numbers are no parameters", {"\x1b[48;5;1mA\x1b[48;2;1;2;3;32mB"},
            {"A|", "B|p2"});
        row("other backgrounds ignored", {"\x1b[41;4;7mA"}, {"A|"});
        row("clear screen", {"old\x1b[2Jnew"}, {"new|"});
        row("clear without parameter", {"old\x1b[Jnew"}, {"new|"});
        row("partial clears do nothing", {"a\x1b[0Jb\x1b[1Jc\x1b[3Jd"}, {"abcd|"});
        row("cursor sequences dropped", {"a\x1b[Hb\x1b[Kc\x1b[10;5Hd"}, {"abcd|"});
        row("bracketed paste dropped", {"\x1b[?2004hx\x1b[?2004l"}, {"x|"});
        // '#' marks where the sink heard of a switch to the alternate screen.
        row("alternate screen announced once per switch",
            {"a\x1b[?1049hb\x1b[?1049h\x1b[?47hc\x1b[?1049ld\x1b[?1;1047he"}, {"a#bcd#e|"});
        // The mark has the default style although red is still on, hence the second segment.
        row("alternate screen after a coloured run", {"\x1b[31ma\x1b[?1049h"}, {"a|p1", "#|"});
        row("alternate screen split between chunks", {"x\x1b[?10", "49hy"}, {"x#y|"});
        row("window title with BEL", {"\x1b]0;user@host: ~\x07$ "}, {"$ |"});
        row("window title with ST", {"\x1b]2;title\x1b\\$ "}, {"$ |"});
        row("two-character escapes",
            {"\x1b(Bx\x1b=y\x1b>z\x1b"
             "7w"},
            {"xyzw|"});
        // The literal is split because a hex escape takes every hex digit that follows: "\x08c"
        // would be the single character 0x8c.
        row("backspace deletes",
            {"ab\x08"
             "c"},
            {"ac|"});
        row("backspace joins lines",
            {"a\n\x08"
             "b"},
            {"ab|"});
        row("backspace at the start", {"\x08x"}, {"x|"});
        row("CR LF is one break", {"a\r\nb"}, {"a\nb|"});
        row("BEL ignored", {"x\x07y"}, {"xy|"});
        row("coloured line break is default", {"\x1b[31ma\nb"}, {"a|p1", "\n|", "b|p1"});
        // The line feed cannot belong to the sequence, so all that was held back comes out as
        // text, ESC included.
        row("malformed sequence is text", {"\x1b[12\nx"}, {"\x1b[12\nx|"});
        row("lone ESC before a control is text", {"\x1b\x01z"}, {"\x1b\x01z|"});
        // The colour sequence that breaks the title still takes effect; only the unfinished title
        // turns into text.
        row("broken title is text", {"\x1b]0;t\x1b[31mx"}, {"\x1b]0;t|", "x|p1"});
        row("sequence split between chunks", {"a\x1b[0", "1;31mX"}, {"a|", "X|b p1"});
        row("ESC alone at the end of a chunk", {"a\x1b", "[32mb"}, {"a|", "b|p2"});
        row("title split between chunks", {"\x1b]0;ti", "tle\x07", "$"}, {"$|"});
        // The style belongs to the parser and not to the cells, so clearing the screen does not
        // reset it.
        row("style persists over chunks and clears", {"\x1b[31m", "\x1b[2J", "x"}, {"x|p1"});
        row("emoji and CJK", {"\xf0\x9f\x98\x80 \xe6\x97\xa5"}, {"\xf0\x9f\x98\x80 \xe6\x97\xa5|"});
    }

    void renders()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, segments);
        const Transcript transcript = render(chunks);
        QCOMPARE(transcript.segments(), segments);
        QCOMPARE(transcript.violations, 0);
    }

    void palette()
    {
        // 16 to 231 form a 6x6x6 cube: 208 - 16 = 192 = 5*36 + 2*6 + 0, so red is at level 5 (ff),
        // green at level 2 (87) and blue at 0. From 232 on the greys are 8 + 10 per step: 255
        // gives 8 + 230 = 238, or ee.
        QCOMPARE(xterm_palette_rgb(1), 0xcd3131u);
        QCOMPARE(xterm_palette_rgb(15), 0xffffffu);
        QCOMPARE(xterm_palette_rgb(16), 0x000000u);
        QCOMPARE(xterm_palette_rgb(196), 0xff0000u);
        QCOMPARE(xterm_palette_rgb(208), 0xff8700u);
        QCOMPARE(xterm_palette_rgb(231), 0xffffffu);
        QCOMPARE(xterm_palette_rgb(232), 0x080808u);
        QCOMPARE(xterm_palette_rgb(255), 0xeeeeeeu);
    }

    // Every well-formed sequence of real output is consumed: no ESC is left in the text.
    void corpus_shows_no_escape_sequences()
    {
        for (const auto &[name, bytes] : test::terminal_corpus()) {
            const Transcript transcript = render_bytes({bytes});
            QVERIFY2(!transcript.text().contains(QChar(0x1b)), qPrintable(name));
            // U+FFFD would mean that the decoder met bytes it took for broken UTF-8.
            QVERIFY2(!transcript.text().contains(QChar(0xfffd)), qPrintable(name));
            QCOMPARE(transcript.violations, 0);
        }
        const auto corpus = test::terminal_corpus();
        // Checked before corpus[0] is used, and it makes a new or removed entry show up here.
        QCOMPARE(corpus.size(), std::size_t(4));
        const QString bash = render_bytes({corpus[0].second}).text();
        QVERIFY(bash.contains(QStringLiteral("A B\n")));
        // 2004 is the bracketed paste mode number; seeing it would mean that part of a switch
        // leaked into the text.
        QVERIFY(!bash.contains(QStringLiteral("2004")));
        QVERIFY(!bash.contains(QStringLiteral("root@vm: "))); // the window titles
        QVERIFY(bash.contains(QStringLiteral("orange rgb done")));
    }

    // Cutting the bytes anywhere, even inside a character or a sequence, changes nothing.
    void corpus_split_anywhere_renders_the_same()
    {
        for (const auto &[name, bytes] : test::terminal_corpus()) {
            const Transcript whole = render_bytes({bytes});
            // Both ends are included, so an empty first and an empty last piece are tried as well.
            for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
                const Transcript split = render_bytes({bytes.left(cut), bytes.mid(cut)});
                if (split.cells != whole.cells)
                    QFAIL(qPrintable(QStringLiteral("%1 cut at %2").arg(name).arg(cut)));
            }
            // Many pieces at once.
            QRandomGenerator random(42);
            for (int round = 0; round < 200; ++round) {
                std::vector<QByteArray> pieces;
                qsizetype at = 0;
                while (at < bytes.size()) {
                    // The upper bound is exclusive, so pieces have 1 to 11 bytes. Never 0, or the
                    // loop would not end; mid() shortens the last piece to what is left.
                    const qsizetype length = random.bounded(1, 12);
                    pieces.push_back(bytes.mid(at, length));
                    at += length;
                }
                if (render_bytes(pieces).cells != whole.cells)
                    QFAIL(qPrintable(QStringLiteral("%1 round %2").arg(name).arg(round)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstAnsiParser)
#include "tst_ansi_parser.moc"
