// A 10 MB one-line JSON body from the local test server in the real API tester view, with the
// previous such response still in the panes: from the click on "Send" to the first screen of
// the body and to the body pane holding the whole pretty text (scrollable to its last line,
// Copy Body copying all of it, coloured where painted). Peers, measured in the same run,
// interleaved, medians of 5: `curl -s URL | jq .` for the whole job, and a bare
// QPlainTextEdit::setPlainText of the same pretty text. Also the longest stall of the UI
// thread meanwhile (a timer ticking every few milliseconds) and the peak memory growth.
// Run through scripts/with-test-services.sh (it needs CORVANE_TEST_HTTP_URL).
#include "core/config/config_manager.h"
#include "core/config/secret_store.h"
#include "core/large_allocations.h"
#include "ui/api/api_tester.h"
#include "ui/editor/code_editor.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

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

double rss_mb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

QString load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

struct OursRun
{
    double first_screen_s = 0; // Send to the first slice painted
    double seconds = 0;        // Send to the whole body in the pane, painted
    double longest_stall_ms = 0;
    double stall_end_s = 0; // when the longest stall ended, from Send
    double send_ms = 0;     // the click itself, which empties the panes of the previous response
    double result_ms = 0;   // from the worker's report to the view having taken it (first slice)
    double peak_rss_mb = 0;
    QString text;
    bool ok = false;
};

// Lines that got painted carry formats: every line of the body holds a string or a keyword
// or a number, except the bracket lines.
bool coloured(const QTextBlock &block)
{
    return block.isValid() && !block.layout()->formats().isEmpty();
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
        if (run.seconds == 0) { // the checks below are the benchmark's, not the view's
            if (gap.nsecsElapsed() / 1e6 > run.longest_stall_ms) {
                run.longest_stall_ms = gap.nsecsElapsed() / 1e6;
                run.stall_end_s = clock.nsecsElapsed() / 1e9;
            }
            run.peak_rss_mb = std::max(run.peak_rss_mb, rss_mb());
        }
        gap.restart();
    });
    bool result_seen = false;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        // The pane is filled in slices after the result; done once the last one is in.
        if (!result_seen || view.body_pending() || run.seconds > 0)
            return;
        view.resp_body->viewport()->repaint();
        run.seconds = clock.nsecsElapsed() / 1e9;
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
            view.resp_body->viewport()->repaint();
            run.first_screen_s = clock.nsecsElapsed() / 1e9;
            run.ok = status == 200 && error.isEmpty() && view.send_btn->isEnabled()
                     && coloured(view.resp_body->document()->findBlockByNumber(2));
        });
    loop.exec();
    ticker.stop();

    // What the user gets: all of it copied, the last line reachable and coloured once shown.
    run.text = view.resp_body->toPlainText();
    view.copy_btn->click();
    QScrollBar *bar = view.resp_body->verticalScrollBar();
    bar->setValue(bar->maximum());
    view.resp_body->viewport()->repaint();
    const QTextDocument *document = view.resp_body->document();
    const QTextBlock last_member = document->lastBlock().previous().previous();
    run.ok = run.ok && run.text.startsWith(QLatin1String("[\n    {"))
             && run.text.endsWith(QLatin1String("\n]"))
             && QApplication::clipboard()->text() == run.text
             && document->blockCount() == run.text.count(QLatin1Char('\n')) + 1 && bar->value() > 0
             && coloured(last_member);
    QTimer::singleShot(0, &loop, &QEventLoop::quit); // the worker deletes itself meanwhile
    loop.exec();
    return run;
}

double run_bare(QPlainTextEdit &bare, const QString &text)
{
    QElapsedTimer clock;
    clock.start();
    bare.setPlainText(text);
    bare.viewport()->repaint();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const bool ok = bare.document()->characterCount() == text.size() + 1;
    bare.clear();
    malloc_trim(0);
    return ok ? seconds : -1;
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
    map_large_allocations(); // as the application does at start-up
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
    QPlainTextEdit bare;
    bare.resize(view.resp_body->size());
    bare.show();
    QApplication::processEvents();
    const double empty_rss_mb = rss_mb();

    // Every measured run finds the previous large response in the panes.
    if (!run_ours(view, url).ok) {
        std::fprintf(stderr, "request failed or the body pane was not filled\n");
        return 1;
    }

    std::vector<double> ours, first_screen, bare_fill, peer;
    double stall = 0;
    double peak_rss_mb = 0;
    qsizetype pretty_size = 0;
    for (int i = 0; i < RUNS; ++i) {
        const QString load_before = load();
        const OursRun run = run_ours(view, url);
        if (!run.ok) {
            std::fprintf(stderr, "request failed or the body pane was not filled\n");
            return 1;
        }
        const double bare_seconds = run_bare(bare, run.text);
        qsizetype peer_size = 0;
        const double peer_seconds = run_peer(url, peer_size);
        if (bare_seconds < 0 || peer_seconds < 0) {
            std::fprintf(stderr, "a peer failed\n");
            return 1;
        }
        pretty_size = run.text.size();
        ours.push_back(run.seconds);
        first_screen.push_back(run.first_screen_s);
        bare_fill.push_back(bare_seconds);
        peer.push_back(peer_seconds);
        stall = std::max(stall, run.longest_stall_ms);
        peak_rss_mb = std::max(peak_rss_mb, run.peak_rss_mb);
        std::printf("run %d (load %s -> %s): corvane filled %.3f s, first screen %.3f s (%lld "
                    "chars; longest stall %.0f ms ending at %.2f s, Send click %.0f ms, report to "
                    "first slice "
                    "shown %.0f ms, peak RSS %.0f MB); bare setPlainText %.3f s; curl|jq %.3f s "
                    "(%lld bytes)\n",
                    i + 1, qPrintable(load_before), qPrintable(load()), run.seconds,
                    run.first_screen_s, static_cast<long long>(run.text.size()),
                    run.longest_stall_ms, run.stall_end_s, run.send_ms, run.result_ms,
                    run.peak_rss_mb, bare_seconds, peer_seconds, static_cast<long long>(peer_size));
        std::fflush(stdout);
    }
    const double pretty_mb = double(pretty_size) / 1e6; // ASCII: one byte per character
    std::printf("median corvane Send to body pane filled: %.3f s; first screen: %.3f s\n",
                median(ours), median(first_screen));
    std::printf("median bare QPlainTextEdit::setPlainText: %.3f s; curl -s | jq .: %.3f s\n",
                median(bare_fill), median(peer));
    std::printf("peak RSS growth over the empty view: %.0f MB for %.1f MB of pretty text "
                "(%.1fx)\n",
                peak_rss_mb - empty_rss_mb, pretty_mb, (peak_rss_mb - empty_rss_mb) / pretty_mb);
    std::printf("longest stall %.0f ms, fill vs bare %.2f, first screen vs curl+jq %.2f\n", stall,
                median(ours) / median(bare_fill), median(first_screen) / median(peer));
    set_theme_manager(nullptr);
    set_config_manager(nullptr);
    return 0;
}
