// A 200,000 x 10 SELECT (integers, texts, numerics, timestamps, booleans, some NULLs) through
// the database explorer view, against the command-line clients on the same SELECT in the same
// run: `psql -A -t -c` and `mariadb --quick -B -e`, output to /dev/null.
//
// Ours: execute_query() of a connected, shown DbViewerWidget (offscreen platform is fine), from
// the call until the results table holds every row and its viewport has painted once. Theirs:
// the client process from start to exit (so their figure also carries the connection set-up,
// which ours had done before). Time is the median of interleaved runs. Memory is the peak RSS
// growth over the process's own baseline (ours: the connected, painted, empty view; a client's:
// the same client running SELECT 1); a growth below 1 MiB counts as 1 MiB, since a streaming
// client holds no rows at all. Every measurement runs in a fresh child process so peaks do not
// mix. Run through scripts/with-test-services.sh.
#include "db_bench_support.h"

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int RUNS = 3;

// In a child: prints "seconds growth_kib rows".
int measure_ours(int argc, char **argv, const QString &engine)
{
    QApplication app(argc, argv);
    auto view = open_shown_view(engine);
    const long baseline = current_rss_kib();
    const double seconds = fill_view(*view);
    std::printf("%f %ld %d\n", seconds, peak_rss_kib(RUSAGE_SELF) - baseline,
                view->results_table->rowCount());
    std::fflush(stdout);
    // The view's teardown is not measured; skip it.
    std::_Exit(0);
}

QStringList client_command(const QString &engine, const QString &sql)
{
    if (engine == "pg")
        return psql_command({"-A", "-t", "-c", sql});
    return mariadb_command({"--quick", "-B", "-e", sql});
}

// In a child: prints "seconds peak_kib" of the client on `sql`.
int measure_client(int argc, char **argv, const QString &engine, const QString &sql)
{
    QCoreApplication app(argc, argv);
    const double seconds = run_client(client_command(engine, sql));
    std::printf("%f %ld\n", seconds, peak_rss_kib(RUSAGE_CHILDREN));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--ours")
        return measure_ours(argc, argv, argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--client")
        return measure_client(argc, argv, argv[2], QString::fromUtf8(argv[3]));

    QCoreApplication app(argc, argv);
    if (!services_present()) {
        std::fprintf(stderr, "run through scripts/with-test-services.sh\n");
        return 2;
    }
    fill_tables();
    double worst_time = 0, worst_memory = 0;
    for (const QString engine : {"pg", "mysql"}) {
        const char *peer = engine == "pg" ? "psql -A -t -c" : "mariadb --quick -B -e";
        std::vector<double> ours_time, ours_memory, peer_time, peer_memory;
        const double peer_baseline = child({"--client", engine, "SELECT 1"})[1];
        for (int run = 0; run < RUNS; ++run) {
            const auto ours = child({"--ours", engine});
            const auto theirs = child({"--client", engine, SELECT_ALL});
            if (ours.size() < 3 || std::size_t(ours[2]) != TABLE_ROWS) {
                std::fprintf(stderr, "the view showed %.0f rows\n", ours.size() < 3 ? -1 : ours[2]);
                return 1;
            }
            ours_time.push_back(ours[0]);
            ours_memory.push_back(ours[1]);
            peer_time.push_back(theirs[0]);
            peer_memory.push_back(theirs[1] - peer_baseline);
        }
        const double time_ratio = median(ours_time) / median(peer_time);
        const double memory_ratio = median(ours_memory) / std::max(1024.0, median(peer_memory));
        std::printf("%s: %zu rows; view %.3f s, +%.1f MiB; %s %.3f s, +%.1f MiB; "
                    "ratio time %.2f, memory %.2f\n",
                    engine == "pg" ? "PostgreSQL" : "MariaDB", TABLE_ROWS, median(ours_time),
                    median(ours_memory) / 1024, peer, median(peer_time), median(peer_memory) / 1024,
                    time_ratio, memory_ratio);
        std::fflush(stdout);
        worst_time = std::max(worst_time, time_ratio);
        worst_memory = std::max(worst_memory, memory_ratio);
    }
    std::printf("ratio vs command-line clients: time %.2f, memory %.2f\n", worst_time,
                worst_memory);
    return 0;
}
