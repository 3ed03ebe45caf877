// The one configuration store: config.json in memory, rewritten after every change, with the
// connection passwords kept in the platform secret store. UI thread only; no locks.
#pragma once

#include "core/config/secret_store.h"
#include "core/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvane {

class ConfigManager
{
public:
    // The members of a record's "params" that never reach the file.
    // (A saved API request's Basic password is "password", its Bearer token "token".)
    static const std::vector<std::string> &secret_fields();
    static bool carries_secret(const Json &params);

    // APPDATA when set and not empty, otherwise the home directory; then "Corvanet".
    static QString default_folder();

    // Loads at once. Problems found while loading become notices, never exceptions.
    ConfigManager(std::unique_ptr<SecretStore> secrets, const QString &folder);

    Json get(const std::string &key, const Json &default_value = nullptr) const;
    void set(const std::string &key, const Json &value);
    // Drops a top-level member; the file is written only when there was one.
    void remove(const std::string &key);

    void add_resource(const Json &record);
    Json get_resources() const;
    void delete_resource(const std::string &id);
    void update_resource(const Json &record);

    Json get_groups() const;
    void add_group(const std::string &name);
    void delete_group(const std::string &name);
    void rename_group(const std::string &old_name, const std::string &new_name);

    QString file_path() const { return file_path_; }

    // The secret store behind the records, for other secrets of the configuration (the
    // values of secret environment variables); entries are addressed by an id of their own.
    SecretStore &secret_store() { return *secrets_; }

    // Problems the user must hear of (damaged file set aside, secret store unavailable, failed
    // rewrite). The store exists before any window, so it queues them until a handler is
    // installed; after that each goes straight to the handler.
    using NoticeHandler = std::function<void(const QString &title, const QString &text)>;
    void set_notice_handler(NoticeHandler handler);

private:
    enum class SecretState { Unknown, Absent, Present };
    struct Notice
    {
        QString title;
        QString text;
    };

    static std::string record_image(const Json &record);
    static std::string indented(const std::string &text, int depth);

    void load();
    void read_file();
    // `changed` names the record whose secrets an operation may have changed.
    void save(const Json *changed = nullptr);
    std::string file_image();
    void sync_secrets(const Json *changed);
    bool sync_record_secrets(const Json &record);
    void secret_store_failed(const std::string &record_name, const std::string &error);
    bool write_file(const std::string &text);
    void set_damaged_file_aside();
    void notify(const QString &title, const QString &text);

    std::unique_ptr<SecretStore> secrets_;
    QString folder_;
    QString file_path_;
    Json config_ = Json::object();
    // The file text of each record (secrets left out, indented for its place), parallel to
    // config_["resources"].
    std::vector<std::string> record_images_;
    bool record_images_valid_ = false;

    // What the secret store holds as far as this process knows, so a rewrite only talks to
    // the store about fields that changed.
    std::map<SecretKey, std::string> known_secrets_;
    bool secrets_available_ = true;
    bool secrets_synced_ = false; // every record's secrets brought in line once this run
    bool secret_notice_shown_ = false;
    std::string secret_error_;

    bool file_damaged_ = false;    // unparsable: set aside before the first rewrite
    bool file_unreadable_ = false; // never touched during this run
    bool last_write_failed_ = false;

    std::vector<Notice> pending_notices_;
    NoticeHandler notice_handler_;
};

// The process-wide store, created and loaded on first use with the platform secret store.
ConfigManager &get_config_manager();
// Replaces the process-wide store; for tests that must not touch the user's files or keyring.
void set_config_manager(std::unique_ptr<ConfigManager> manager);

} // namespace corvane
