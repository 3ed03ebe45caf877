// A bounded random walk over the store's operations, shared by the memory-backed unit test and
// the test against the real Secret Service. After every step the file must hold no secret; at
// the end a fresh store over the same folder and secret store must give back every record.
#pragma once

#include "support/config_fixture.h"

#include <QRandomGenerator>
#include <QtTest>

namespace corvane::test {

inline Json random_record(QRandomGenerator &rng, int serial)
{
    const auto secret
        = [&] { return "S3cr3t-" + std::to_string(rng.generate()) + "-" + std::to_string(serial); };
    Json params = Json::object();
    params["host"] = "h" + std::to_string(serial);
    if (rng.bounded(3) != 0)
        params["password"] = rng.bounded(4) == 0 ? std::string() : secret();
    if (rng.bounded(2) != 0)
        params["ssh_pass"] = rng.bounded(4) == 0 ? std::string() : secret();
    return Json{{"id", QUuid::createUuid().toString(QUuid::Id128).toStdString()},
                {"name", "conn \u00e9 " + std::to_string(serial)},
                {"type", "database"},
                {"group", "g" + std::to_string(rng.bounded(4))},
                {"params", params}};
}

// Returns false (with a QTest failure recorded) when a step broke a rule.
inline bool run_random_walk(ConfigFixture &fx, SecretStore *store, quint32 seed, int steps)
{
    QRandomGenerator rng(seed);
    auto m = fx.open(store);
    std::vector<std::string> secrets_seen;
    for (int step = 0; step < steps; ++step) {
        Json resources = m->get_resources();
        const int choice = static_cast<int>(rng.bounded(7));
        if (choice <= 1 || resources.empty()) {
            Json r = random_record(rng, step);
            for (const char *f : {"password", "ssh_pass"})
                if (r["params"].contains(f) && !r["params"][f].get<std::string>().empty())
                    secrets_seen.push_back(r["params"][f]);
            m->add_resource(r);
        } else if (choice == 2) {
            Json r = resources[rng.bounded(static_cast<int>(resources.size()))];
            const char *field = rng.bounded(2) ? "password" : "ssh_pass";
            if (r["params"].contains(field) && rng.bounded(2)) {
                r["params"].erase(field);
            } else {
                const std::string s = "Ch4nged-" + std::to_string(rng.generate());
                secrets_seen.push_back(s);
                r["params"][field] = s;
            }
            m->update_resource(r);
        } else if (choice == 3) {
            m->delete_resource(resources[rng.bounded(static_cast<int>(resources.size()))]["id"]);
        } else if (choice == 4) {
            m->rename_group("g" + std::to_string(rng.bounded(4)),
                            "g" + std::to_string(rng.bounded(4)));
        } else if (choice == 5) {
            m->add_group("g" + std::to_string(rng.bounded(6)));
        } else {
            m->set("theme", "t" + std::to_string(step));
        }
        const QByteArray text = fx.read();
        if (text.contains("password") || text.contains("ssh_pass")) {
            QTest::qFail("a secret field reached config.json", __FILE__, __LINE__);
            return false;
        }
        for (const std::string &s : secrets_seen) {
            if (text.contains(QByteArray::fromStdString(s))) {
                QTest::qFail("a secret value reached config.json", __FILE__, __LINE__);
                return false;
            }
        }
    }
    // Secret fields come back with their values but, having left the file, at the end of
    // "params": compare them in a fixed position.
    const auto normalized = [](Json records) {
        for (Json &r : records) {
            Json &params = r["params"];
            for (const char *f : {"password", "ssh_pass"}) {
                if (!params.contains(f))
                    continue;
                Json v = params[f];
                params.erase(f);
                params[f] = v;
            }
        }
        return records;
    };
    const Json before = normalized(m->get_resources());
    m.reset();
    auto reloaded = fx.open(store);
    if (normalized(reloaded->get_resources()) != before) {
        QTest::qFail("a reload did not give back every record with its secrets", __FILE__,
                     __LINE__);
        return false;
    }
    return true;
}

} // namespace corvane::test
