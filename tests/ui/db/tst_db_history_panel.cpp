// The database view's history pane: only its saved connection's statements, newest first, with
// time, duration, rows and outcome in their columns; the filter narrows by words; Enter and a
// double-click put the whole text into the editor and run nothing.
#include "core/history/history_store.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/history/db_history_panel.h"
#include "ui/ui_fixture.h"
#include "ui/workspace/workspace_tabs.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace corvane;

namespace {

// Fixed base for the entries' times. Offsets are whole minutes added to it, so minute 4 is stored
// as 1712000240000 and the order of the rows does not depend on when the test runs.
constexpr qint64 START_MS = 1712000000000;

// Builds one history entry without storing it. A failed entry gets a fixed outcome text, while the
// pane is expected to build its own "Failed: ..." cell from the "error" value in detail, so the
// two texts differ on purpose in the checks below.
HistoryEntry statement(const char *tool, const char *connection, const QString &text, int minute,
                       Json detail, bool ok = true)
{
    HistoryEntry e;
    e.tool = QString::fromLatin1(tool);
    e.connection = QString::fromLatin1(connection);
    e.at_ms = START_MS + minute * 60000;
    e.text = text;
    e.ok = ok;
    e.outcome = ok ? QStringLiteral("done") : QStringLiteral("ERROR · 3 ms");
    e.detail = std::move(detail);
    return e;
}

// Gives the time cell expected for an entry made with the same minute. It formats in local time,
// so the expected text follows the machine's time zone instead of being written out as a constant.
QString time_of(int minute)
{
    return QDateTime::fromMSecsSinceEpoch(START_MS + minute * 60000)
        .toString(QStringLiteral("MM-dd HH:mm:ss"));
}

// Flattens the list to one string per top-level row, cells joined by a bar, so a whole listing can
// be compared at once. An empty cell shows as two bars in a row, as in "3 ms||Failed: ...".
QStringList rows_of(const QTreeWidget *list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < list->columnCount(); ++c)
            cells << list->topLevelItem(i)->text(c);
        rows << cells.join(u'|');
    }
    return rows;
}

} // namespace

class TstDbHistoryPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::AppFixture> app_;

    // Waits for the listing after the next one the pane shows.
    static bool next_listing(DbHistoryPanel *panel, int before)
    {
        // The event loop keeps running while this waits, for up to 20 seconds. The caller has to
        // read listings_shown() before the action that causes the listing; read afterwards, the
        // count could already include it and the wait would time out.
        return QTest::qWaitFor([&] { return panel->listings_shown() > before; }, 20000);
    }

private slots:
    // Runs before each test, so each one starts with the same six entries in a new fixture. The
    // fixture comes first because the store is opened in its directory.
    void init()
    {
        app_ = std::make_unique<test::AppFixture>();
        open_history_store(app_->dir.path(), Json());
        QVERIFY(get_history_store());
        HistoryStore &store = *get_history_store();
        // The line breaks matter: the list is expected to show this statement on one line, while
        // choosing it must bring back all three lines.
        store.record(statement("sql", "Orders DB", "SELECT id\nFROM orders\nWHERE total > 10", 1,
                               Json{{"database", "shop"}, {"duration_ms", 12}, {"rows", 3}}));
        // This entry and the next must stay out of the pane: one belongs to another connection,
        // the other has no connection and comes from another tool.
        store.record(statement("sql", "Other DB", "SELECT 'not ours'", 2,
                               Json{{"duration_ms", 1}, {"rows", 1}}));
        store.record(statement("http", "", "GET https://orders.test/", 3, Json::object()));
        // Covers the less common cells: 2500 ms is expected as "2.5 s", rows_affected as "2
        // affected", and the open transaction as an addition to the OK outcome.
        store.record(statement(
            "sql", "Orders DB", "UPDATE orders SET total = 0", 4,
            Json{{"duration_ms", 2500}, {"rows_affected", 2}, {"transaction_open", true}}));
        // A failure carries no row count, so its rows cell is expected to be empty.
        store.record(statement(
            "sql", "Orders DB", "SELEC broken", 5,
            Json{{"duration_ms", 3}, {"error", "ERROR:  syntax error at or near \"SELEC\""}},
            false));
        // Another tool under the same connection name. It is expected in the list, so the
        // connection and not the tool decides what belongs there.
        store.record(statement("mongo", "Orders DB", "db.orders.find({})", 6,
                               Json{{"duration_ms", 40}, {"rows", 7}}));
        store.flush();
    }

    void cleanup()
    {
        // The global store is unset while the fixture whose directory it was opened in still
        // exists; the next init opens a new one.
        set_history_store(nullptr);
        app_.reset();
    }

    void lists_the_connection_statements_newest_first()
    {
        DbViewerWidget view;
        // The stored entries carry a connection name and no id, so it is the name "Orders DB" that
        // ties this view to them.
        set_view_record(&view, Json{{"id", "0123456789abcdef0123456789abcdef"},
                                    {"name", "Orders DB"},
                                    {"type", "database"}});
        view.resize(1200, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!view.history_panel->isVisible());
        // Taken before the click, because showing the pane is what triggers the listing waited
        // for.
        const int before = view.history_panel->listings_shown();
        QTest::mouseClick(view.history_btn, Qt::LeftButton);
        QVERIFY(view.history_panel->isVisible());
        QVERIFY(next_listing(view.history_panel, before));
        // Minutes 6, 5, 4 and 1 are expected in that order. Minutes 2 and 3 are the entries that
        // are not this connection's.
        QCOMPARE(rows_of(view.history_panel->entries_list),
                 (QStringList{
                     time_of(6) + "|db.orders.find({})|40 ms|7|OK",
                     time_of(5)
                         + "|SELEC broken|3 ms||Failed: ERROR:  syntax error at or near "
                           "\"SELEC\"",
                     time_of(4)
                         + "|UPDATE orders SET total = 0|2.5 s|2 affected|OK · in "
                           "transaction",
                     time_of(1) + "|SELECT id FROM orders WHERE total > 10|12 ms|3|OK",
                 }));

        // Hidden, then shown again: what was recorded meanwhile is there.
        QTest::mouseClick(view.history_btn, Qt::LeftButton);
        QVERIFY(!view.history_panel->isVisible());
        get_history_store()->record(statement("sql", "Orders DB", "SELECT now()", 7,
                                              Json{{"duration_ms", 1}, {"rows", 1}}));
        // Read after the new entry is recorded and while the pane is still hidden, so the wait
        // below can only end with a listing shown after this point.
        const int hidden = view.history_panel->listings_shown();
        QTest::mouseClick(view.history_btn, Qt::LeftButton);
        QVERIFY(next_listing(view.history_panel, hidden));
        QCOMPARE(view.history_panel->entries_list->topLevelItem(0)->text(DbHistoryPanel::STATEMENT),
                 QStringLiteral("SELECT now()"));
        // The four entries from init plus the one recorded while the pane was hidden.
        QCOMPARE(view.history_panel->entries_list->topLevelItemCount(), 5);
    }

    void filter_narrows_and_enter_puts_the_text_back_unrun()
    {
        DbViewerWidget view;
        set_view_record(&view, Json{{"id", "0123456789abcdef0123456789abcdef"},
                                    {"name", "Orders DB"},
                                    {"type", "database"}});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Marker text: it must survive opening the pane and typing in the filter, and be replaced
        // only when an entry is chosen.
        view.query_edit->setPlainText("kept until chosen");
        const QString status_before = view.status_line->text();
        int before = view.history_panel->listings_shown();
        view.history_btn->click();
        QVERIFY(next_listing(view.history_panel, before));

        // Words in any order, as prefixes.
        before = view.history_panel->listings_shown();
        // "tot" begins "total" and "ord" begins "orders", which leaves the UPDATE and the
        // three-line SELECT. The mongo entry has "orders" but no word starting with "tot", so it
        // drops out.
        QTest::keyClicks(view.history_panel->filter_input, "tot ord");
        // Polls the row count because the keys arrive one at a time and may cause more than one
        // listing.
        QTRY_COMPARE_WITH_TIMEOUT(view.history_panel->entries_list->topLevelItemCount(), 2, 20000);
        QVERIFY(view.history_panel->listings_shown() > before);
        QCOMPARE(view.history_panel->entries_list->topLevelItem(1)->text(DbHistoryPanel::STATEMENT),
                 QStringLiteral("SELECT id FROM orders WHERE total > 10"));
        QCOMPARE(view.query_edit->toPlainText(), QStringLiteral("kept until chosen"));

        // Down moves to the older one; Enter in the filter takes it, whole, lines and all.
        QTest::keyClick(view.history_panel->filter_input, Qt::Key_Down);
        QTest::keyClick(view.history_panel->filter_input, Qt::Key_Return);
        // The editor gets the stored text with its line breaks, not the one-line form read from
        // the list above.
        QCOMPARE(view.query_edit->toPlainText(),
                 QStringLiteral("SELECT id\nFROM orders\nWHERE total > 10"));
        // No running work and an unchanged status line together show that the statement was only
        // inserted.
        QVERIFY(!view.work_running());
        QCOMPARE(view.status_line->text(), status_before);

        // A double-click on the newer one.
        QTreeWidget *list = view.history_panel->entries_list;
        // visualItemRect gives viewport coordinates, so the mouse events have to go to the
        // viewport and not to the list itself.
        const QRect rect = list->visualItemRect(list->topLevelItem(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(view.query_edit->toPlainText(), QStringLiteral("UPDATE orders SET total = 0"));
        QVERIFY(!view.work_running());
        QCOMPARE(view.status_line->text(), status_before);
        // Nothing ran, so nothing new was recorded.
        get_history_store()->flush();
        // Flushed first so that a late write would be counted. Six is what init stored; a
        // statement that had run would have made it seven.
        QCOMPARE(get_history_store()->search("", "", "", 1000).size(), std::size_t(6));
    }

    // A view of no saved connection keeps no history: the pane says so and lists nothing of
    // the others.
    void view_without_a_record_lists_nothing()
    {
        // set_view_record is not called here, so the view has no connection name to look up.
        DbViewerWidget view;
        view.show();
        const int before = view.history_panel->listings_shown();
        view.history_btn->click();
        // An empty result counts as a listing too, so this wait ends even though no row appears.
        QVERIFY(next_listing(view.history_panel, before));
        QCOMPARE(view.history_panel->entries_list->topLevelItemCount(), 0);
        QCOMPARE(view.history_panel->status->text(),
                 QStringLiteral("Only saved connections keep a history."));
    }
};

QTEST_MAIN(TstDbHistoryPanel)
#include "tst_db_history_panel.moc"
