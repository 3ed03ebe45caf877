// Where connection passwords live instead of config.json. Called from the UI thread only
// (and during start-up, before any Qt event loop exists), so backends must be synchronous.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

// Entries are addressed by (record id, field name).
using SecretKey = std::pair<std::string, std::string>;

// Every method throws corvane::Error when the store cannot be reached or refuses the call;
// a missing entry is not an error.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    virtual void put(const SecretKey &key, const std::string &secret) = 0;
    virtual std::optional<std::string> fetch(const SecretKey &key) = 0;
    virtual void remove(const SecretKey &key) = 0;
    // Every entry this application owns, in one round trip, so that loading many records
    // does not cost one lookup each.
    virtual std::map<SecretKey, std::string> fetch_all() = 0;
};

// The platform's Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret.
class SecretServiceStore : public SecretStore
{
public:
    void put(const SecretKey &key, const std::string &secret) override;
    std::optional<std::string> fetch(const SecretKey &key) override;
    void remove(const SecretKey &key) override;
    std::map<SecretKey, std::string> fetch_all() override;
};

// For tests and for tools that must not touch the user's keyring. Can be switched to behave
// like an unreachable store.
class MemorySecretStore : public SecretStore
{
public:
    void put(const SecretKey &key, const std::string &secret) override;
    std::optional<std::string> fetch(const SecretKey &key) override;
    void remove(const SecretKey &key) override;
    std::map<SecretKey, std::string> fetch_all() override;

    void set_available(bool available) { available_ = available; }
    const std::map<SecretKey, std::string> &entries() const { return entries_; }
    int calls() const { return calls_; }

private:
    void check();

    std::map<SecretKey, std::string> entries_;
    bool available_ = true;
    int calls_ = 0;
};

} // namespace corvane
