// The code editor with large texts: colouring only the painted lines (the same formats the
// document's highlighting gives), a reserved gutter width, and emptying by a fresh document
// whose predecessor is freed on the spot or on a background thread.
#include "ui/editor/code_editor.h"
#include "ui/editor/sql_highlighter.h"
#include "ui/theme.h"
#include "ui/ui_fixture.h"

#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

QByteArray theme_file(const QString &name)
{
    return QByteArray("{\"theme\": \"") + name.toUtf8() + "\"}";
}

// Pretty JSON as the API tester shows it: every member line holds a string or a number.
QString json_lines(int members)
{
    QStringList text{QStringLiteral("[")};
    for (int i = 0; i < members; ++i)
        text << QStringLiteral("    \"name %1\": %1,").arg(i);
    text << QStringLiteral("]");
    return text.join(QLatin1Char('\n'));
}

QString describe(const QList<QTextLayout::FormatRange> &ranges)
{
    QStringList parts;
    for (const QTextLayout::FormatRange &range : ranges)
        parts << QStringLiteral("%1+%2 %3%4")
                     .arg(range.start)
                     .arg(range.length)
                     .arg(range.format.foreground().color().name(),
                          range.format.fontWeight() == QFont::Bold ? QStringLiteral(" bold")
                                                                   : QString());
    return parts.join(QStringLiteral(", "));
}

QString formats_of(const QTextBlock &block)
{
    return describe(block.layout()->formats());
}

struct Shown
{
    Shown(CodeEditor &editor, const QString &text)
    {
        editor.set_lazy_highlighting(true);
        editor.setReadOnly(true);
        editor.setPlainText(text);
        editor.resize(400, 300);
        editor.show();
        exposed = QTest::qWaitForWindowExposed(&editor);
        editor.viewport()->repaint();
    }
    bool exposed = false;
};

} // namespace

class TstCodeEditorLazy : public QObject
{
    Q_OBJECT

private slots:
    // Lazily coloured lines carry exactly what the document's own highlighting gives them.
    void lazy_formats_match_the_rules_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("json member") << "        \"name\": \"item \\u00e9 12\",";
        QTest::newRow("keywords and number") << "SELECT id FROM t WHERE n = 42 ORDER BY id";
        QTest::newRow("quotes inside quotes") << "'a \"b\" c' and \"d 'e' f\"";
        QTest::newRow("comment") << "select 1 -- and 'not a string'";
        QTest::newRow("unpaired quote") << "it's NULL";
        QTest::newRow("beyond ascii") << QString::fromUtf8("caf\xC3\xA9 SELECT 'x' 7");
        QTest::newRow("nothing to colour") << "    {";
        QTest::newRow("empty") << "";
    }

    void lazy_formats_match_the_rules()
    {
        QFETCH(QString, line);
        AppFixture fx(theme_file(QStringLiteral("Dark Slate")));
        // Laid out as an editor's is: without a layout a document reports no changes.
        QTextDocument document;
        document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
        SqlHighlighter eager(&document);
        document.setPlainText(line);
        SqlHighlighter rules(nullptr);
        QCOMPARE(describe(rules.format_ranges(line)), formats_of(document.firstBlock()));

        CodeEditor editor;
        Shown shown(editor, line);
        QVERIFY(shown.exposed);
        QCOMPARE(formats_of(editor.document()->firstBlock()), formats_of(document.firstBlock()));
    }

    // Lines are coloured as they come into view, not before.
    void only_painted_lines_are_coloured()
    {
        AppFixture fx(theme_file(QStringLiteral("Dark Slate")));
        CodeEditor editor;
        Shown shown(editor, json_lines(5000));
        QVERIFY(shown.exposed);
        QVERIFY(!editor.highlighter->document());
        const QTextDocument *document = editor.document();
        const QString expected_first
            = describe(editor.highlighter->format_ranges(document->findBlockByNumber(1).text()));
        QVERIFY(!expected_first.isEmpty());
        QCOMPARE(formats_of(document->findBlockByNumber(1)), expected_first);
        const QTextBlock far = document->findBlockByNumber(4000);
        QCOMPARE(formats_of(far), QString());

        QScrollBar *bar = editor.verticalScrollBar();
        bar->setValue(bar->maximum());
        editor.viewport()->repaint();
        const QTextBlock last_member = document->lastBlock().previous();
        QCOMPARE(formats_of(last_member),
                 describe(editor.highlighter->format_ranges(last_member.text())));
        QVERIFY(!formats_of(last_member).isEmpty());
        QCOMPARE(formats_of(far), QString());
    }

    // Colouring a line must not leave a change behind that the next append would widen to
    // the whole text: the appended text alone is reported, and painted lines stay coloured.
    void appending_reports_only_the_new_text()
    {
        AppFixture fx;
        CodeEditor editor;
        Shown shown(editor, json_lines(2000));
        QVERIFY(shown.exposed);
        QTextDocument *document = editor.document();
        QVERIFY(!formats_of(document->findBlockByNumber(1)).isEmpty());

        QList<int> starts;
        connect(document, &QTextDocument::contentsChange, this,
                [&](int from, int, int) { starts << from; });
        const int end = document->characterCount() - 1;
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringLiteral("\n") + json_lines(10));
        QCOMPARE(starts, QList<int>{end});
        QVERIFY(!formats_of(document->findBlockByNumber(1)).isEmpty());
    }

    // A painted line whose text changes is coloured again at the next paint; a theme change
    // recolours what is shown.
    void edits_and_themes_recolour()
    {
        AppFixture fx(theme_file(QStringLiteral("Dark Slate")));
        CodeEditor editor;
        Shown shown(editor, json_lines(50));
        QVERIFY(shown.exposed);
        const QTextBlock first = editor.document()->firstBlock();
        QCOMPARE(formats_of(first), QString()); // "[" holds nothing to colour

        QTextCursor cursor(editor.document());
        cursor.insertText(QStringLiteral("SELECT "));
        editor.viewport()->repaint();
        const QString dark_keyword = QColor(DARK_SLATE.colors.syntax_keyword).name();
        QCOMPARE(formats_of(first), QStringLiteral("0+6 %1 bold").arg(dark_keyword));

        get_theme_manager().set_theme(QStringLiteral("Light Slate"));
        editor.update_theme();
        editor.viewport()->repaint();
        const QString light_keyword = QColor(LIGHT_SLATE.colors.syntax_keyword).name();
        QCOMPARE(formats_of(first), QStringLiteral("0+6 %1 bold").arg(light_keyword));
    }

    // Back to colouring as text arrives: every line, painted or not.
    void switching_back_colours_everything()
    {
        AppFixture fx;
        CodeEditor editor;
        Shown shown(editor, json_lines(3000));
        QVERIFY(shown.exposed);
        const QTextBlock far = editor.document()->findBlockByNumber(2500);
        QCOMPARE(formats_of(far), QString());
        editor.set_lazy_highlighting(false);
        QCOMPARE(editor.highlighter->document(), editor.document());
        QTRY_VERIFY(!formats_of(far).isEmpty()); // the highlighter recolours on its next turn
    }

    // A reserved count sizes the gutter from the start, so the viewport keeps its width while
    // the text grows towards that count.
    void reserved_line_numbers()
    {
        AppFixture fx;
        CodeEditor editor;
        editor.resize(400, 300);
        const int one_digit = editor.line_number_area_width();
        const int advance = editor.fontMetrics().horizontalAdvance(QLatin1Char('9'));
        editor.reserve_line_numbers(123456);
        QCOMPARE(editor.line_number_area_width(), one_digit + 5 * advance);
        const int left = editor.viewport()->geometry().left();
        editor.setPlainText(json_lines(20000));
        QCOMPARE(editor.viewport()->geometry().left(), left);
        editor.reserve_line_numbers(0);
        QCOMPARE(editor.line_number_area_width(), one_digit + 4 * advance); // 20002 lines
    }

    // Emptying hands the editor a fresh document with the same settings; a read-only editor's
    // old one is freed on a background thread, an editable one's (or one that took a double
    // click, whose selections point into it) at once.
    void discard_text_data()
    {
        QTest::addColumn<bool>("read_only");
        QTest::addColumn<bool>("lazy");
        QTest::addColumn<bool>("double_click");
        QTest::addColumn<bool>("freed_at_once");
        QTest::newRow("read-only, lazy") << true << true << false << false;
        QTest::newRow("read-only, coloured as it arrives") << true << false << false << false;
        QTest::newRow("read-only after a double click") << true << true << true << true;
        QTest::newRow("editable") << false << false << false << true;
    }

    void discard_text()
    {
        QFETCH(bool, read_only);
        QFETCH(bool, lazy);
        QFETCH(bool, double_click);
        QFETCH(bool, freed_at_once);
        AppFixture fx(theme_file(QStringLiteral("Dark Slate")));
        CodeEditor editor;
        editor.set_lazy_highlighting(lazy);
        editor.setReadOnly(read_only);
        editor.document()->setUndoRedoEnabled(false);
        editor.setPlainText(json_lines(20000));
        editor.resize(400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        if (double_click)
            QTest::mouseDClick(editor.viewport(), Qt::LeftButton, {}, QPoint(30, 5));
        const QFont font = editor.document()->defaultFont();
        const int one_line_width
            = 3 + editor.fontMetrics().horizontalAdvance(QLatin1Char('9')) + 15;

        QPointer<QTextDocument> old = editor.document();
        editor.discard_text();
        QVERIFY(editor.document() != old.data());
        QVERIFY(editor.toPlainText().isEmpty());
        QCOMPARE(editor.document()->defaultFont(), font);
        QVERIFY(!editor.document()->isUndoRedoEnabled());
        QCOMPARE(editor.line_number_area_width(), one_line_width);
        QCOMPARE(editor.viewport()->geometry().left() - editor.contentsRect().left(),
                 one_line_width);
        if (freed_at_once)
            QVERIFY(!old);
        QTRY_VERIFY(!old);

        // The new document is coloured as the old one was.
        editor.setPlainText(QStringLiteral("select 1"));
        editor.viewport()->repaint();
        QCOMPARE(editor.highlighter->document(), lazy ? nullptr : editor.document());
        QCOMPARE(formats_of(editor.document()->firstBlock()),
                 describe(editor.highlighter->format_ranges(QStringLiteral("select 1"))));
        QVERIFY(!formats_of(editor.document()->firstBlock()).isEmpty());

        // And emptied again, repeatedly.
        editor.discard_text();
        editor.discard_text();
        QVERIFY(editor.toPlainText().isEmpty());
    }
};

QTEST_MAIN(TstCodeEditorLazy)
#include "tst_code_editor_lazy.moc"
