// Start-up speed: process start until the main window is shown, with a workspace of 20 tabs to
// restore (API, database and SSH tabs; only the one in sight is built, the others wait as
// placeholders), against a bare Qt program that shows an empty QMainWindow, measured in the same
// run (interleaved, median). Also the idle resident memory with one tab of each tool open
// against the bare window's, and the cost of one refresh_tree with 2,000 saved connections.
// Last line: the ratio.
//
// The program re-executes itself: "--child corvane" runs the application's start-up order,
// "--child bare" the bare window; each prints one line once its window is on screen.
// "--child corvane-memory" and "--child bare-memory" print their resident memory once idle.
#include "core/config/config_manager.h"
#include "core/config/json_text.h"
#include "core/config/secret_store.h"
#include "core/history/history_store.h"
#include "ui/app_icon.h"
#include "ui/db/db_message_box.h"
#include "ui/font_warmup.h"
#include "ui/main_window.h"
#include "ui/resource_tree.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int RUNS = 15;
constexpr int RECORDS = 2000;
constexpr int REFRESHES = 20;
constexpr int RESTORED_TABS = 20;
constexpr int MEMORY_RUNS = 5;
// How long a window with its tabs is left alone before its memory is read.
constexpr int IDLE_MS = 1500;

// The configuration folder under APPDATA, as the store finds it.
QString config_folder()
{
    return QDir(qEnvironmentVariable("APPDATA")).filePath(QStringLiteral("Corvanet"));
}

// Saved connections for the database and SSH tabs (on loopback ports nothing listens on, no
// passwords, so no secret is asked for) and a workspace of `count` tabs cycling through the
// tools, the first one in sight.
void write_workspace(const QString &folder, int count)
{
    QDir().mkpath(folder);
    corvane::Json resources = corvane::Json::array();
    corvane::Json tabs = corvane::Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        corvane::Json entry = corvane::Json::object();
        switch (i % 3) {
        case 0:
            entry["tool"] = "api";
            entry["title"] = "API " + n;
            entry["record"] = "";
            entry["state"] = {{"method", "POST"},
                              {"url", "https://api.example.test/v2/orders/" + n + "?page=2"},
                              {"params", {{"page", "2"}}},
                              {"headers", {{"Accept", "application/json"}}},
                              {"body_type", "json"},
                              {"body_json", "{\"customer\": " + n + ", \"items\": [1, 2, 3]}"}};
            break;
        case 1: {
            const std::string id = "d" + std::string(31 - n.size(), '0') + n;
            resources.push_back({{"id", id},
                                 {"name", "Database " + n},
                                 {"type", "database"},
                                 {"group", "Work"},
                                 {"params",
                                  {{"type", "PostgreSQL"},
                                   {"host", "127.0.0.1"},
                                   {"port", "9"},
                                   {"dbname", "app"},
                                   {"user", "me"},
                                   {"sslmode", "disable"},
                                   {"use_ssh", false}}}});
            entry["tool"] = "database";
            entry["title"] = "Database " + n;
            entry["record"] = id;
            std::string editor;
            for (int line = 0; line < 40; ++line)
                editor += "SELECT id, total FROM orders WHERE customer_id = " + std::to_string(line)
                          + " ORDER BY created_at DESC LIMIT 50;\n";
            entry["state"] = {{"editor", editor}, {"cursor", 10}, {"context", "app"}};
            break;
        }
        default: {
            const std::string id = "5" + std::string(31 - n.size(), '0') + n;
            resources.push_back(
                {{"id", id},
                 {"name", "Server " + n},
                 {"type", "ssh"},
                 {"group", "Work"},
                 {"params", {{"host", "127.0.0.1"}, {"user", "me"}, {"key_file", ""}}}});
            entry["tool"] = "ssh";
            entry["title"] = "Server " + n;
            entry["record"] = id;
            entry["state"] = {{"folder", "/srv/exports"}};
            break;
        }
        }
        tabs.push_back(std::move(entry));
    }
    QFile config(QDir(folder).filePath(QStringLiteral("config.json")));
    if (config.open(QIODevice::WriteOnly))
        config.write(QByteArray::fromStdString(
            corvane::to_config_text(corvane::Json{{"resources", resources}})));
    QFile workspace(QDir(folder).filePath(QStringLiteral("workspace.json")));
    if (workspace.open(QIODevice::WriteOnly))
        workspace.write(QByteArray::fromStdString(
            corvane::Json{{"version", 1}, {"current", 0}, {"tabs", tabs}}.dump(1)));
}

// VmRSS of this process, in kB.
long resident_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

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

int run_child(int argc, char *argv[], bool corvane, bool memory)
{
    std::optional<corvane::FontWarmup> fonts;
    std::thread history_opening;
    if (corvane) {
        fonts.emplace();
        // The application's order; only the secret store is one in memory, so that no run
        // asks the account's keyring (the saved connections hold no secret anyway).
        corvane::set_config_manager(std::make_unique<corvane::ConfigManager>(
            std::make_unique<corvane::MemorySecretStore>(), config_folder()));
        corvane::get_theme_manager();
        // As main() does: opened while the application object is made.
        history_opening
            = std::thread([folder = config_folder(),
                           max_mb = corvane::get_config_manager().get("history_max_mb")] {
                  corvane::open_history_store(folder, max_mb);
              });
        // The database tab's server is not there: its box is answered, not shown.
        corvane::set_db_message_box([](QWidget *, const corvane::DbMessage &) {});
    }
    QApplication app(argc, argv);
    ShownProbe probe;
    std::unique_ptr<QMainWindow> window;
    if (corvane) {
        QApplication::setApplicationName(QStringLiteral("Corvane"));
        QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
        QApplication::setOrganizationName(QStringLiteral("Corvane"));
        QApplication::setDesktopFileName(QLatin1String(corvane::APP_ID));
        QApplication::setWindowIcon(corvane::app_icon());
        history_opening.join();
        auto *main = new corvane::MainWindow;
        window.reset(main);
        main->restore_workspace();
    } else {
        window = std::make_unique<QMainWindow>();
        window->resize(1400, 900);
    }
    if (!memory) {
        window->installEventFilter(&probe);
        window->show();
        const int code = QApplication::exec();
        window.reset();
        corvane::set_history_store(nullptr);
        return code;
    }
    window->show();
    // Each tab shown once, so each tool's view is built, then left idle.
    if (auto *main = qobject_cast<corvane::MainWindow *>(window.get()))
        for (int i = main->tabs->count() - 1; i >= 0; --i)
            main->tabs->setCurrentIndex(i);
    QTimer::singleShot(IDLE_MS, qApp, [] {
        std::printf("%ld\n", resident_kb());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    const int code = QApplication::exec();
    window.reset();
    corvane::set_history_store(nullptr);
    return code;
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

// The resident memory a child reports once idle, in MB.
double child_memory_mb(const QString &program, const QString &mode, const QProcessEnvironment &env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--child"), mode});
    child.waitForFinished(60000);
    const long kb = child.readAllStandardOutput().trimmed().toLong();
    if (kb <= 0) {
        std::fprintf(stderr, "child %s reported no memory\n", qPrintable(mode));
        std::exit(1);
    }
    return double(kb) / 1024.0;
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
        return run_child(argc, argv, qstrncmp(argv[2], "corvane", 7) == 0,
                         QByteArray(argv[2]).endsWith("-memory"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY"))
        && !env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Children never touch the user's configuration.
    QTemporaryDir home;
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("APPDATA"), home.path());
    const QString self = QString::fromLocal8Bit(argv[0]);
    const QString folder = QDir(home.path()).filePath(QStringLiteral("Corvanet"));

    // Idle memory first, with one tab of each tool (the children write their workspace back
    // on the way out, so it is laid down again before every run).
    std::vector<double> corvane_mb, bare_mb;
    for (int i = 0; i < MEMORY_RUNS; ++i) {
        write_workspace(folder, 3);
        corvane_mb.push_back(child_memory_mb(self, QStringLiteral("corvane-memory"), env));
        bare_mb.push_back(child_memory_mb(self, QStringLiteral("bare-memory"), env));
    }

    write_workspace(folder, RESTORED_TABS);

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
    std::printf("corvane start to window shown, %d tabs restored: median %.1f ms\n", RESTORED_TABS,
                corvane);
    std::printf("bare QMainWindow start to window shown: median %.1f ms\n", bare);

    if (env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        qputenv("QT_QPA_PLATFORM", env.value(QStringLiteral("QT_QPA_PLATFORM")).toLocal8Bit());
    std::printf("refresh_tree with %d saved connections: median %.2f ms over %d rebuilds\n",
                RECORDS, refresh_cost(argc, argv), REFRESHES);
    std::printf("idle resident memory, one tab of each tool open: median %.1f MB (bare "
                "QMainWindow: %.1f MB), %d runs each\n",
                median(corvane_mb), median(bare_mb), MEMORY_RUNS);
    std::printf("startup ratio corvane/bare: %.2fx\n", corvane / bare);
    return 0;
}
