// execute() of a 200,000 x 10 SELECT (integers, texts, numerics, timestamps, booleans, some
// NULLs) by the database sessions, against the command-line clients on the same SELECT in the
// same run: `psql -A -t -c` and `mariadb --quick -B -e`, output to /dev/null. Time is the median
// of interleaved runs; memory is the peak RSS growth over the process's own baseline (ours:
// before execute(); a client's: the same client running SELECT 1; a growth below 1 MiB counts as
// 1 MiB, since a streaming client holds no rows at all). Every measurement runs in a
// fresh child process so peaks do not mix. Run through scripts/with-test-services.sh.
#include "core/db/mysql_session.h"
#include "core/db/postgres_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

using namespace corvane;

namespace {

constexpr int RUNS = 3;
const char *const SELECT = "SELECT * FROM bench_results";

std::string env(const char *name)
{
    return qEnvironmentVariable(name).toStdString();
}

Json pg_members()
{
    return Json{{"host", env("CORVANE_TEST_PG_HOST")},
                {"port", env("CORVANE_TEST_PG_PORT")},
                {"dbname", env("CORVANE_TEST_PG_DB")},
                {"user", env("CORVANE_TEST_PG_USER")},
                {"password", env("CORVANE_TEST_PG_PASSWORD")}};
}

Json my_members()
{
    return Json{{"host", env("CORVANE_TEST_MYSQL_HOST")},
                {"port", env("CORVANE_TEST_MYSQL_PORT")},
                {"user", env("CORVANE_TEST_MYSQL_USER")},
                {"password", env("CORVANE_TEST_MYSQL_PASSWORD")},
                {"database", env("CORVANE_TEST_MYSQL_DB")}};
}

long current_rss_kib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_rss_kib(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

void fill_tables()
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
          "n % 3 = 0, n % 97 FROM generate_series(1, 200000) AS n");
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
          "FROM s WHERE n < 200000) SELECT n FROM s) AS numbers");
}

// In a child: one execute() of SELECT; prints "seconds growth_kib rows".
int measure_ours(const QString &engine)
{
    const long baseline = current_rss_kib();
    QElapsedTimer timer;
    timer.start();
    const QueryResult result = engine == "pg" ? PostgresSession(pg_members()).execute(SELECT)
                                              : MysqlSession(my_members()).execute(SELECT);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%f %ld %zu\n", seconds, peak_rss_kib(RUSAGE_SELF) - baseline, result.row_count());
    return 0;
}

QStringList client_command(const QString &engine, const QString &sql)
{
    if (engine == "pg")
        return {"psql",
                "-h",
                qEnvironmentVariable("CORVANE_TEST_PG_HOST"),
                "-p",
                qEnvironmentVariable("CORVANE_TEST_PG_PORT"),
                "-U",
                qEnvironmentVariable("CORVANE_TEST_PG_USER"),
                "-d",
                qEnvironmentVariable("CORVANE_TEST_PG_DB"),
                "-A",
                "-t",
                "-c",
                sql};
    return {"mariadb",
            "--no-defaults",
            "--protocol=TCP",
            "-h",
            qEnvironmentVariable("CORVANE_TEST_MYSQL_HOST"),
            "-P",
            qEnvironmentVariable("CORVANE_TEST_MYSQL_PORT"),
            "-u",
            qEnvironmentVariable("CORVANE_TEST_MYSQL_USER"),
            qEnvironmentVariable("CORVANE_TEST_MYSQL_DB"),
            "--quick",
            "-B",
            "-e",
            sql};
}

// In a child: the client on `sql`; prints "seconds peak_kib".
int measure_client(const QString &engine, const QString &sql)
{
    const QStringList command = client_command(engine, sql);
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
    if (client.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(command.first()),
                     client.readAllStandardError().constData());
        return 1;
    }
    std::printf("%f %ld\n", seconds, peak_rss_kib(RUSAGE_CHILDREN));
    return 0;
}

std::vector<double> child(const QStringList &arguments)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), arguments);
    process.waitForFinished(-1);
    std::vector<double> values;
    for (const QByteArray &word : process.readAllStandardOutput().simplified().split(' '))
        if (!word.isEmpty())
            values.push_back(word.toDouble());
    if (process.exitCode() != 0 || values.empty()) {
        std::fprintf(stderr, "measurement %s failed\n%s", qPrintable(arguments.join(' ')),
                     process.readAllStandardError().constData());
        std::exit(1);
    }
    return values;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--ours")
        return measure_ours(args[2]);
    if (args.size() == 4 && args[1] == "--client")
        return measure_client(args[2], args[3]);

    if (qEnvironmentVariable("CORVANE_TEST_PG_HOST").isEmpty()
        || qEnvironmentVariable("CORVANE_TEST_MYSQL_HOST").isEmpty()) {
        std::fprintf(stderr, "run through scripts/with-test-services.sh\n");
        return 2;
    }
    fill_tables();
    double worst_time = 0, worst_memory = 0;
    for (const QString engine : {"pg", "mysql"}) {
        const char *peer = engine == "pg" ? "psql -A -t -c" : "mariadb --quick -B -e";
        std::vector<double> ours_time, ours_memory, peer_time, peer_memory;
        const double peer_baseline = child({"--client", engine, "SELECT 1"})[1];
        std::size_t rows = 0;
        for (int run = 0; run < RUNS; ++run) {
            const auto ours = child({"--ours", engine});
            const auto theirs = child({"--client", engine, SELECT});
            ours_time.push_back(ours[0]);
            ours_memory.push_back(ours[1]);
            rows = std::size_t(ours[2]);
            peer_time.push_back(theirs[0]);
            peer_memory.push_back(theirs[1] - peer_baseline);
        }
        const double time_ratio = median(ours_time) / median(peer_time);
        const double memory_ratio = median(ours_memory) / std::max(1024.0, median(peer_memory));
        std::printf("%s: %zu rows; execute() %.3f s, +%.1f MiB; %s %.3f s, +%.1f MiB; "
                    "ratio time %.2f, memory %.2f\n",
                    engine == "pg" ? "PostgreSQL" : "MariaDB", rows, median(ours_time),
                    median(ours_memory) / 1024, peer, median(peer_time), median(peer_memory) / 1024,
                    time_ratio, memory_ratio);
        worst_time = std::max(worst_time, time_ratio);
        worst_memory = std::max(worst_memory, memory_ratio);
    }
    std::printf("ratio vs command-line clients: time %.2f, memory %.2f\n", worst_time,
                worst_memory);
    return 0;
}
