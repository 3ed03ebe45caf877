// A statement the server refuses: the "Query Execution Error" box gives the server's own
// message, detail and hint instead of where our code stood, and the editor marks the place the
// server names; the previous result is cleared.
#include "integration/db/db_viewer_fixture.h"
#include "ui/db/db_viewer.h"
#include "ui/db/results_view.h"
#include "ui/editor/code_editor.h"
#include "ui/ui_fixture.h"

#include <QTest>
#include <QTextCursor>

using namespace corvane;
using namespace corvane::test;

// Runs one refused statement per data row through a real viewer and compares what the user would
// see with what the server reported. A row first fills the results table with a good query, then
// puts its text in the editor, runs it whole or from a selection, and waits for the view to
// settle. Only then are the recorded box, the emptied table and the editor's mark read, since they
// all come out of that one run. The mark is compared by the text it covers, so a row gives a word,
// not an offset.
class TstDbErrors : public QObject
{
    Q_OBJECT

private:
    DbServers s_;

private slots:
    void initTestCase() { CORVANE_REQUIRE_DB_SERVERS(s_); }

    void server_errors_in_place_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selection_start"); // -1: the whole text runs
        QTest::addColumn<QString>("message");     // the box's line after "Error executing query:"
        QTest::addColumn<QStringList>("details"); // lines the rest of the box holds
        QTest::addColumn<QString>("marked");      // the editor's marked text; empty: no mark
        QTest::newRow("PostgreSQL syntax")
            << "PostgreSQL"
            << "SELECT * FORM t" << -1 << "ERROR: syntax error at or near \"FORM\""
            << QStringList{"Reported by the server (SQLSTATE 42601)"} << "FORM";
        // The place named here is a quote, not a word, so the mark covers that single character.
        // The DETAIL line comes before the closing "Reported by" line.
        QTest::newRow("PostgreSQL detail")
            << "PostgreSQL"
            << "SELECT 'x',\n  '{1,2'::int[]" << -1 << "ERROR: malformed array literal: \"{1,2\""
            << QStringList{"DETAIL: Unexpected end of input.",
                           "Reported by the server (SQLSTATE 22P02)"}
            << "'";
        // "SELECT 1;" and its line break take offsets 0 to 9, so a selection from 10 sends only
        // the second statement. The server counts from the start of what it got: the function name
        // is at index 7 there, which is offset 17 in the editor.
        QTest::newRow("PostgreSQL hint, in a selection that ran")
            << "PostgreSQL"
            << "SELECT 1;\nSELECT no_such_function(1, 'é')" << 10
            << "ERROR: function no_such_function(integer, unknown) does not exist"
            << QStringList{"HINT: No function matches the given name and argument types. You "
                           "might need to add explicit type casts.",
                           "Reported by the server (SQLSTATE 42883)"}
            << "no_such_function";
        QTest::newRow("PostgreSQL error without a place")
            << "PostgreSQL"
            << "SELECT 1/0" << -1 << "ERROR: division by zero"
            << QStringList{"Reported by the server (SQLSTATE 22012)"} << "";
        QTest::newRow("MariaDB syntax on line 2")
            << "MySQL"
            << "SELECT 'Zoë',\n  2 FROM FROM x" << -1
            << "ERROR: You have an error in your SQL syntax; check the manual that corresponds "
               "to your MariaDB server version for the right syntax to use near 'FROM x' at "
               "line 2"
            << QStringList{"Reported by the server (error 1064, SQLSTATE 42000)"} << "FROM";
        // This message names the column but neither a line nor the text nearby, so nothing is
        // marked.
        QTest::newRow("MariaDB unknown column")
            << "MySQL"
            << "SELECT nope FROM (SELECT 1 AS a) t" << -1
            << "ERROR: Unknown column 'nope' in 'SELECT'"
            << QStringList{"Reported by the server (error 1054, SQLSTATE 42S22)"} << "";
    }
    void server_errors_in_place()
    {
        QFETCH(QString, engine);
        QFETCH(QString, text);
        QFETCH(int, selection_start);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QFETCH(QString, marked);
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        // A good result has to be on show first, or the later check for an empty table would prove
        // nothing.
        run(*view, "SELECT 1 AS earlier");
        QVERIFY2(boxes.boxes.empty(), qPrintable(boxes.texts().join('\n')));
        QCOMPARE(view->results_table->rowCount(), 1);

        view->query_edit->setPlainText(text);
        if (selection_start >= 0) {
            QTextCursor cursor(view->query_edit->document());
            cursor.setPosition(selection_start);
            // The anchor stays at selection_start while the position moves to the end, which
            // selects the tail. The editor has its own cursor, so the selection counts only once
            // it is set there.
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            view->query_edit->setTextCursor(cursor);
        }
        view->execute_query();
        QVERIFY(settle(*view));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        const BoxRecorder::Box &box = boxes.boxes.front();
        QCOMPARE(box.title, QStringLiteral("Query Execution Error"));
        QVERIFY(box.critical);
        const QStringList lines = box.text.split(u'\n');
        QCOMPARE(lines.mid(0, 3), (QStringList{"Error executing query:", message, ""}));
        QCOMPARE(lines.mid(3), details);
        // The previous result is gone.
        QCOMPARE(view->results_table->columnCount(), 0);

        const int at = view->query_edit->error_mark_position();
        const QString shown
            = at < 0
                  ? QString()
                  : view->query_edit->toPlainText().mid(at, view->query_edit->error_mark_length());
        QCOMPARE(shown, marked);
        // Typing removes the mark.
        if (!marked.isEmpty()) {
            view->query_edit->moveCursor(QTextCursor::End);
            // The space goes in at the very end, so the mark must go even when the edit does not
            // touch the marked word.
            view->query_edit->insertPlainText(" ");
            QCOMPARE(view->query_edit->error_mark_position(), -1);
        }
    }
};

QTEST_MAIN(TstDbErrors)
#include "tst_db_errors.moc"
