// Start-up speed: process start until the main window is shown, against a bare Qt program
// that shows an empty QMainWindow, measured in the same run (interleaved, median). Also the
// cost of one refresh_tree with 2,000 saved connections. Last line: the ratio.
//
// The program re-executes itself: "--child corvane" runs the application's start-up order,
// "--child bare" the bare window. Each child prints one line once its window is on screen.
#include "core/config/config_manager.h"
#include "core/config/json_text.h"
#include "ui/main_window.h"
#include "ui/resource_tree.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int RUNS = 15;
constexpr int RECORDS = 2000;
constexpr int REFRESHES = 20;

// Reports once the window has been exposed and painted, then ends the child.
class ShownProbe : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool reported_ = false;
};

int run_child(int argc, char *argv[], bool corvane)
{
    if (corvane) {
        // The same order as the application's entry point.
        corvane::get_config_manager();
        corvane::get_theme_manager();
    }
    QApplication app(argc, argv);
    ShownProbe probe;
    std::unique_ptr<QMainWindow> window;
    if (corvane) {
        QApplication::setApplicationName(QStringLiteral("Corvane"));
        QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
        QApplication::setOrganizationName(QStringLiteral("Corvane"));
        window = std::make_unique<corvane::MainWindow>();
    } else {
        window = std::make_unique<QMainWindow>();
        window->resize(1400, 900);
    }
    window->installEventFilter(&probe);
    window->show();
    return QApplication::exec();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds from process start until the child reports its window shown.
double time_child(const QString &program, const QString &mode, const QProcessEnvironment &env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(program, {QStringLiteral("--child"), mode});
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(30000)) {
            std::fprintf(stderr, "child %s did not report its window\n", qPrintable(mode));
            std::exit(1);
        }
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    child.waitForFinished(30000);
    return ms;
}

double refresh_cost(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // Written once up front; adding them one by one would rewrite the file 2,000 times.
    corvane::Json config = {{"resources", corvane::Json::array()}};
    for (int i = 0; i < RECORDS; ++i) {
        corvane::Json params = {{"host", "10.0.0." + std::to_string(i % 250)}, {"port", 22}};
        config["resources"].push_back({{"id", std::to_string(i)},
                                       {"name", "server " + std::to_string(i)},
                                       {"type", i % 2 ? "ssh" : "database"},
                                       {"group", "group " + std::to_string(i % 40)},
                                       {"params", params}});
    }
    QFile file(dir.filePath(QStringLiteral("config.json")));
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write(QByteArray::fromStdString(corvane::to_config_text(config)));
    file.close();
    corvane::set_config_manager(std::make_unique<corvane::ConfigManager>(
        std::make_unique<corvane::MemorySecretStore>(), dir.path()));

    corvane::ResourceTree tree;
    std::vector<double> times;
    for (int i = 0; i < REFRESHES; ++i) {
        QElapsedTimer clock;
        clock.start();
        tree.refresh_tree();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0)
        return run_child(argc, argv, qstrcmp(argv[2], "corvane") == 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY"))
        && !env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Children never touch the user's configuration.
    QTemporaryDir home;
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("APPDATA"), home.path());
    const QString self = QString::fromLocal8Bit(argv[0]);

    // One unmeasured run each warms the file cache.
    time_child(self, QStringLiteral("corvane"), env);
    time_child(self, QStringLiteral("bare"), env);
    std::vector<double> corvane_ms;
    std::vector<double> bare_ms;
    for (int i = 0; i < RUNS; ++i) {
        corvane_ms.push_back(time_child(self, QStringLiteral("corvane"), env));
        bare_ms.push_back(time_child(self, QStringLiteral("bare"), env));
    }
    const double corvane = median(corvane_ms);
    const double bare = median(bare_ms);
    std::printf("platform: %s, %d interleaved runs each\n",
                qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("default"))),
                RUNS);
    std::printf("corvane start to window shown: median %.1f ms\n", corvane);
    std::printf("bare QMainWindow start to window shown: median %.1f ms\n", bare);

    if (env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        qputenv("QT_QPA_PLATFORM", env.value(QStringLiteral("QT_QPA_PLATFORM")).toLocal8Bit());
    std::printf("refresh_tree with %d saved connections: median %.2f ms over %d rebuilds\n",
                RECORDS, refresh_cost(argc, argv), REFRESHES);
    std::printf("startup ratio corvane/bare: %.2fx\n", corvane / bare);
    return 0;
}
