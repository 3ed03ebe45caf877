// Connections and certificates: requests to one host reuse one connection (the harness server
// counts the TLS connections it accepts), each phase's time comes from libcurl, and a
// request trusts a private CA, presents a client certificate, or skips verification only when
// told to.
#include "core/http/request_worker.h"
#include "core/json.h"
#include "support/api_worker_fixture.h"
#include "support/test_env.h"

#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// What one request gave back. `times` means something only when `timed` is true, which tells a
// missing timings signal from phases that really took zero.
struct Sent
{
    Result result;
    PhaseTimes times;
    bool timed = false;
};

// Runs one request on a worker of its own, so a connection reused between two calls must have
// outlived the first worker. The signal is connected before send() starts the work, and the
// timings have to arrive before send() returns or `timed` stays false.
Sent send_request(const ApiRequest &request)
{
    std::unique_ptr<ApiWorker> worker = make_worker(request);
    Sent sent;
    // As the connection's context object, it makes the lambda run in this thread. Declared after
    // `sent`, it is destroyed first, which disconnects the lambda before the variables it writes
    // to are gone.
    QObject receiver;
    QObject::connect(worker.get(), &ApiWorker::timings_ready, &receiver, [&](const PhaseTimes &t) {
        sent.times = t;
        sent.timed = true;
    });
    sent.result = send(*worker);
    return sent;
}

ApiRequest get(const QString &url)
{
    ApiRequest r;
    r.url = url;
    return r;
}

} // namespace

class TstApiConnections : public QObject
{
    Q_OBJECT

private slots:
    // Checks reuse from both ends: libcurl's count of new connections and the server's count of
    // handshakes. The first request must open a connection, so this slot has to run before others
    // that use the same server with the same CA; Qt Test runs slots in the order they are
    // declared.
    void second_request_makes_no_new_handshake()
    {
        CORVANE_REQUIRE_SERVICE(https, "CORVANE_TEST_HTTPS_URL");
        CORVANE_REQUIRE_SERVICE(ca, "CORVANE_TEST_CA");
        ApiRequest count = get(https + QStringLiteral("/handshakes"));
        count.ca_file = ca;
        const Sent first = send_request(count);
        CHECK_SUCCESS(first.result, 200);
        QVERIFY(first.timed);
        QCOMPARE(first.times.new_connections, 1L);
        QVERIFY(first.times.tls > 0);
        // The connection that carries this request is already in the count, so later readings over
        // the same connection must equal `before`.
        const int before = int(Json::parse(first.result.body.toStdString())["count"]);

        for (int i = 0; i < 5; ++i) {
            ApiRequest echo = get(https + QStringLiteral("/echo/%1").arg(i));
            echo.ca_file = ca;
            const Sent again = send_request(echo);
            CHECK_SUCCESS(again.result, 200);
            QCOMPARE(again.times.new_connections, 0L);
            // With no new connection there is nothing to connect or negotiate, so both phases are
            // exactly zero and not merely short.
            QCOMPARE(again.times.tls, 0);
            QCOMPARE(again.times.connect, 0);
        }
        const Sent last = send_request(count);
        CHECK_SUCCESS(last.result, 200);
        QCOMPARE(int(Json::parse(last.result.body.toStdString())["count"]), before);

        // Other TLS settings never ride on that connection: a new one is made.
        ApiRequest unverified = count;
        // Only this setting differs from `count`, whose CA file is kept, so the new connection can
        // only come from the changed verification. The server then reports before + 1.
        unverified.insecure = true;
        const Sent other = send_request(unverified);
        CHECK_SUCCESS(other.result, 200);
        QCOMPARE(other.times.new_connections, 1L);
        QCOMPARE(int(Json::parse(other.result.body.toStdString())["count"]), before + 1);
    }

    void phases_add_up()
    {
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        const Sent sent = send_request(get(http + QStringLiteral("/delay/0.3")));
        CHECK_SUCCESS(sent.result, 200);
        QVERIFY(sent.timed);
        // The server waits before its first byte; that wait is the first-byte phase.
        QVERIFY2(sent.times.first_byte >= 300000,
                 qPrintable(QString::number(sent.times.first_byte)));
        // The phases need not fill the total exactly, but they must not overlap: counting any time
        // twice could push the sum above it.
        QVERIFY(sent.times.dns + sent.times.connect + sent.times.tls + sent.times.first_byte
                    + sent.times.download
                <= sent.times.total);
        // The body is counted in bytes, here the 16 of the literal, without the header fields.
        QCOMPARE(sent.times.body_bytes, qint64(strlen("{\"delayed\": 0.3}")));
    }

    // Each row names a server, the CA to trust for it, whether a client certificate is sent and
    // whether verification is off. An empty "ca" leaves ca_file unset.
    void certificates_data()
    {
        QTest::addColumn<QString>("server"); // "https" (self-signed) or "mtls" (wants a client)
        QTest::addColumn<QString>("ca");     // "", "own" (the server's issuer) or "wrong"
        QTest::addColumn<bool>("client_cert");
        QTest::addColumn<bool>("insecure");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("unknown issuer fails") << "https"
                                              << "" << false << false << false;
        QTest::newRow("private ca") << "https"
                                    << "own" << false << false << true;
        QTest::newRow("wrong ca fails") << "https"
                                        << "wrong" << false << false << false;
        QTest::newRow("not verified, by choice") << "https"
                                                 << "" << false << true << true;
        QTest::newRow("client certificate missing") << "mtls"
                                                    << "own" << false << false << false;
        QTest::newRow("client certificate") << "mtls"
                                            << "own" << true << false << true;
        // Turning verification off only drops the client's check of the server. The server's own
        // demand for a client certificate remains, so this row fails although "not verified, by
        // choice" succeeds.
        QTest::newRow("unverified still needs the client") << "mtls"
                                                           << "" << false << true << false;
    }

    // Turns one row into a request to /echo. All six settings are asked for before the row is
    // looked at, also those it doesn't use.
    void certificates()
    {
        QFETCH(QString, server);
        QFETCH(QString, ca);
        QFETCH(bool, client_cert);
        QFETCH(bool, insecure);
        QFETCH(bool, succeeds);
        CORVANE_REQUIRE_SERVICE(https, "CORVANE_TEST_HTTPS_URL");
        CORVANE_REQUIRE_SERVICE(https_ca, "CORVANE_TEST_CA");
        CORVANE_REQUIRE_SERVICE(mtls, "CORVANE_TEST_MTLS_URL");
        CORVANE_REQUIRE_SERVICE(mtls_ca, "CORVANE_TEST_MTLS_CA");
        CORVANE_REQUIRE_SERVICE(cert, "CORVANE_TEST_CLIENT_CERT");
        CORVANE_REQUIRE_SERVICE(key, "CORVANE_TEST_CLIENT_KEY");
        const bool mutual = server == "mtls";
        ApiRequest r = get((mutual ? mtls : https) + QStringLiteral("/echo"));
        if (ca == "own")
            r.ca_file = mutual ? mtls_ca : https_ca;
        // The wrong CA is the other server's real one, so the file itself loads and the failure
        // comes from the issuer not matching. For "https" that is mtls_ca.
        if (ca == "wrong")
            r.ca_file = mutual ? https_ca : mtls_ca;
        if (client_cert) {
            r.client_cert = cert;
            r.client_key = key;
        }
        r.insecure = insecure;
        const Sent sent = send_request(r);
        // A failing row only has to fail; the error's wording is not compared here.
        if (succeeds) {
            CHECK_SUCCESS(sent.result, 200);
        } else {
            CHECK_FAILURE(sent.result);
        }
    }
};

QTEST_GUILESS_MAIN(TstApiConnections)
#include "tst_api_connections.moc"
