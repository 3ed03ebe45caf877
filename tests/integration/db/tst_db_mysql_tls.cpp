// MysqlSession's TLS against the harness's two MariaDB servers (one offering TLS with a
// certificate from the test CA for DNS:localhost, one without TLS), and against a hostile server
// that asks for the password in the clear.
#include "core/db/sql/mysql_session.h"
#include "core/error.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>

using corvane::Json;
using namespace corvane::test;

namespace {

// The password of the hostile server's tests: it must never appear in what the server got.
const char *const SECRET = "Clear-Text-Secret-7391";

// SSL_CIPHER of the session as the server sees it; empty without TLS.
QString server_side_cipher(MYSQL *conn)
{
    return my_column(conn, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                           "WHERE VARIABLE_NAME = 'SSL_CIPHER'")
        .value(0);
}

// The hostile server of tests/support: offers no TLS, switches every client to
// mysql_clear_password and logs all bytes it receives.
class ClearPasswordServer
{
public:
    bool start(const QString &log)
    {
        process_.setProgram(QStringLiteral("python3"));
        process_.setArguments(
            {QStringLiteral(CORVANE_SOURCE_DIR)
                 + QStringLiteral("/tests/support/clear_password_mysql_server.py"),
             log});
        process_.start();
        if (!process_.waitForStarted())
            return false;
        QByteArray out;
        while (!out.contains('\n')) {
            if (process_.state() != QProcess::Running && process_.bytesAvailable() == 0)
                return false;
            process_.waitForReadyRead(1000);
            out += process_.readAll();
        }
        port_ = out.mid(out.indexOf("PORT ") + 5).trimmed().toInt();
        return port_ > 0;
    }
    ~ClearPasswordServer()
    {
        process_.kill();
        process_.waitForFinished();
    }
    int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

} // namespace

class TstDbMysqlTls : public QObject
{
    Q_OBJECT

private:
    QString ca_, other_ca_, plain_port_;

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_MYSQL_HOST");
        CORVANE_REQUIRE_SERVICE(ca, "CORVANE_TEST_MYSQL_CA");
        CORVANE_REQUIRE_SERVICE(other_ca, "CORVANE_TEST_OTHER_CA");
        CORVANE_REQUIRE_SERVICE(plain_port, "CORVANE_TEST_MYSQL_PLAIN_PORT");
        ca_ = ca;
        other_ca_ = other_ca;
        plain_port_ = plain_port;
    }

    void modes_data()
    {
        QTest::addColumn<QString>("sslmode");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("plain_server"); // the server without TLS
        QTest::addColumn<QString>("root");      // "ca", "other" or "" (none)
        QTest::addColumn<QString>("failure");   // a regular expression; empty: connects
        QTest::addColumn<bool>("tls");

        const QString no_tls = "does not offer TLS, which the SSL mode \"%1\" requires";
        const QString chain = "^ERROR 2026 \\(HY000\\): TLS/SSL error: .*certificate";
        QTest::newRow("disable") << "disable"
                                 << "localhost" << false << "ca"
                                 << "" << false;
        QTest::newRow("allow") << "allow"
                               << "127.0.0.1" << false << ""
                               << "" << true;
        QTest::newRow("prefer") << "prefer"
                                << "127.0.0.1" << false << ""
                                << "" << true;
        QTest::newRow("absent mode is prefer") << "-"
                                               << "127.0.0.1" << false << ""
                                               << "" << true;
        // As libpq: prefer checks no certificate, so a root of another CA does not matter.
        QTest::newRow("prefer, another root") << "prefer"
                                              << "127.0.0.1" << false << "other"
                                              << "" << true;
        QTest::newRow("prefer, server without TLS") << "prefer"
                                                    << "127.0.0.1" << true << ""
                                                    << "" << false;
        QTest::newRow("require") << "require"
                                 << "127.0.0.1" << false << ""
                                 << "" << true;
        QTest::newRow("require, server without TLS")
            << "require"
            << "127.0.0.1" << true << "" << no_tls.arg("require") << false;
        // As libpq: require with a root certificate checks the chain.
        QTest::newRow("require, another root") << "require"
                                               << "127.0.0.1" << false << "other" << chain << false;
        QTest::newRow("verify-ca, address not on the certificate") << "verify-ca"
                                                                   << "127.0.0.1" << false << "ca"
                                                                   << "" << true;
        QTest::newRow("verify-ca, another root")
            << "verify-ca"
            << "localhost" << false << "other" << chain << false;
        QTest::newRow("verify-ca without a root")
            << "verify-ca"
            << "localhost" << false << ""
            << "\"verify-ca\" needs a root certificate file" << false;
        QTest::newRow("verify-ca, server without TLS")
            << "verify-ca"
            << "127.0.0.1" << true << "ca" << no_tls.arg("verify-ca") << false;
        QTest::newRow("verify-full, name on the certificate") << "verify-full"
                                                              << "localhost" << false << "ca"
                                                              << "" << true;
        QTest::newRow("verify-full, address not on the certificate")
            << "verify-full"
            << "127.0.0.1" << false << "ca"
            << "^ERROR 2026 \\(HY000\\): TLS/SSL error: Validation of SSL server certificate "
               "failed"
            << false;
        QTest::newRow("verify-full, another root")
            << "verify-full"
            << "localhost" << false << "other" << chain << false;
        QTest::newRow("verify-full, server without TLS")
            << "verify-full"
            << "localhost" << true << "ca"
            << "^ERROR 2026 \\(HY000\\): TLS/SSL error: SSL is required" << false;
        QTest::newRow("unknown mode")
            << "verify"
            << "localhost" << false << "ca"
            << "^The SSL mode \"verify\" is not one of prefer, disable, allow, require, "
               "verify-ca, verify-full\\.$"
            << false;
    }

    // Each mode against the server with and without TLS; the server itself says whether the
    // session is encrypted.
    void modes()
    {
        QFETCH(QString, sslmode);
        QFETCH(QString, host);
        QFETCH(bool, plain_server);
        QFETCH(QString, root);
        QFETCH(QString, failure);
        QFETCH(bool, tls);
        Json members = my_members();
        members["host"] = host.toStdString();
        if (plain_server)
            members["port"] = plain_port_.toStdString();
        if (sslmode != "-")
            members["sslmode"] = sslmode.toStdString();
        if (!root.isEmpty())
            members["sslrootcert"] = (root == "ca" ? ca_ : other_ca_).toStdString();

        std::optional<corvane::MysqlSession> session;
        const auto error = failure_of([&] { session.emplace(members); });
        if (!failure.isEmpty()) {
            QVERIFY2(error, "connected");
            QVERIFY2(text_of(*error).contains(QRegularExpression(failure)), error->what());
            QCOMPARE(error->step(), std::string("MySQL client: connect"));
            QVERIFY(!mentions(*error, members["password"].get<std::string>()));
            return;
        }
        QVERIFY2(!error, error ? error->what() : "");
        QCOMPARE(!server_side_cipher(session->handle()).isEmpty(), tls);
        QCOMPARE(mysql_get_ssl_cipher(session->handle()) != nullptr, tls);
        QCOMPARE(session->execute("SELECT 1").cell(0, 0), QStringLiteral("1"));
    }

    // The KILL QUERY connection is made with the session's TLS settings: the account here is
    // only let in over TLS.
    void cancel_uses_the_sessions_tls()
    {
        auto oracle = my_oracle();
        const QByteArray password = "Tls-Only-58213";
        for (const char *host : {"127.0.0.1", "localhost"}) {
            const QByteArray account = "'corvane_tls'@'" + QByteArray(host) + "'";
            QCOMPARE(my_column(oracle.get(), "DROP USER IF EXISTS " + account), QStringList());
            QCOMPARE(my_column(oracle.get(), "CREATE USER " + account + " IDENTIFIED BY '"
                                                 + password + "' REQUIRE SSL"),
                     QStringList());
        }
        Json members = my_members();
        members["user"] = "corvane_tls";
        members["password"] = password.toStdString();
        members.erase("database"); // the account has no grants
        members["host"] = "localhost";
        members["sslmode"] = "verify-full";
        members["sslrootcert"] = ca_.toStdString();
        {
            Json clear = members;
            clear["sslmode"] = "disable";
            const auto error = failure_of([&] { corvane::MysqlSession refused(clear); });
            QVERIFY2(error && text_of(*error).contains("ERROR 1045"),
                     error ? error->what() : "the account was let in without TLS");
        }
        corvane::MysqlSession session(members);
        const unsigned long thread = mysql_thread_id(session.handle());
        std::atomic<bool> done{false};
        std::atomic<bool> any_cancel_sent{false};
        QThread *canceller = QThread::create([&] {
            auto watcher = my_oracle();
            // Until the statement sleeps there is nothing to cancel; repeat until it returns.
            while (!done) {
                QThread::msleep(100);
                if (my_statement_sleeping(watcher.get(), thread) && session.cancel())
                    any_cancel_sent = true;
            }
        });
        canceller->start();
        corvane::QueryResult result;
        const auto error = failure_of([&] { result = session.execute("SELECT SLEEP(60)"); });
        done = true;
        canceller->wait();
        delete canceller;
        QVERIFY(any_cancel_sent);
        // Over TLS the server ends the interrupted SLEEP with 1317 (had it slept its whole
        // time, it would answer 0).
        QVERIFY2(error, "the statement ended without being interrupted");
        QVERIFY2(text_of(*error).startsWith("ERROR 1317 (70100): Query execution was interrupted"),
                 error->what());
    }

    void the_password_never_reaches_a_server_asking_for_it_in_the_clear_data()
    {
        QTest::addColumn<QString>("sslmode");
        QTest::addColumn<QString>("host");
        for (const char *mode : {"disable", "allow", "prefer", "require", "verify-ca"})
            QTest::newRow(mode) << mode << "127.0.0.1";
        QTest::newRow("verify-full") << "verify-full"
                                     << "localhost";
    }

    // Connector/C answers a switch to mysql_clear_password with the password as typed; the
    // session lets no server have it without TLS (this server offers none).
    void the_password_never_reaches_a_server_asking_for_it_in_the_clear()
    {
        QFETCH(QString, sslmode);
        QFETCH(QString, host);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("received"));
        ClearPasswordServer server;
        QVERIFY(server.start(log));

        const Json members = {{"host", host.toStdString()},
                              {"port", server.port()},
                              {"user", "victim"},
                              {"password", SECRET},
                              {"sslmode", sslmode.toStdString()},
                              {"sslrootcert", ca_.toStdString()}};
        const auto error = failure_of([&] { corvane::MysqlSession session(members); });
        QVERIFY2(error, "connected to the hostile server");
        QVERIFY(!mentions(*error, SECRET));
        QFile received(log);
        QVERIFY(received.open(QIODevice::ReadOnly));
        const QByteArray bytes = received.readAll();
        QVERIFY2(!bytes.contains(SECRET), error->what());
        // The client did talk to it (the log is not empty for a reason unrelated to TLS).
        if (sslmode != "verify-full")
            QVERIFY2(bytes.contains("victim"), bytes.toHex().constData());
    }

    // The hostile server does get the password from a client without the restriction: the
    // test above would see it.
    void the_hostile_server_gets_the_password_from_an_unrestricted_client()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("received"));
        ClearPasswordServer server;
        QVERIFY(server.start(log));
        corvane::MysqlConn conn(mysql_init(nullptr));
        const unsigned int protocol = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
        QVERIFY(!mysql_real_connect(conn.get(), "127.0.0.1", "victim", SECRET, nullptr,
                                    unsigned(server.port()), nullptr, 0));
        QFile received(log);
        QVERIFY(received.open(QIODevice::ReadOnly));
        QVERIFY(received.readAll().contains(SECRET));
    }
};

QTEST_GUILESS_MAIN(TstDbMysqlTls)
#include "tst_db_mysql_tls.moc"
