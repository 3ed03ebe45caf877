// A 10 MB one-line JSON body from the local test server in the real API tester view: from the
// click on "Send" to the body pane holding the whole pretty text, every line coloured, painted,
// against `curl -s URL | jq .` on the same body, median of interleaved runs. Also reports the
// longest stall of the UI thread meanwhile (a timer ticking every few milliseconds).
// Run through scripts/with-test-services.sh (it needs CORVANE_TEST_HTTP_URL).
#include "core/config/config_manager.h"
#include "core/config/secret_store.h"
#include "ui/api/api_tester.h"
#include "ui/editor/code_editor.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace corvane;

namespace {

constexpr int RUNS = 5;
constexpr int TICK_MS = 5;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct OursRun
{
    double seconds = 0;
    double longest_stall_ms = 0;
    double send_ms = 0;   // the click itself, which empties the panes of the previous response
    double result_ms = 0; // from the worker's report to the view having taken it (first slice)
    qsizetype text_size = 0;
    bool ok = false;
};

// The body ends with `        "ok": true`, `    }`, `]`; its first member line is `"id": 0,`. Both
// carry a coloured string, so formats on them mean the highlighter ran from the first line to
// the last.
bool fully_highlighted(const QTextDocument *document)
{
    const QTextBlock first_member = document->findBlockByNumber(2);
    const QTextBlock last_member = document->lastBlock().previous().previous();
    return first_member.isValid() && last_member.isValid()
           && !first_member.layout()->formats().isEmpty()
           && !last_member.layout()->formats().isEmpty();
}

OursRun run_ours(ApiTesterWidget &view, const QString &url)
{
    OursRun run;
    view.url_input->setText(url);
    QEventLoop loop;
    QElapsedTimer clock;
    QElapsedTimer gap;
    QTimer ticker;
    ticker.setInterval(TICK_MS);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        if (run.seconds == 0) // the checks below are the benchmark's, not the view's
            run.longest_stall_ms = std::max(run.longest_stall_ms, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    bool result_seen = false;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        // The pane is filled in slices after the result; done once the last one is in.
        if (!result_seen || view.body_pending() || run.seconds > 0)
            return;
        view.resp_body->viewport()->repaint();
        run.seconds = clock.nsecsElapsed() / 1e9;
        const QString text = view.resp_body->toPlainText();
        run.text_size = text.size();
        run.ok = run.ok && text.startsWith(QLatin1String("[\n    {"))
                 && text.endsWith(QLatin1String("\n]"));
        loop.quit();
    });
    clock.start();
    gap.start();
    ticker.start();
    view.send_btn->click();
    run.send_ms = clock.nsecsElapsed() / 1e6;
    QElapsedTimer slot_clock; // started on the worker's thread as it reports
    QObject::connect(
        view.worker, &ApiWorker::result_ready, &loop, [&] { slot_clock.start(); },
        Qt::DirectConnection);
    // Connected after the view's own slot, so it runs once the view has taken the result.
    QObject::connect(
        view.worker, &ApiWorker::result_ready, &loop,
        [&](int status, const QString &, const QString &, const QString &, const QString &error) {
            result_seen = true;
            run.result_ms = slot_clock.isValid() ? slot_clock.nsecsElapsed() / 1e6 : -1;
            run.ok = status == 200 && error.isEmpty() && view.send_btn->isEnabled();
        });
    loop.exec();
    ticker.stop();
    QTimer::singleShot(0, &loop, &QEventLoop::quit); // the worker deletes itself meanwhile
    loop.exec();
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
    QTemporaryDir config_dir;
    set_config_manager(
        std::make_unique<ConfigManager>(std::make_unique<MemorySecretStore>(), config_dir.path()));
    set_theme_manager(std::make_unique<ThemeManager>());
    QApplication app(argc, argv);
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

    ApiTesterWidget view;
    view.resize(1200, 800);
    view.show();

    std::vector<double> ours;
    std::vector<double> peer;
    double stall = 0;
    for (int i = 0; i < RUNS; ++i) {
        const OursRun run = run_ours(view, url);
        if (!run.ok || !fully_highlighted(view.resp_body->document())) {
            std::fprintf(stderr, "request failed or the body pane was not filled\n");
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
        std::printf(
            "run %d: corvane %.3f s (%lld chars; longest stall %.0f ms, Send click %.0f ms, "
            "report to first slice shown %.0f ms), curl|jq %.3f s (%lld bytes)\n",
            i + 1, run.seconds, static_cast<long long>(run.text_size), run.longest_stall_ms,
            run.send_ms, run.result_ms, peer_seconds, static_cast<long long>(peer_size));
        std::fflush(stdout);
    }
    std::printf("median corvane (Send to body pane filled, highlighted, painted): %.3f s\n",
                median(ours));
    std::printf("median curl -s | jq .: %.3f s\n", median(peer));
    std::printf("longest UI-thread stall during a request: %.1f ms\n", stall);
    std::printf("ratio corvane/curl+jq: %.2f\n", median(ours) / median(peer));
    set_theme_manager(nullptr);
    set_config_manager(nullptr);
    return 0;
}
