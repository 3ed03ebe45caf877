// How the window answers while the database explorer works, against the harness's PostgreSQL
// and MariaDB: a probe timer on the UI thread records the longest gap between its ticks while
// a 200,000 x 10 result is fetched and shown; the time from Cancel to the "Query cancelled."
// table for a 60-second sleep; and the same with the server process stopped (SIGSTOP) while
// the statement runs. Goals: stall at most 50 ms, cancel at most 200 ms, with the server
// stopped at most 2.5 s. Each measurement runs in a fresh child process; the figures are
// medians of interleaved runs, the worse engine's reported last. Run through
// scripts/with-test-services.sh (as root: it stops server processes).
#include "core/db/work/db_connection.h"
#include "db_bench_support.h"

#include <QTimer>

#include <csignal>
#include <thread>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int RUNS = 3;

// The longest gap between two ticks of a 5 ms timer, beyond the 5 ms, while it runs.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0)
                longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double longest_ms() const { return std::max<qint64>(0, longest_ - 5'000'000) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longest_ = 0;
};

bool shows_cancelled(const DbViewerWidget &view)
{
    return view.results_table->rowCount() == 1
           && view.results_table->model()->index(0, 0).data().toString() == "Query cancelled.";
}

// Runs the event loop until `done`; exits the program after a minute.
template <typename Done> void wait_until(Done done, const char *what)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 60'000) {
            std::fprintf(stderr, "gave up waiting for %s\n", what);
            std::exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The server reports the view's statement sleeping.
bool sleeping(const QString &engine)
{
    if (engine == "pg") {
        PostgresSession oracle(pg_members());
        const QueryResult r
            = oracle.execute("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'");
        return r.cell(0, 0) == "1";
    }
    MysqlSession oracle(my_members());
    const QueryResult r = oracle.execute(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep'");
    return r.cell(0, 0) == "1";
}

// The process to stop: the view's own backend (PostgreSQL), the whole server (MariaDB).
pid_t server_process(const QString &engine, const DbViewerWidget &view)
{
    if (engine == "pg")
        return PQbackendPID(view.current_conn->postgres()->handle());
    MysqlSession oracle(my_members());
    std::ifstream in(oracle.execute("SELECT @@pid_file").cell(0, 0).toStdString());
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// In a child: prints the longest stall (ms) while SELECT_ALL is fetched and shown.
int measure_stall(int argc, char **argv, const QString &engine)
{
    QApplication app(argc, argv);
    auto view = open_shown_view(engine);
    StallProbe probe;
    fill_view(*view);
    std::printf("%f\n", probe.longest_ms());
    std::fflush(stdout);
    std::_Exit(0);
}

// In a child: prints the milliseconds from cancel_work() to the "Query cancelled." table
// for a sleeping statement, with the server stopped meanwhile when `stopped`.
int measure_cancel(int argc, char **argv, const QString &engine, bool stopped)
{
    QApplication app(argc, argv);
    auto view = open_shown_view(engine);
    const pid_t pid = stopped ? server_process(engine, *view) : 0;
    view->query_edit->setPlainText(engine == "pg" ? "SELECT pg_sleep(60)" : "SELECT SLEEP(60)");
    view->execute_query();
    wait_until([&] { return sleeping(engine); }, "the statement to run");
    if (stopped && ::kill(pid, SIGSTOP) != 0) {
        std::fprintf(stderr, "could not stop %d\n", int(pid));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    view->cancel_work();
    wait_until([&] { return shows_cancelled(*view) && !view->work_running(); }, "the cancel");
    const double ms = timer.nsecsElapsed() / 1e6;
    if (stopped)
        ::kill(pid, SIGCONT);
    std::printf("%f\n", ms);
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--stall")
        return measure_stall(argc, argv, argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--cancel")
        return measure_cancel(argc, argv, argv[2], false);
    if (argc == 3 && std::string(argv[1]) == "--stopped")
        return measure_cancel(argc, argv, argv[2], true);

    QCoreApplication app(argc, argv);
    if (!services_present()) {
        std::fprintf(stderr, "run through scripts/with-test-services.sh\n");
        return 2;
    }
    fill_tables();
    double stall = 0, cancel = 0, stopped = 0;
    for (const QString engine : {"pg", "mysql"}) {
        std::vector<double> stalls, cancels, stops;
        for (int run = 0; run < RUNS; ++run) {
            stalls.push_back(child({"--stall", engine})[0]);
            cancels.push_back(child({"--cancel", engine})[0]);
            stops.push_back(child({"--stopped", engine})[0]);
        }
        std::printf("%s: longest stall %.0f ms while %zu rows are fetched and shown; cancel "
                    "%.0f ms; cancel with the server stopped %.0f ms\n",
                    engine == "pg" ? "PostgreSQL" : "MariaDB", median(stalls), TABLE_ROWS,
                    median(cancels), median(stops));
        std::fflush(stdout);
        stall = std::max(stall, median(stalls));
        cancel = std::max(cancel, median(cancels));
        stopped = std::max(stopped, median(stops));
    }
    std::printf("longest stall %.0f ms, cancel %.0f ms, cancel with server stopped %.0f ms\n",
                stall, cancel, stopped);
    return 0;
}
