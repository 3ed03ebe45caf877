// SQL execution, commit/rollback and table listing of the database sessions, against the
// harness's real PostgreSQL and MariaDB. A second connection made with the plain client library
// (autocommit) is the oracle for what the server holds and what it sees of our session.
#include "core/db/sql/commit_outcome_unknown_error.h"
#include "core/db/sql/mysql_session.h"
#include "core/db/sql/postgres_session.h"
#include "core/db/sql/statement_error.h"
#include "core/error.h"
#include "support/db_session_pair.h"
#include "support/test_env.h"

#include <QtTest>

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

using corvane::Json;
using corvane::QueryResult;
using corvane::test::Engine;
using corvane::test::MY;
using corvane::test::PG;
using corvane::test::Tables;

namespace {

// What a failure told the caller; the type decides whether a caller may repeat the statement.
struct Failure
{
    std::string text;
    std::string step;
    bool outcome_unknown = false;
    bool connection_lost = false; // as the client library reports it (StatementError)
    // The pointer leads into `text`, so it is valid only as long as this Failure lives. Callers
    // keep the optional in a local variable while they use it for a message.
    const char *what() const { return text.c_str(); }
};

// Turns an exception into a value, so a test can check a failure's fields or its absence in the
// same way. The general corvane::Error handler stands last: placed earlier, it would also take any
// more specific error derived from it, and the flags would be lost. Exceptions of other types pass
// through; nullopt means that the action returned normally.
std::optional<Failure> failure_of(const std::function<void()> &action)
{
    try {
        action();
    } catch (const corvane::CommitOutcomeUnknownError &error) {
        return Failure{error.what(), error.step(), true};
    } catch (const corvane::StatementError &error) {
        return Failure{error.what(), error.step(), false, error.connection_lost()};
    } catch (const corvane::Error &error) {
        return Failure{error.what(), error.step(), false};
    }
    return std::nullopt;
}

// Every row as its cells joined by "|".
QStringList rows_of(const QueryResult &result)
{
    // A result without rows gives an empty list. An empty cell leaves nothing between two bars, as
    // in "1.50||x", while a NULL arrives here already as the text "None".
    QStringList rows;
    for (std::size_t row = 0; row < result.row_count(); ++row) {
        QStringList cells;
        for (std::size_t column = 0; column < result.column_count(); ++column)
            cells << result.cell(row, column);
        rows << cells.join('|');
    }
    return rows;
}

// The count a statement with result rows reports: libpq's command tag counts them, while
// MariaDB's client gives no count for a result read row by row.
qint64 rows_counted(const QString &engine, qint64 rows)
{
    // -1 stands for "no count", so an empty PostgreSQL result (0) and a MariaDB result (-1) stay
    // apart.
    return engine == PG ? rows : -1;
}

const char *host_variable(const QString &engine)
{
    return engine == PG ? "CORVANE_TEST_PG_HOST" : "CORVANE_TEST_MYSQL_HOST";
}

// Adds the same case once for each engine, tagged with the engine and the name. The engine is
// streamed before `fill` runs, so "engine_name" must be the first column a data function declares
// and `fill` supplies the rest in column order. With that single column, `fill` has nothing to do.
void add_engine_rows(const char *name,
                     const std::function<void(QTestData &, const QString &engine)> &fill)
{
    for (const QString &engine : {PG, MY}) {
        QTestData &row = QTest::newRow(qPrintable(engine + ": " + name)) << engine;
        fill(row, engine);
    }
}

} // namespace

// Opens `engine` (the row's "engine" column) after requiring its server.
#define OPEN_ENGINE(engine)                                                                        \
    QFETCH(QString, engine_name);                                                                  \
    CORVANE_REQUIRE_SERVICE(service_host, host_variable(engine_name));                             \
    std::optional<Engine> engine;                                                                  \
    {                                                                                              \
        const auto open_error = failure_of([&] { engine.emplace(engine_name); });                  \
        QVERIFY2(!open_error, open_error ? open_error->what() : "");                               \
    }

// The session under test and the oracle connection are both reached through Engine: execute(),
// commit(), rollback() and list_tables() drive the session, while run() and column() act as the
// second connection. A change is therefore checked from where only committed data shows. Tables
// and schemas are dropped and created again before use, so leftovers of an aborted run do no harm;
// pg_outside_transaction_block is the exception, as its rows build on each other.
class TestDbExecute : public QObject
{
    Q_OBJECT

private slots:
    void statements_data()
    {
        QTest::addColumn<QString>("engine_name");
        QTest::addColumn<QByteArray>("setup");     // oracle statements, one per line
        QTest::addColumn<QByteArray>("statement"); // what the session executes
        QTest::addColumn<bool>("has_rows");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QStringList>("rows"); // cells joined by "|"
        QTest::addColumn<qint64>("affected");
        QTest::addColumn<QByteArray>("check");      // oracle query after the execution
        QTest::addColumn<QStringList>("committed"); // its first column

        // The starting sum of v is 0 + 0 + 0 + 1 = 1. The sums expected below follow from it, so
        // changing these rows means working them out again.
        const QByteArray table = "DROP TABLE IF EXISTS exec_t\n"
                                 "CREATE TABLE exec_t (id INT, v INT)\n"
                                 "INSERT INTO exec_t VALUES (1, 0), (2, 0), (3, 0), (4, 1)";
        const QByteArray sum = "SELECT SUM(v) FROM exec_t";
        add_engine_rows("UPDATE of three rows", [&](QTestData &row, const QString &) {
            // Three rows go from 0 to 5 and the fourth keeps its 1: 3 * 5 + 1 = 16.
            row << table << QByteArray("UPDATE exec_t SET v = 5 WHERE v = 0") << false
                << QStringList() << QStringList() << qint64(3) << sum << QStringList{"16"};
        });
        // A failure-free write that returns rows is committed too (no lost writes).
        add_engine_rows("INSERT ... RETURNING", [&](QTestData &row, const QString &engine) {
            // The sum of 10 is the old 1 plus the new 9. Seen from the oracle, it shows that a
            // statement with result rows is not taken for a mere read and left uncommitted.
            row << table << QByteArray("INSERT INTO exec_t VALUES (9, 9) RETURNING id, v") << true
                << QStringList{"id", "v"} << QStringList{"9|9"} << rows_counted(engine, 1) << sum
                << QStringList{"10"};
        });
        add_engine_rows("DELETE ... RETURNING", [&](QTestData &row, const QString &engine) {
            // Only id 4 has v = 1, so it is the one row returned and three remain.
            row << table << QByteArray("DELETE FROM exec_t WHERE v = 1 RETURNING id") << true
                << QStringList{"id"} << QStringList{"4"} << rows_counted(engine, 1)
                << QByteArray("SELECT COUNT(*) FROM exec_t") << QStringList{"3"};
        });
        add_engine_rows("SELECT without rows", [&](QTestData &row, const QString &engine) {
            // No rows is not the same as no result: has_rows stays true and the headers are there,
            // including the alias "value".
            row << table << QByteArray("SELECT id, v AS value FROM exec_t WHERE id < 0") << true
                << QStringList{"id", "value"} << QStringList() << rows_counted(engine, 0) << sum
                << QStringList{"1"};
        });
        // As libpq does, the last result is the one returned; the earlier ones still ran.
        add_engine_rows(
            "several statements, rows last", [&](QTestData &row, const QString &engine) {
                // The first statement turns the sum from 1 into 3 (2 + 0 + 0 + 1), which proves
                // that it ran although only the last result comes back. The middle SELECT's column
                // "a" must not show in the headers.
                row << table
                    << QByteArray("UPDATE exec_t SET v = 2 WHERE id = 1; SELECT 1 AS a; "
                                  "SELECT id, v FROM exec_t WHERE id = 1")
                    << true << QStringList{"id", "v"} << QStringList{"1|2"}
                    << rows_counted(engine, 1) << sum << QStringList{"3"};
            });
        add_engine_rows("several statements, rows first", [&](QTestData &row, const QString &) {
            // With the UPDATE last, the earlier SELECT's rows are dropped and has_rows is false.
            // Ids 3 and 4 get 7 each, so two rows are affected and the sum is 14.
            row << table << QByteArray("SELECT 1 AS a; UPDATE exec_t SET v = 7 WHERE id > 2")
                << false << QStringList() << QStringList() << qint64(2) << sum << QStringList{"14"};
        });
        // CREATE TABLE carries no row count in libpq's command tag, hence -1. The oracle finds the
        // table in the catalogue only if the DDL was committed.
        QTest::newRow("PostgreSQL: CREATE TABLE")
            << PG << QByteArray("DROP TABLE IF EXISTS exec_new")
            << QByteArray("CREATE TABLE exec_new (id INT)") << false << QStringList()
            << QStringList() << qint64(-1)
            << QByteArray("SELECT COUNT(*) FROM information_schema.tables "
                          "WHERE table_name = 'exec_new'")
            << QStringList{"1"};
        // MariaDB's client reports 0 rows for DDL where libpq reports no count.
        QTest::newRow("MySQL: CREATE TABLE")
            << MY << QByteArray("DROP TABLE IF EXISTS exec_new")
            << QByteArray("CREATE TABLE exec_new (id INT)") << false << QStringList()
            << QStringList() << qint64(0)
            << QByteArray("SELECT COUNT(*) FROM information_schema.tables "
                          "WHERE table_name = 'exec_new'")
            << QStringList{"1"};
        // Only a boolean column becomes True/False: a text 't' stays 't'.
        QTest::newRow("PostgreSQL: cell texts")
            << PG << QByteArray()
            << QByteArray("SELECT NULL::text AS n, true AS t, false AS f, 't'::text AS s, "
                          "-42 AS i, 1.50::numeric AS d, ARRAY[1,2] AS a, '' AS e, "
                          "'\xc3\xa9' AS u")
            << true << QStringList{"n", "t", "f", "s", "i", "d", "a", "e", "u"}
            << QStringList{QString::fromUtf8("None|True|False|t|-42|1.50|{1,2}||\xc3\xa9")}
            << qint64(1) << QByteArray("SELECT 1") << QStringList{"1"};
        // TRUE and FALSE are plain integers in MariaDB, so they show as 1 and 0 where PostgreSQL's
        // booleans show as True and False. The cast to DECIMAL(4,2) gives 1.5 its second decimal.
        QTest::newRow("MySQL: cell texts")
            << MY << QByteArray()
            << QByteArray("SELECT NULL AS n, TRUE AS t, FALSE AS f, 't' AS s, -42 AS i, "
                          "CAST(1.5 AS DECIMAL(4,2)) AS d, '' AS e, '\xc3\xa9' AS u")
            << true << QStringList{"n", "t", "f", "s", "i", "d", "e", "u"}
            << QStringList{QString::fromUtf8("None|1|0|t|-42|1.50||\xc3\xa9")} << qint64(-1)
            << QByteArray("SELECT 1") << QStringList{"1"};
        // Binary strings and BIT as the mariadb client's --binary-as-hex shows them; a text
        // column and a number (whose charset is the binary one too) stay as they are.
        QTest::newRow("MySQL: binary and BIT as hex")
            << MY
            << QByteArray("DROP TABLE IF EXISTS exec_bin\nCREATE TABLE exec_bin (b BINARY(3), "
                          "vb VARBINARY(8), bl BLOB, bt BIT(12), e VARBINARY(4), nu VARBINARY(4), "
                          "t VARCHAR(4), n INT)\nINSERT INTO exec_bin VALUES (0x00FF41, "
                          "0xdeadbeef, 0x0a0d00, b'101000001111', '', NULL, 'ab', 7)")
            << QByteArray("SELECT b, vb, bl, bt, e, nu, t, n, CAST('a' AS BINARY) AS c, "
                          "POINT(1, 2) AS g FROM exec_bin")
            << true << QStringList{"b", "vb", "bl", "bt", "e", "nu", "t", "n", "c", "g"}
            << QStringList{"0x00FF41|0xDEADBEEF|0x0A0D00|0x0A0F|0x|None|ab|7|0x61|"
                           "0x000000000101000000000000000000F03F0000000000000040"}
            << qint64(-1) << QByteArray("SELECT 1") << QStringList{"1"};
    }

    void statements()
    {
        // Declares both `engine_name`, which the test may go on using, and the optional `engine`.
        // A connection that cannot be opened ends the test here with the session's own message.
        OPEN_ENGINE(engine);
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, statement);
        QFETCH(bool, has_rows);
        QFETCH(QStringList, headers);
        QFETCH(QStringList, rows);
        QFETCH(qint64, affected);
        QFETCH(QByteArray, check);
        QFETCH(QStringList, committed);
        // run() hands back an error text, so an empty string means that the whole setup went
        // through.
        QCOMPARE(engine->run(setup), QString());

        QueryResult result;
        const auto error = failure_of([&] { result = engine->execute(statement.toStdString()); });
        QVERIFY2(!error, error ? error->what() : "");
        QCOMPARE(result.has_rows, has_rows);
        QCOMPARE(result.headers, headers);
        QCOMPARE(rows_of(result), rows);
        // affected_rows is converted to the column's type, as QCOMPARE wants both sides to have
        // the same one.
        QCOMPARE(qint64(result.affected_rows), affected);
        QVERIFY(!result.truncated);
        // Seen from another connection: committed, and the session holds no transaction.
        QCOMPARE(engine->column(check), committed);
        // "idle" is checked apart from the data: a session could have committed its write and
        // still have opened a new transaction that holds locks or an old view of the data.
        QCOMPARE(engine->transaction_state(), QStringList{"idle"});
        // The connection is in sync for the next text.
        QCOMPARE(rows_of(engine->execute("SELECT 5")), QStringList{"5"});
    }

    void failures_data()
    {
        QTest::addColumn<QString>("engine_name");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QString>("message"); // part of the failure's text
        QTest::addColumn<QString>("kept");    // rows of exec_f the text left applied

        // PostgreSQL parses the whole text before it runs any of it, so the INSERT never starts.
        QTest::newRow("PostgreSQL: syntax error")
            << PG << QByteArray("INSERT INTO exec_f VALUES (1); SELEC 1")
            << "syntax error at or near \"SELEC\""
            << "0";
        // MariaDB takes the statements one by one, so the INSERT has run by the time the second is
        // refused. That it leaves no row is due to the open transaction and the rollback in the
        // test.
        QTest::newRow("MySQL: syntax error")
            << MY << QByteArray("INSERT INTO exec_f VALUES (1); SELEC 1")
            << "ERROR 1064 (42000): You have an error in your SQL syntax"
            << "0";
        // The divisor 3 - n is 2, 1, then 0, so the error comes at the third row, after the server
        // has already worked out two. The session must report it as a failure and not return the
        // rows it has as a short result.
        QTest::newRow("PostgreSQL: failure while rows stream")
            << PG
            << QByteArray("INSERT INTO exec_f VALUES (1); SELECT 1 / (3 - n) FROM "
                          "generate_series(1, 5) AS n")
            << "division by zero"
            << "0";
        // The second statement is well formed and fails only when its table is looked up, again
        // after the INSERT ran.
        QTest::newRow("MySQL: unknown table")
            << MY << QByteArray("INSERT INTO exec_f VALUES (1); SELECT * FROM exec_missing")
            << "ERROR 1146 (42S02): Table 'corvane_test.exec_missing' doesn't exist"
            << "0";
        // libpq would run only the text before the NUL.
        QTest::newRow("PostgreSQL: NUL in the text")
            << PG << QByteArray("INSERT INTO exec_f VALUES (1);\0DROP TABLE exec_f", 48)
            << "contains a NUL character"
            << "0";
        // Without reading the copy data the session would wait for ever.
        // The server completes a COPY to the client (and the text's implicit transaction)
        // whatever the client does with the rows, as psql -c would: the INSERT stays.
        QTest::newRow("PostgreSQL: COPY TO STDOUT")
            << PG << QByteArray("INSERT INTO exec_f VALUES (1); COPY exec_f TO STDOUT")
            << "COPY from or to the client is not supported"
            << "1";
        // Unlike COPY TO, the server is still waiting for rows when the session turns this one
        // down. The COPY then fails on the server as well and takes the INSERT of the same text
        // with it.
        QTest::newRow("PostgreSQL: COPY FROM STDIN")
            << PG << QByteArray("INSERT INTO exec_f VALUES (1); COPY exec_f FROM STDIN")
            << "COPY from or to the client is not supported"
            << "0";
    }

    // A failure leaves the transaction to the caller: after rollback nothing of the text is
    // applied, and the next statement runs in a fresh transaction.
    void failures()
    {
        OPEN_ENGINE(engine);
        QFETCH(QByteArray, statement);
        QFETCH(QString, message);
        QFETCH(QString, kept);
        QCOMPARE(engine->run("DROP TABLE IF EXISTS exec_f\nCREATE TABLE exec_f (id INT)"),
                 QString());

        const auto error = failure_of([&] { engine->execute(statement.toStdString()); });
        QVERIFY(error);
        QVERIFY2(QString::fromUtf8(error->what()).contains(message), error->what());
        // The step must be "execute" and not "commit": together with outcome_unknown being false,
        // it tells a caller that the failure came before any commit was in doubt.
        QCOMPARE(error->step, (engine_name + " client: execute").toStdString());
        QVERIFY(!error->outcome_unknown);
        // The rollback has to come before the count. It ends the failed transaction, without which
        // PostgreSQL would refuse the next statement and MariaDB could keep the INSERT pending.
        // Where the server has already completed the text, as for COPY TO STDOUT, it finds nothing
        // to undo and must still succeed.
        const auto rollback_error = failure_of([&] { engine->rollback(); });
        QVERIFY2(!rollback_error, rollback_error ? rollback_error->what() : "");
        QCOMPARE(engine->column("SELECT COUNT(*) FROM exec_f"), QStringList{kept});

        // The oracle empties the table first, since the COPY TO STDOUT row leaves id 1 behind and
        // the check below expects id 2 alone.
        QCOMPARE(engine->run("DELETE FROM exec_f"), QString());
        const QueryResult good = engine->execute("INSERT INTO exec_f VALUES (2)");
        QCOMPARE(qint64(good.affected_rows), qint64(1));
        QCOMPARE(engine->column("SELECT id FROM exec_f"), QStringList{"2"});
        QCOMPARE(engine->transaction_state(), QStringList{"idle"});
    }

    void pg_commit_of_failed_transaction_fails_data()
    {
        QTest::addColumn<bool>("as_text"); // the user's COMMIT text, or the session's commit()
        QTest::newRow("COMMIT typed") << true;
        QTest::newRow("commit()") << false;
    }

    // The server rolls back a COMMIT of a failed transaction and calls that success; the
    // session says what it was: a failure, nothing committed.
    void pg_commit_of_failed_transaction_fails()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        QFETCH(bool, as_text);
        Engine engine(PG);
        QCOMPARE(engine.run("DROP TABLE IF EXISTS exec_a\nCREATE TABLE exec_a (id INT)"),
                 QString());
        // The text opens a transaction of the user's own, so the session must leave it open and
        // not commit after the INSERT.
        engine.execute("BEGIN; INSERT INTO exec_a VALUES (1)");
        // In PostgreSQL one error aborts the whole transaction, and from then on it can only be
        // ended. The next line makes sure that this state was reached; otherwise the COMMIT below
        // would be an ordinary one that succeeds.
        QVERIFY(failure_of([&] { engine.execute("SELECT 1 / 0"); }));
        QCOMPARE(engine.transaction_state(), QStringList{"idle in transaction (aborted)"});
        // Both ways of committing have to notice the same thing. The step checked below tells them
        // apart: "execute" for the typed text, "commit" for the call.
        const auto error = failure_of([&] {
            if (as_text)
                engine.execute("commit");
            else
                engine.commit();
        });
        QVERIFY(error);
        QVERIFY2(QString::fromUtf8(error->what()).contains("rolled back, nothing committed"),
                 error->what());
        QCOMPARE(error->step,
                 std::string(as_text ? "PostgreSQL client: execute" : "PostgreSQL client: commit"));
        // Although the commit is reported as a failure, the server has ended the transaction, so
        // the caller needs no rollback before the next statement.
        QCOMPARE(engine.transaction_state(), QStringList{"idle"});
        QCOMPARE(engine.column("SELECT COUNT(*) FROM exec_a"), QStringList{"0"});
        // The user's ROLLBACK of such a transaction is what it says.
        QVERIFY(failure_of([&] { engine.execute("BEGIN; SELECT 1 / 0"); }));
        const auto rolled_back = failure_of([&] { engine.execute("ROLLBACK"); });
        QVERIFY2(!rolled_back, rolled_back ? rolled_back->what() : "");
    }

    // The reconnection line is the application's only console output: the server's notices
    // and warnings must not reach standard error.
    void pg_notices_stay_off_the_console()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        Engine engine(PG);
        QTemporaryFile capture;
        QVERIFY(capture.open());
        std::fflush(stderr);
        // The redirection works on the file descriptor, not on a C++ or Qt stream, so it also
        // catches what the client library prints by itself. `saved` keeps the real standard error;
        // the flush before it stops older buffered text from landing in the capture.
        const int saved = dup(STDERR_FILENO);
        dup2(capture.handle(), STDERR_FILENO);
        // Failures are collected here and checked only after standard error is back. A QVERIFY
        // between the two dup2() calls would return from the test and leave the rest of the run
        // writing into the temporary file.
        const auto error = failure_of([&] {
            engine.rollback(); // no transaction open: the server warns
            engine.execute("DO $$BEGIN RAISE NOTICE 'corvane notice'; END$$");
        });
        // Text still in the stdio buffer must go to the capture; flushed after the switch back, it
        // would escape the check.
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        ::close(saved);
        QVERIFY2(!error, error ? error->what() : "");
        QFile written(capture.fileName()); // capture's own buffer never saw the writes
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray());
    }

    // The row order matters: "CREATE DATABASE" comes first because the test makes its setup there,
    // "DROP DATABASE" removes what that row created, and the last two use the exec_vac table from
    // the same setup.
    void pg_outside_transaction_block_data()
    {
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QByteArray>("check");
        QTest::addColumn<QStringList>("expected");
        const QByteArray exists = "SELECT COUNT(*) FROM pg_database WHERE datname = 'exec_created'";
        // PostgreSQL refuses the four statements of these rows inside a transaction block, so they
        // pass only if the session sends the text without a BEGIN of its own.
        QTest::newRow("CREATE DATABASE")
            << QByteArray("CREATE DATABASE exec_created") << exists << QStringList{"1"};
        QTest::newRow("DROP DATABASE")
            << QByteArray("DROP DATABASE exec_created") << exists << QStringList{"0"};
        QTest::newRow("CREATE INDEX CONCURRENTLY")
            << QByteArray("CREATE INDEX CONCURRENTLY exec_vac_idx ON exec_vac (id)")
            << QByteArray("SELECT indexname FROM pg_indexes WHERE tablename = 'exec_vac'")
            << QStringList{"exec_vac_idx"};
        // VACUUM changes no data, so the check only confirms that the one row from the setup is
        // still there.
        QTest::newRow("VACUUM") << QByteArray("VACUUM exec_vac")
                                << QByteArray("SELECT COUNT(*) FROM exec_vac") << QStringList{"1"};
    }

    void pg_outside_transaction_block()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        QFETCH(QByteArray, statement);
        QFETCH(QByteArray, check);
        QFETCH(QStringList, expected);
        Engine engine(PG);
        // The setup runs for the first row only. Run for each row, it would drop the database
        // before "DROP DATABASE" gets to it and the index table between its uses.
        if (QByteArray(QTest::currentDataTag()) == "CREATE DATABASE")
            QCOMPARE(engine.run("DROP DATABASE IF EXISTS exec_created\n"
                                "DROP TABLE IF EXISTS exec_vac\n"
                                "CREATE TABLE exec_vac (id INT)\n"
                                "INSERT INTO exec_vac VALUES (1)"),
                     QString());
        QueryResult result;
        const auto error = failure_of([&] { result = engine.execute(statement.toStdString()); });
        QVERIFY2(!error, error ? error->what() : "");
        QVERIFY(!result.has_rows);
        QCOMPARE(engine.column(check), expected);
        QCOMPARE(engine.transaction_state(), QStringList{"idle"});
    }

    void commit_lost_data()
    {
        QTest::addColumn<QString>("engine_name");
        // PostgreSQL gets the text as it stands and commits it itself: no COMMIT of the
        // session's own to lose there.
        QTest::newRow("MySQL: connection dropped before COMMIT") << MY;
    }

    // The statement ran; whether its COMMIT did is unknown. The failure must say so, and must
    // not read as a plain lost connection that a caller would answer by running it again.
    void commit_lost()
    {
        OPEN_ENGINE(engine);
        QCOMPARE(engine->run("DROP TABLE IF EXISTS exec_c\nCREATE TABLE exec_c (id INT)"),
                 QString());
        int statements_run = 0;
        // The kill's error is stored and compared after execute(), since a QCOMPARE inside the
        // hook would leave only the lambda and let the test go on.
        QString kill_error;
        // The hook is called once the statement has run and before its COMMIT is sent. Killing the
        // session there from the other connection makes the COMMIT the first thing to meet the
        // dead connection.
        engine->set_before_commit([&] {
            ++statements_run;
            kill_error = engine->kill_session();
        });
        const auto error = failure_of([&] { engine->execute("INSERT INTO exec_c VALUES (1)"); });
        QCOMPARE(kill_error, QString());
        // One call of the hook means one attempt: a session that reconnected and ran the INSERT
        // again would come past here twice.
        QCOMPARE(statements_run, 1);
        QVERIFY(error);
        QVERIFY(error->outcome_unknown);
        const QString text = QString::fromUtf8(error->what());
        QVERIFY2(text.contains("outcome of the commit is unknown"), error->what());
        QVERIFY(!error->connection_lost);
        QCOMPARE(error->step, (engine_name + " client: commit").toStdString());
        const QStringList count = engine->column("SELECT COUNT(*) FROM exec_c");
        // Either count is right, as the outcome is unknown by definition. A count of 2 would mean
        // that the INSERT was repeated.
        QVERIFY2(count == QStringList{"0"} || count == QStringList{"1"},
                 qPrintable(count.join(',')));
    }

    void killed_connection_data()
    {
        QTest::addColumn<QString>("engine_name");
        add_engine_rows("killed from another session", [](QTestData &, const QString &) {});
    }

    void killed_connection()
    {
        OPEN_ENGINE(engine);
        QCOMPARE(engine->kill_session(), QString());
        // The second attempt shows that the session goes on reporting the loss and does not
        // quietly reconnect or change to another kind of error.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto error = failure_of([&] { engine->execute("SELECT 1"); });
            QVERIFY(error);
            QVERIFY2(error->connection_lost, error->what());
            // With no commit under way, the loss is a plain one, which a caller may answer by
            // running the statement on a new connection.
            QVERIFY(!error->outcome_unknown);
        }
    }

    void closed_session_data()
    {
        QTest::addColumn<QString>("engine_name");
        add_engine_rows("closed", [](QTestData &, const QString &) {});
    }

    void closed_session()
    {
        OPEN_ENGINE(engine);
        engine->close();
        // Once closed, a session must refuse these four calls with an error that says so. commit()
        // and rollback() are among them because a silent return would look like success.
        const std::vector<std::function<void()>> uses
            = {[&] { engine->execute("SELECT 1"); }, [&] { engine->commit(); },
               [&] { engine->rollback(); }, [&] { engine->list_tables("corvane_test"); }};
        for (const auto &use : uses) {
            const auto error = failure_of(use);
            QVERIFY(error);
            QVERIFY2(QString::fromUtf8(error->what()).contains("closed"), error->what());
        }
    }

    void budget_data()
    {
        QTest::addColumn<QString>("engine_name");
        QTest::addColumn<int>("count"); // rows of the result: n, 'v' || n
        QTest::addColumn<qint64>("max_cells");
        QTest::addColumn<qint64>("max_bytes");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QString>("note"); // empty: not cut
        // 2^40 is far beyond what these results hold, so the limit given this value never acts and
        // the other one is tested alone.
        const qint64 big = qint64(1) << 40;
        add_engine_rows("cells: whole rows up to the limit", [&](QTestData &row, const QString &) {
            // A row has two cells: 12 rows make 24 and a 13th would make 26, over the limit of 25.
            // The one cell that would still fit is not used, as rows are kept whole.
            row << 20 << qint64(25) << big << 12
                << "cut after row 12: the next row would have "
                   "passed the limit of 25 cells";
        });
        add_engine_rows("cells: exactly the result", [&](QTestData &row, const QString &) {
            // 20 rows of two cells are exactly 40. Reaching the limit is allowed; only passing it
            // cuts the result.
            row << 20 << qint64(40) << big << 20 << "";
        });
        // Rows 1-9 hold 3 bytes each, row 10 five: 27 bytes fit 30, 32 do not.
        add_engine_rows("text bytes", [&](QTestData &row, const QString &) {
            row << 20 << big << qint64(30) << 9
                << "cut after row 9: the next row would have "
                   "passed the limit of 30 bytes of cell text";
        });
        add_engine_rows("large result, tiny budget", [&](QTestData &row, const QString &) {
            // 10 cells hold 5 rows, and the other 99995 have to be read and dropped for the
            // statement to complete.
            row << 100000 << qint64(10) << big << 5 << "cut after row 5";
        });
    }

    // The rows past the budget are dropped, the statement still completes and commits, and
    // the connection stays usable.
    void budget()
    {
        OPEN_ENGINE(engine);
        QFETCH(int, count);
        QFETCH(qint64, max_cells);
        QFETCH(qint64, max_bytes);
        QFETCH(int, kept);
        QFETCH(QString, note);
        QCOMPARE(engine->run("DROP TABLE IF EXISTS exec_b\nCREATE TABLE exec_b (id INT)"),
                 QString());
        // The order is cells, then bytes of cell text. Both are set before execute(), which
        // applies them while it collects the rows.
        engine->set_budget({std::size_t(max_cells), std::size_t(max_bytes)});
        // MariaDB ends a recursive query after 1000 iterations unless told otherwise.
        const QByteArray unlimited
            = engine_name == MY ? "SET SESSION max_recursive_iterations = 1000000; " : "";
        // The prefix travels in the same text, ahead of the INSERT, so the SELECT stays last and
        // its result is the one returned. CONCAT is used because MariaDB reads || as a logical OR
        // by default.
        const QByteArray sql = unlimited
                               + "INSERT INTO exec_b VALUES (1); WITH RECURSIVE s(n) AS (SELECT 1 "
                                 "UNION ALL SELECT n + 1 FROM s WHERE n < "
                               + QByteArray::number(count)
                               + ") SELECT n, CONCAT('v', n) AS t FROM s";
        const QueryResult result = engine->execute(sql.toStdString());
        QCOMPARE(result.row_count(), std::size_t(kept));
        QCOMPARE(result.truncated, !note.isEmpty());
        // A result that was not cut must carry no note at all; for a cut one, the row gives only
        // the part of the note that matters.
        QVERIFY2(note.isEmpty() ? result.truncation_note.isEmpty()
                                : result.truncation_note.contains(note),
                 qPrintable(result.truncation_note));
        QStringList expected;
        for (int n = 1; n <= kept; ++n)
            expected << QStringLiteral("%1|v%1").arg(n);
        QCOMPARE(rows_of(result), expected);
        // The INSERT stands in the same text as the cut SELECT, so finding its row shows that
        // dropping rows did not cost the commit.
        QCOMPARE(engine->column("SELECT COUNT(*) FROM exec_b"), QStringList{"1"});
        // If rows past the budget were still waiting on the connection, this call would get them
        // or fail.
        QCOMPARE(rows_of(engine->execute("SELECT 'next'")), QStringList{"next"});
        QCOMPARE(engine->transaction_state(), QStringList{"idle"});
    }

    void pg_list_tables()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        Engine engine(PG);
        // Schemas and tables are created in the reverse of the expected order, zz before aa and
        // exec_b before exec_a, so a list in creation order would not pass. "Mixed" is quoted
        // because PostgreSQL folds unquoted names to lower case.
        QCOMPARE(engine.run("DROP SCHEMA IF EXISTS exec_b CASCADE\n"
                            "DROP SCHEMA IF EXISTS exec_a CASCADE\n"
                            "CREATE SCHEMA exec_b\nCREATE SCHEMA exec_a\n"
                            "CREATE TABLE exec_b.zz (id INT)\nCREATE TABLE exec_b.aa (id INT)\n"
                            "CREATE TABLE exec_a.\"Mixed\" (id INT)\n"
                            "CREATE VIEW exec_a.a_view AS SELECT 1 AS one\n"
                            "CREATE VIEW exec_b.b_view AS SELECT 1 AS one"),
                 QString());
        Tables ours;
        // The database may hold other schemas, so only those whose name starts with "exec_" are
        // compared; rfind() with position 0 looks at the start alone. The order of the list is
        // kept.
        for (auto &pair : engine.list_tables("corvane_test"))
            if (pair.first.rfind("exec_", 0) == 0)
                ours.push_back(pair);
        // The two views are absent, as only tables are listed, and the order is by schema and then
        // by table.
        const Tables expected = {{"exec_a", "Mixed"}, {"exec_b", "aa"}, {"exec_b", "zz"}};
        QCOMPARE(ours, expected);
        // Reading the catalogue must not leave a transaction open, just as after execute().
        QCOMPARE(engine.transaction_state(), QStringList{"idle"});
    }

    void mysql_list_tables_data()
    {
        QTest::addColumn<QByteArray>("db_name");
        QTest::addColumn<QStringList>("tables");
        // The tables are created as zeta, Alpha, beta and expected in order of name; the view in
        // the same database must not appear.
        QTest::newRow("plain name")
            << QByteArray("exec_db") << QStringList{"Alpha", "beta", "zeta"};
        QTest::newRow("quote in the name") << QByteArray("exec'q") << QStringList{"quoted"};
        // Spliced into the text this would list every database's tables.
        QTest::newRow("injection attempt") << QByteArray("x' OR '1'='1") << QStringList();
        // A database without tables gives an empty list, not an error.
        QTest::newRow("empty database") << QByteArray("exec_empty") << QStringList();
    }

    void mysql_list_tables()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_MYSQL_HOST");
        QFETCH(QByteArray, db_name);
        QFETCH(QStringList, tables);
        Engine engine(MY);
        // The oracle writes the odd name in backticks, where the quote is an ordinary character.
        // list_tables() gets the same name bare, as a value.
        QCOMPARE(engine.run("DROP DATABASE IF EXISTS exec_db\nDROP DATABASE IF EXISTS `exec'q`\n"
                            "DROP DATABASE IF EXISTS exec_empty\nCREATE DATABASE exec_db\n"
                            "CREATE DATABASE `exec'q`\nCREATE DATABASE exec_empty\n"
                            "CREATE TABLE exec_db.zeta (id INT)\n"
                            "CREATE TABLE exec_db.Alpha (id INT)\n"
                            "CREATE TABLE exec_db.beta (id INT)\n"
                            "CREATE VIEW exec_db.a_view AS SELECT 1 AS one\n"
                            "CREATE TABLE `exec'q`.quoted (id INT)"),
                 QString());
        Tables listed;
        const auto error = failure_of([&] { listed = engine.list_tables(db_name.toStdString()); });
        QVERIFY2(!error, error ? error->what() : "");
        QStringList names;
        for (const auto &[schema, table] : listed) {
            // The first half of a pair must be the database asked for, byte for byte, so a table
            // from another database would show here.
            QCOMPARE(QByteArray::fromStdString(schema), db_name);
            names << QString::fromStdString(table);
        }
        QCOMPARE(names, tables);
        QCOMPARE(engine.transaction_state(), QStringList{"idle"});
    }
};

// These tests use sessions and no widgets, so the program runs with a core application and needs
// no display.
QTEST_GUILESS_MAIN(TestDbExecute)
#include "tst_db_execute.moc"
