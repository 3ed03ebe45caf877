// Proves the test harness: each service accepts our client library, authenticates and answers
// one round trip. Tool tests build on these services.
#include "support/test_env.h"

#include <QCoreApplication>
#include <QtTest>

#include <curl/curl.h>
#include <libpq-fe.h>
#include <libssh/libssh.h>
#include <mongoc/mongoc.h>
#include <mysql.h>

#include <memory>
#include <string>

namespace {

// Write callback for curl, which may deliver one body in several pieces, hence the append.
// Returning anything but the full byte count would make curl abort the transfer.
size_t collect(char *data, size_t size, size_t n, void *out)
{
    static_cast<std::string *>(out)->append(data, size * n);
    return size * n;
}

} // namespace

// Each slot reads its own environment variables and opens its own connection, so the slots do not
// depend on one another or on their order.
class TstServiceSmoke : public QObject
{
    Q_OBJECT

private slots:
    void postgres()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_PG_HOST");
        const QByteArray port = qgetenv("CORVANE_TEST_PG_PORT"),
                         user = qgetenv("CORVANE_TEST_PG_USER"),
                         pw = qgetenv("CORVANE_TEST_PG_PASSWORD"),
                         db = qgetenv("CORVANE_TEST_PG_DB");
        // Kept in a named variable because the values array stores a bare pointer into it; a
        // temporary would be gone before the connect call.
        const QByteArray h = host.toUtf8();
        // The two arrays run in parallel and end at the null key, so an added parameter needs an
        // entry at the same position in both.
        const char *keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char *values[] = {h.constData(),  port.constData(), user.constData(),
                                pw.constData(), db.constData(),   nullptr};
        // libpq normally returns a connection object even when connecting fails. The status and
        // error text are read from it, and it needs PQfinish either way.
        std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keys, values, 0),
                                                          &PQfinish);
        QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
        // The server does the sum, so "42" cannot come from an echo of the query. Values arrive as
        // text by default.
        std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), "SELECT 40 + 2"),
                                                          &PQclear);
        QCOMPARE(PQresultStatus(res.get()), PGRES_TUPLES_OK);
        QCOMPARE(QByteArray(PQgetvalue(res.get(), 0, 0)), QByteArray("42"));
    }

    void mariadb()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_MYSQL_HOST");
        std::unique_ptr<MYSQL, decltype(&mysql_close)> conn(mysql_init(nullptr), &mysql_close);
        // The temporaries behind these pointers live until the end of the full expression, which
        // covers the whole call. The returned handle is null on failure and becomes the bool.
        const bool ok = mysql_real_connect(
            conn.get(), host.toUtf8().constData(), qgetenv("CORVANE_TEST_MYSQL_USER").constData(),
            qgetenv("CORVANE_TEST_MYSQL_PASSWORD").constData(),
            qgetenv("CORVANE_TEST_MYSQL_DB").constData(),
            qEnvironmentVariableIntValue("CORVANE_TEST_MYSQL_PORT"), nullptr, 0);
        QVERIFY2(ok, mysql_error(conn.get()));
        QCOMPARE(mysql_query(conn.get(), "SELECT 40 + 2"), 0);
        // Fetches the whole result to the client; null means an error or a statement without rows.
        // Being declared after the connection, it is freed before the connection closes.
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_store_result(conn.get()),
                                                                     &mysql_free_result);
        QVERIFY(res);
        // The row points into memory owned by the result, so it is valid only while res lives.
        MYSQL_ROW row = mysql_fetch_row(res.get());
        QCOMPARE(QByteArray(row[0]), QByteArray("42"));
    }

    void sshd()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_SSH_HOST");
        ssh_init();
        // The deleter disconnects before it frees, and it also runs when a failed check returns
        // early from the slot.
        std::unique_ptr<ssh_session_struct, void (*)(ssh_session)> session(ssh_new(),
                                                                           [](ssh_session s) {
                                                                               ssh_disconnect(s);
                                                                               ssh_free(s);
                                                                           });
        const QByteArray h = host.toUtf8(), user = qgetenv("CORVANE_TEST_SSH_USER");
        bool no = false;
        ssh_options_set(session.get(), SSH_OPTIONS_HOST, h.constData());
        ssh_options_set(session.get(), SSH_OPTIONS_USER, user.constData());
        // Keeps libssh from reading the user's ssh configuration, which could change the host or
        // user set above. It has to be set before connecting.
        ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
        QCOMPARE(ssh_connect(session.get()), SSH_OK);
        // The null user name means the one set in the options. The cast gives QCOMPARE the same
        // type on both sides.
        QCOMPARE(ssh_userauth_password(session.get(), nullptr,
                                       qgetenv("CORVANE_TEST_SSH_PASSWORD").constData()),
                 int(SSH_AUTH_SUCCESS));
        ssh_channel channel = ssh_channel_new(session.get());
        QVERIFY(channel);
        QCOMPARE(ssh_channel_open_session(channel), SSH_OK);
        // The remote shell evaluates the sum, so 42 in the output shows that the command was run.
        QCOMPARE(ssh_channel_request_exec(channel, "echo corvane-$((40+2))"), SSH_OK);
        char buf[64] = {};
        // Reads stdout (the last argument selects stderr) and leaves room for a closing zero byte.
        // A negative result is an error and becomes an empty array in the comparison below.
        const int n = ssh_channel_read(channel, buf, sizeof buf - 1, 0);
        // The channel belongs to the session, so it is released first, and before the comparison
        // that may return early.
        ssh_channel_close(channel);
        ssh_channel_free(channel);
        QCOMPARE(QByteArray(buf, n > 0 ? n : 0), QByteArray("corvane-42\n"));
    }

    void mongo_wire()
    {
        CORVANE_REQUIRE_SERVICE(uri, "CORVANE_TEST_MONGO_URI");
        mongoc_init();
        // Creating the client only parses the URI and returns null for a bad one; the first
        // contact with the server is the ping below.
        std::unique_ptr<mongoc_client_t, decltype(&mongoc_client_destroy)> client(
            mongoc_client_new(uri.toUtf8().constData()), &mongoc_client_destroy);
        QVERIFY(client);
        bson_t *cmd = BCON_NEW("ping", BCON_INT32(1));
        bson_t reply;
        bson_error_t error;
        // The reply is initialised on failure as well, so it can be destroyed in both cases. That
        // happens before the check, which returns on failure; the error text lives inside the
        // struct and is still readable.
        const bool ok
            = mongoc_client_command_simple(client.get(), "admin", cmd, nullptr, &reply, &error);
        bson_destroy(cmd);
        bson_destroy(&reply);
        QVERIFY2(ok, error.message);
    }

    void http_and_https()
    {
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        CORVANE_REQUIRE_SERVICE(https, "CORVANE_TEST_HTTPS_URL");
        CORVANE_REQUIRE_SERVICE(ca, "CORVANE_TEST_CA");
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Each call uses a new handle, so the CA option of one request cannot carry over to the
        // next. curl copies the string options but keeps the pointer to body, which must live
        // until the transfer ends.
        const auto get = [&](const QString &url, bool with_ca, std::string &body) {
            std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                     &curl_easy_cleanup);
            const QByteArray u = url.toUtf8(), c = ca.toUtf8();
            curl_easy_setopt(curl.get(), CURLOPT_URL, u.constData());
            curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
            curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
            if (with_ca)
                curl_easy_setopt(curl.get(), CURLOPT_CAINFO, c.constData());
            return curl_easy_perform(curl.get());
        };
        std::string body;
        QCOMPARE(get(http + QStringLiteral("/echo?x=1"), false, body), CURLE_OK);
        QVERIFY(body.find("\"query\": \"x=1\"") != std::string::npos);
        // The callback appends, so the old body must be emptied before the next request.
        body.clear();
        QCOMPARE(get(https + QStringLiteral("/status/200"), true, body), CURLE_OK);
        QCOMPARE(body, std::string("{\"status\": 200}"));
        body.clear();
        // The same URL without the test CA must fail, which shows that the success before it
        // rested on that CA.
        QCOMPARE(get(https + QStringLiteral("/status/200"), false, body),
                 CURLE_PEER_FAILED_VERIFICATION);
    }
};

QTEST_GUILESS_MAIN(TstServiceSmoke)
#include "tst_service_smoke.moc"
