// Runs an ApiWorker the way the view does (results queued to this thread) and checks the two
// shapes of its report. Shared by the worker's integration tests.
#pragma once

#include "core/http/api_worker.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QtTest>

namespace corvane::test {

struct Result
{
    int status = -1;
    QString elapsed;
    QString body;
    QString headers;
    QString error;
    int reports = 0;
};

// Starts the worker and waits, on this (the receiver's) thread, for its thread to end; the
// results arrive queued like they do in the view.
inline Result send(ApiWorker &worker)
{
    Result result;
    QObject receiver;
    QObject::connect(&worker, &ApiWorker::result_ready, &receiver,
                     [&](int status, const QString &elapsed, const QString &body,
                         const QString &headers, const QString &error) {
                         result = {status, elapsed, body, headers, error, result.reports + 1};
                     });
    worker.start();
    (void)QTest::qWaitFor([&] { return worker.isFinished() && result.reports > 0; }, 120000);
    worker.wait();
    QCoreApplication::processEvents(); // a second report would be queued by now
    return result;
}

} // namespace corvane::test

#define CHECK_FAILURE(result)                                                                      \
    do {                                                                                           \
        QCOMPARE((result).reports, 1);                                                             \
        QCOMPARE((result).status, 0);                                                              \
        QCOMPARE((result).elapsed, QStringLiteral("0"));                                           \
        QVERIFY((result).body.isEmpty());                                                          \
        QVERIFY((result).headers.isEmpty());                                                       \
        QVERIFY(!(result).error.isEmpty());                                                        \
    } while (false)

#define CHECK_SUCCESS(result, code)                                                                \
    do {                                                                                           \
        QCOMPARE((result).reports, 1);                                                             \
        QVERIFY2((result).error.isEmpty(), qPrintable((result).error));                            \
        QCOMPARE((result).status, code);                                                           \
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}$"))                             \
                     .match((result).elapsed)                                                      \
                     .hasMatch(),                                                                  \
                 qPrintable((result).elapsed));                                                    \
    } while (false)
