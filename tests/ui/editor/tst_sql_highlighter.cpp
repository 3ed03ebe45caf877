// The SQL highlighter, read back from the formats the document's layouts carry: one letter
// per character (K keyword colour and bold, S string, C comment, N number, . none, ? anything
// else), over a table of lines, against the plain rule-by-rule algorithm on random lines, and
// across theme changes.
#include "ui/editor/code_editor.h"
#include "ui/editor/sql_highlighter.h"
#include "ui/ui_fixture.h"

#include <QPlainTextDocumentLayout>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Turns the formats a SqlHighlighter leaves in each block's layout into one letter per character,
// so a test can write its expected colouring as a plain string under the text. The letters depend
// on a set of colour names, taken from a theme or from the fallback set. A second path skips the
// layouts and applies the highlighter's own rules one by one, which gives the random lines
// something to be compared with. Each test creates its AppFixture first, then the document or
// editor, so the theme is in place when the highlighter is made.
struct Colours
{
    // Compared as text with QColor::name(), which gives lower-case "#rrggbb", so a value written
    // as "#0EA5E9" would match nothing and show up as '?'.
    QString keyword, string, comment, number;
};

// What the highlighter is expected to use when the configured theme name is unknown. The order
// follows the members: keyword, string, comment, number.
const Colours FALLBACK{"#0ea5e9", "#10b981", "#64748b", "#f43f5e"};

// Takes the theme as an argument instead of asking for the current one, so a test can check that a
// document still carries Dark Slate colours after the manager has moved to Light Slate.
Colours colours_of(const Theme &theme)
{
    return {theme.colors.syntax_keyword, theme.colors.syntax_string, theme.colors.syntax_comment,
            theme.colors.syntax_number};
}

QChar letter(const QTextCharFormat &format, const Colours &colours)
{
    // A default-made QTextCharFormat counts as valid but has no properties. The second test is
    // what gives '.' for characters that no rule touched in reference_mask().
    if (!format.isValid() || format.properties().isEmpty())
        return QLatin1Char('.');
    const QString colour = format.foreground().color().name();
    const bool bold = format.fontWeight() == QFont::Bold;
    // Keywords need both colour and weight. Bold in another colour ends at the next test as '?',
    // and the keyword colour without bold falls through to the last line, so neither can pass for
    // a K.
    if (colour == colours.keyword && bold)
        return QLatin1Char('K');
    if (bold)
        return QLatin1Char('?');
    if (colour == colours.string)
        return QLatin1Char('S');
    if (colour == colours.comment)
        return QLatin1Char('C');
    if (colour == colours.number)
        return QLatin1Char('N');
    return QLatin1Char('?');
}

QString block_mask(const QTextBlock &block, const Colours &colours)
{
    // The layout lists only coloured stretches, so every position starts as '.' and the ranges are
    // painted over it. For "select 1" the ranges 0+6 and 7+1 give "KKKKKK.N".
    QString line(block.text().size(), QLatin1Char('.'));
    for (const QTextLayout::FormatRange &range : block.layout()->formats())
        for (int i = range.start; i < range.start + range.length; ++i)
            line[i] = letter(range.format, colours);
    return line;
}

// The letters of every character, lines joined with "\n" as the text is.
QString mask(const QTextDocument &document, const Colours &colours)
{
    QStringList lines;
    // Ends at the first invalid block. An empty document still has one block, so its mask is the
    // empty string, and "-- a\nselect" gives two blocks and "CCCC\nKKKKKK".
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next())
        lines << block_mask(block, colours);
    return lines.join(QLatin1Char('\n'));
}

// The rules applied one after another, each match overwriting what earlier rules set.
QString reference_mask(const SqlHighlighter &highlighter, const QString &line,
                       const Colours &colours)
{
    // One untouched format per UTF-16 unit, the same unit that match positions and layout ranges
    // count in.
    std::vector<QTextCharFormat> formats(size_t(line.size()));
    // The order of the rules decides who wins. In "'abc 12'" the string rule sets all eight
    // characters, then the number rule, which is last, takes positions 5 and 6, giving "SSSSSNNS".
    for (const auto &[pattern, format] : highlighter.rules) {
        QRegularExpressionMatchIterator matches = pattern.globalMatch(line);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            // The whole format is replaced, not merged, so a keyword inside a string loses its
            // bold along with its colour.
            for (qsizetype i = match.capturedStart(); i < match.capturedEnd(); ++i)
                formats[size_t(i)] = format;
        }
    }
    QString result;
    for (const QTextCharFormat &format : formats)
        result += letter(format, colours);
    return result;
}

// A document laid out as an editor's is (without a layout a document reports no changes), with
// a highlighter that has settled, then given its text the way an editor is.
struct Highlighted
{
    QTextDocument document;
    SqlHighlighter *highlighter = nullptr;

    explicit Highlighted(const QString &text)
    {
        // Must come before the text is set, or the highlighter would hear of no change. The
        // document takes ownership of the layout.
        document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
        highlighter = new SqlHighlighter(&document);
        // A new highlighter queues its first pass on the event loop. Running it while the document
        // is still empty means the colours read later come from the text change itself, not from
        // that queued pass.
        QCoreApplication::processEvents(); // the highlighter's first full pass
        document.setPlainText(text);
    }
};

} // namespace

class TstSqlHighlighter : public QObject
{
    Q_OBJECT

private slots:
    void rules_in_order()
    {
        AppFixture fx;
        // Braces are needed here: with round brackets the line would declare a function.
        Highlighted h{QString()};
        const auto &rules = h.highlighter->rules;
        // 45 keywords, then four more rules: single-quoted strings, double-quoted strings,
        // comments and numbers.
        QCOMPARE(rules.size(), size_t(49));
        QStringList patterns;
        for (const auto &[pattern, format] : rules)
            patterns << pattern.pattern();
        QStringList expected;
        for (const QString &keyword : SqlHighlighter::KEYWORDS)
            expected << "\\b" + keyword + "\\b";
        // These come after the keywords and in this order because later rules overwrite earlier
        // ones: strings cover keywords, comments cover strings, and numbers show through both.
        expected << "'.*?'"
                 << "\".*?\""
                 << "--[^\n]*"
                 << "\\b\\d+\\b";
        QCOMPARE(patterns, expected);
        QCOMPARE(SqlHighlighter::KEYWORDS.size(), 45);
        // Pins positions 17 to 19, which include the two keywords made of two words.
        QCOMPARE(SqlHighlighter::KEYWORDS.mid(17, 3), (QStringList{"ON", "GROUP BY", "ORDER BY"}));
        // The list holds this entry in mixed case. Matching ignores case, so the spelling shows
        // only in the pattern text compared above.
        QCOMPARE(SqlHighlighter::KEYWORDS[36], QStringLiteral("In"));
        // Indexes 0 to 44 are the keywords and must ignore case; the last four rules must not
        // carry the option.
        for (size_t i = 0; i < rules.size(); ++i)
            QCOMPARE(
                rules[i].first.patternOptions().testFlag(QRegularExpression::CaseInsensitiveOption),
                i < 45);
    }

    void lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("lower-case query") << "select * from users where id = 42"
                                          << "KKKKKK...KKKK.......KKKKK......NN";
        QTest::newRow("keywords in a string") << "SELECT 'from where' FROM t"
                                              << "KKKKKK.SSSSSSSSSSSS.KKKK..";
        // The comment rule covers the keywords, but the 1 at position 10 is still taken by the
        // number rule.
        QTest::newRow("keywords and a number in a comment") << "-- select 1 from t"
                                                            << "CCCCCCCCCCNCCCCCCC";
        QTest::newRow("number in a string") << "'abc 12'"
                                            << "SSSSSNNS";
        // The string spans positions 7 to 12, but the comment rule starts at the dashes at
        // position 9 and runs to the end of the line, so only the opening quote and the a stay S.
        QTest::newRow("dashes in a string") << "select 'a--b' from x"
                                            << "KKKKKK.SSCCCCCCCCCCC";
        QTest::newRow("string after a comment") << "x -- 'quoted'"
                                                << "..CCCCCCCCCCC";
        QTest::newRow("comment ends with its line") << "-- a\nselect"
                                                    << "CCCC\nKKKKKK";
        QTest::newRow("GROUP BY") << "GROUP BY x order by y"
                                  << "KKKKKKKK...KKKKKKKK..";
        // The keyword holds exactly one space, and neither GROUP nor BY is a keyword alone, so two
        // spaces or a tab leave the line uncoloured.
        QTest::newRow("GROUP  BY, two spaces") << "group  by x"
                                               << "...........";
        QTest::newRow("GROUP alone, BY alone") << "group x by"
                                               << "..........";
        QTest::newRow("GROUP tab BY") << "group\tby"
                                      << "........";
        QTest::newRow("in in any case") << "x in (1) IN iN"
                                        << "..KK..N..KK.KK";
        // A number needs a word edge on both sides. The digits in t1 and 12px touch letters, while
        // the dot in 1.5 separates two numbers and stays uncoloured itself.
        QTest::newRow("t1, 12px, 1.5") << "t1 12px 1.5"
                                       << "........N.N";
        QTest::newRow("word characters") << "user_id1 _1 select1 1_"
                                         << "......................";
        // A string needs its closing quote on the same line; without one the quote colours nothing
        // and the other rules still apply.
        QTest::newRow("unterminated single quote") << "select 'abc"
                                                   << "KKKKKK.....";
        QTest::newRow("unterminated double quote") << "\"abc 1"
                                                   << ".....N";
        // Lines are coloured independently, so a quote left open on the first line does not pair
        // with the one on the second.
        QTest::newRow("string over two lines") << "'abc\ndef'"
                                               << "....\n....";
        QTest::newRow("pairs left to right") << "'a' x 'b"
                                             << "SSS.....";
        // The single-quote rule marks 'b' first, then the double-quote rule covers the whole line;
        // both give S, so the overlap leaves no trace.
        QTest::newRow("single quotes in double") << "\"a 'b' c\""
                                                 << "SSSSSSSSS";
        QTest::newRow("dashes mid-word") << "x--y"
                                         << ".CCC";
        QTest::newRow("tab") << "select\t1"
                             << "KKKKKK.N";
        QTest::newRow("JSON") << "{\"id\": 1, \"ok\": true, \"v\": null, \"f\": FALSE}"
                              << ".SSSS..N..SSSS..KKKK..SSS..KKKK..SSS..KKKKK.";
        QTest::newRow("empty line") << ""
                                    << "";
        // Beyond ASCII the patterns treat U+017F as s and U+212A as k, though neither is a
        // word character: "I\u017Fet" holds IS and SET, overlapping.
        QTest::newRow("long s") << QString::fromUtf8("I\u017Fet") << "KKKK";
        QTest::newRow("kelvin sign") << QString::fromUtf8("li\u212Ae x") << "KKKK..";
        QTest::newRow("accents are no word characters")
            << QString::fromUtf8("caf\u00e9select 'é' 1") << "....KKKKKK.SSS.N";
    }

    void lines()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        AppFixture fx;
        Highlighted h(text);
        QCOMPARE(mask(h.document, colours_of(DARK_SLATE)), expected);
    }

    // The per-line scanner against the rules applied one by one, on lines built to hit word
    // edges, quotes, dashes and characters beyond ASCII.
    void same_as_the_rules_on_random_lines()
    {
        AppFixture fx;
        // Pieces are joined without separators, so words can run together, quotes can stay
        // unpaired, and "I", U+017F and "et" can meet to form overlapping keywords. The single
        // space is listed twice to make it more likely.
        static const QStringList PIECES{"select",
                                        "SeLeCt",
                                        "group",
                                        "GROUP BY",
                                        "order by",
                                        "by",
                                        "In",
                                        "in",
                                        "into",
                                        "or",
                                        "order",
                                        "is",
                                        "set",
                                        "like",
                                        "null",
                                        "x",
                                        "t",
                                        "I",
                                        "et",
                                        "li",
                                        "e",
                                        "_",
                                        "id_2",
                                        "42",
                                        "7",
                                        "1.5",
                                        "'",
                                        "\"",
                                        "--",
                                        "-",
                                        " ",
                                        " ",
                                        "  ",
                                        "\t",
                                        ".",
                                        ",",
                                        "(",
                                        ")",
                                        "=",
                                        "*",
                                        QString::fromUtf8("\u017F"),
                                        QString::fromUtf8("\u212A"),
                                        QString::fromUtf8("é"),
                                        QString::fromUtf8("\u00df"),
                                        "\r",
                                        "\x01"};
        // A fixed seed yields the same lines on each run, so a reported block can be found again.
        QRandomGenerator random(20261216);
        QStringList lines;
        for (int i = 0; i < 3000; ++i) {
            QString line;
            // The upper bound is exclusive, so a line has 1 to 13 pieces.
            const int count = int(random.bounded(1, 14));
            for (int j = 0; j < count; ++j)
                line += PIECES[int(random.bounded(PIECES.size()))];
            lines << line;
        }
        Highlighted h(lines.join(QLatin1Char('\n')));
        const Colours colours = colours_of(DARK_SLATE);
        int checked = 0;
        for (QTextBlock block = h.document.firstBlock(); block.isValid(); block = block.next()) {
            const QString actual = block_mask(block, colours);
            // Uses the block's own text, not the entry in lines, because the document may have
            // split that entry.
            const QString expected = reference_mask(*h.highlighter, block.text(), colours);
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("block %1 \"%2\": %3 instead of %4")
                                     .arg(block.blockNumber())
                                     .arg(block.text(), actual, expected)));
            ++checked;
        }
        // A "\r" piece can break a line into further blocks, so there may be more than 3000 but
        // not fewer. This also catches a loop that ended early.
        QVERIFY(checked >= lines.size());
    }

    void fallback_colours_without_a_theme()
    {
        // No theme has this name, which forces the fallback colours.
        AppFixture fx(QByteArray("{\"theme\": \"Nope\"}"));
        Highlighted h("select 'a' 1 -- c");
        QCOMPARE(mask(h.document, FALLBACK), QStringLiteral("KKKKKK.SSS.N.CCCC"));
    }

    void reapply_theme_recolours()
    {
        AppFixture fx(QByteArray("{\"theme\": \"Dark Slate\"}"));
        const QString expected = QStringLiteral("KKKKKK.SSS.N.CCCC");
        // Both documents are coloured under Dark Slate; only the first highlighter is later told
        // of the change, and the second serves as the control.
        Highlighted told("select 'a' 1 -- c");
        Highlighted not_told("select 'a' 1 -- c");
        QCOMPARE(mask(told.document, colours_of(DARK_SLATE)), expected);

        get_theme_manager().set_theme(QStringLiteral("Light Slate"));
        told.highlighter->reapply_theme();
        // No events are processed in between, so reapply_theme() has to rebuild the rules and
        // recolour the existing text before it returns.
        QCOMPARE(mask(told.document, colours_of(LIGHT_SLATE)), expected);
        QCOMPARE(mask(not_told.document, colours_of(DARK_SLATE)), expected);
        // Later edits keep the colours of the last rule build.
        not_told.document.setPlainText("where 2");
        QCOMPARE(mask(not_told.document, colours_of(DARK_SLATE)), QStringLiteral("KKKKK.N"));
    }

    void every_code_editor_highlights()
    {
        AppFixture fx;
        CodeEditor editor;
        // Read-only editors must be coloured too. Lazy highlighting is not switched on here, so
        // the text is coloured as it arrives and no paint is needed.
        editor.setReadOnly(true);
        QCoreApplication::processEvents();
        editor.setPlainText("{\"a\": [1, true]}");
        QCOMPARE(mask(*editor.document(), colours_of(DARK_SLATE)),
                 QStringLiteral(".SSS...N..KKKK.."));
        // The highlighter has to be attached to the very document the editor shows.
        QCOMPARE(editor.highlighter->document(), editor.document());
    }
};

// Supplies main() with the application object that the CodeEditor widget needs. The moc output is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstSqlHighlighter)
#include "tst_sql_highlighter.moc"
