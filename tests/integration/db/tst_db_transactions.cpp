// What the database explorer view says and does about transactions, against the harness's
// PostgreSQL and MariaDB with psql / mariadb as the oracle of what the server holds: the
// transaction state comes from the server (never from the SQL text or a failure's words), a
// live connection's failure is an ordinary one whatever its text quotes, a connection lost with
// a transaction open is told, a cancel keeps the user's transaction, MySQL's kill hits only
// the statement it was meant for, and quitting asks about every open transaction.
#include "core/db/sql/mysql_session.h"
#include "core/error.h"
#include "integration/db/db_viewer_fixture.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/main_window.h"
#include "ui/ui_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QTest>

#include <iostream>
#include <sstream>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString LOST_WITH_TRANSACTION
    = "The connection was lost with a transaction open: its changes were not committed.";

} // namespace

class TstDbTransactions : public QObject
{
    Q_OBJECT

private:
    DbServers s_;

    QStringList server_sql(const QString &engine, const QString &sql) const
    {
        return engine == "PostgreSQL" ? psql(s_, sql) : mariadb(s_, "USE corvane_test; " + sql);
    }

    // What the engine's own client leaves after `text`: "open" (a transaction block is open),
    // "aborted" (PostgreSQL: it waits for ROLLBACK) or "idle". psql sends each -c as one query,
    // as the view sends its text; inside a transaction block now() is the block's start, so it
    // differs from the statement's time.
    QString oracle_state(const QString &engine, const QString &text) const
    {
        QStringList lines;
        if (engine == "PostgreSQL") {
            lines = run_tool("psql",
                             {"-h", s_.pg_host, "-p", s_.pg_port, "-U", s_.pg_user, "-d", s_.pg_db,
                              "-AtX", "-c", text, "-c",
                              "SELECT CASE WHEN now() = statement_timestamp() THEN 'idle' ELSE "
                              "'open' END"},
                             "PGPASSWORD", s_.pg_password);
        } else {
            lines = mariadb(s_, "USE corvane_test; " + text
                                    + ";\nSELECT IF(@@in_transaction, 'open', 'idle')");
        }
        const QString last = lines.value(lines.size() - 1);
        return last == "open" || last == "idle" ? last : QStringLiteral("aborted");
    }

    Json mysql_members() const
    {
        Json m = Json::object();
        m["host"] = s_.my_host.toStdString();
        m["port"] = s_.my_port.toStdString();
        m["user"] = s_.my_user.toStdString();
        m["password"] = s_.my_password.toStdString();
        m["database"] = "corvane_test";
        return m;
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_DB_SERVERS(s_);
        for (const char *engine : {"PostgreSQL", "MySQL"}) {
            server_sql(engine, "DROP TABLE IF EXISTS t_people; CREATE TABLE t_people (id int, "
                               "CONSTRAINT t_small_2006 CHECK (id < 100))");
            server_sql(engine, "DROP TABLE IF EXISTS t_days; CREATE TABLE t_days (d date "
                               "PRIMARY KEY)");
        }
        mariadb(s_, "USE corvane_test; DROP TABLE IF EXISTS t_plain; CREATE TABLE t_plain (id "
                    "int) ENGINE=MyISAM");
    }

    void init()
    {
        for (const char *engine : {"PostgreSQL", "MySQL"})
            server_sql(engine, "DELETE FROM t_people; DELETE FROM t_days; INSERT INTO t_days "
                               "VALUES ('2013-05-01')");
        mariadb(s_, "USE corvane_test; DELETE FROM t_plain");
    }

    void live_failure_quoting_a_marker_keeps_the_transaction_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted"); // what the failure's text quotes
        for (const QString engine : {"PostgreSQL", "MySQL"}) {
            const bool pg = engine == "PostgreSQL";
            const QString e = engine + ": ";
            QTest::newRow(qPrintable(e + "constraint named 2006"))
                << engine << "INSERT INTO t_people VALUES (500)"
                << "t_small_2006";
            QTest::newRow(qPrintable(e + "duplicate 2013 date"))
                << engine << "INSERT INTO t_days VALUES ('2013-05-01')"
                << "2013-05-01";
            QTest::newRow(qPrintable(e + "column closed"))
                << engine << "SELECT closed FROM t_people"
                << "closed";
            QTest::newRow(qPrintable(e + "table server has gone away"))
                << engine
                << (pg ? "SELECT * FROM \"server has gone away\""
                       : "SELECT * FROM `server has gone away`")
                << "server has gone away";
        }
    }
    // The failure comes from a live connection: it is an ordinary one, whatever its text
    // quotes. The user's transaction stays (PostgreSQL: aborted, waiting for ROLLBACK), nothing
    // is repeated or committed, and the user's ROLLBACK undoes it all.
    void live_failure_quoting_a_marker_keeps_the_transaction()
    {
        QFETCH(QString, engine);
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        run(*view, "BEGIN; INSERT INTO t_people VALUES (20)");
        QVERIFY(view->transaction_open());
        run(*view, text);
        QCOMPARE(out.text(), QString());
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Query Execution Error"));
        QVERIFY2(boxes.boxes[0].text.contains(quoted), qPrintable(boxes.boxes[0].text));
        QVERIFY(view->transaction_open());
        QVERIFY2(view->status_line->text().contains(engine == "PostgreSQL"
                                                        ? "transaction aborted: ROLLBACK ends it"
                                                        : "transaction open"),
                 qPrintable(view->status_line->text()));
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM t_people"), QStringList{"0"});
        run(*view, "ROLLBACK");
        QVERIFY(!view->transaction_open());
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM t_people"), QStringList{"0"});
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM t_days"), QStringList{"1"});
    }

    // A write that no rollback undoes (MyISAM) before a failure quoting "2013": once only.
    void non_transactional_write_is_not_doubled()
    {
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record("MySQL", "corvane_test"));
        QVERIFY(view && view->current_conn);
        run(*view, "INSERT INTO t_plain VALUES (1); INSERT INTO t_days VALUES ('2013-05-01')");
        QCOMPARE(out.text(), QString());
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(mariadb(s_, "SELECT COUNT(*) FROM corvane_test.t_plain"), QStringList{"1"});
    }

    void begin_variants_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("state"); // open, aborted or idle
        const auto row = [](const char *name, const QString &engine, const QString &text,
                            const QString &state) {
            QTest::newRow(qPrintable(engine + ": " + name)) << engine << text << state;
        };
        const QString pg = "PostgreSQL", my = "MySQL";
        const QString insert = "INSERT INTO t_people VALUES (40)";
        row("after an E string", pg, "SELECT E'\\'' AS q; BEGIN; " + insert, "open");
        row("after dollar quotes", pg, "SELECT $x$ ' $x$ AS q; BEGIN; " + insert, "open");
        row("lower case", pg, "begin; insert into t_people values (40)", "open");
        row("BEGIN WORK", pg, "BEGIN WORK; " + insert, "open");
        row("START TRANSACTION READ ONLY", pg, "START TRANSACTION READ ONLY; SELECT 1", "open");
        row("BEGIN ISOLATION LEVEL", pg, "BEGIN ISOLATION LEVEL SERIALIZABLE; " + insert, "open");
        row("BEGIN in a comment", pg, "/* BEGIN; */ " + insert, "idle");
        row("BEGIN in a string", pg, "SELECT 'BEGIN; '; " + insert, "idle");
        row("BEGIN in a DO block", pg, "DO $$BEGIN PERFORM 1; END$$; " + insert, "idle");
        row("BEGIN then COMMIT", pg, "BEGIN; " + insert + "; COMMIT", "idle");
        row("failure inside", pg, "BEGIN; " + insert + "; SELECT 1 / 0", "aborted");
        row("lower case", my, "begin; insert into t_people values (40)", "open");
        row("BEGIN WORK", my, "BEGIN WORK; " + insert, "open");
        row("START TRANSACTION READ ONLY", my, "START TRANSACTION READ ONLY; SELECT 1", "open");
        row("START TRANSACTION WITH CONSISTENT SNAPSHOT", my,
            "START TRANSACTION WITH CONSISTENT SNAPSHOT; " + insert, "open");
        row("isolation level first", my,
            "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; START TRANSACTION; " + insert, "open");
        row("BEGIN in a comment", my, "/* BEGIN; */ " + insert, "idle");
        row("BEGIN in a string", my, "SELECT 'BEGIN; '; " + insert, "idle");
        row("BEGIN then COMMIT", my, "BEGIN; " + insert + "; COMMIT", "idle");
    }
    // The view leaves the transaction as the engine's own client does, because the server says
    // so: its words, what it commits and what the oracle sees from outside agree.
    void begin_variants()
    {
        QFETCH(QString, engine);
        QFETCH(QString, text);
        QFETCH(QString, state);
        QCOMPARE(oracle_state(engine, text), state);
        // What the oracle's session left behind once it ended (an open block is rolled back).
        const QStringList oracle_left = server_sql(engine, "SELECT count(*) FROM t_people");
        server_sql(engine, "DELETE FROM t_people");

        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        run(*view, text);
        QCOMPARE(view->transaction_open(), state != "idle");
        const QString line = view->status_line->text();
        QCOMPARE(line.contains("transaction open: COMMIT or ROLLBACK ends it"), state == "open");
        QCOMPARE(line.contains("transaction aborted: ROLLBACK ends it"), state == "aborted");
        QCOMPARE(boxes.boxes.size(), std::size_t(state == "aborted" ? 1 : 0));
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM t_people"), oracle_left);
        run(*view, "ROLLBACK");
        QVERIFY(!view->transaction_open());
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM t_people"), oracle_left);
    }

    void engines_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL") << "PostgreSQL";
        QTest::newRow("MySQL") << "MySQL";
    }

    // The server ended the session while the user's transaction was open: the next Execute
    // says so in one box and in the status line instead of running the text (a COMMIT there
    // would succeed on the new connection with nothing to commit), and closing the tab then
    // asks nothing.
    void lost_with_a_transaction_open_data() { engines_data(); }
    void lost_with_a_transaction_open()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        StdoutCapture out;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        int asked = 0;
        view->transaction_question = [&](QWidget *) {
            ++asked;
            return OpenTransactionAnswer::Commit;
        };
        run(*view, "BEGIN; INSERT INTO t_people VALUES (50)");
        QVERIFY(view->transaction_open());
        kill_view_session(s_, engine, *view);
        // Told at once, while the view is idle.
        QTRY_COMPARE_WITH_TIMEOUT(view->status_line->text(), LOST_WITH_TRANSACTION, WAIT_MS);
        QVERIFY(!view->transaction_open());
        QCOMPARE(boxes.texts(), QStringList());
        run(*view, "COMMIT");
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].text, LOST_WITH_TRANSACTION);
        QCOMPARE(view->status_line->text(), LOST_WITH_TRANSACTION);
        QVERIFY(!view->transaction_open());
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM t_people"), QStringList{"0"});
        QVERIFY(view->current_conn); // reconnected for what comes next
        run(*view, "SELECT count(*) AS n FROM t_people");
        QCOMPARE(table_lines(*view), QStringList({"n", "0"}));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QVERIFY(view->confirm_close());
        QCOMPARE(asked, 0);
    }

    // A cancelled statement inside the user's transaction: MariaDB's KILL QUERY leaves the
    // transaction usable and the view keeps it; PostgreSQL aborts it, and the view says so.
    void cancel_keeps_the_users_transaction_data() { engines_data(); }
    void cancel_keeps_the_users_transaction()
    {
        QFETCH(QString, engine);
        const bool pg = engine == "PostgreSQL";
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        run(*view, "BEGIN; INSERT INTO t_people VALUES (60)");
        view->query_edit->setPlainText(pg ? "SELECT pg_sleep(30)" : "SELECT SLEEP(30)");
        view->execute_query();
        const QString sleeping
            = pg ? "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"
                 : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = 'User "
                   "sleep'";
        QDeadlineTimer deadline(WAIT_MS);
        while (server_sql(engine, sleeping) != QStringList{"1"} && !deadline.hasExpired())
            QTest::qWait(20);
        view->cancel_work();
        QVERIFY(settle(*view));
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY(view->transaction_open());
        QVERIFY2(
            view->status_line->text().contains(pg ? "transaction aborted" : "transaction open"),
            qPrintable(view->status_line->text()));
        run(*view, "COMMIT");
        QVERIFY(!view->transaction_open());
        // PostgreSQL answers the COMMIT of the aborted transaction with ROLLBACK: a failure.
        QCOMPARE(boxes.boxes.size(), std::size_t(pg ? 1 : 0));
        if (pg)
            QVERIFY2(boxes.boxes[0].text.contains("rolled back, nothing committed"),
                     qPrintable(boxes.boxes[0].text));
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM t_people"), QStringList{pg ? "0" : "1"});
    }

    // A cancel asked while one statement runs reaches the server only after it ended (as
    // over a slow network) and the next one runs: that next one runs untouched.
    // Closing the tab while a statement of the user's transaction runs, answering Commit:
    // MySQL commits what the transaction held before that statement; PostgreSQL, which
    // aborts the transaction with the cancelled statement, says plainly that nothing was
    // committed.
    void closing_mid_statement_with_commit_data() { engines_data(); }
    void closing_mid_statement_with_commit()
    {
        QFETCH(QString, engine);
        const bool pg = engine == "PostgreSQL";
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        view->transaction_question = [](QWidget *) { return OpenTransactionAnswer::Commit; };
        run(*view, "BEGIN; INSERT INTO t_people VALUES (80)");
        QVERIFY(view->transaction_open());
        const qint64 id = pg ? qint64(PQbackendPID(view->current_conn->postgres()->handle()))
                             : qint64(mysql_thread_id(view->current_conn->mysql()->handle()));
        view->query_edit->setPlainText(pg ? "SELECT pg_sleep(30)" : "SELECT SLEEP(30)");
        view->execute_query();
        const QString sleeping
            = pg ? "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"
                 : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = 'User "
                   "sleep'";
        QDeadlineTimer deadline(WAIT_MS);
        while (server_sql(engine, sleeping) != QStringList{"1"} && !deadline.hasExpired())
            QTest::qWait(20);
        QVERIFY(view->confirm_close());
        view.reset();
        const QString gone
            = pg ? QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(id)
                 : QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID "
                                  "= %1")
                       .arg(id);
        deadline.setRemainingTime(WAIT_MS);
        while (server_sql(engine, gone) != QStringList{"0"} && !deadline.hasExpired())
            QTest::qWait(20);
        QCOMPARE(server_sql(engine, gone), QStringList{"0"});
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM t_people"), QStringList{pg ? "0" : "1"});
        QCOMPARE(boxes.texts(),
                 pg ? QStringList{QString::fromLatin1(NOTHING_COMMITTED_ON_CLOSE_TEXT)}
                    : QStringList());
    }

    void kill_never_hits_the_next_statement()
    {
        MysqlSession session(mysql_members());
        session.set_before_kill(
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(600)); });
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            session.cancel();
        });
        QString first, next;
        try {
            first = session.execute("SELECT SLEEP(0.3) AS slept").cell(0, 0);
            next = session.execute("SELECT SLEEP(1) AS slept").cell(0, 0);
        } catch (const Error &error) {
            next = QString::fromUtf8(error.what());
        }
        canceller.join();
        QCOMPARE(first, QStringLiteral("0"));
        QCOMPARE(next, QStringLiteral("0")); // 1, or "interrupted", when the kill hit it
    }

    // A cancel while the statement runs still reaches it.
    void kill_reaches_the_running_statement()
    {
        MysqlSession session(mysql_members());
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            session.cancel();
        });
        QString slept;
        try {
            slept = session.execute("SELECT SLEEP(10) AS slept").cell(0, 0);
        } catch (const Error &error) {
            slept = QString::fromUtf8(error.what());
        }
        canceller.join();
        QVERIFY2(slept == "1" || slept.contains("interrupted"), qPrintable(slept));
    }

    // A switch to a database that cannot be reached: the selector shows the database the view
    // still works in, and the next Execute runs there.
    void failed_switch_shows_the_real_database_data() { engines_data(); }
    void failed_switch_shows_the_real_database()
    {
        QFETCH(QString, engine);
        const bool pg = engine == "PostgreSQL";
        if (pg)
            psql(s_, "CREATE DATABASE t_gone");
        else
            mariadb(s_, "CREATE DATABASE IF NOT EXISTS t_gone");
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        QVERIFY(view->db_selector->findText("t_gone") >= 0);
        if (pg)
            psql(s_, "DROP DATABASE t_gone");
        else
            mariadb(s_, "DROP DATABASE t_gone");
        view->db_selector->setCurrentIndex(view->db_selector->findText("t_gone"));
        QVERIFY(settle(*view));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Connection Error"));
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("corvane_test"));
        run(*view, pg ? "SELECT current_database() AS db" : "SELECT DATABASE() AS db");
        QCOMPARE(table_lines(*view), QStringList({"db", "corvane_test"}));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
    }

    // Closing the main window asks about every tab's open transaction; Cancel keeps the window
    // open (and the answers given before it stand), a Commit is carried out before it closes.
    void closing_the_window_asks_for_each_tab()
    {
        AppFixture app;
        BoxRecorder boxes;
        MainWindow window;
        window.show();
        PostgresPlugin plugin;
        QList<DbViewerWidget *> views;
        QList<OpenTransactionAnswer> answers;
        QStringList asked;
        for (const QString engine : {"PostgreSQL", "MySQL"}) {
            auto *view = qobject_cast<DbViewerWidget *>(
                plugin.create_view(s_.record(engine, "corvane_test")));
            QVERIFY(view && settle(*view));
            window.tabs->addTab(view, engine);
            view->transaction_question = [&, engine](QWidget *) {
                asked << engine;
                return answers.takeFirst();
            };
            run(*view, "BEGIN; INSERT INTO t_people VALUES (70)");
            QVERIFY(view->transaction_open());
            views << view;
        }
        answers << OpenTransactionAnswer::Commit << OpenTransactionAnswer::Cancel;
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(asked, QStringList({"PostgreSQL", "MySQL"}));
        QCOMPARE(psql(s_, "SELECT count(*) FROM t_people"), QStringList{"1"});
        QVERIFY(views[1]->transaction_open());

        answers << OpenTransactionAnswer::RollBack;
        QVERIFY(window.close());
        QCOMPARE(asked, QStringList({"PostgreSQL", "MySQL", "MySQL"}));
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(mariadb(s_, "SELECT COUNT(*) FROM corvane_test.t_people"), QStringList{"0"});
    }
};

QTEST_MAIN(TstDbTransactions)
#include "tst_db_transactions.moc"
