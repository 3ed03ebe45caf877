// A 10 MB one-line JSON body from the local test server: from starting the request to the pretty
// body text being ready on the UI thread, against `curl -s URL | jq .` on the same body, median
// of interleaved runs. Also reports the longest gap of the UI thread's event loop meanwhile.
// Run through scripts/with-test-services.sh (it needs CORVANE_TEST_HTTP_URL).
// The view's part (body pane filled and highlighted) is measured once the view exists.
#include "core/http/api_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int RUNS = 7;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct OursRun
{
    double seconds = 0;
    double longest_stall_ms = 0;
    qsizetype text_size = 0;
    bool ok = false;
};

OursRun run_ours(const QString &url)
{
    OursRun run;
    corvane::ApiWorker worker(QStringLiteral("GET"), url, corvane::TextMap{}, corvane::TextMap{});
    QEventLoop loop;
    QElapsedTimer clock;
    QElapsedTimer gap;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        run.longest_stall_ms = std::max(run.longest_stall_ms, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    QObject::connect(&worker, &corvane::ApiWorker::result_ready, &loop,
                     [&](int status, const QString &, const QString &body, const QString &,
                         const QString &error) {
                         run.seconds = clock.nsecsElapsed() / 1e9;
                         run.ok = status == 200 && error.isEmpty()
                                  && body.startsWith(QLatin1String("[\n    {"));
                         run.text_size = body.size();
                         loop.quit();
                     });
    clock.start();
    gap.start();
    ticker.start();
    worker.start();
    loop.exec();
    ticker.stop();
    worker.wait();
    return run;
}

double run_peer(const QString &url, qsizetype &out_size)
{
    QProcess proc;
    QElapsedTimer clock;
    clock.start();
    proc.start(QStringLiteral("sh"),
               {QStringLiteral("-c"), QStringLiteral("curl -s \"$0\" | jq ."), url});
    proc.waitForStarted();
    QByteArray out;
    while (proc.state() != QProcess::NotRunning) {
        proc.waitForReadyRead(-1);
        out += proc.readAllStandardOutput();
    }
    out += proc.readAllStandardOutput();
    const double seconds = clock.nsecsElapsed() / 1e9;
    out_size = out.size();
    return proc.exitCode() == 0 && out.size() > 0 ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = qEnvironmentVariable("CORVANE_TEST_HTTP_URL");
    if (base.isEmpty()) {
        std::fprintf(stderr, "CORVANE_TEST_HTTP_URL is not set: run through "
                             "scripts/with-test-services.sh\n");
        return 2;
    }
    for (const char *tool : {"curl", "jq"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "%s is needed as the peer\n", tool);
            return 2;
        }
    }
    const QString url = base + QStringLiteral("/json/10000000");

    std::vector<double> ours;
    std::vector<double> peer;
    double stall = 0;
    for (int i = 0; i < RUNS; ++i) {
        const OursRun run = run_ours(url);
        if (!run.ok) {
            std::fprintf(stderr, "request failed\n");
            return 1;
        }
        qsizetype peer_size = 0;
        const double peer_seconds = run_peer(url, peer_size);
        if (peer_seconds < 0) {
            std::fprintf(stderr, "curl | jq failed\n");
            return 1;
        }
        ours.push_back(run.seconds);
        peer.push_back(peer_seconds);
        stall = std::max(stall, run.longest_stall_ms);
        std::printf("run %d: corvane %.3f s (%lld chars), curl|jq %.3f s (%lld bytes)\n", i + 1,
                    run.seconds, static_cast<long long>(run.text_size), peer_seconds,
                    static_cast<long long>(peer_size));
    }
    std::printf("median corvane (request to pretty text on the UI thread): %.3f s\n", median(ours));
    std::printf("median curl -s | jq .: %.3f s\n", median(peer));
    std::printf("longest UI-thread event-loop gap during the request: %.1f ms\n", stall);
    std::printf("ratio corvane/curl+jq: %.2f\n", median(ours) / median(peer));
    return 0;
}
