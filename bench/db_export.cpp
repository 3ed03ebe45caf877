// Export of a 200,000 x 10 result (integers, texts, numerics, timestamps, booleans, some NULLs)
// to a CSV file through the database explorer view, against psql's
// `\copy (SELECT ...) TO file CSV HEADER` of the same SELECT in the same run.
//
// What is measured for ours: only export_results() of a connected, shown DbViewerWidget whose
// results table execute_query() has already filled (and painted) with the SELECT's rows; the
// file dialog is answered through the view's save_file_dialog and the closing "Export" box
// through the message-box handler. The view already holds the rows, so neither the query nor
// the fetch is part of our figure. For psql: the whole client process from start to exit
// (connection, query, fetch and the file), since that is what a user runs instead. Time is the
// median of interleaved runs, each in a fresh child process. Both files are written to the
// same temporary folder and their sizes reported. Run through scripts/with-test-services.sh.
#include "db_bench_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int RUNS = 5;

// In a child: prints "seconds file_bytes" of one export_results() into `path`.
int measure_ours(int argc, char **argv, const QString &path)
{
    QApplication app(argc, argv);
    auto view = open_shown_view("pg");
    fill_view(*view);
    view->save_file_dialog
        = [&path](QWidget *, const QString &, const QString &, const QString &) { return path; };
    bool exported = false;
    set_db_message_box([&](QWidget *, const DbMessage &message) {
        exported = message.title == "Export" && message.text.startsWith("Successfully");
        if (!exported)
            std::fprintf(stderr, "the export reported %s: %s\n", qPrintable(message.title),
                         qPrintable(message.text));
    });
    QElapsedTimer timer;
    timer.start();
    view->export_results();
    // The file is written by the view's worker; it is done when the view's work is.
    run_events_until([&] { return !view->work_running(); });
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!exported)
        return 1;
    std::printf("%f %lld\n", seconds, static_cast<long long>(QFileInfo(path).size()));
    std::fflush(stdout);
    // The view's teardown is not measured; skip it.
    std::_Exit(0);
}

// In a child: prints "seconds file_bytes" of psql's \copy into `path`.
int measure_psql(int argc, char **argv, const QString &path)
{
    QCoreApplication app(argc, argv);
    QString quoted = path;
    quoted.replace("'", "''");
    const double seconds = run_client(psql_command(
        {"-c", QStringLiteral("\\copy (%1) TO '%2' CSV HEADER").arg(SELECT_ALL, quoted)}));
    std::printf("%f %lld\n", seconds, static_cast<long long>(QFileInfo(path).size()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--ours")
        return measure_ours(argc, argv, QString::fromUtf8(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "--psql")
        return measure_psql(argc, argv, QString::fromUtf8(argv[2]));

    QCoreApplication app(argc, argv);
    if (!services_present()) {
        std::fprintf(stderr, "run through scripts/with-test-services.sh\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    fill_tables();
    const QString ours_path = dir.filePath("view.csv");
    const QString psql_path = dir.filePath("psql.csv");
    std::vector<double> ours_time, peer_time;
    double ours_bytes = 0, peer_bytes = 0;
    for (int run = 0; run < RUNS; ++run) {
        QFile::remove(ours_path);
        QFile::remove(psql_path);
        const auto ours = child({"--ours", ours_path});
        const auto theirs = child({"--psql", psql_path});
        ours_time.push_back(ours[0]);
        peer_time.push_back(theirs[0]);
        ours_bytes = ours.at(1);
        peer_bytes = theirs.at(1);
    }
    const double ratio = median(ours_time) / median(peer_time);
    std::printf("PostgreSQL: %zu rows; export_results() %.3f s (%.1f MiB file); psql \\copy "
                "%.3f s (%.1f MiB file)\n",
                TABLE_ROWS, median(ours_time), ours_bytes / (1 << 20), median(peer_time),
                peer_bytes / (1 << 20));
    std::printf("ratio vs psql copy: time %.2f\n", ratio);
    return 0;
}
