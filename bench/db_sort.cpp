// Sorting and filtering a result already fetched, in the results grid: 1,000,000 x 10 rows,
// sorted by a text column and by a number column (header clicks), then a three-letter filter
// typed one key at a time. A probe timer on the UI thread records the longest gap between its
// ticks meanwhile. Peer, measured in the same run on the same column texts: GNU sort
// (LC_ALL=C, byte order like the grid; -n for the numbers) and grep -F -i -c per key.
// Goals: sort at most 1.5 s, filter per key at most 100 ms, longest stall at most 50 ms.
// Needs no server; run with QT_QPA_PLATFORM=offscreen.
#include "core/db/results/query_result.h"
#include "core/db/results/row_order.h"
#include "run_events.h"
#include "ui/db/results_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr std::size_t ROWS = 1'000'000;
constexpr std::size_t COLUMNS = 10;
constexpr int RUNS = 3;
const char *const FILTER = "abc";

// The longest gap between two ticks of a 5 ms timer, beyond the 5 ms.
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

// id (number), then hex words and numbers in the other columns, like a table of records.
QueryResult make_rows()
{
    QueryResult result;
    QStringList headers;
    for (std::size_t c = 0; c < COLUMNS; ++c)
        headers << QStringLiteral("c%1").arg(c);
    result.start_rows(headers);
    result.column_kinds.assign(COLUMNS, ColumnKind::Text);
    result.column_kinds[0] = ColumnKind::Number;
    result.column_kinds[2] = ColumnKind::Number;
    std::mt19937_64 random(7);
    char text[33];
    for (std::size_t row = 0; row < ROWS; ++row) {
        result.append_cell(std::to_string(row + 1));
        for (std::size_t c = 1; c < COLUMNS; ++c) {
            if (c == 2) {
                result.append_cell(std::to_string(random() % 1'000'000'007));
                continue;
            }
            const std::uint64_t a = random(), b = random();
            std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                          static_cast<unsigned long long>(b));
            result.append_cell(std::string_view(text, 8 + (a % 24)));
        }
        result.end_row();
    }
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds the command takes.
double run_peer(const QString &program, const QStringList &args)
{
    QProcess process;
    // Not the null device: grep that sees it stops at the first match.
    process.setStandardOutputFile(QDir::temp().filePath("corvane_db_sort_peer.out"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(600'000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() > 1) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const auto result = std::make_shared<const QueryResult>(make_rows());
    QTemporaryDir dir;
    // The peer's input: the same texts of the sorted columns, one per line.
    const QString text_file = dir.filePath("text.txt"), number_file = dir.filePath("numbers.txt"),
                  all_file = dir.filePath("all.txt");
    {
        QFile text(text_file), numbers(number_file), all(all_file);
        if (!text.open(QIODevice::WriteOnly) || !numbers.open(QIODevice::WriteOnly)
            || !all.open(QIODevice::WriteOnly))
            return 1;
        std::string line;
        for (std::size_t row = 0; row < ROWS; ++row) {
            const std::string_view t = result->cell_utf8(row, 1), n = result->cell_utf8(row, 2);
            text.write(t.data(), qint64(t.size()));
            text.write("\n");
            numbers.write(n.data(), qint64(n.size()));
            numbers.write("\n");
            line.clear();
            for (std::size_t c = 0; c < COLUMNS; ++c) {
                line += result->cell_utf8(row, c);
                line += '\t';
            }
            line += '\n';
            all.write(line.data(), qint64(line.size()));
        }
    }

    ResultsView view;
    view.resize(1200, 800);
    view.show();
    view.set_result(result);
    std::vector<double> text_sorts, number_sorts, keys, stalls, peer_text, peer_number, peer_key;
    for (int run = 0; run < RUNS; ++run) {
        StallProbe probe;
        const auto timed_sort = [&](int column) {
            QElapsedTimer timer;
            timer.start();
            view.sort_by(column, false);
            if (!run_events_until([&] { return !view.ordering(); })) {
                std::fprintf(stderr, "the sort never ended\n");
                std::exit(1);
            }
            return timer.nsecsElapsed() / 1e9;
        };
        view.set_filter(QString());
        view.sort_by(-1, false);
        text_sorts.push_back(timed_sort(1));
        number_sorts.push_back(timed_sort(2));
        view.sort_by(-1, false);
        QString typed;
        double key_total = 0;
        for (const char key : std::string_view(FILTER)) {
            typed += QLatin1Char(key);
            QElapsedTimer timer;
            timer.start();
            view.set_filter(typed);
            run_events_until([&] { return !view.ordering(); });
            key_total += timer.nsecsElapsed() / 1e6;
        }
        keys.push_back(key_total / 3);
        stalls.push_back(probe.longest_ms());
        if (view.rowCount() == 0 || std::size_t(view.rowCount()) == ROWS) {
            std::fprintf(stderr, "the filter kept %d rows\n", view.rowCount());
            return 1;
        }

        peer_text.push_back(run_peer("sort", {text_file}));
        peer_number.push_back(run_peer("sort", {"-n", number_file}));
        double peer_keys = 0;
        for (int length = 1; length <= 3; ++length)
            peer_keys += run_peer("grep",
                                  {"-F", "-i", "-c", QString::fromLatin1(FILTER, length), all_file})
                         * 1e3;
        peer_key.push_back(peer_keys / 3);
    }
    QFile::remove(QDir::temp().filePath("corvane_db_sort_peer.out"));
    // The filter's own work, without the grid: where the time per key goes.
    double scan_total = 0;
    {
        std::vector<std::size_t> all_columns(COLUMNS);
        for (std::size_t c = 0; c < COLUMNS; ++c)
            all_columns[c] = c;
        QElapsedTimer timer;
        timer.start();
        std::optional<std::vector<std::uint32_t>> rows;
        for (std::size_t length = 1; length <= 3; ++length)
            rows = filter_rows(*result, {}, std::string_view(FILTER, length), all_columns,
                               rows ? &*rows : nullptr);
        scan_total = timer.nsecsElapsed() / 1e6;
    }
    const double text_sort = median(text_sorts), number_sort = median(number_sorts);
    const double key = median(keys), stall = median(stalls);
    std::printf("sort by text: %.2f s (GNU sort %.2f s, %.2fx)\n", text_sort, median(peer_text),
                text_sort / median(peer_text));
    std::printf("sort by number: %.2f s (GNU sort -n %.2f s, %.2fx)\n", number_sort,
                median(peer_number), number_sort / median(peer_number));
    std::printf("filter per key: %.0f ms (grep -F -i -c %.0f ms, %.2fx), %d of %zu rows kept\n",
                key, median(peer_key), key / median(peer_key), view.rowCount(), ROWS);
    std::printf("of which scanning the rows: %.0f ms per key\n", scan_total / 3);
    std::printf("sort %.2f s, filter per key %.0f ms, longest stall %.0f ms\n",
                std::max(text_sort, number_sort), key, stall);
    return 0;
}
