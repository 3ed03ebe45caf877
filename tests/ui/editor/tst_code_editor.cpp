// The code editor's own painting and set-up: gutter width against the line count, gutter and
// current-line colours with and without a theme, the read-only tint, and theme switches.
#include "ui/editor/code_editor.h"
#include "ui/editor/line_number_area.h"
#include "ui/editor/sql_highlighter.h"
#include "ui/ui_fixture.h"

#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Settings JSON that names a theme, handed to AppFixture before the editor is built so the editor
// starts under it. The name goes in unescaped, so it must hold no quote or backslash.
QByteArray theme_file(const QString &name)
{
    return QByteArray("{\"theme\": \"") + name.toUtf8() + "\"}";
}

// Numbers 1 to count joined by newlines, with none at the end: a trailing newline would open one
// more block, and blockCount() would no longer equal count.
QString lines(int count)
{
    QStringList text;
    for (int i = 1; i <= count; ++i)
        text << QString::number(i);
    return text.join(QLatin1Char('\n'));
}

// Straight-line distance in RGB, alpha left out; black to white is about 442.
double distance(const QColor &a, const QColor &b)
{
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// How far the inkiest pixel of a band has gone from the background towards the text colour:
// 0 for a plain band, near 1 where a glyph stroke covers a pixel (edges are blended).
double ink(const QImage &image, const QColor &background, const QColor &text, int top, int height)
{
    // Stays 0 unless some pixel lies nearer to the text colour than the background does. With a
    // background of grey 0 and text of grey 200, a pixel of grey 150 scores 1 - 50/200 = 0.75. The
    // two colours must differ, since their distance is the divisor.
    double most = 0;
    // The band is clamped to the image, so callers can pass image.height() as the height to mean
    // "down to the bottom".
    for (int y = std::max(0, top); y < std::min(image.height(), top + height); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel(image.pixel(x, y));
            if (pixel != background)
                most = std::max(most, 1 - distance(pixel, text) / distance(background, text));
        }
    return most;
}

// Reaches the geometry that QPlainTextEdit keeps for its subclasses.
class Editor : public CodeEditor
{
public:
    using QAbstractScrollArea::viewportMargins;

    // Block geometry comes in content coordinates; contentOffset() turns it into viewport
    // coordinates, which the tests use as pixel rows in the grabbed gutter. Numbers count from 0,
    // so block 0 carries the number 1.
    int block_top(int number) const
    {
        const QTextBlock block = document()->findBlockByNumber(number);
        return int(blockBoundingGeometry(block).translated(contentOffset()).top());
    }
    // Bottom of the last block in the same coordinates as block_top(); gutter rows below it belong
    // to no line.
    int blocks_bottom() const
    {
        const QTextBlock block = document()->lastBlock();
        return int(blockBoundingGeometry(block).translated(contentOffset()).bottom());
    }
};

// Fills, sizes and shows an editor that the caller owns. The outcome of the wait is stored because
// a QVERIFY in here would leave just the constructor, not the test, so the caller has to check it.
struct Shown
{
    explicit Shown(CodeEditor &editor, const QString &text = QString())
    {
        editor.setPlainText(text);
        editor.resize(400, 300);
        editor.show();
        exposed = QTest::qWaitForWindowExposed(&editor);
    }
    bool exposed = false;
};

// An invalid colour stands for "not exactly one selection", so a missing highlight and a doubled
// one both fail against a real tint.
QColor tint_of(const CodeEditor &editor)
{
    const QList<QTextEdit::ExtraSelection> selections = editor.extraSelections();
    return selections.size() == 1 ? selections[0].format.background().color() : QColor();
}

// The highlighter puts its colours in the block's layout, not in the document's own character
// formats, so they are read from there. The first range is the keyword only if the text starts
// with one, as "select 1" does. With no formats the result is an empty string.
QString keyword_colour_in(const CodeEditor &editor)
{
    const QList<QTextLayout::FormatRange> formats
        = editor.document()->firstBlock().layout()->formats();
    return formats.isEmpty() ? QString() : formats.first().format.foreground().color().name();
}

} // namespace

// Qt Test runs each private slot as a test, and one with a matching _data slot once per row. The
// test bodies declare the fixture before the editor, so the theme is in place when the editor is
// built and the editor is destroyed first.
class TstCodeEditor : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        AppFixture fx;
        CodeEditor editor;
        QCOMPARE(
            editor.styleSheet(),
            QStringLiteral("font-family: Consolas, 'Courier New', monospace; font-size: 11pt;"));
        QCOMPARE(editor.lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(!editor.completer);
        QCOMPARE(editor.highlighter->document(), editor.document());
        QCOMPARE(editor.line_number_area->parent(), &editor);
        QCOMPARE(editor.line_number_area->editor, &editor);
        QVERIFY(offers_update_theme(&editor));
    }

    void gutter_width_follows_line_count()
    {
        AppFixture fx;
        Editor editor;
        Shown shown(editor);
        QVERIFY(shown.exposed);
        // Measured from the editor's own font, since the families in the style sheet may be
        // replaced on a machine that lacks them.
        const int advance = editor.fontMetrics().horizontalAdvance(QLatin1Char('9'));
        // With a zero advance, the expected width would be 18 for any number of digits and the
        // steps below would prove nothing.
        QVERIFY(advance > 0);

        // An empty editor has one block and is sized for one digit.
        QCOMPARE(editor.blockCount(), 1);
        QCOMPARE(editor.line_number_area_width(), 3 + advance + 15);
        QCOMPARE(editor.viewportMargins().left(), 3 + advance + 15);
        QCOMPARE(editor.line_number_area->width(), 3 + advance + 15);
        QCOMPARE(editor.line_number_area->sizeHint(), QSize(3 + advance + 15, 0));

        // The margin changes with the line count; the gutter widget follows through the resize
        // event that the narrower or wider viewport brings.
        const QList<std::pair<int, int>> steps{{9, 1}, {10, 2}, {99, 2}, {100, 3}, {9, 1}};
        // The steps cross 9 to 10 and 99 to 100, where a digit is added, stay level from 10 to 99,
        // and end by shrinking. With an advance of 8 the widths are 26, 34, 34, 42 and 26.
        for (const auto &[count, digits] : steps) {
            editor.setPlainText(lines(count));
            QCOMPARE(editor.blockCount(), count);
            QCOMPARE(editor.line_number_area_width(), 3 + advance * digits + 15);
            QCOMPARE(editor.viewportMargins().left(), 3 + advance * digits + 15);
            QCOMPARE(editor.line_number_area->width(), 3 + advance * digits + 15);
        }
        // Placed against contentsRect(), so the gutter sits inside the frame and runs the full
        // height, even where there are no lines.
        QCOMPARE(editor.line_number_area->geometry().topLeft(), editor.contentsRect().topLeft());
        QCOMPARE(editor.line_number_area->height(), editor.contentsRect().height());
    }

    void gutter_colours_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("numbers");
        for (const Theme &theme : {DARK_SLATE, LIGHT_SLATE})
            QTest::newRow(qPrintable(theme.name)) << theme.name << QColor(theme.colors.bg_secondary)
                                                  << QColor(theme.colors.text_muted);
        // "Nope" matches neither theme above, so this row pins the fixed colours used when no
        // theme is found.
        QTest::newRow("no theme") << "Nope" << QColor("#e0e0e0") << QColor(Qt::gray);
    }

    void gutter_colours()
    {
        QFETCH(QString, theme);
        QFETCH(QColor, background);
        QFETCH(QColor, numbers);
        AppFixture fx(theme_file(theme));
        Editor editor;
        Shown shown(editor, QStringLiteral("select 1\nfrom t\nwhere x"));
        QVERIFY(shown.exposed);
        // grab() paints the gutter afresh into an image. Widget coordinates serve as pixel
        // positions from here on, which needs a device pixel ratio of 1.
        const QImage image = editor.line_number_area->grab().toImage();
        const int line = editor.fontMetrics().height();
        const int below = editor.blocks_bottom();
        // Both sample points are clear of the digits: one in the top left corner, one in the
        // bottom right, below the three short lines.
        QCOMPARE(QColor(image.pixel(1, 1)), background);
        QCOMPARE(QColor(image.pixel(image.width() - 1, image.height() - 1)), background);
        // The three numbers in their colour, right-aligned five pixels from the edge, nothing
        // below them.
        for (int row = 0; row < 3; ++row)
            QVERIFY2(ink(image, background, numbers, editor.block_top(row), line) > 0.6,
                     qPrintable(QString::number(row)));
        QCOMPARE(ink(image, background, numbers, below + 1, image.height()), 0.0);
        const QImage right_edge = image.copy(image.width() - 5, 0, 5, image.height());
        QCOMPARE(ink(right_edge, background, numbers, 0, image.height()), 0.0);
    }

    void empty_editor_shows_one()
    {
        AppFixture fx;
        Editor editor;
        Shown shown(editor);
        QVERIFY(shown.exposed);
        const QImage image = editor.line_number_area->grab().toImage();
        // No settings are passed to the fixture here, and the expected colours are those of Dark
        // Slate as the default theme.
        const QColor background(DARK_SLATE.colors.bg_secondary);
        const QColor numbers(DARK_SLATE.colors.text_muted);
        const int top = editor.block_top(0);
        const int line = editor.fontMetrics().height();
        QVERIFY(ink(image, background, numbers, top, line) > 0.6);
        // An empty document still has one block, so a 1 is drawn; a second number would leave ink
        // in this band.
        QCOMPARE(ink(image, background, numbers, top + line, image.height()), 0.0);
    }

    void current_line_tint_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QColor>("tint");
        for (const Theme &theme : {DARK_SLATE, LIGHT_SLATE}) {
            QColor tint(theme.colors.text_accent);
            // 20 out of 255 is about 8% opacity, so the line is only faintly coloured.
            tint.setAlpha(20);
            QTest::newRow(qPrintable(theme.name)) << theme.name << tint;
        }
        // Yellow is already at full brightness, so lighter(160) takes the excess off its
        // saturation, from 100% to 40%, which gives #ffff99.
        QTest::newRow("no theme") << "Nope" << QColor(Qt::yellow).lighter(160);
    }

    void current_line_tint()
    {
        QFETCH(QString, theme);
        QFETCH(QColor, tint);
        AppFixture fx(theme_file(theme));
        CodeEditor editor;
        QCOMPARE(tint_of(editor), tint); // drawn at construction already
        editor.setPlainText(QStringLiteral("select 1\nfrom t"));
        QTextCursor cursor = editor.textCursor();
        // The anchor goes in the first line and the cursor in the second, which starts at position
        // 9. The tint must follow the cursor's end of the selection.
        cursor.setPosition(2);
        cursor.setPosition(12, QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        const QList<QTextEdit::ExtraSelection> selections = editor.extraSelections();
        QCOMPARE(selections.size(), 1);
        QCOMPARE(selections[0].format.background().color(), tint);
        QVERIFY(selections[0].format.property(QTextFormat::FullWidthSelection).toBool());
        // A selection kept in this cursor would spread the full-width tint over both lines.
        QVERIFY(!selections[0].cursor.hasSelection());
        QCOMPARE(selections[0].cursor.position(), 12);
    }

    void read_only_has_no_tint()
    {
        AppFixture fx;
        CodeEditor editor;
        editor.setPlainText(QStringLiteral("a\nb"));
        editor.setReadOnly(true);
        // Kept from construction until the cursor moves.
        QCOMPARE(editor.extraSelections().size(), 1);
        // The text is not empty, so End really moves the cursor from 0 to 3; without a change of
        // position the highlight would not be worked out again.
        editor.moveCursor(QTextCursor::End);
        QCOMPARE(editor.extraSelections().size(), 0);
        editor.setReadOnly(false);
        editor.moveCursor(QTextCursor::Start);
        QCOMPARE(editor.extraSelections().size(), 1);
    }

    void theme_switch()
    {
        AppFixture fx(theme_file(QStringLiteral("Dark Slate")));
        CodeEditor editor;
        Shown shown(editor, QStringLiteral("select 1"));
        QVERIFY(shown.exposed);
        QColor dark_tint(DARK_SLATE.colors.text_accent);
        dark_tint.setAlpha(20);
        QColor light_tint(LIGHT_SLATE.colors.text_accent);
        light_tint.setAlpha(20);
        QCOMPARE(keyword_colour_in(editor), DARK_SLATE.colors.syntax_keyword);
        QCOMPARE(tint_of(editor), dark_tint);

        // Changes the manager's theme alone; the editor is told separately by call_update_theme()
        // below, which lets the test look at the state in between.
        get_theme_manager().set_theme(QStringLiteral("Light Slate"));
        // Not told yet: syntax keeps its colours; the gutter reads the theme at every paint.
        QCOMPARE(keyword_colour_in(editor), DARK_SLATE.colors.syntax_keyword);
        QCOMPARE(QColor(editor.line_number_area->grab().toImage().pixel(1, 1)),
                 QColor(LIGHT_SLATE.colors.bg_secondary));

        call_update_theme(&editor);
        QCOMPARE(keyword_colour_in(editor), LIGHT_SLATE.colors.syntax_keyword);
        QCOMPARE(tint_of(editor), dark_tint); // until the cursor next moves
        // From 0 to 8 within the same line: a move is enough to renew the tint, even without a
        // change of line.
        editor.moveCursor(QTextCursor::End);
        QCOMPARE(tint_of(editor), light_tint);
    }
};

QTEST_MAIN(TstCodeEditor)
#include "tst_code_editor.moc"
