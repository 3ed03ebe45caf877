// Running the editor's text in the database explorer view against the harness's PostgreSQL,
// MariaDB and MongoDB-wire servers: result and info tables, failures and their boxes, the
// reconnection before sending and no repeat after, commits, cut results and MongoDB find queries.
#include "core/db/mongo/mongo_client.h"
#include "core/db/sql/mysql_session.h"
#include "core/db/sql/postgres_session.h"
#include "core/db/work/db_connection.h"
#include "integration/db/db_viewer_fixture.h"
#include "plugins/postgres_plugin.h"
#include "support/db_fixture.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"

#include "ui/db/results_model.h"
#include <QComboBox>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// The cells drawn as NULL (muted italic "None"), as "row:column".
QStringList null_cells(const DbViewerWidget &view)
{
    const ResultsModel *model = view.results_table->results_model();
    QStringList cells;
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c)
            if (model->shows_null(r, c))
                cells << QStringLiteral("%1:%2").arg(r).arg(c);
    return cells;
}

} // namespace

class TstDbQuery : public QObject
{
    Q_OBJECT

private:
    DbServers s_;

    QStringList server_sql(const QString &engine, const QString &sql) const
    {
        return engine == "PostgreSQL" ? psql(s_, sql) : mariadb(s_, "USE corvane_test; " + sql);
    }

    // Drops the view's session from the server's side, as an administrator would.
    void kill_session(const QString &engine, DbViewerWidget &view) const
    {
        kill_view_session(s_, engine, view);
    }

    // Drops the view's session from a connection of its own as soon as the server reports it
    // sleeping (pg_sleep / SLEEP), so the statements of the text before the sleep have run.
    // Join the returned thread after the execution.
    std::thread kill_when_sleeping(const QString &engine, DbViewerWidget &view) const
    {
        if (engine == "PostgreSQL") {
            const int pid = PQbackendPID(view.current_conn->postgres()->handle());
            return std::thread([pid] {
                PgConn oracle = pg_oracle();
                const QByteArray sql
                    = QStringLiteral(
                          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = %1 "
                          "AND wait_event = 'PgSleep'")
                          .arg(pid)
                          .toUtf8();
                while (pg_column(oracle.get(), sql).isEmpty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
        }
        const auto id = mysql_thread_id(view.current_conn->mysql()->handle());
        return std::thread([id] {
            MysqlConn oracle = my_oracle();
            const QByteArray sql
                = QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE ID = %1 "
                                 "AND STATE = 'User sleep'")
                      .arg(id)
                      .toUtf8();
            while (my_column(oracle.get(), sql).isEmpty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            my_column(oracle.get(), QStringLiteral("KILL %1").arg(id).toUtf8());
        });
    }

    // qdb.people: documents with different fields, one of them keyed by an ObjectId.
    bool seed_people() const
    {
        mongoc_init();
        const std::string uri = "mongodb://" + s_.mongo_host.toStdString() + ":"
                                + s_.mongo_port.toStdString() + "/?serverSelectionTimeoutMS=5000";
        mongoc_client_t *client = mongoc_client_new(uri.c_str());
        mongoc_collection_t *people = mongoc_client_get_collection(client, "qdb", "people");
        bson_error_t error;
        mongoc_collection_drop(people, &error);
        bson_oid_t oid;
        bson_oid_init_from_string(&oid, "507f1f77bcf86cd799439011");
        bson_t *docs[] = {
            BCON_NEW("Name", "Ann", "age", BCON_INT32(30), "note", BCON_NULL),
            BCON_NEW("age", BCON_INT32(30), "note", "x"),
            BCON_NEW("Name", "Cy", "age", BCON_INT32(31)),
            BCON_NEW("age", BCON_INT32(30), "note", "{", "k", "[", BCON_INT32(1), "two", "]", "}"),
            BCON_NEW("age", BCON_INT32(40), "ref", BCON_OID(&oid)),
        };
        bool ok = true;
        for (bson_t *doc : docs) {
            ok = ok && mongoc_collection_insert_one(people, doc, nullptr, nullptr, &error);
            bson_destroy(doc);
        }
        mongoc_collection_destroy(people);
        mongoc_client_destroy(client);
        return ok;
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_DB_SERVERS(s_);
        psql(s_, "DROP TABLE IF EXISTS q_people; CREATE TABLE q_people (id int, name text, "
                 "flag boolean, CONSTRAINT q_small_2006 CHECK (id < 100))");
        mariadb(s_, "USE corvane_test; DROP TABLE IF EXISTS q_people; CREATE TABLE q_people "
                    "(id int, name text, flag boolean, CONSTRAINT q_small_2006 CHECK (id < 100))");
        QCOMPARE(psql(s_, "SELECT count(*) FROM q_people"), QStringList{"0"});
        QCOMPARE(mariadb(s_, "SELECT COUNT(*) FROM corvane_test.q_people"), QStringList{"0"});
        QVERIFY(seed_people());
    }

    void init()
    {
        for (const char *engine : {"PostgreSQL", "MySQL"})
            server_sql(engine, "DELETE FROM q_people; INSERT INTO q_people VALUES (1, 'a', true), "
                               "(2, NULL, false), (3, 'c', NULL), (4, 'd', true)");
    }

    void nothing_without_connection_or_text()
    {
        BoxRecorder boxes;
        DbViewerWidget unconnected;
        unconnected.display_results({"kept"}, {{"row"}});
        run(unconnected, "SELECT 1");
        QCOMPARE(table_lines(unconnected), QStringList({"kept", "row"}));

        auto view = open_view(s_.record("PostgreSQL", s_.pg_db));
        view->display_results({"kept"}, {{"row"}});
        run(*view, " \n\t ");
        QCOMPARE(table_lines(*view), QStringList({"kept", "row"}));
        QCOMPARE(boxes.texts(), QStringList());
    }

    void statements_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QString>("check_sql"); // run on the server afterwards
        QTest::addColumn<QStringList>("check_rows");
        const QString info = "Query executed successfully. Rows affected: %1";
        for (const QString engine : {"PostgreSQL", "MySQL"}) {
            const QByteArray e = engine.toUtf8();
            QTest::newRow(e + " update of three rows")
                << engine << "UPDATE q_people SET name = 'x' WHERE id < 4"
                << QStringList{"Info", info.arg(3)}
                << "SELECT count(*) FROM q_people WHERE name = 'x'" << QStringList{"3"};
            QTest::newRow(e + " select without rows")
                << engine << "SELECT id, name FROM q_people WHERE id > 50" << QStringList{"id|name"}
                << QString() << QStringList();
            QTest::newRow(e + " null and boolean cells")
                << engine << "SELECT id, name, flag FROM q_people ORDER BY id"
                << (engine == "PostgreSQL"
                        ? QStringList{"id|name|flag", "1|a|True", "2|None|False", "3|c|None",
                                      "4|d|True"}
                        // MariaDB's boolean is a tinyint: its text form is a digit.
                        : QStringList{"id|name|flag", "1|a|1", "2|None|0", "3|c|None", "4|d|1"})
                << QString() << QStringList();
            // A write with rows of its own is committed too: it survives the close below.
            QTest::newRow(e + " write returning rows")
                << engine
                << (engine == "PostgreSQL"
                        ? "INSERT INTO q_people VALUES (9, 'r', true) RETURNING id, name"
                        : "INSERT INTO q_people VALUES (9, 'r', true); SELECT id, name FROM "
                          "q_people WHERE id = 9")
                << QStringList{"id|name", "9|r"} << "SELECT name FROM q_people WHERE id = 9"
                << QStringList{"r"};
        }
        QTest::newRow("PostgreSQL create table has no count")
            << "PostgreSQL"
            << "CREATE TABLE q_created (v int)" << QStringList{"Info", info.arg(-1)}
            << "SELECT count(*) FROM q_created" << QStringList{"0"};
        QTest::newRow("PostgreSQL several statements show the last")
            << "PostgreSQL"
            << "SELECT 1 AS a; SELECT 2 AS b" << QStringList{"b", "2"} << QString()
            << QStringList();
    }
    void statements()
    {
        QFETCH(QString, engine);
        QFETCH(QString, statement);
        QFETCH(QStringList, table);
        QFETCH(QString, check_sql);
        QFETCH(QStringList, check_rows);
        psql(s_, "DROP TABLE IF EXISTS q_created");
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        run(*view, statement);
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(table_lines(*view), table);
        view->current_conn->close(); // nothing may depend on a later commit
        if (!check_sql.isEmpty())
            QCOMPARE(server_sql(engine, check_sql), check_rows);
    }

    // A NULL and the text 'None' read the same; only the NULL is drawn apart.
    void null_cells_are_marked_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QStringList>("nulls");
        QTest::newRow("PostgreSQL")
            << "PostgreSQL"
            << "corvane_test"
            << "SELECT NULL::text AS a, 'None' AS b, 1 AS c UNION ALL SELECT 'x', NULL, NULL"
            << QStringList{"a|b|c", "None|None|1", "x|None|None"}
            << QStringList{"0:0", "1:1", "1:2"};
        QTest::newRow("MySQL") << "MySQL"
                               << "corvane_test"
                               << "SELECT NULL AS a, 'None' AS b UNION ALL SELECT 'x', NULL"
                               << QStringList{"a|b", "None|None", "x|None"}
                               << QStringList{"0:0", "1:1"};
        // A field the document lacks is empty, not NULL.
        QTest::newRow("MongoDB") << "MongoDB"
                                 << "qdb"
                                 << "db.people.find({\"age\": 30}).limit(2)"
                                 << QStringList{"Name|_id|age|note", "Ann|<id>|30|None",
                                                "|<id>|30|x"}
                                 << QStringList{"0:3"};
    }
    void null_cells_are_marked()
    {
        QFETCH(QString, engine);
        QFETCH(QString, database);
        QFETCH(QString, query);
        QFETCH(QStringList, table);
        QFETCH(QStringList, nulls);
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, database));
        QVERIFY(view && view->current_conn);
        run(*view, query);
        QCOMPARE(boxes.texts(), QStringList());
        QStringList lines = table_lines(*view);
        lines.replaceInStrings(QRegularExpression("\\|[0-9a-f]{24}\\|"), "|<id>|");
        QCOMPARE(lines, table);
        QCOMPARE(null_cells(*view), nulls);
    }

    void write_with_rows_survives_database_switch()
    {
        psql(s_, "CREATE DATABASE q_other");
        BoxRecorder boxes;
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        run(*view, "UPDATE q_people SET name = 'kept' WHERE id = 1 RETURNING id");
        QCOMPARE(table_lines(*view), QStringList({"id", "1"}));
        view->db_selector->setCurrentText("q_other");
        QVERIFY(settle(*view));
        QCOMPARE(QString::fromStdString(view->current_conn->postgres()->database_name()),
                 QStringLiteral("q_other"));
        QCOMPARE(psql(s_, "SELECT name FROM q_people WHERE id = 1"), QStringList{"kept"});
        QCOMPARE(pg_sessions(s_, "state LIKE 'idle in transaction%'"), 0);
        QCOMPARE(boxes.texts(), QStringList());
    }

    void failure_then_good_statement_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL") << "PostgreSQL";
        QTest::newRow("MySQL") << "MySQL";
    }
    void failure_then_good_statement()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record(engine, "corvane_test"));
        run(*view, "SELECT id FROM q_people");
        run(*view, "INSERT INTO q_people VALUES (5, 'lost', true); SELEC oops");
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        const auto &box = boxes.boxes.front();
        QVERIFY(box.critical);
        QCOMPARE(box.title, QStringLiteral("Query Execution Error"));
        QVERIFY2(box.text.startsWith("Error executing query:\n"), qPrintable(box.text));
        QVERIFY2(box.text.contains("syntax"), qPrintable(box.text));
        // The server's own account after the empty line, not where our code stood.
        QVERIFY2(box.text.contains("\n\nReported by the server ("), qPrintable(box.text));
        QVERIFY2(!box.text.contains(".cpp"), qPrintable(box.text));
        QCOMPARE(view->results_table->rowCount(), 0);
        QCOMPARE(view->results_table->columnCount(), 0);
        QCOMPARE(out.text(), QString()); // not a lost connection

        // The failed text was rolled back; the next one runs in a fresh transaction.
        run(*view, "INSERT INTO q_people VALUES (6, 'next', false)");
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(table_lines(*view),
                 QStringList({"Info", "Query executed successfully. Rows affected: 1"}));
        QCOMPARE(server_sql(engine, "SELECT name FROM q_people WHERE id IN (5, 6)"),
                 QStringList{"next"});
    }

    void killed_idle_connection_is_replaced_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL") << "PostgreSQL";
        QTest::newRow("MySQL") << "MySQL";
    }
    // The session was ended by the server while idle: the client library finds that out
    // before the text is sent, so a new connection runs it, once, with the console line.
    void killed_idle_connection_is_replaced()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record(engine, "corvane_test"));
        kill_session(engine, *view);
        run(*view, "UPDATE q_people SET name = 'again' WHERE id = 2");
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(table_lines(*view),
                 QStringList({"Info", "Query executed successfully. Rows affected: 1"}));
        const QStringList lines = out.text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("Connection lost (")
                     && lines[0].endsWith("). Reconnecting..."),
                 qPrintable(lines[0]));
        // libpq's text spans lines with indented hints: one line, breaks joined by a space.
        QVERIFY2(!lines[0].contains(QLatin1Char(9)) && !lines[0].contains(QLatin1Char(13)),
                 qPrintable(lines[0]));
        QCOMPARE(server_sql(engine, "SELECT name FROM q_people WHERE id = 2"),
                 QStringList{"again"});
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("corvane_test"));
        QCOMPARE(engine == "PostgreSQL" ? pg_sessions(s_) : mysql_sessions(s_), 1);
    }

    // Without SSL, libpq reports a dropped session over three lines (two tab-indented hints);
    // the console line joins them with blanks.
    void reconnection_line_is_one_line()
    {
        BoxRecorder boxes;
        StdoutCapture out;
        Json record = s_.record("PostgreSQL", "corvane_test");
        record["sslmode"] = "disable";
        auto view = open_view(record);
        QVERIFY(view && view->current_conn);
        kill_session("PostgreSQL", *view);
        run(*view, "SELECT 1 AS again");
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(table_lines(*view), QStringList({"again", "1"}));
        const QString text = out.text();
        QCOMPARE(text.count('\n'), 1);
        QVERIFY2(text.startsWith("Connection lost (") && text.endsWith("). Reconnecting...\n"),
                 qPrintable(text));
        QVERIFY2(text.contains("unexpectedly This probably means") && !text.contains('\t'),
                 qPrintable(text));
    }

    // The server went away and came back between two statements: the view's session is dead
    // though nothing told it so, and the next statement finds that out.
    void restarted_server_is_reconnected_once()
    {
        CORVANE_REQUIRE_SERVICE(restart, "CORVANE_TEST_PG_RESTART");
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        QVERIFY(view && view->current_conn);
        run(*view, "SELECT 1 AS before_restart");
        QCOMPARE(table_lines(*view), QStringList({"before_restart", "1"}));
        const int old_pid = PQbackendPID(view->current_conn->postgres()->handle());

        QProcess pg_ctl;
        pg_ctl.start(restart, {});
        QVERIFY(pg_ctl.waitForFinished(-1));
        QVERIFY2(pg_ctl.exitStatus() == QProcess::NormalExit && pg_ctl.exitCode() == 0,
                 pg_ctl.readAllStandardError().constData());

        run(*view, "SELECT id, name FROM q_people WHERE id IN (1, 4) ORDER BY id");
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(table_lines(*view), QStringList({"id|name", "1|a", "4|d"}));
        const QStringList lines = out.text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("Connection lost (") && lines[0].endsWith("). Reconnecting...")
                     && lines[0].contains("closed"),
                 qPrintable(lines[0]));
        QVERIFY(view->current_conn && view->current_conn->postgres());
        QVERIFY(PQbackendPID(view->current_conn->postgres()->handle()) != old_pid);
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("corvane_test"));
        QCOMPARE(pg_sessions(s_), 1);
    }

    void marker_in_other_failure_is_an_ordinary_failure_data()
    {
        killed_idle_connection_is_replaced_data();
    }
    // A live connection's failure whose text quotes "2006" (the constraint's name) is an
    // ordinary failure: no reconnection, no repeat, one box, nothing applied.
    void marker_in_other_failure_is_an_ordinary_failure()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record(engine, "corvane_test"));
        run(*view, "INSERT INTO q_people VALUES (500, 'big', true)");
        QCOMPARE(out.text(), QString());
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Query Execution Error"));
        QVERIFY(boxes.boxes[0].text.contains("q_small_2006"));
        QCOMPARE(view->results_table->columnCount(), 0);
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM q_people WHERE id = 500"),
                 QStringList{"0"});
    }

    // The connection died while the text ran: whether any of it was applied only the server
    // knows (PostgreSQL reports a text's completions once the whole text has run), so it is
    // never run again and the user is told so. A repeat would insert the row twice where the
    // text committed it, and once where the server had rolled it back.
    void sent_text_is_not_repeated_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept"); // rows with id 8 afterwards, as the server decided
        QTest::newRow("PostgreSQL own COMMIT")
            << "PostgreSQL"
            << "INSERT INTO q_people VALUES (8, 'once', true); COMMIT; SELECT pg_sleep(5)"
            << "1";
        QTest::newRow("PostgreSQL implicit transaction")
            << "PostgreSQL"
            << "INSERT INTO q_people VALUES (8, 'once', true); SELECT pg_sleep(5)"
            << "0";
        QTest::newRow("MySQL implicit commit")
            << "MySQL"
            << "INSERT INTO q_people VALUES (8, 'once', true); "
               "CREATE TABLE IF NOT EXISTS q_side (id int); SELECT SLEEP(5)"
            << "1";
        QTest::newRow("MySQL own COMMIT")
            << "MySQL"
            << "INSERT INTO q_people VALUES (8, 'once', true); COMMIT; SELECT SLEEP(5)"
            << "1";
    }
    void sent_text_is_not_repeated()
    {
        QFETCH(QString, engine);
        QFETCH(QString, text);
        QFETCH(QString, kept);
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record(engine, "corvane_test"));
        std::thread killer = kill_when_sleeping(engine, *view);
        run(*view, text);
        killer.join();
        QCOMPARE(out.text(), QString());
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Query Execution Error"));
        QVERIFY2(boxes.boxes[0].text.contains(
                     "The connection was lost while the statement ran; it may or may not have "
                     "been applied. It was not run again."),
                 qPrintable(boxes.boxes[0].text));
        QCOMPARE(view->results_table->columnCount(), 0);
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM q_people WHERE id = 8"),
                 QStringList{kept});
        // The next Execute finds the connection gone before sending and makes a new one.
        run(*view, "SELECT count(*) AS n FROM q_people WHERE id = 8");
        QCOMPARE(table_lines(*view), QStringList({"n", kept}));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
    }

    // A marker quoted by a server message after a completed statement is an ordinary failure:
    // rolled back and shown, never repeated.
    void marker_after_completed_statement_is_not_repeated_data()
    {
        killed_idle_connection_is_replaced_data();
    }
    void marker_after_completed_statement_is_not_repeated()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record(engine, "corvane_test"));
        run(*view, "INSERT INTO q_people VALUES (9, 'first', true); "
                   "INSERT INTO q_people VALUES (500, 'big', true)");
        QCOMPARE(out.text(), QString());
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QVERIFY2(boxes.boxes[0].text.contains("q_small_2006"), qPrintable(boxes.boxes[0].text));
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM q_people WHERE id IN (9, 500)"),
                 QStringList{"0"});
    }

    // A statement that cannot run in a transaction block is run again on its own only when it
    // came first; after the text's own COMMIT that would insert twice.
    void no_transaction_block_rerun_after_commit()
    {
        BoxRecorder boxes;
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        run(*view, "INSERT INTO q_people VALUES (10, 'v', true); COMMIT; VACUUM q_people");
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QVERIFY2(boxes.boxes[0].text.contains("VACUUM"), qPrintable(boxes.boxes[0].text));
        QCOMPARE(psql(s_, "SELECT count(*) FROM q_people WHERE id = 10"), QStringList{"1"});
        // Alone, the same statement still runs outside the block.
        run(*view, "VACUUM q_people");
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(table_lines(*view),
                 QStringList({"Info", "Query executed successfully. Rows affected: -1"}));
    }

    // PostgreSQL gets the text as it stands and commits it itself: the session has no COMMIT
    // of its own there to lose.
    void lost_commit_is_not_repeated_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("MySQL") << "MySQL";
    }
    void lost_commit_is_not_repeated()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record(engine, "corvane_test"));
        DbViewerWidget *v = view.get();
        auto drop = [this, engine, v] { kill_session(engine, *v); };
        if (engine == "PostgreSQL")
            view->current_conn->postgres()->set_before_commit(drop);
        else
            view->current_conn->mysql()->set_before_commit(drop);
        run(*view, "INSERT INTO q_people VALUES (7, 'once', true)");
        QCOMPARE(out.text(), QString());
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Query Execution Error"));
        QVERIFY2(boxes.boxes[0].text.contains("outcome of the commit is unknown"),
                 qPrintable(boxes.boxes[0].text));
        QCOMPARE(view->results_table->columnCount(), 0);
        // Killed before the COMMIT arrived: not applied, and above all not applied twice.
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM q_people WHERE id = 7"),
                 QStringList{"0"});
    }

    void cut_result_warns_data() { killed_idle_connection_is_replaced_data(); }
    void cut_result_warns()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        ResultBudget budget;
        budget.max_cells = 5; // two rows of two columns fit, the third does not
        if (engine == "PostgreSQL")
            view->current_conn->postgres()->set_result_budget(budget);
        else
            view->current_conn->mysql()->set_result_budget(budget);
        run(*view, "SELECT id, name FROM q_people ORDER BY id");
        QCOMPARE(table_lines(*view), QStringList({"id|name", "1|a", "2|None"}));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QVERIFY(!boxes.boxes[0].critical);
        QVERIFY2(boxes.boxes[0].text.contains("cut after row 2"), qPrintable(boxes.boxes[0].text));

        // The export says that its file lacks the rest.
        QTemporaryDir dir;
        const QString path = dir.filePath("cut.csv");
        view->save_file_dialog
            = [&](QWidget *, const QString &, const QString &, const QString &) { return path; };
        view->export_results();
        QVERIFY(settle(*view));
        QCOMPARE(boxes.boxes.size(), std::size_t(2));
        QCOMPARE(boxes.boxes[1].text,
                 "Successfully exported into " + path
                     + "\n\nThe result was cut: the file holds only its first 2 rows.");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("id,name\r\n1,a\r\n2,None\r\n"));

        // The connection stays usable after the rest was dropped.
        run(*view, "SELECT count(*) AS n FROM q_people");
        QCOMPARE(table_lines(*view), QStringList({"n", "4"}));
        QCOMPARE(boxes.boxes.size(), std::size_t(2));
        // A whole result exports without the note.
        view->export_results();
        QVERIFY(settle(*view));
        QCOMPARE(boxes.boxes.size(), std::size_t(3));
        QCOMPARE(boxes.boxes[2].text, "Successfully exported into " + path);
    }

    // The result budget holds for documents too: the cursor stops at the first document
    // past it, and the warning says where the result was cut.
    void mongo_cut_result_warns()
    {
        BoxRecorder boxes;
        auto view = open_view(s_.record("MongoDB", "qdb"));
        QVERIFY(view && view->current_conn && view->current_conn->mongo());
        ResultBudget budget;
        // Two documents (2 x {Name, _id, age, note}: 8 cells) fit, a third (12 cells) does not.
        budget.max_cells = 11;
        view->current_conn->mongo()->set_result_budget(budget);
        run(*view, "db.people.find({}).limit(0)");
        QStringList lines = table_lines(*view);
        lines.replaceInStrings(QRegularExpression("\\|[0-9a-f]{24}\\|"), "|<id>|");
        QCOMPARE(lines, QStringList({"Name|_id|age|note", "Ann|<id>|30|None", "|<id>|30|x"}));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QVERIFY(!boxes.boxes[0].critical);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Result Truncated"));
        QVERIFY2(boxes.boxes[0].text.contains("cut after row 2"), qPrintable(boxes.boxes[0].text));
    }

    void mongo_find_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("table");
        const QStringList all{"Name|_id|age|note|ref",
                              "Ann|<id>|30|None|",
                              "|<id>|30|x|",
                              "Cy|<id>|31||",
                              "|<id>|30|{'k': [1, 'two']}|",
                              "|<id>|40||507f1f77bcf86cd799439011"};
        QTest::newRow("every document, union of fields") << "db.people.find({}).limit(100)" << all;
        QTest::newRow("json filter with limit")
            << "db.people.find({\"age\": 30}).limit(2)"
            << QStringList{"Name|_id|age|note", "Ann|<id>|30|None", "|<id>|30|x"};
        QTest::newRow("relaxed filter, any letter case")
            << "  DB.people.FIND({'age': 31})" << QStringList{"Name|_id|age", "Cy|<id>|31"};
        // JSON and relaxed words mixed is read as a filter now (no document has "active").
        QTest::newRow("lower-case true is read as a filter")
            << "db.people.find({'active': true})" << QStringList{"Info", "No documents found."};
        // Unsorted, the server's order would put Cy first.
        QTest::newRow("sort") << "db.people.find({\"age\": {\"$gt\": 30}}).sort({\"age\": -1})"
                              << QStringList{"Name|_id|age|ref",
                                             "|<id>|40|507f1f77bcf86cd799439011", "Cy|<id>|31|"};
        QTest::newRow("shell keys, skip and sort in any order")
            << "db.people.find({age: {$gte: 30}}).skip(1).limit(1).sort({age: -1})"
            << QStringList{"Name|_id|age", "Cy|<id>|31"};
        QTest::newRow("projection")
            << "db.people.find({Name: 'Cy'}, {Name: 1, _id: 0})" << QStringList{"Name", "Cy"};
        QTest::newRow("ObjectId") << "db.people.find({ref: ObjectId(\"507f1f77bcf86cd799439011\")})"
                                  << QStringList{"_id|age|ref", "<id>|40|507f1f77bcf86cd799439011"};
        QTest::newRow("limit 0 is all") << "db.people.find({}).limit(0)" << all;
        QTest::newRow("no documents")
            << "db.people.find({\"age\": 99})" << QStringList{"Info", "No documents found."};
        QTest::newRow("unknown collection")
            << "db.nothing.find()" << QStringList{"Info", "No documents found."};
    }
    void mongo_find()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, table);
        BoxRecorder boxes;
        auto view = open_view(s_.record("MongoDB", "qdb"));
        QVERIFY(view && view->current_conn);
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("qdb"));
        run(*view, query);
        QCOMPARE(boxes.texts(), QStringList());
        // The server gave every document an ObjectId: 24 lower-case hex digits.
        QStringList lines = table_lines(*view);
        lines.replaceInStrings(QRegularExpression("(^|\\|)[0-9a-f]{24}(?=\\|)"), "\\1<id>");
        QCOMPARE(lines, table);
    }

    void mongo_failures_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("text");
        QTest::newRow("not a find query")
            << "db.people.distinct('name')"
            << "Unsupported MongoDB query format. Use: db.<collection>.find({...}).limit(100)";
        QTest::newRow("filter that is not an object") << "db.people.find([1, 2])"
                                                      << "filter";
        QTest::newRow("unreadable filter names where reading stopped")
            << "db.people.find({\"age\": 30, name: Ann})"
            << "The filter of the find query cannot be read: reading stopped at line 1, "
               "column 34 (an unknown word)";
        QTest::newRow("cursor method that changes the result")
            << "db.people.find({}).toArray()"
            << "the cursor method toArray() is not supported";
    }
    void mongo_failures()
    {
        QFETCH(QString, query);
        QFETCH(QString, text);
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record("MongoDB", "qdb"));
        run(*view, "db.people.find({})");
        run(*view, query);
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Query Execution Error"));
        QVERIFY2(boxes.boxes[0].text.startsWith("Error executing query:\n"),
                 qPrintable(boxes.boxes[0].text));
        QVERIFY2(boxes.boxes[0].text.contains(text), qPrintable(boxes.boxes[0].text));
        QCOMPARE(view->results_table->rowCount(), 0);
        QCOMPARE(view->results_table->columnCount(), 0);
        QCOMPARE(out.text(), QString());
    }
};

QTEST_MAIN(TstDbQuery)
#include "tst_db_query.moc"
