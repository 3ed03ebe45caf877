// A private configuration folder plus a secret store that outlives the ConfigManager using it,
// so a test can "restart" the store and look inside the secrets afterwards.
#pragma once

#include "core/config/config_manager.h"
#include "core/config/json_text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <vector>

namespace corvane::test {

// Forwards to a MemorySecretStore owned by the fixture.
class ForwardingSecretStore : public SecretStore
{
public:
    explicit ForwardingSecretStore(SecretStore &target)
        : target_(target)
    {}
    void put(const SecretKey &key, const std::string &secret) override { target_.put(key, secret); }
    std::optional<std::string> fetch(const SecretKey &key) override { return target_.fetch(key); }
    void remove(const SecretKey &key) override { target_.remove(key); }
    std::map<SecretKey, std::string> fetch_all() override { return target_.fetch_all(); }

private:
    // Not owned: the target must outlive this object and the ConfigManager that holds it.
    SecretStore &target_;
};

struct ConfigFixture
{
    QTemporaryDir dir;
    MemorySecretStore secrets;
    // Collects the notices of every manager opened from this fixture, in order of arrival; nothing
    // here clears it between a restart and the next.
    std::vector<std::pair<QString, QString>> notices;

    QString folder() const { return dir.filePath(QStringLiteral("Corvanet")); }
    QString file() const { return folder() + QStringLiteral("/config.json"); }

    // A null store selects the fixture's own secrets. Calling it again after dropping the first
    // manager imitates a restart, since folder and secrets both stay.
    std::unique_ptr<ConfigManager> open(SecretStore *store = nullptr)
    {
        auto manager = std::make_unique<ConfigManager>(
            std::make_unique<ForwardingSecretStore>(store ? *store : secrets), folder());
        // The handler captures this, so the fixture must outlive the manager and stay at the same
        // address.
        manager->set_notice_handler([this](const QString &title, const QString &text) {
            notices.emplace_back(title, text);
        });
        return manager;
    }

    void write(const QByteArray &bytes) const
    {
        // QFile creates a missing file but not its missing parent folder.
        QDir().mkpath(folder());
        QFile f(file());
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }

    // A missing or unreadable file gives the same empty result as an empty one.
    QByteArray read() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    Json read_json() const
    {
        const QByteArray bytes = read();
        auto parsed = parse_json_text(std::string_view(bytes.constData(), bytes.size()));
        // Text that yields no parsed value becomes a null Json rather than a test failure.
        return parsed.value ? *parsed.value : Json();
    }
};

inline QByteArray layout(const char *compact)
{
    return QByteArray::fromStdString(to_config_text(Json::parse(compact)));
}

} // namespace corvane::test
