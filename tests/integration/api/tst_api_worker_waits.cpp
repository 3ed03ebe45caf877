// The worker's time limit against the harness's HTTP server: it holds for every wait for
// data, whichever way data last moved, and never for the exchange as a whole. Elapsed time
// describes the final response only.
#include "core/http/api_worker.h"
#include "support/api_worker_fixture.h"
#include "support/test_env.h"

#include <QtTest>

using corvane::ApiWorker;
using corvane::Json;
using corvane::TextMap;
using corvane::test::Result;
using corvane::test::send;

class TstApiWorkerWaits : public QObject
{
    Q_OBJECT

    QString http_;

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        http_ = http;
    }

    // A limit of one second against three-second stalls. curl's own low-speed check averages
    // over several seconds, so a stall after some bytes moved outlasted it.
    void stall_fails_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("with_body");
        QTest::newRow("silent server") << "GET"
                                       << "/delay/3" << false;
        QTest::newRow("silent after the request body") << "POST"
                                                       << "/delay/3" << true;
        QTest::newRow("silent after part of the response") << "GET"
                                                           << "/stall-body/3" << false;
        QTest::newRow("silent after a body and part of the response") << "PUT"
                                                                      << "/stall-body/3" << true;
    }

    void stall_fails()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(bool, with_body);
        std::optional<TextMap> data;
        if (with_body)
            data = TextMap{{"payload", QString(64 * 1024, QLatin1Char('x'))}};
        ApiWorker worker(method, http_ + path, std::nullopt, std::nullopt, std::nullopt, data,
                         std::nullopt, std::chrono::seconds(1));
        const Result r = send(worker);
        CHECK_FAILURE(r);
        QVERIFY2(r.error.contains(QStringLiteral("timed out"), Qt::CaseInsensitive),
                 qPrintable(r.error));
    }

    // The limit is per wait, not for the whole exchange.
    void slower_answer_within_limit()
    {
        ApiWorker worker("GET", http_ + "/stall-body/1", std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::chrono::seconds(3));
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        QCOMPARE(r.body, QStringLiteral("0123456789"));

        ApiWorker delayed("GET", http_ + "/delay/1", std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, std::chrono::seconds(3));
        const Result d = send(delayed);
        CHECK_SUCCESS(d, 200);
        QVERIFY(d.elapsed.toDouble() >= 0.9);
    }

    // A slow redirect hop is not part of the final response's time.
    void elapsed_of_the_final_response()
    {
        ApiWorker worker("GET", http_ + "/slow-redirect/2");
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        QCOMPARE(Json::parse(r.body.toStdString()).at("path").get<std::string>(), "/echo");
        QVERIFY2(r.elapsed.toDouble() < 2.0, qPrintable(r.elapsed));
    }
};

QTEST_GUILESS_MAIN(TstApiWorkerWaits)
#include "tst_api_worker_waits.moc"
