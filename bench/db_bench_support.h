// Shared pieces of the database explorer benchmarks: the 200,000 x 10 table on the harness's
// PostgreSQL and MariaDB, a connected and shown DbViewerWidget, the command-line clients, RSS
// readings and fresh child processes per measurement. Main thread of a benchmark program.
#pragma once

#include "core/db/sql/mysql_session.h"
#include "core/db/sql/postgres_session.h"
#include "ui/db/db_message_box.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"

#include "run_events.h"

#include "ui/db/results_view.h"
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace corvane::bench {

constexpr std::size_t TABLE_ROWS = 200'000;
const char *const SELECT_ALL = "SELECT * FROM bench_results";

inline std::string env(const char *name)
{
    return qEnvironmentVariable(name).toStdString();
}

inline bool services_present()
{
    return !qEnvironmentVariable("CORVANE_TEST_PG_HOST").isEmpty()
           && !qEnvironmentVariable("CORVANE_TEST_MYSQL_HOST").isEmpty();
}

inline Json pg_members()
{
    return Json{{"host", env("CORVANE_TEST_PG_HOST")},
                {"port", env("CORVANE_TEST_PG_PORT")},
                {"dbname", env("CORVANE_TEST_PG_DB")},
                {"user", env("CORVANE_TEST_PG_USER")},
                {"password", env("CORVANE_TEST_PG_PASSWORD")}};
}

inline Json my_members()
{
    return Json{{"host", env("CORVANE_TEST_MYSQL_HOST")},
                {"port", env("CORVANE_TEST_MYSQL_PORT")},
                {"user", env("CORVANE_TEST_MYSQL_USER")},
                {"password", env("CORVANE_TEST_MYSQL_PASSWORD")},
                {"database", env("CORVANE_TEST_MYSQL_DB")}};
}

// A saved-connection record of the harness's server, as the connection dialog would make it.
// sslmode "prefer" is also what psql uses by default, so both sides pay for the same TLS.
inline Json view_record(const QString &engine)
{
    const bool pg = engine == "pg";
    return Json{{"type", pg ? "PostgreSQL" : "MySQL"},
                {"host", env(pg ? "CORVANE_TEST_PG_HOST" : "CORVANE_TEST_MYSQL_HOST")},
                {"port", env(pg ? "CORVANE_TEST_PG_PORT" : "CORVANE_TEST_MYSQL_PORT")},
                {"dbname", env(pg ? "CORVANE_TEST_PG_DB" : "CORVANE_TEST_MYSQL_DB")},
                {"user", env(pg ? "CORVANE_TEST_PG_USER" : "CORVANE_TEST_MYSQL_USER")},
                {"password", env(pg ? "CORVANE_TEST_PG_PASSWORD" : "CORVANE_TEST_MYSQL_PASSWORD")},
                {"sslmode", "prefer"},
                {"use_ssh", false}};
}

inline long current_rss_kib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline long peak_rss_kib(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// bench_results on both servers: integers, texts, numerics, timestamps, booleans, some NULLs.
inline void fill_tables()
{
    const std::string columns = "(id INT, name VARCHAR(40), note VARCHAR(80), amount "
                                "NUMERIC(12,2), ratio NUMERIC(8,4), created TIMESTAMP, "
                                "updated TIMESTAMP, active BOOLEAN, flag BOOLEAN, code INT)";
    PostgresSession pg(pg_members());
    pg.execute(
        "DROP TABLE IF EXISTS bench_results; CREATE TABLE bench_results " + columns
        + "; INSERT INTO bench_results SELECT n, 'name ' || n, CASE WHEN n % 7 = 0 THEN "
          "NULL ELSE 'a note about row ' || n END, n * 1.25, (n % 1000) / 7.0, "
          "TIMESTAMP '2024-01-01 00:00:00' + n * INTERVAL '1 minute', CASE WHEN n % 5 = 0 THEN "
          "NULL ELSE TIMESTAMP '2025-06-01 00:00:00' + n * INTERVAL '1 second' END, n % 2 = 0, "
          "n % 3 = 0, n % 97 FROM generate_series(1, "
        + std::to_string(TABLE_ROWS) + ") AS n");
    MysqlSession my(my_members());
    // MariaDB stops recursive queries after 1000 iterations unless told otherwise.
    my.execute(
        "SET SESSION max_recursive_iterations = 1000000; "
        "DROP TABLE IF EXISTS bench_results; CREATE TABLE bench_results "
        + columns
        + "; INSERT INTO bench_results SELECT n, CONCAT('name ', n), CASE "
          "WHEN n % 7 = 0 THEN NULL ELSE CONCAT('a note about row ', n) END, n * 1.25, "
          "(n % 1000) / 7.0, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL n MINUTE, CASE WHEN n % 5 "
          "= 0 THEN NULL ELSE TIMESTAMP '2025-06-01 00:00:00' + INTERVAL n SECOND END, n % 2 = 0, "
          "n % 3 = 0, n % 97 FROM (WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
          "FROM s WHERE n < "
        + std::to_string(TABLE_ROWS) + ") SELECT n FROM s) AS numbers");
}

// Counts the paints of one widget (the results table's viewport).
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Processes events until the results table holds `rows` rows and its viewport painted since
// `counter` was last reset; false when that does not happen within a minute.
inline bool wait_filled_and_painted(const DbViewerWidget &view, PaintCounter &counter,
                                    std::size_t rows)
{
    return run_events_until([&] {
        return !view.work_running()
               && static_cast<std::size_t>(view.results_table->rowCount()) == rows
               && counter.paints > 0;
    });
}

// A view connected to the harness's server of `engine` ("pg" or "mysql"), shown and painted
// once with its empty table. Any message box the view would show ends the program: a
// benchmark that silently measured a failure would report nonsense.
inline std::unique_ptr<DbViewerWidget> open_shown_view(const QString &engine)
{
    set_db_message_box([](QWidget *, const DbMessage &message) {
        std::fprintf(stderr, "the view reported %s: %s\n", qPrintable(message.title),
                     qPrintable(message.text));
        std::exit(1);
    });
    auto view = std::make_unique<DbViewerWidget>();
    view->server_params = view_record(engine);
    view->connect_server();
    run_events_until([&] { return !view->work_running(); });
    if (!view->current_conn) {
        std::fprintf(stderr, "the view did not connect\n");
        std::exit(1);
    }
    view->resize(1280, 800);
    view->show();
    PaintCounter counter(view->results_table->viewport());
    if (!wait_filled_and_painted(*view, counter, 0)) {
        std::fprintf(stderr, "the view was never painted\n");
        std::exit(1);
    }
    return view;
}

// execute_query() of SELECT_ALL until the table holds every row and was painted once.
// Returns the seconds that took.
inline double fill_view(DbViewerWidget &view)
{
    PaintCounter counter(view.results_table->viewport());
    view.query_edit->setPlainText(QString::fromLatin1(SELECT_ALL));
    QElapsedTimer timer;
    timer.start();
    view.execute_query();
    if (!wait_filled_and_painted(view, counter, TABLE_ROWS)) {
        std::fprintf(stderr, "the table holds %d rows and was painted %d times\n",
                     view.results_table->rowCount(), counter.paints);
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e9;
}

inline QStringList psql_command(const QStringList &arguments)
{
    return QStringList{"psql", "-X",
                       "-h",   qEnvironmentVariable("CORVANE_TEST_PG_HOST"),
                       "-p",   qEnvironmentVariable("CORVANE_TEST_PG_PORT"),
                       "-U",   qEnvironmentVariable("CORVANE_TEST_PG_USER"),
                       "-d",   qEnvironmentVariable("CORVANE_TEST_PG_DB")}
           + arguments;
}

inline QStringList mariadb_command(const QStringList &arguments)
{
    return QStringList{"mariadb",
                       "--no-defaults",
                       "--protocol=TCP",
                       "-h",
                       qEnvironmentVariable("CORVANE_TEST_MYSQL_HOST"),
                       "-P",
                       qEnvironmentVariable("CORVANE_TEST_MYSQL_PORT"),
                       "-u",
                       qEnvironmentVariable("CORVANE_TEST_MYSQL_USER"),
                       qEnvironmentVariable("CORVANE_TEST_MYSQL_DB")}
           + arguments;
}

// Runs a command-line client with the harness's passwords, its output to /dev/null; returns
// the seconds from start to exit, or exits the program when the client fails.
inline double run_client(const QStringList &command)
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PGPASSWORD", qEnvironmentVariable("CORVANE_TEST_PG_PASSWORD"));
    environment.insert("MYSQL_PWD", qEnvironmentVariable("CORVANE_TEST_MYSQL_PASSWORD"));
    client.setProcessEnvironment(environment);
    client.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    client.start(command.first(), command.mid(1));
    client.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(command.first()),
                     client.readAllStandardError().constData());
        std::exit(1);
    }
    return seconds;
}

// Runs this program again with `arguments` (one measurement in a fresh process) and returns
// the numbers it printed; exits when the child fails.
inline std::vector<double> child(const QStringList &arguments)
{
    QProcess process;
    // What the child says on stderr goes straight through, as the child says it.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    process.waitForFinished(-1);
    std::vector<double> values;
    for (const QByteArray &word : process.readAllStandardOutput().simplified().split(' '))
        if (!word.isEmpty())
            values.push_back(word.toDouble());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || values.empty()) {
        std::fprintf(stderr, "measurement %s failed\n", qPrintable(arguments.join(' ')));
        std::exit(1);
    }
    return values;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace corvane::bench
