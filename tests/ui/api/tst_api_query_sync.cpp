// The URL field and the Params table of the API tab kept in step while the user types in
// either: rows follow the query key by key, edits of rows rewrite only the query, unchecked
// rows leave the URL, text stays as typed, and neither side echoes back into the other.
#include "ui/api/api_tester.h"
#include "ui/common_widgets/key_value_table.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

using namespace corvane;

namespace {

// "key=value" of every row with text, "!" before unchecked ones, joined by '|'.
QString table_text(const KeyValueTable *table)
{
    QStringList out;
    const QTableWidget *t = table->table;
    for (int row = 0; row < t->rowCount(); ++row) {
        const auto text = [&](int col) {
            const QTableWidgetItem *item = t->item(row, col);
            return item ? item->text() : QString();
        };
        if (text(1).isEmpty() && text(2).isEmpty())
            continue;
        const QCheckBox *check = t->cellWidget(row, 0)->findChild<QCheckBox *>();
        out << (check->isChecked() ? QString() : QStringLiteral("!")) + text(1) + QLatin1Char('=')
                   + text(2);
    }
    return out.join(QLatin1Char('|'));
}

int row_of(const KeyValueTable *table, const QString &key)
{
    for (int row = 0; row < table->table->rowCount(); ++row)
        if (const QTableWidgetItem *item = table->table->item(row, 1); item && item->text() == key)
            return row;
    return -1;
}

// Types into a cell through the table's own editor, as a user does: the old text replaced.
void type_into_cell(KeyValueTable *table, int row, int column, const QString &text)
{
    QTableWidget *t = table->table;
    QTableWidgetItem *item = t->item(row, column);
    QVERIFY(item);
    t->setCurrentItem(item);
    t->editItem(item);
    auto *editor = qobject_cast<QLineEdit *>(t->indexWidget(t->indexFromItem(item)));
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits the editor's text on the next turn of the event loop.
    QCoreApplication::processEvents();
    QCOMPARE(t->item(row, column)->text(), text);
}

QCheckBox *check_of(KeyValueTable *table, int row)
{
    return table->table->cellWidget(row, 0)->findChild<QCheckBox *>();
}

} // namespace

class TstApiQuerySync : public QObject
{
    Q_OBJECT

private slots:
    // Each prefix of a typed URL shows its rows at once; the URL is never rewritten while
    // typed, so the cursor stays at the end of what was typed.
    void typing_the_url_fills_rows()
    {
        ApiTesterWidget view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.url_input->setFocus();
        const QString typed = QStringLiteral("http://h.test/p?a=1&b&c=%2F{{v}}#frag");
        const QHash<QString, QString> rows_after{
            {"http://h.test/p", ""},
            {"http://h.test/p?", ""},
            {"http://h.test/p?a", "a="},
            {"http://h.test/p?a=1", "a=1"},
            {"http://h.test/p?a=1&", "a=1"},
            {"http://h.test/p?a=1&b", "a=1|b="},
            {"http://h.test/p?a=1&b&c", "a=1|b=|c="},
            {"http://h.test/p?a=1&b&c=%2F{{v}}", "a=1|b=|c=%2F{{v}}"},
            {typed, "a=1|b=|c=%2F{{v}}"}};
        QSignalSpy url_changes(view.url_input, &QLineEdit::textChanged);
        int checked = 0;
        for (qsizetype i = 0; i < typed.size(); ++i) {
            QTest::keyClicks(view.url_input, typed.mid(i, 1));
            const QString prefix = typed.left(i + 1);
            QCOMPARE(view.url_input->text(), prefix);
            if (const auto found = rows_after.constFind(prefix); found != rows_after.cend()) {
                QCOMPARE(table_text(view.params_table), *found);
                ++checked;
            }
            QCOMPARE(view.url_input->cursorPosition(), int(i + 1));
        }
        QCOMPARE(checked, int(rows_after.size()));
        QCOMPARE(view.url_input->text(), typed);
        QCOMPARE(url_changes.count(), int(typed.size())); // one per key, none echoed back
        QCOMPARE(view.request().url, typed);
        QVERIFY(view.request().params.empty());

        // Deleting from the URL removes rows again, the empty row for typing kept.
        view.url_input->setCursorPosition(int(typed.indexOf(QLatin1Char('&'))));
        for (int i = 0; i < 4; ++i) // "?a=1"
            QTest::keyClick(view.url_input, Qt::Key_Backspace);
        QCOMPARE(view.url_input->text(), QStringLiteral("http://h.test/p&b&c=%2F{{v}}#frag"));
        QCOMPARE(table_text(view.params_table), QString());
        const QTableWidget *t = view.params_table->table;
        QVERIFY(t->rowCount() >= 1);
        QVERIFY(t->item(t->rowCount() - 1, 1)->text().isEmpty());
    }

    // Typing into a row rewrites the URL's query only, escapes as typed, the URL's cursor
    // where it was.
    void editing_rows_rewrites_the_query()
    {
        ApiTesterWidget view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.url_input->setText(QStringLiteral("{{base}}/items?q=a%20b&t={{tok}}#top"));
        view.url_input->setCursorPosition(4);
        QCOMPARE(table_text(view.params_table), QStringLiteral("q=a%20b|t={{tok}}"));

        QSignalSpy url_changes(view.url_input, &QLineEdit::textChanged);
        QSignalSpy edits(&view, &ApiTesterWidget::request_edited);
        type_into_cell(view.params_table, row_of(view.params_table, "q"), 2,
                       QStringLiteral("c%2Fd&e"));
        QCOMPARE(view.url_input->text(),
                 QStringLiteral("{{base}}/items?q=c%2Fd%26e&t={{tok}}#top"));
        QCOMPARE(url_changes.count(), 1);
        QVERIFY(edits.count() >= 1);
        QCOMPARE(view.url_input->cursorPosition(), 4);
        QCOMPARE(table_text(view.params_table), QStringLiteral("q=c%2Fd&e|t={{tok}}"));

        type_into_cell(view.params_table, row_of(view.params_table, "t"), 1, QStringLiteral("tk"));
        QCOMPARE(view.url_input->text(),
                 QStringLiteral("{{base}}/items?q=c%2Fd%26e&tk={{tok}}#top"));

        // A new row typed into the empty row at the end joins the query.
        const int last = view.params_table->table->rowCount() - 1;
        type_into_cell(view.params_table, last, 1, QStringLiteral("n"));
        type_into_cell(view.params_table, last, 2, QStringLiteral("1"));
        QCOMPARE(view.url_input->text(),
                 QStringLiteral("{{base}}/items?q=c%2Fd%26e&tk={{tok}}&n=1#top"));

        // A description is not part of the URL: the URL stays exactly as it was typed.
        view.url_input->setText(QStringLiteral("http://h.test/?n=1&&x"));
        url_changes.clear();
        view.params_table->table->item(row_of(view.params_table, "n"), 3)->setText("note");
        QCOMPARE(url_changes.count(), 0);
        QCOMPARE(view.url_input->text(), QStringLiteral("http://h.test/?n=1&&x"));
    }

    // An unchecked row leaves the URL and keeps its place; checked again it comes back there.
    void unchecked_rows_leave_the_url()
    {
        ApiTesterWidget view;
        view.url_input->setText(QStringLiteral("http://h.test/p?a=1&b=2&c=3"));
        check_of(view.params_table, row_of(view.params_table, "b"))->setChecked(false);
        QCOMPARE(view.url_input->text(), QStringLiteral("http://h.test/p?a=1&c=3"));
        QCOMPARE(table_text(view.params_table), QStringLiteral("a=1|!b=2|c=3"));
        QCOMPARE(view.request().url, QStringLiteral("http://h.test/p?a=1&c=3"));

        // Typing in the URL replaces the checked rows only.
        view.url_input->setText(QStringLiteral("http://h.test/p?z=9"));
        QCOMPARE(table_text(view.params_table), QStringLiteral("z=9|!b=2"));

        check_of(view.params_table, row_of(view.params_table, "b"))->setChecked(true);
        QCOMPARE(view.url_input->text(), QStringLiteral("http://h.test/p?z=9&b=2"));
        check_of(view.params_table, row_of(view.params_table, "z"))->setChecked(false);
        check_of(view.params_table, row_of(view.params_table, "b"))->setChecked(false);
        QCOMPARE(view.url_input->text(), QStringLiteral("http://h.test/p"));

        // Switching any table's row changes the request, so the tab hears of it (its unsaved
        // mark and the workspace follow).
        view.headers_table->add_row(QStringLiteral("X-A"), QStringLiteral("1"));
        QSignalSpy edits(&view, &ApiTesterWidget::request_edited);
        check_of(view.headers_table, view.headers_table->table->rowCount() - 1)->setChecked(false);
        QCOMPARE(edits.count(), 1);
        QVERIFY(view.request().headers.empty());
    }

    // A request whose parameters were kept apart from its URL (an older saved request) shows
    // them in the URL and the table, and comes back the same.
    void separate_parameters_join_the_url()
    {
        ApiTesterWidget view;
        ApiRequest r;
        r.url = QStringLiteral("http://h.test/p?x=1");
        r.params = {{QStringLiteral("q"), QStringLiteral("a b")}, {"k", "{{v}}"}};
        view.set_request(r);
        QCOMPARE(view.url_input->text(), QStringLiteral("http://h.test/p?x=1&q=a+b&k={{v}}"));
        QCOMPARE(table_text(view.params_table), QStringLiteral("x=1|q=a+b|k={{v}}"));
        const ApiRequest back = view.request();
        QCOMPARE(back.url, view.url_input->text());
        QVERIFY(back.params.empty());
        view.set_request(back);
        QVERIFY(view.request() == back);
    }

    // Thousands of parameters pasted at once, then one more key typed: every row there, in
    // order, and the URL written back from the table is the pasted one.
    void many_parameters()
    {
        ApiTesterWidget view;
        QString url = QStringLiteral("http://h.test/p?");
        const int count = 5000; // beyond a line edit's default 32767 characters
        for (int i = 0; i < count; ++i)
            url += QStringLiteral("k%1=v%1&").arg(i);
        url.chop(1);
        view.url_input->setText(url);
        QTableWidget *t = view.params_table->table;
        QCOMPARE(t->rowCount(), count + 1);
        QCOMPARE(t->item(count - 1, 1)->text(), QStringLiteral("k%1").arg(count - 1));
        QCOMPARE(t->item(1234, 2)->text(), QStringLiteral("v1234"));
        view.url_input->end(false);
        QTest::keyClicks(view.url_input, QStringLiteral("&z"));
        QCOMPARE(t->rowCount(), count + 2);
        type_into_cell(view.params_table, count, 2, QStringLiteral("1"));
        QCOMPARE(view.url_input->text(), url + QStringLiteral("&z=1"));
    }
};

QTEST_MAIN(TstApiQuerySync)
#include "tst_api_query_sync.moc"
