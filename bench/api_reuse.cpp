// 200 sequential HTTPS GETs to the harness server from one API tester tab (each press of
// "Send" waits for its result), against curl fetching the same 200 URLs in one invocation,
// which reuses its connection. Both trust the harness's certificate by a CA file. Interleaved
// runs, medians of 5. Run through scripts/with-test-services.sh (it needs
// CORVANE_TEST_HTTPS_URL and CORVANE_TEST_CA).
#include "ui/api/api_tester.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;

namespace {

constexpr int RUNS = 5;
constexpr int REQUESTS = 200;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QStringList urls(const QString &base, int run)
{
    QStringList out;
    for (int i = 0; i < REQUESTS; ++i)
        out << QStringLiteral("%1/echo/%2/%3").arg(base).arg(run).arg(i);
    return out;
}

// Seconds for the tab to send every URL one after the other; -1 when one fails.
double run_tab(ApiTesterWidget &tab, const QStringList &targets)
{
    QElapsedTimer clock;
    clock.start();
    for (const QString &url : targets) {
        tab.url_input->setText(url);
        tab.send_request();
        while (!tab.send_btn->isEnabled())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!tab.status_label->text().startsWith(QLatin1String("Status: 200")))
            return -1;
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

double run_curl(const QString &ca, const QStringList &targets, const QString &home)
{
    QStringList args{QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("--cacert"), ca};
    for (const QString &url : targets)
        args << QStringLiteral("-o") << QStringLiteral("/dev/null") << url;
    QProcess curl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home); // no ~/.curlrc of the account
    curl.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString base = qEnvironmentVariable("CORVANE_TEST_HTTPS_URL");
    const QString ca = qEnvironmentVariable("CORVANE_TEST_CA");
    if (base.isEmpty() || ca.isEmpty()) {
        std::fprintf(stderr, "run through scripts/with-test-services.sh\n");
        return 2;
    }
    QTemporaryDir home;
    ApiTesterWidget tab;
    tab.ca_file_input->setText(ca);
    tab.show();

    std::vector<double> ours, theirs;
    for (int run = 0; run < RUNS; ++run) {
        const double a = run_tab(tab, urls(base, 2 * run));
        const double b = run_curl(ca, urls(base, 2 * run + 1), home.path());
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a request failed (run %d)\n", run);
            return 1;
        }
        ours.push_back(a);
        theirs.push_back(b);
        std::printf("run %d: tab %.3f s, curl %.3f s\n", run + 1, a, b);
    }
    const double tab_s = median(ours), curl_s = median(theirs);
    std::printf("%d sequential HTTPS GETs, median of %d: tab %.3f s (%.2f ms each), curl %.3f s "
                "(%.2f ms each)\n",
                REQUESTS, RUNS, tab_s, tab_s * 1000 / REQUESTS, curl_s, curl_s * 1000 / REQUESTS);
    std::printf("ratio vs curl (one process, reused connection): %.2f\n", tab_s / curl_s);
    return 0;
}
