// The database sessions against the harness's real PostgreSQL, MariaDB and MongoDB-wire servers.
// A second connection made with the plain client library is the oracle for what the server saw.
#include "core/db/mongo/mongo_client.h"
#include "core/db/mongo/relaxed_literal.h"
#include "core/db/sql/mysql_session.h"
#include "core/db/sql/postgres_session.h"
#include "core/error.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QtTest>

#include <QTemporaryFile>

#include <atomic>
#include <functional>
#include <optional>

using corvane::Json;

namespace {

using namespace corvane::test;

// ---------------------------------------------------------------- MongoDB-wire
const char *const MONGO_DB = "corvane_sessions";

std::string mongo_uri()
{
    const QUrl url(qEnvironmentVariable("CORVANE_TEST_MONGO_URI"));
    return corvane::mongo_connection_uri(
        Json{{"host", url.host().toStdString()}, {"port", url.port(27017)}});
}

// Reduces a result to its "n" values so that one comparison checks content, count and order
// together. A document without "n" gives -1, which cannot be mistaken for a seeded value, since
// those run from 0 to 4.
QList<int> numbers_of(const std::vector<corvane::BsonDocument> &documents)
{
    QList<int> numbers;
    for (const auto &document : documents) {
        bson_iter_t iter;
        // bson_iter_as_int64 converts the other numeric BSON types, so the 32-bit integers written
        // by initTestCase() are read correctly.
        numbers << (bson_iter_init_find(&iter, document.get(), "n") ? bson_iter_as_int64(&iter)
                                                                    : -1);
    }
    return numbers;
}

} // namespace

// Qt Test runs each private slot as a test, in the order of declaration. A slot whose name ends in
// _data is not a test itself: it fills the table from which the slot of the same name fetches its
// rows. initTestCase() runs before all of them, although it stands far below the SQL tests.
class TstDbSessions : public QObject
{
    Q_OBJECT

private slots:
    // ------------------------------------------------------------ PostgreSQL
    void pg_connect_data()
    {
        // A JSON text that patched() applies to pg_members(); "{}" changes nothing. The time-out
        // column is compared only for rows that connect, so the failing rows leave it empty.
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("failure"); // empty: connects
        QTest::addColumn<QString>("timeout"); // the connect_timeout libpq used

        QTest::newRow("as recorded") << QByteArray("{}") << ""
                                     << "10";
        // The port is pasted in without quotes to make it a JSON integer instead of text. With the
        // variable unset the patch would be {"port":}, which is not JSON, but nothing parses it
        // before the service check in pg_connect().
        QTest::newRow("integer port")
            << QByteArray("{\"port\":" + qgetenv("CORVANE_TEST_PG_PORT") + "}") << ""
            << "10";
        QTest::newRow("given time-out kept") << QByteArray("{\"connect_timeout\":\"7\"}") << ""
                                             << "7";
        // libpq can expand a dbname holding "=" or a URI prefix into a whole connection string. If
        // that happened here, this row and the next would reach the existing database "postgres"
        // and fail with "connected".
        QTest::newRow("conninfo in dbname stays a name")
            << QByteArray("{\"dbname\":\"dbname=postgres\"}")
            << "database \"dbname=postgres\" does not exist"
            << "";
        QTest::newRow("URI in dbname stays a name")
            << QByteArray("{\"dbname\":\"postgresql:///postgres\"}") << "does not exist"
            << "";
        QTest::newRow("wrong password")
            << QByteArray("{\"password\":\"Wrong-Secret-42\"}") << "password authentication failed"
            << "";
        QTest::newRow("closed port") << QByteArray("{\"port\":\"1\"}") << "Connection refused"
                                     << "";
        QTest::newRow("port not a number")
            << QByteArray("{\"port\":\"54x2\"}") << "invalid integer value \"54x2\""
            << "";
        QTest::newRow("value neither text nor integer")
            << QByteArray("{\"sslmode\":true}") << "\"sslmode\" must be text or an integer"
            << "";
        // The JSON escape becomes a real NUL inside the string. libpq takes C strings, so passing
        // it on would cut the password to "ab"; the value has to be refused instead.
        QTest::newRow("NUL in the password")
            << QByteArray("{\"password\":\"ab\\u0000cd\"}") << "contains a NUL character"
            << "";
        QTest::newRow("unknown keyword")
            << QByteArray("{\"colour\":\"red\"}") << "invalid connection option \"colour\""
            << "";
    }

    // Tries one patched set of members. A failing row must give the expected text and step without
    // exposing a password; a connecting row is then checked through libpq's own view of the
    // connection.
    void pg_connect()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        QFETCH(QByteArray, patch);
        QFETCH(QString, failure);
        QFETCH(QString, timeout);
        const Json members = patched(pg_members(), patch);
        std::optional<corvane::PostgresSession> session;
        // The optional lets the session outlive the lambda when the constructor succeeds. When it
        // throws, the optional stays empty, so the code below may use session only after the error
        // check.
        const auto error = failure_of([&] { session.emplace(members); });
        if (!failure.isEmpty()) {
            QVERIFY2(error, "connected");
            QVERIFY2(text_of(*error).contains(failure), error->what());
            QCOMPARE(error->step(), std::string("PostgreSQL client: connect"));
            // Two passwords are looked for because the rows differ: most failing rows still send
            // the recorded one, while the "wrong password" row sends its own.
            QVERIFY(!mentions(*error, pg_members()["password"].get<std::string>()));
            QVERIFY(!mentions(*error, "Wrong-Secret-42"));
            return;
        }
        QVERIFY2(!error, error ? error->what() : "");
        QVERIFY(!session->is_closed());
        QCOMPARE(session->database_name(), members["dbname"].get<std::string>());
        // The server reports client_encoding to the client by itself, so this reads the value in
        // force without running a query.
        QCOMPARE(QByteArray(PQparameterStatus(session->handle(), "client_encoding")), "UTF8");
        QString used_timeout;
        // PQconninfo allocates an array that must go back through PQconninfoFree, which the
        // deleter ensures even when a comparison returns early.
        std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
            PQconninfo(session->handle()), &PQconninfoFree);
        // The array ends with an entry whose keyword is null. Reading the option back from the
        // live connection shows what libpq used, not merely what the session was given.
        for (auto *option = options.get(); option && option->keyword; ++option)
            if (qstrcmp(option->keyword, "connect_timeout") == 0)
                used_timeout = QString::fromUtf8(option->val);
        QCOMPARE(used_timeout, timeout);
    }

    // The list must come back as the server gives it, with no sorting on the client; the oracle
    // runs its own query to provide the expected order.
    void pg_list_in_server_order()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        corvane::PostgresSession session(pg_members());
        const QStringList names = to_list(session.list_databases());
        auto oracle = pg_oracle();
        // A sequential scan returns the rows in their physical order.
        QCOMPARE(names, pg_column(oracle.get(), "SELECT datname FROM pg_catalog.pg_database "
                                                "WHERE NOT datistemplate ORDER BY ctid"));
        // Equality alone would also hold for two lists lacking the same names, so known ones are
        // checked too. template1 is flagged as a template and must therefore be left out.
        QVERIFY(names.contains(qEnvironmentVariable("CORVANE_TEST_PG_DB")));
        QVERIFY(names.contains("postgres"));
        QVERIFY(!names.contains("template1"));
    }

    void pg_list_leaves_no_transaction_data()
    {
        QTest::addColumn<bool>("caller_block");
        QTest::addColumn<QString>("state");
        QTest::newRow("own read ends") << false << "idle";
        // Proves the oracle sees a transaction left open, and that ours is not ended for us.
        QTest::newRow("caller's block stays") << true << "idle in transaction";
    }

    // Lists the databases, then asks a second connection for the state of the first one. The
    // session cannot be asked itself, because a query on it would change the state being observed.
    void pg_list_leaves_no_transaction()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        QFETCH(bool, caller_block);
        QFETCH(QString, state);
        corvane::PostgresSession session(pg_members());
        // BEGIN goes straight to the raw handle, so the session is not told of the block through
        // its own methods. The temporary PgResult frees the result at the end of the statement.
        if (caller_block)
            corvane::PgResult(PQexec(session.handle(), "BEGIN"));
        QVERIFY(!session.list_databases().empty());
        auto oracle = pg_oracle();
        // The backend's process id picks this session's row out of pg_stat_activity, where other
        // connections, the oracle's included, are listed as well.
        const QByteArray pid = QByteArray::number(PQbackendPID(session.handle()));
        QCOMPARE(pg_column(oracle.get(), "SELECT state FROM pg_stat_activity WHERE pid = " + pid),
                 QStringList{state});
    }

    void pg_ssl_modes_data()
    {
        QTest::addColumn<QString>("sslmode");
        QTest::addColumn<QString>("host_name");
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("failure"); // empty: connects
        QTest::addColumn<bool>("ssl");

        // The last column is the expected PQsslInUse() value. It is not looked at for rows that
        // fail to connect, so false there carries no meaning.
        QTest::newRow("disable") << "disable"
                                 << "127.0.0.1" << false << "" << false;
        QTest::newRow("require") << "require"
                                 << "127.0.0.1" << false << "" << true;
        QTest::newRow("verify-ca with the root") << "verify-ca"
                                                 << "127.0.0.1" << true << "" << true;
        QTest::newRow("verify-ca without a root")
            << "verify-ca"
            << "127.0.0.1" << false << "root certificate file" << false;
        QTest::newRow("verify-full, name on the certificate") << "verify-full"
                                                              << "localhost" << true << "" << true;
        QTest::newRow("verify-full, address not on the certificate")
            << "verify-full"
            << "127.0.0.1" << true << "does not match host name \"127.0.0.1\"" << false;
    }

    // Needs both the server and its root certificate; the certificate's path is put into the
    // members only for rows that ask for it. After connecting, one real query shows that the
    // session works in that mode.
    void pg_ssl_modes()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        CORVANE_REQUIRE_SERVICE(ca, "CORVANE_TEST_PG_CA");
        QFETCH(QString, sslmode);
        QFETCH(QString, host_name);
        QFETCH(bool, root);
        QFETCH(QString, failure);
        QFETCH(bool, ssl);
        Json members = pg_members();
        members["host"] = host_name.toStdString();
        members["sslmode"] = sslmode.toStdString();
        if (root)
            members["sslrootcert"] = ca.toStdString();
        std::optional<corvane::PostgresSession> session;
        const auto error = failure_of([&] { session.emplace(members); });
        if (!failure.isEmpty()) {
            QVERIFY2(error, "connected");
            QVERIFY2(text_of(*error).contains(failure), error->what());
            return;
        }
        QVERIFY2(!error, error ? error->what() : "");
        // PQsslInUse returns an int, so it is turned into a bool to match the type of the column,
        // which QCOMPARE requires.
        QCOMPARE(PQsslInUse(session->handle()) == 1, ssl);
        QVERIFY(!session->list_databases().empty());
    }

    // After close(), is_closed() still answers, while each method in the list must fail with a
    // text containing "closed". Wrapping the calls as functions lets one loop check them alike.
    void pg_closed_session()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        corvane::PostgresSession session(pg_members());
        session.close();
        session.close(); // idempotent
        QVERIFY(session.is_closed());
        const std::vector<std::function<void()>> uses = {
            [&] { session.list_databases(); },
            [&] { session.database_name(); },
            [&] { session.handle(); },
        };
        for (const auto &use : uses) {
            const auto error = failure_of(use);
            QVERIFY(error);
            QVERIFY2(text_of(*error).contains("closed"), error->what());
        }
    }

    // Ends the session's backend from outside. The next call must report the failure under its own
    // step, and the session must then count as closed although close() was never called.
    void pg_broken_by_the_server()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        corvane::PostgresSession session(pg_members());
        auto oracle = pg_oracle();
        // Read while the connection is alive, because the id is needed both to end the backend and
        // to watch it disappear.
        const QByteArray pid = QByteArray::number(PQbackendPID(session.handle()));
        QCOMPARE(pg_column(oracle.get(), "SELECT pg_terminate_backend(" + pid + ")"),
                 QStringList{"t"});
        // pg_terminate_backend answers "t" once the signal is sent, not once the backend has gone.
        // Waiting until its row vanishes makes sure that list_databases() meets a dead connection
        // and does not slip in before the end.
        while (
            !pg_column(oracle.get(), "SELECT 1 FROM pg_stat_activity WHERE pid = " + pid).isEmpty())
            QThread::msleep(20);
        const auto error = failure_of([&] { session.list_databases(); });
        QVERIFY2(error, "the terminated session still answered");
        QCOMPARE(error->step(), std::string("PostgreSQL client: list databases"));
        QVERIFY(session.is_closed());
    }

    // ------------------------------------------------------------ MariaDB
    void my_connect_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("failure"); // a regular expression; empty: connects
        QTest::addColumn<QString>("database");

        // The expected database for rows that leave the recorded one in place. Failing rows return
        // before the database is compared, so theirs is empty.
        const QString db = qEnvironmentVariable("CORVANE_TEST_MYSQL_DB");
        QTest::newRow("port as text") << QByteArray("{}") << "" << db;
        QTest::newRow("port as integer")
            << QByteArray("{\"port\":" + qgetenv("CORVANE_TEST_MYSQL_PORT") + "}") << "" << db;
        // The MySQL client library takes the host name "localhost" as a request for the Unix
        // socket unless TCP is asked for, so this name needs a row of its own.
        QTest::newRow("localhost over TCP") << QByteArray("{\"host\":\"localhost\"}") << "" << db;
        // A null and an empty name both mean that no database is selected, and current_database()
        // then answers an empty string instead of failing.
        QTest::newRow("without a database") << QByteArray("{\"database\":null}") << ""
                                            << "";
        QTest::newRow("empty database") << QByteArray("{\"database\":\"\"}") << ""
                                        << "";
        QTest::newRow("wrong password")
            << QByteArray("{\"password\":\"Wrong-Secret-42\"}")
            << "^ERROR 1045 \\(28000\\): Access denied for user 'corvane'@"
            << "";
        QTest::newRow("unknown database")
            << QByteArray("{\"database\":\"no_such_db\"}")
            << "^ERROR 1049 \\(42000\\): Unknown database 'no_such_db'$"
            << "";
        // The client library has two codes for a connection that cannot be made, 2002 and 2003;
        // the pattern accepts either.
        QTest::newRow("closed port")
            << QByteArray("{\"port\":\"1\"}") << "^ERROR 200[23] \\(HY000\\): .+"
            << "";
        QTest::newRow("port not a number")
            << QByteArray("{\"port\":\"33o6\"}") << "^The port \"33o6\" is not a number"
            << "";
        // Lenient parsers such as strtol would read "3306 " as 3306 and ignore the blank. The row
        // demands that the whole text be a number.
        QTest::newRow("port with a blank")
            << QByteArray("{\"port\":\"3306 \"}") << "^The port \"3306 \" is not a number"
            << "";
        // 70000 is above the highest port, 65535. Cut down to 16 bits it would silently become
        // 4464, so the range has to be checked before any narrowing.
        QTest::newRow("port out of range")
            << QByteArray("{\"port\":70000}") << "^The port \"70000\" is not a number"
            << "";
        QTest::newRow("user not text") << QByteArray("{\"user\":5}") << "\"user\" must be text"
                                       << "";
    }

    // Follows the same pattern as pg_connect(), but failures are matched as regular expressions.
    // On success the settings are read back from the server and the client library.
    void my_connect()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_MYSQL_HOST");
        QFETCH(QByteArray, patch);
        QFETCH(QString, failure);
        QFETCH(QString, database);
        std::optional<corvane::MysqlSession> session;
        const auto error = failure_of([&] { session.emplace(patched(my_members(), patch)); });
        if (!failure.isEmpty()) {
            QVERIFY2(error, "connected");
            QVERIFY2(text_of(*error).contains(QRegularExpression(failure)), error->what());
            QCOMPARE(error->step(), std::string("MySQL client: connect"));
            QVERIFY(!mentions(*error, my_members()["password"].get<std::string>()));
            QVERIFY(!mentions(*error, "Wrong-Secret-42"));
            return;
        }
        QVERIFY2(!error, error ? error->what() : "");
        QCOMPARE(QString::fromStdString(session->current_database()), database);
        QVERIFY(session->ping());
        // Explicit transactions, utf8mb4, no automatic reconnection.
        QCOMPARE(my_column(session->handle(), "SELECT @@autocommit"), QStringList{"0"});
        QCOMPARE(my_column(session->handle(), "SELECT @@character_set_client"),
                 QStringList{"utf8mb4"});
        // Starts at 1, the opposite of the expected value, so the comparison fails if
        // mysql_get_optionv leaves the variable untouched.
        my_bool reconnect = 1;
        mysql_get_optionv(session->handle(), MYSQL_OPT_RECONNECT, &reconnect);
        QCOMPARE(reconnect, my_bool(0));
    }

    // Compares the session's list with the oracle's SHOW DATABASES, after making sure that names
    // of mixed case exist.
    void my_list_in_server_order()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_MYSQL_HOST");
        auto oracle = my_oracle();
        // IF NOT EXISTS lets the test run again on the same server. The statement yields no rows,
        // hence the empty list expected from my_column().
        for (const char *name : {"zeta", "Alpha", "beta"})
            QCOMPARE(
                my_column(oracle.get(), "CREATE DATABASE IF NOT EXISTS `" + QByteArray(name) + "`"),
                QStringList());
        corvane::MysqlSession session(my_members());
        const QStringList names = to_list(session.list_databases());
        QCOMPARE(names, my_column(oracle.get(), "SHOW DATABASES"));
        for (const char *name : {"zeta", "Alpha", "beta", "corvane_test"})
            QVERIFY2(names.contains(name), name);
    }

    void my_reads_end_only_their_own_transaction_data()
    {
        QTest::addColumn<bool>("current_db"); // else list_databases
        // Crossed with the column above, this gives four cases: each of the two reads, with and
        // without work of the user pending.
        QTest::addColumn<bool>("pending");    // the user's uncommitted INSERT before the read
        QTest::newRow("list") << false << false;
        QTest::newRow("current database") << true << false;
        QTest::newRow("list keeps the user's transaction") << false << true;
        QTest::newRow("current database keeps the user's transaction") << true << true;
    }

    // With autocommit off, even a read can open a transaction. The session has to end one that its
    // own read opened, yet must neither commit nor roll back one the user had already begun.
    void my_reads_end_only_their_own_transaction()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_MYSQL_HOST");
        QFETCH(bool, current_db);
        QFETCH(bool, pending);
        auto oracle = my_oracle();
        // InnoDB matters here: in a table without transactions the insert would be visible to the
        // oracle at once, and the count of 0 further down would fail.
        my_column(oracle.get(), "CREATE TABLE IF NOT EXISTS session_marks (id INT) ENGINE=InnoDB");
        // Clears the mark that an earlier row of this test, or an earlier run, has committed;
        // otherwise the counts would not start from 0.
        my_column(oracle.get(), "DELETE FROM session_marks");
        corvane::MysqlSession session(my_members());
        MYSQL *conn = session.handle();
        if (pending)
            QCOMPARE(mysql_query(conn, "INSERT INTO session_marks VALUES (7)"), 0);
        if (current_db)
            QVERIFY(!session.current_database().empty());
        else
            QVERIFY(!session.list_databases().empty());
        // A pending insert must still be open after the read; without one, the read must have left
        // nothing open.
        QCOMPARE(my_in_transaction(conn), pending);
        // Autocommit is off: the insert is invisible to others until the user commits.
        QCOMPARE(my_column(oracle.get(), "SELECT COUNT(*) FROM session_marks"), QStringList{"0"});
        // Committing shows that the insert survived the read: the count goes from 0 to 1. Had the
        // read rolled it back, the count would stay 0. Without a pending insert the commit changes
        // nothing.
        QCOMPARE(mysql_commit(conn), 0);
        QCOMPARE(my_column(oracle.get(), "SELECT COUNT(*) FROM session_marks"),
                 QStringList{pending ? "1" : "0"});
    }

    // Kills the connection from the oracle and checks that each later call reports the loss, with
    // no silent reconnection.
    void my_killed_connection()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_MYSQL_HOST");
        corvane::MysqlSession session(my_members());
        QVERIFY(session.ping());
        auto oracle = my_oracle();
        // The id names the connection for the KILL statement and has to be read while the
        // connection still exists.
        const QByteArray thread = QByteArray::number(qulonglong(mysql_thread_id(session.handle())));
        QCOMPARE(my_column(oracle.get(), "KILL " + thread), QStringList());
        const auto error = failure_of([&] { session.list_databases(); });
        QVERIFY2(error, "the killed connection still answered");
        // Both codes mean a lost connection, 2013 during a query and 2006 before it. Which one
        // appears depends on when the client notices, so either is accepted.
        QVERIFY2(text_of(*error).contains(QRegularExpression("^ERROR (2013|2006) \\(HY000\\): ")),
                 error->what());
        QCOMPARE(error->step(), std::string("MySQL client: list databases"));
        // ping() reports the lost connection by returning false, whereas the reads around it
        // throw.
        QVERIFY(!session.ping());
        const auto again = failure_of([&] { session.current_database(); });
        QVERIFY(again);
        QVERIFY2(text_of(*again).contains(QRegularExpression("^ERROR (2013|2006) ")),
                 again->what());
        // The text kept by the session must equal that of the latest error, so it stays available
        // after the exception has been caught.
        QCOMPARE(session.last_error_text(), std::string(again->what()));
    }

    // The server may ask for any client file once a text starts with LOAD; the client reads
    // none, so no statement can pull a local file to the server.
    void my_local_infile_is_refused()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_MYSQL_HOST");
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("1\n2\n");
        // Puts the two lines on disk before the client library could open the file by its name. If
        // it were sent, the table would hold 2 rows instead of the 0 checked below.
        file.flush();
        auto oracle = my_oracle();
        my_column(oracle.get(), "DROP TABLE IF EXISTS infile_t");
        my_column(oracle.get(), "CREATE TABLE infile_t (n int)");
        corvane::MysqlSession session(my_members());
        const auto error = failure_of([&] {
            session.execute("LOAD DATA LOCAL INFILE '" + file.fileName().toStdString()
                            + "' INTO TABLE infile_t");
        });
        QVERIFY2(error, "the client sent a local file");
        QCOMPARE(my_column(oracle.get(), "SELECT COUNT(*) FROM infile_t"), QStringList{"0"});
        // Ends whatever transaction the refused statement left behind; the ping then shows that
        // the refusal did not cost the connection.
        session.rollback();
        QVERIFY(session.ping());
    }

    // cancel() from another thread stops the running statement on the server; the session
    // answers the next statement.
    void cancel_stops_the_running_statement_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("sleep");
        // The text expected in the error. Empty means that the engine may end the statement
        // without failing, so the test looks at the result instead.
        QTest::addColumn<QString>("interrupted");
        QTest::newRow("PostgreSQL") << "PostgreSQL"
                                    << "SELECT pg_sleep(60)"
                                    << "canceling statement due to user request";
        // An interrupted SLEEP answers 1 instead of failing (0 when it slept its time).
        QTest::newRow("MySQL") << "MySQL"
                               << "SELECT SLEEP(60)"
                               << "";
    }
    // Runs a 60-second sleep on this thread while a second thread cancels it, then checks that the
    // same session still works. It needs both servers, even though each row uses only one.
    void cancel_stops_the_running_statement()
    {
        QFETCH(QString, engine);
        QFETCH(QString, sleep);
        QFETCH(QString, interrupted);
        CORVANE_REQUIRE_SERVICE(pg, "CORVANE_TEST_PG_HOST");
        CORVANE_REQUIRE_SERVICE(my, "CORVANE_TEST_MYSQL_HOST");
        std::unique_ptr<corvane::SqlSession> session;
        if (engine == "PostgreSQL")
            session = std::make_unique<corvane::PostgresSession>(pg_members());
        else
            session = std::make_unique<corvane::MysqlSession>(my_members());
        // Taken before the worker starts, so that thread does not have to touch the handle. The
        // value 0 also marks the PostgreSQL row, for which the worker opens no oracle.
        const unsigned long thread
            = engine == "MySQL"
                  ? mysql_thread_id(static_cast<corvane::MysqlSession &>(*session).handle())
                  : 0;
        std::atomic<bool> cancelled{false};
        // The lambda captures locals by reference, so the thread must be finished before this
        // method leaves; wait() below ensures that.
        QThread *canceller = QThread::create([&] {
            auto oracle = thread != 0 ? my_oracle() : corvane::MysqlConn();
            // Until the statement runs there is nothing to cancel; a cancel that comes too
            // early is answered anyway, so repeat until execute() has returned.
            while (!cancelled) {
                QThread::msleep(100);
                // For MySQL the cancel is sent only once the oracle sees the statement sleeping.
                // For PostgreSQL there is no such look, and a cancel goes out every 100 ms until
                // execute() returns.
                if (thread == 0 || my_statement_sleeping(oracle.get(), thread))
                    session->cancel();
            }
        });
        canceller->start();
        corvane::QueryResult result;
        const auto error = failure_of([&] { result = session->execute(sleep.toStdString()); });
        // Must come after execute() and before wait(): it is the only thing that ends the worker's
        // loop, so waiting first would never return. The thread object belongs to the caller and
        // may be deleted only once it has stopped.
        cancelled = true;
        canceller->wait();
        delete canceller;
        if (interrupted.isEmpty()) {
            // MariaDB ends an interrupted SLEEP with 1, or (over TLS) fails it with 1317.
            if (error)
                QVERIFY2(text_of(*error).startsWith("ERROR 1317 (70100): Query execution was "
                                                    "interrupted"),
                         error->what());
            else
                QCOMPARE(result.cell(0, 0), QStringLiteral("1"));
        } else {
            QVERIFY2(error, "the statement was not cancelled");
            QVERIFY2(text_of(*error).contains(interrupted), error->what());
        }
        // Inside a transaction, PostgreSQL refuses further statements after a failed one until a
        // rollback, so SELECT 7 would fail without this.
        session->rollback();
        QCOMPARE(session->execute("SELECT 7").cell(0, 0), QStringLiteral("7"));
    }

    // Closing twice must be harmless. Afterwards ping() answers false, while each method in the
    // list, last_error_text() included, must throw.
    void my_closed_session()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_MYSQL_HOST");
        corvane::MysqlSession session(my_members());
        session.close();
        session.close();
        QVERIFY(!session.ping());
        const std::vector<std::function<void()>> uses = {
            [&] { session.list_databases(); },
            [&] { session.current_database(); },
            [&] { session.handle(); },
            [&] { session.last_error_text(); },
        };
        for (const auto &use : uses) {
            const auto error = failure_of(use);
            QVERIFY(error);
            QVERIFY2(text_of(*error).contains("closed"), error->what());
        }
    }

    // ------------------------------------------------------------ MongoDB-wire
    void initTestCase()
    {
        // Returning early matters because a failure in this slot would make Qt Test skip the whole
        // class, the PostgreSQL and MariaDB tests included.
        if (qEnvironmentVariableIsEmpty("CORVANE_TEST_MONGO_URI"))
            return; // the MongoDB tests report the missing service themselves
        // Seed through libmongoc directly: five documents in insertion order, one more collection.
        corvane::MongoClient init_once(mongo_uri(), false); // mongoc_init for the raw calls
        corvane::MongoClientHandle raw(mongoc_client_new(mongo_uri().c_str()));
        QVERIFY(raw);
        for (const char *name : {"people", "other"}) {
            corvane::MongoCollection coll(mongoc_client_get_collection(raw.get(), MONGO_DB, name));
            // Starts from empty collections, since the tests below compare complete results and
            // documents of an earlier run would add to them. The outcome is ignored because a
            // missing collection is no problem.
            mongoc_collection_drop(coll.get(), nullptr); // absent at the first run
        }
        corvane::MongoCollection people(
            mongoc_client_get_collection(raw.get(), MONGO_DB, "people"));
        for (int n = 0; n < 5; ++n) {
            // The ids are made here, not by the server, and kept in oids_ so that later tests can
            // look a document up by its id.
            bson_oid_init(&oids_[n], nullptr);
            // Odd numbers get group "a" and even ones "b", so "a" holds 1 and 3 while "b" holds 0,
            // 2 and 4. The expected rows of the find tests rest on this.
            corvane::BsonDocument doc(BCON_NEW("_id", BCON_OID(&oids_[n]), "n", BCON_INT32(n),
                                               "group", BCON_UTF8(n % 2 ? "a" : "b")));
            bson_error_t error;
            QVERIFY2(
                mongoc_collection_insert_one(people.get(), doc.get(), nullptr, nullptr, &error),
                error.message);
        }
        corvane::MongoCollection other(mongoc_client_get_collection(raw.get(), MONGO_DB, "other"));
        corvane::BsonDocument doc(BCON_NEW("x", BCON_INT32(1)));
        QVERIFY(mongoc_collection_insert_one(other.get(), doc.get(), nullptr, nullptr, nullptr));
    }

    void mongo_lists_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::newRow("discovery") << false;
        QTest::newRow("direct connection") << true;
    }

    // Compares the database names, order included, with those from a raw libmongoc client, and the
    // collection names with the two that were seeded.
    void mongo_lists()
    {
        CORVANE_REQUIRE_SERVICE(uri, "CORVANE_TEST_MONGO_URI");
        QFETCH(bool, direct);
        corvane::MongoClient client(mongo_uri(), direct);
        const QStringList names = to_list(client.list_database_names());
        QVERIFY2(names.contains(MONGO_DB), qPrintable(names.join(',')));
        corvane::MongoClientHandle raw(mongoc_client_new(mongo_uri().c_str()));
        char **raw_names = mongoc_client_get_database_names_with_opts(raw.get(), nullptr, nullptr);
        QStringList expected;
        // The array ends with a null pointer and is itself null on failure, hence both checks.
        // bson_strfreev then frees the names and the array together.
        for (char **name = raw_names; name && *name; ++name)
            expected << QString::fromUtf8(*name);
        bson_strfreev(raw_names);
        QCOMPARE(names, expected);
        QStringList collections = to_list(client.list_collection_names(MONGO_DB));
        // Collections are compared without regard to server order, so they are sorted first. A
        // further collection seeded in this database would have to be added to the expected list.
        collections.sort();
        QCOMPARE(collections, (QStringList{"other", "people"}));
    }

    void mongo_find_data()
    {
        QTest::addColumn<QByteArray>("filter");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QList<int>>("numbers");
        // A limit of 0 means no limit. Rows without a sort rely on the server returning the
        // documents in the order in which initTestCase() inserted them.
        QTest::newRow("all, no limit")
            << QByteArray("{}") << qint64(0) << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("all, limit 2") << QByteArray("{}") << qint64(2) << QList<int>{0, 1};
        QTest::newRow("limit above the count")
            << QByteArray("{}") << qint64(100) << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("equality") << QByteArray("{\"group\":\"a\"}") << qint64(0)
                                  << QList<int>{1, 3};
        QTest::newRow("equality, limit 1")
            << QByteArray("{\"group\":\"a\"}") << qint64(1) << QList<int>{1};
        QTest::newRow("operator") << QByteArray("{\"n\":{\"$gte\":3}}") << qint64(0)
                                  << QList<int>{3, 4};
        QTest::newRow("array operand")
            << QByteArray("{\"n\":{\"$in\":[0,4]}}") << qint64(0) << QList<int>{0, 4};
        QTest::newRow("no match") << QByteArray("{\"group\":\"c\"}") << qint64(0) << QList<int>{};
    }

    // Runs one filter and limit and compares the numbers only after the client has been destroyed.
    void mongo_find()
    {
        CORVANE_REQUIRE_SERVICE(uri, "CORVANE_TEST_MONGO_URI");
        QFETCH(QByteArray, filter);
        QFETCH(qint64, limit);
        QFETCH(QList<int>, numbers);
        std::vector<corvane::BsonDocument> documents;
        {
            corvane::MongoClient client(mongo_uri(), false);
            documents = client.find(MONGO_DB, "people", Json::parse(filter.toStdString()), limit);
        }
        // The documents are our own copies: they outlive the client and its cursor.
        QCOMPARE(numbers_of(documents), numbers);
    }

    // Options go to the server: sort, skip, projection, and the filter's ObjectId value.
    void mongo_find_options_data()
    {
        QTest::addColumn<QByteArray>("filter");
        QTest::addColumn<QByteArray>("sort");       // JSON; empty: none
        QTest::addColumn<QByteArray>("projection"); // JSON; empty: none
        QTest::addColumn<qint64>("skip");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QStringList>("rows"); // "n|group" per document, "-" for a missing field
        QTest::newRow("sort descending")
            << QByteArray("{}") << QByteArray(R"({"n": -1})") << QByteArray() << qint64(0)
            << qint64(3) << QStringList{"4|b", "3|a", "2|b"};
        // Group "b" sorted downwards is 4, 2, 0; skipping one leaves 2, 0, and the limit of one
        // keeps 2. Applying the limit before the skip would leave nothing.
        QTest::newRow("sort, skip and limit")
            << QByteArray(R"({"group": "b"})") << QByteArray(R"({"n": -1})") << QByteArray()
            << qint64(1) << qint64(1) << QStringList{"2|b"};
        QTest::newRow("skip in server order")
            << QByteArray("{}") << QByteArray() << QByteArray() << qint64(3) << qint64(0)
            << QStringList{"3|a", "4|b"};
        // The projection removes both "n" and "_id", so the only column left is "group" and the
        // row reads "-|a".
        QTest::newRow("projection")
            << QByteArray(R"({"n": 1})") << QByteArray() << QByteArray(R"({"group": 1, "_id": 0})")
            << qint64(0) << qint64(0) << QStringList{"-|a"};
    }

    void mongo_find_options()
    {
        CORVANE_REQUIRE_SERVICE(uri, "CORVANE_TEST_MONGO_URI");
        QFETCH(QByteArray, filter);
        QFETCH(QByteArray, sort);
        QFETCH(QByteArray, projection);
        QFETCH(qint64, skip);
        QFETCH(qint64, limit);
        QFETCH(QStringList, rows);
        corvane::FindOptions options;
        // An empty text is not JSON and could not be parsed, so an option without one keeps its
        // default.
        if (!sort.isEmpty())
            options.sort = Json::parse(sort.toStdString());
        if (!projection.isEmpty())
            options.projection = Json::parse(projection.toStdString());
        options.skip = skip;
        options.limit = limit;
        corvane::MongoClient client(mongo_uri(), false);
        const corvane::QueryResult result
            = client.find_rows(MONGO_DB, "people", Json::parse(filter.toStdString()), options);
        QStringList got;
        // Columns are found by name, since a projection decides which ones exist. A missing header
        // gives -1, and the test must check for that before using the index to read a cell.
        const qsizetype n = result.headers.indexOf("n");
        const qsizetype group = result.headers.indexOf("group");
        for (std::size_t row = 0; row < result.row_count(); ++row)
            got << (n < 0 ? "-" : result.cell(row, std::size_t(n))) + "|"
                       + (group < 0 ? "-" : result.cell(row, std::size_t(group)));
        QCOMPARE(got, rows);
        // Holds because the only projection in the table switches "_id" off. A new row whose
        // projection keeps "_id" would need another check here.
        QCOMPARE(result.headers.contains("_id"), projection.isEmpty());
    }

    void mongo_find_object_id_value()
    {
        CORVANE_REQUIRE_SERVICE(uri, "CORVANE_TEST_MONGO_URI");
        // An ObjectId is written as 24 hexadecimal digits, and the terminating NUL makes 25.
        char hex[25];
        bson_oid_to_string(&oids_[3], hex);
        corvane::MongoClient client(mongo_uri(), false);
        // The filter is written in shell style, with a bare key and an ObjectId('...') call, which
        // read_filter() turns into JSON that find() understands as a real id. The id at index 3
        // belongs to the document with n = 3.
        const Json filter = corvane::read_filter(std::string("{_id: ObjectId('") + hex + "')}");
        const auto found = client.find(MONGO_DB, "people", filter, 0);
        QCOMPARE(numbers_of(found), QList<int>{3});
    }

    // A sink that stops takes no more documents; the client stays usable.
    void mongo_find_stops_where_the_sink_stops()
    {
        CORVANE_REQUIRE_SERVICE(uri, "CORVANE_TEST_MONGO_URI");
        struct TakeTwo : corvane::DocumentSink
        {
            int seen = 0;
            // The first call counts to 1 and returns true; the second counts to 2 and returns
            // false. The document that stops the sink has therefore been handed over, and seen
            // ends at 2, not 5.
            bool add(const bson_t &) override { return ++seen < 2; }
        } sink;
        corvane::MongoClient client(mongo_uri(), false);
        client.find_each(MONGO_DB, "people", Json::object(), {}, sink);
        QCOMPARE(sink.seen, 2);
        corvane::ResultBudget budget;
        // Two documents take 6 cells and a third would need 9, which is over 7. The result must
        // stop at whole rows and be marked as truncated.
        budget.max_cells = 7; // two documents of three fields
        client.set_result_budget(budget);
        const corvane::QueryResult cut = client.find_rows(MONGO_DB, "people", Json::object(), {});
        QCOMPARE(cut.row_count(), std::size_t(2));
        QVERIFY(cut.truncated);
        // The budget is still set, yet find() returns all five documents: it limits find_rows(),
        // not this call.
        QCOMPARE(client.find(MONGO_DB, "people", Json::object(), 0).size(), std::size_t(5));
    }

    // A plain JSON member named $oid must not be promoted to an ObjectId, even when its digits are
    // those of an existing document.
    void mongo_oid_member_is_not_an_object_id()
    {
        CORVANE_REQUIRE_SERVICE(uri, "CORVANE_TEST_MONGO_URI");
        char hex[25];
        bson_oid_to_string(&oids_[2], hex);
        corvane::MongoClient client(mongo_uri(), false);
        // The oracle: the same value as a real ObjectId finds the document.
        corvane::MongoClientHandle raw(mongoc_client_new(mongo_uri().c_str()));
        corvane::MongoCollection people(
            mongoc_client_get_collection(raw.get(), MONGO_DB, "people"));
        corvane::BsonDocument by_oid(BCON_NEW("_id", BCON_OID(&oids_[2])));
        QCOMPARE(mongoc_collection_count_documents(people.get(), by_oid.get(), nullptr, nullptr,
                                                   nullptr, nullptr),
                 int64_t(1));
        // As a plain member it is a sub-document (or an operator the server refuses), never the id.
        std::vector<corvane::BsonDocument> found;
        // If find() throws, found is never assigned and stays empty, so the next check holds for a
        // refusal as well as for a search without a match.
        const auto error = failure_of([&] {
            found = client.find(MONGO_DB, "people", Json{{"_id", {{"$oid", hex}}}}, 0);
        });
        QVERIFY2(found.empty(), "the $oid member was read as an ObjectId");
        if (error)
            QCOMPARE(error->step(), std::string("MongoDB client: find"));
    }

    void mongo_find_errors_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QByteArray>("filter");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("failure");
        // Tells where the input was refused: a filter of the wrong type fails while it is
        // converted, a bad limit or an empty database name in the find itself.
        QTest::addColumn<QString>("step");
        QTest::newRow("array filter")
            << MONGO_DB << QByteArray("[{}]") << qint64(0) << "must be a JSON object"
            << "MongoDB client: filter";
        QTest::newRow("number filter")
            << MONGO_DB << QByteArray("3") << qint64(0) << "must be a JSON object"
            << "MongoDB client: filter";
        QTest::newRow("negative limit")
            << MONGO_DB << QByteArray("{}") << qint64(-1) << "must not be negative"
            << "MongoDB client: find";
        QTest::newRow("no database")
            << "" << QByteArray("{}") << qint64(0) << "No database name given"
            << "MongoDB client: find";
    }

    void mongo_find_errors()
    {
        CORVANE_REQUIRE_SERVICE(uri, "CORVANE_TEST_MONGO_URI");
        QFETCH(QString, database);
        QFETCH(QByteArray, filter);
        QFETCH(qint64, limit);
        QFETCH(QString, failure);
        QFETCH(QString, step);
        corvane::MongoClient client(mongo_uri(), false);
        const auto error = failure_of([&] {
            client.find(database.toStdString(), "people", Json::parse(filter.toStdString()), limit);
        });
        QVERIFY(error);
        QVERIFY2(text_of(*error).contains(failure), error->what());
        QCOMPARE(QString::fromStdString(error->step()), step);
    }

    // The client is created outside failure_of(), so the constructor must succeed even though no
    // server answers at that address. The failure belongs to the first operation and carries its
    // step.
    void mongo_unreachable_server()
    {
        CORVANE_REQUIRE_SERVICE(uri, "CORVANE_TEST_MONGO_URI");
        corvane::MongoClient client("mongodb://127.0.0.1:1/", false);
        const auto error = failure_of([&] { client.list_database_names(); });
        QVERIFY(error);
        QVERIFY2(text_of(*error).contains("No suitable servers found"), error->what());
        QCOMPARE(error->step(), std::string("MongoDB client: list databases"));
    }

    void mongo_closed_client()
    {
        CORVANE_REQUIRE_SERVICE(uri, "CORVANE_TEST_MONGO_URI");
        corvane::MongoClient client(mongo_uri(), false);
        // Shows that the client worked before it was closed, so the errors below come from close()
        // and not from a failed connection.
        QVERIFY(!client.list_database_names().empty());
        client.close();
        client.close();
        QVERIFY(client.is_closed());
        const std::vector<std::function<void()>> uses = {
            [&] { client.list_database_names(); },
            [&] { client.list_collection_names(MONGO_DB); },
            [&] { client.find(MONGO_DB, "people", Json::object(), 0); },
            [&] { client.uri(); },
        };
        for (const auto &use : uses) {
            const auto error = failure_of(use);
            QVERIFY(error);
            QVERIFY2(text_of(*error).contains("closed"), error->what());
        }
    }

private:
    // Filled by initTestCase(), with the index equal to the document's "n". They stay zero when no
    // MongoDB service is configured; the tests that use them check for the service first.
    bson_oid_t oids_[5] = {};
};

// Provides main() with a QCoreApplication, so no display is needed. Because the Q_OBJECT class is
// defined in a .cpp file, its generated moc code has to be included after it.
QTEST_GUILESS_MAIN(TstDbSessions)
#include "tst_db_sessions.moc"
