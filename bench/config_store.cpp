// Cost of the configuration store's operations with 2,000 saved connections, each beside the
// cost of one atomic write (QSaveFile: temp file, flush to disk, rename) of the same bytes, the
// physical limit of a rewrite. Medians of interleaved runs; the last line is the worst ratio of a
// rewriting operation.
#include "core/config/config_manager.h"
#include "core/config/json_text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using corvane::ConfigManager;
using corvane::Json;

namespace {

constexpr int RECORDS = 2000;
// Odd, so that median() has a true middle: sorted index 10 of 21. Staying at or below 40 also
// matters, because each run renames a different one of the 40 groups.
constexpr int RUNS = 21;

// The id is random on every call, so two calls with the same i give two distinct records; keep the
// returned value to refer to that record again.
Json make_record(int i)
{
    return Json{{"id", QUuid::createUuid().toString(QUuid::Id128).toStdString()},
                {"name", "Connection " + std::to_string(i)},
                {"type", i % 2 ? "database" : "ssh"},
                {"group", "Group " + std::to_string(i % 40)},
                {"params",
                 {{"db_type", "PostgreSQL"},
                  {"host", "db" + std::to_string(i) + ".example.internal"},
                  {"port", "5432"},
                  {"user", "app"},
                  {"password", "pw-" + std::to_string(i)},
                  {"database", "main"},
                  {"ssh_enabled", false}}}};
}

double time_ms(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Works on its own copy, so the caller's samples keep their order. The vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void atomic_write(const QString &path, const QByteArray &bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        std::fprintf(stderr, "atomic write failed: %s\n", qPrintable(f.errorString()));
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Corvanet"));
    auto secrets = std::make_unique<corvane::MemorySecretStore>();
    // Taken before the unique_ptr is moved into m, which leaves `secrets` null; the move does not
    // relocate the store itself, so this pointer still reaches it.
    corvane::MemorySecretStore *store = secrets.get();
    {
        // A file and secret store as an earlier run with 2,000 connections leaves them.
        Json config = Json::object();
        config["theme"] = "Dark Slate";
        config["resources"] = Json::array();
        for (int i = 0; i < RECORDS; ++i) {
            Json r = make_record(i);
            // The password is read here before the erase below; afterwards the lookup would yield
            // a null and get<std::string>() would throw.
            store->put({r["id"].get<std::string>(), "password"},
                       r["params"]["password"].get<std::string>());
            r["params"].erase("password");
            config["resources"].push_back(r);
        }
        // QSaveFile creates no folders, so the folder must exist before the write.
        QDir().mkpath(folder);
        atomic_write(folder + QStringLiteral("/config.json"),
                     QByteArray::fromStdString(corvane::to_config_text(config)));
    }
    ConfigManager m(std::move(secrets), folder);

    std::map<std::string, std::vector<double>> samples;
    std::vector<double> limit;
    const QString limit_path = dir.filePath(QStringLiteral("limit.json"));
    for (int run = 0; run < RUNS; ++run) {
        // Read afresh in each run and outside the timing, so the reference write has the size the
        // file has at that moment.
        QFile current(m.file_path());
        current.open(QIODevice::ReadOnly);
        const QByteArray bytes = current.readAll();
        limit.push_back(time_ms([&] { atomic_write(limit_path, bytes); }));

        // Copying the secret store and destroying the loaded manager both fall inside the timed
        // call and count towards "load".
        samples["load"].push_back(time_ms([&] {
            ConfigManager loaded(std::make_unique<corvane::MemorySecretStore>(*store), folder);
            (void)loaded;
        }));
        // Index 2000 + run falls in group run % 40, since 2000 is a multiple of 40: the same group
        // renamed below.
        Json added = make_record(RECORDS + run);
        samples["add_resource"].push_back(time_ms([&] { m.add_resource(added); }));
        added["name"] = "Renamed";
        added["params"]["password"] = "changed-" + std::to_string(run);
        samples["update_resource"].push_back(time_ms([&] { m.update_resource(added); }));
        samples["rename_group"].push_back(time_ms([&] {
            m.rename_group("Group " + std::to_string(run % 40),
                           "Group " + std::to_string(run % 40) + "x");
        }));
        samples["get_groups"].push_back(time_ms([&] { (void)m.get_groups(); }));
        // Untimed; takes the added record out again so that the record count does not grow from
        // run to run.
        m.delete_resource(added["id"].get<std::string>());
    }

    const double limit_ms = median(limit);
    std::printf("records: %d, file: %lld bytes\n", RECORDS,
                static_cast<long long>(QFile(m.file_path()).size()));
    std::printf("%-16s %10s %12s %8s\n", "operation", "median ms", "atomic write", "ratio");
    double worst = 0;
    // These names must match the keys filled above: samples[op] would create an empty vector for
    // an unknown one, and median() cannot take that.
    for (const char *op :
         {"load", "add_resource", "update_resource", "rename_group", "get_groups"}) {
        const double ms = median(samples[op]);
        // An operation of 6 ms beside an atomic write of 4 ms gives 1.50x.
        const double ratio = ms / limit_ms;
        const bool rewrites = std::string(op) != "load" && std::string(op) != "get_groups";
        if (rewrites)
            worst = std::max(worst, ratio);
        std::printf("%-16s %10.3f %12.3f %7.2fx%s\n", op, ms, limit_ms, ratio,
                    rewrites ? "" : "  (no rewrite)");
    }
    std::printf("worst rewriting operation vs one atomic write: %.2fx (goal <= 2.00x)\n", worst);
    return 0;
}
