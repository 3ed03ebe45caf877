/*
 * Keeps the configuration as one JSON object in memory and mirrors it to config.json, while the
 * secret fields of connection records go to a separate secret store. Loading reads the file and
 * then merges stored secrets into the records, so callers see complete parameters. Methods that
 * change something edit the object first and then call save, which brings the store in line and
 * rewrites the file. The cached text of the records must stay index for index with the "resources"
 * array, or be marked invalid. File and store failures become notices, and the copy in memory
 * stays usable.
 */
#include "core/config/config_manager.h"

#include "core/config/json_text.h"
#include "core/error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace corvane {

namespace {

const char *const TITLE = "Configuration";

// Tests whether a record can own stored secrets, not whether it has any now: the string id is half
// of the store key, and params is where the values are merged in.
bool is_record_with_secrets(const Json &record)
{
    return record.is_object() && record.contains("id") && record["id"].is_string()
           && record.contains("params") && record["params"].is_object();
}

std::string record_label(const Json &record)
{
    if (record.is_object() && record.contains("name") && record["name"].is_string())
        return record["name"].get<std::string>();
    return record.is_object() && record.contains("id") && record["id"].is_string()
               ? record["id"].get<std::string>()
               : std::string("(unnamed)");
}

// The store holds text, so a value that is not a string is kept as its JSON form: the number 1234
// becomes "1234".
std::string secret_text(const Json &value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

// Loading, syncing, deleting and the file text all use this list, so a name added here is both
// left out of the file and kept in the store.
const std::vector<std::string> &ConfigManager::secret_fields()
{
    static const std::vector<std::string> fields{"password", "ssh_pass", "token"};
    return fields;
}

bool ConfigManager::carries_secret(const Json &params)
{
    return std::any_of(secret_fields().begin(), secret_fields().end(),
                       [&](const std::string &field) { return params.contains(field); });
}

QString ConfigManager::default_folder()
{
    const QString appdata = qEnvironmentVariable("APPDATA");
    const QString base = appdata.isEmpty() ? QDir::homePath() : appdata;
    return QDir(base).filePath(QStringLiteral("Corvanet"));
}

// Loading happens during construction, before a notice handler can be set, so problems found here
// wait in pending_notices_.
ConfigManager::ConfigManager(std::unique_ptr<SecretStore> secrets, const QString &folder)
    : secrets_(std::move(secrets))
    , folder_(folder)
    , file_path_(QDir(folder).filePath(QStringLiteral("config.json")))
{
    load();
}

void ConfigManager::read_file()
{
    QFile file(file_path_);
    // A missing file is a normal first start: no flag is set, and the first save creates it.
    if (!file.exists())
        return;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // The second test catches a read that failed after a successful open. The flag makes
    // write_file refuse for the rest of the run, so contents that could not be read are not
    // overwritten.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        file_unreadable_ = true;
        notify(QString::fromLatin1(TITLE),
               QStringLiteral("The configuration file %1 could not be read: %2.\n"
                              "It is left as it is; changes are kept only until Corvane closes.")
                   .arg(file_path_, file.errorString()));
        return;
    }
    ParseResult parsed
        = parse_json_text(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    // Valid JSON that is not an object, such as a bare array, counts as damaged too. The file
    // stays in place until the next write moves it aside.
    if (parsed.value && parsed.value->is_object())
        config_ = std::move(*parsed.value);
    else
        file_damaged_ = true;
}

void ConfigManager::load()
{
    std::error_code ec;
    std::filesystem::create_directories(folder_.toStdString(), ec);
    // An existing folder is not an error here. After a real failure the file is not read and later
    // writes are refused.
    if (ec) {
        file_unreadable_ = true;
        notify(QString::fromLatin1(TITLE),
               QStringLiteral("The configuration folder %1 could not be created: %2.\n"
                              "Changes are kept only until Corvane closes.")
                   .arg(folder_, q(ec.message())));
    } else {
        read_file();
    }

    // Records that could need a stored secret decide whether an unreachable store matters.
    const auto stored = config_.find("resources");
    // Gives the reference something to bind to when the array is missing, so the real array need
    // not be copied.
    static const Json no_records = Json::array();
    const Json &resources = stored != config_.end() && stored->is_array() ? *stored : no_records;
    const auto needs_secrets
        = std::find_if(resources.begin(), resources.end(), is_record_with_secrets);
    // Without connections there is nothing to fetch; not touching the secret store keeps an
    // empty start fast and starts no D-Bus activation on machines that never save a password.
    if (needs_secrets == resources.end())
        return;
    try {
        // One call fetches the secrets of all records. The result is kept as the record of what
        // the store holds, and sync_record_secrets compares against it to skip needless calls.
        known_secrets_ = secrets_->fetch_all();
    } catch (const Error &e) {
        secrets_available_ = false;
        secret_error_ = e.what();
        secret_store_failed(record_label(*needs_secrets), e.what());
        return;
    }

    if (!config_.contains("resources") || !config_["resources"].is_array())
        return;
    for (Json &record : config_["resources"]) {
        if (!is_record_with_secrets(record))
            continue;
        Json &params = record["params"];
        const std::string id = record["id"].get<std::string>();
        for (const std::string &field : secret_fields()) {
            // A value still in the file wins over the stored one. With "new" in the file and "old"
            // in the store, the first save puts "new" in the store and leaves the field out of the
            // file.
            if (params.contains(field))
                continue;
            auto it = known_secrets_.find({id, field});
            if (it != known_secrets_.end())
                params[field] = it->second;
        }
    }
}

// The default stands in for an absent key only; a key stored as null returns null.
Json ConfigManager::get(const std::string &key, const Json &default_value) const
{
    auto it = config_.find(key);
    return it == config_.end() ? default_value : *it;
}

void ConfigManager::set(const std::string &key, const Json &value)
{
    config_[key] = value;
    // Replacing the whole array gives no hint of which records changed, so the cached texts are
    // rebuilt and the next sync goes through all records again.
    if (key == "resources") {
        record_images_valid_ = false;
        secrets_synced_ = false;
    }
    save();
}

void ConfigManager::remove(const std::string &key)
{
    // The connection list cannot be dropped through this method, and an unknown key causes no
    // rewrite.
    if (key == "resources" || config_.erase(key) == 0)
        return;
    save();
}

void ConfigManager::add_resource(const Json &record)
{
    if (!config_.contains("resources") || !config_["resources"].is_array()) {
        config_["resources"] = Json::array();
        record_images_.clear();
        // Both lists are empty at this point, so the cache is known to match and the new record's
        // text can simply be appended.
        record_images_valid_ = true;
    }
    config_["resources"].push_back(record);
    if (record_images_valid_)
        record_images_.push_back(record_image(record));
    save(&record);
}

Json ConfigManager::get_resources() const
{
    auto it = config_.find("resources");
    if (it == config_.end() || !it->is_array())
        return Json::array();
    return *it;
}

void ConfigManager::delete_resource(const std::string &id)
{
    auto it = config_.find("resources");
    if (it == config_.end())
        return;
    if (it->is_array()) {
        Json kept = Json::array();
        std::vector<std::string> kept_images;
        // The kept records and their cached texts are moved over in the same pass, which keeps the
        // indexes paired. Several records with the same id all go.
        for (size_t i = 0; i < it->size(); ++i) {
            Json &record = (*it)[i];
            const bool match
                = record.is_object() && record.contains("id") && record["id"] == Json(id);
            if (match)
                continue;
            kept.push_back(std::move(record));
            if (record_images_valid_)
                kept_images.push_back(std::move(record_images_[i]));
        }
        *it = std::move(kept);
        // With an invalid cache this leaves an empty list and the flag stays false, so file_image
        // builds the texts anew.
        record_images_ = std::move(kept_images);
    }
    if (secrets_available_) {
        try {
            for (const std::string &field : secret_fields()) {
                // The store comes first: if it throws, known_secrets_ still lists the secret that
                // the store holds.
                secrets_->remove({id, field});
                known_secrets_.erase({id, field});
            }
        } catch (const Error &e) {
            secret_store_failed(id, e.what());
        }
    }
    save();
}

void ConfigManager::update_resource(const Json &record)
{
    if (!record.is_object() || !record.contains("id"))
        return;
    auto it = config_.find("resources");
    if (it == config_.end() || !it->is_array())
        return;
    for (size_t i = 0; i < it->size(); ++i) {
        Json &existing = (*it)[i];
        // Ids are compared as JSON values, so "7" and 7 differ. Only the first match is replaced,
        // and an unknown id changes and writes nothing.
        if (existing.is_object() && existing.contains("id") && existing["id"] == record["id"]) {
            existing = record;
            if (record_images_valid_)
                record_images_[i] = record_image(record);
            // Passing the record syncs its secrets as well. A field missing from the new record is
            // removed from the store, so callers must hand in the password they want kept.
            save(&record);
            return;
        }
    }
}

// Joins the names used by records with the saved list, sorted and without duplicates: records in
// "web" and "db" plus a list of "web" and "old" give db, old, web. An empty group in a record
// means no group.
Json ConfigManager::get_groups() const
{
    std::set<std::string> names; // std::string orders UTF-8 bytewise, i.e. by code point
    auto resources = config_.find("resources");
    const Json no_records = Json::array();
    for (const Json &record :
         resources != config_.end() && resources->is_array() ? *resources : no_records) {
        if (!record.is_object())
            continue;
        auto group = record.find("group");
        if (group != record.end() && group->is_string() && !group->get<std::string>().empty())
            names.insert(group->get<std::string>());
    }
    auto groups = config_.find("groups");
    if (groups != config_.end() && groups->is_array()) {
        for (const Json &name : *groups)
            if (name.is_string())
                names.insert(name.get<std::string>());
    }
    Json result = Json::array();
    for (const std::string &name : names)
        result.push_back(name);
    return result;
}

void ConfigManager::add_group(const std::string &name)
{
    if (!config_.contains("groups") || !config_["groups"].is_array())
        config_["groups"] = Json::array();
    Json &groups = config_["groups"];
    if (std::find(groups.begin(), groups.end(), Json(name)) != groups.end())
        return;
    groups.push_back(name);
    save();
}

// Takes the name off the saved list and leaves the records alone, so get_groups still reports it
// while a record uses it.
void ConfigManager::delete_group(const std::string &name)
{
    auto it = config_.find("groups");
    if (it == config_.end() || !it->is_array())
        return;
    auto found = std::find(it->begin(), it->end(), Json(name));
    if (found == it->end())
        return;
    it->erase(found);
    save();
}

void ConfigManager::rename_group(const std::string &old_name, const std::string &new_name)
{
    auto groups = config_.find("groups");
    if (groups != config_.end() && groups->is_array()) {
        auto found = std::find(groups->begin(), groups->end(), Json(old_name));
        // A name on the list is changed in place. One known only from records is not there, so the
        // new name is appended unless it is already present.
        if (found != groups->end())
            *found = new_name;
        else if (std::find(groups->begin(), groups->end(), Json(new_name)) == groups->end())
            groups->push_back(new_name);
    }
    auto resources = config_.find("resources");
    if (resources != config_.end() && resources->is_array()) {
        for (size_t i = 0; i < resources->size(); ++i) {
            Json &record = (*resources)[i];
            if (!record.is_object())
                continue;
            auto group = record.find("group");
            if (group != record.end() && group->is_string()
                && group->get_ref<const std::string &>() == old_name) {
                *group = new_name;
                // The group is part of the record's cached text, so that text must be made again
                // or the file would keep the old name.
                if (record_images_valid_)
                    record_images_[i] = record_image(record);
            }
        }
    }
    save();
}

std::string ConfigManager::record_image(const Json &record)
{
    std::string text;
    const auto params = record.is_object() ? record.find("params") : record.end();
    // The record is copied only when there is something to strip, because the one in memory must
    // keep its secrets.
    if (params != record.end() && params->is_object() && carries_secret(*params)) {
        Json stripped = record;
        for (const std::string &field : secret_fields())
            stripped["params"].erase(field);
        text = to_config_text(stripped);
    } else {
        text = to_config_text(record);
    }
    // Eight spaces are two levels of four: the root object and the "resources" array.
    return indented(text, 8);
}

// Pads the first line and each line after a newline; at depth 4 the text "{\n}" gets four spaces
// before both braces.
std::string ConfigManager::indented(const std::string &text, int depth)
{
    const std::string pad(static_cast<size_t>(depth), ' ');
    std::string out = pad;
    out.reserve(text.size() + text.size() / 4);
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        out.append(text, start, nl + 1 - start);
        out += pad;
        start = nl + 1;
    }
    out.append(text, start, std::string::npos);
    return out;
}

std::string ConfigManager::file_image()
{
    auto resources = config_.find("resources");
    const bool has_records = resources != config_.end() && resources->is_array();
    // The size check backs up the flag, as the loop further down writes the cached texts and not
    // the array itself.
    if (has_records && (!record_images_valid_ || record_images_.size() != resources->size())) {
        record_images_.clear();
        for (const Json &record : *resources)
            record_images_.push_back(record_image(record));
        record_images_valid_ = true;
    }

    // The same layout as to_config_text of the whole configuration with every secret field left
    // out, but each record's text is kept between rewrites: with thousands of connections the
    // file would otherwise be re-serialised from scratch for every small change.
    std::string out = "{";
    bool first = true;
    for (const auto &[key, value] : config_.items()) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        out += to_config_text(Json(key));
        out += ": ";
        // An empty array takes the other branch, since this one would leave a blank line between
        // its brackets.
        if (key == "resources" && has_records && !value.empty()) {
            out += "[\n";
            for (size_t i = 0; i < record_images_.size(); ++i) {
                if (i)
                    out += ",\n";
                out += record_images_[i];
            }
            out += "\n    ]";
        } else {
            // The first line follows the key on the same line, so its four spaces of padding are
            // cut off; the later lines keep theirs.
            out += indented(to_config_text(value), 4).substr(4);
        }
    }
    // With no keys at all the result is "{}" on one line.
    out += first ? "}" : "\n}";
    return out;
}

// The store is brought up to date first, because the text written afterwards has the secret fields
// removed.
void ConfigManager::save(const Json *changed)
{
    sync_secrets(changed);
    write_file(file_image());
}

void ConfigManager::sync_secrets(const Json *changed)
{
    // The first rewrite brings every record's secrets in line (moving any that the file held in
    // the clear); later ones only the record that an operation changed.
    if (secrets_synced_) {
        if (changed && is_record_with_secrets(*changed))
            sync_record_secrets(*changed);
        return;
    }
    // Set before the loop, so a store that fails halfway does not cause a full pass on each later
    // save.
    secrets_synced_ = true;
    auto resources = config_.find("resources");
    if (resources == config_.end() || !resources->is_array())
        return;
    for (const Json &record : *resources) {
        if (is_record_with_secrets(record) && !sync_record_secrets(record))
            return;
    }
}

bool ConfigManager::sync_record_secrets(const Json &record)
{
    const Json &params = record["params"];
    if (!secrets_available_) {
        // The user still hears once which connection's password lives only in memory.
        if (!secret_notice_shown_ && carries_secret(params))
            secret_store_failed(record_label(record), secret_error_);
        // After the notice has been shown the answer is false, which ends the loop in sync_secrets
        // early.
        return !secret_notice_shown_;
    }
    const std::string id = record["id"].get<std::string>();
    try {
        for (const std::string &field : secret_fields()) {
            const SecretKey key{id, field};
            auto known = known_secrets_.find(key);
            auto value = params.find(field);
            if (value != params.end()) {
                const std::string text = secret_text(*value);
                // Renaming a connection with an unchanged password costs no call to the store.
                if (known != known_secrets_.end() && known->second == text)
                    continue;
                // The known value changes only after the store has accepted the new one, so a
                // failed call does not leave a false match behind.
                secrets_->put(key, text);
                known_secrets_[key] = text;
            } else if (known != known_secrets_.end()) {
                // The field has gone from the record but the store is known to hold it, so the
                // stored copy is deleted as well.
                secrets_->remove(key);
                known_secrets_.erase(known);
            }
        }
    } catch (const Error &e) {
        secret_store_failed(record_label(record), e.what());
        return false;
    }
    return true;
}

void ConfigManager::secret_store_failed(const std::string &record_name, const std::string &error)
{
    secret_error_ = error;
    // From here on the secrets live only in memory for this run; the store is not asked again,
    // so an unreachable store cannot slow every rewrite down.
    secrets_available_ = false;
    // One notice per run is enough; later failures still update the error text.
    if (secret_notice_shown_)
        return;
    secret_notice_shown_ = true;
    notify(QStringLiteral("Secret Store"),
           QStringLiteral("%1\nThe password of \"%2\" is kept only until Corvane closes; "
                          "it is never written to the configuration file.")
               .arg(q(error), q(record_name)));
}

void ConfigManager::set_damaged_file_aside()
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = file_path_ + QStringLiteral(".damaged-") + stamp;
    // Two damaged files within one second would get the same stamp, so the second name ends in -2,
    // the next in -3, and an earlier copy is not replaced.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = file_path_ + QStringLiteral(".damaged-") + stamp + QLatin1Char('-')
                 + QString::number(n);
    QFile damaged(file_path_);
    if (!damaged.exists()) {
        file_damaged_ = false;
        return;
    }
    // The exception is caught in write_file while file_damaged_ is still set, so nothing
    // overwrites the damaged file and the next save tries the move again.
    if (!damaged.rename(target))
        throw Error("The damaged configuration file could not be set aside: "
                    + damaged.errorString().toStdString());
    file_damaged_ = false;
    notify(QString::fromLatin1(TITLE),
           QStringLiteral("The configuration file could not be read and was moved to\n%1\n"
                          "Corvane started with an empty configuration.")
               .arg(QDir::toNativeSeparators(target)));
}

bool ConfigManager::write_file(const std::string &text)
{
    // Returns without a notice because loading has already told the user that changes will not be
    // saved.
    if (file_unreadable_)
        return false;
    QString failure;
    try {
        if (file_damaged_)
            set_damaged_file_aside();
        // QSaveFile writes to a temporary file and replaces the real one on commit, so a failure
        // before that leaves the previous configuration whole.
        QSaveFile file(file_path_);
        if (!file.open(QIODevice::WriteOnly))
            throw Error(file.errorString().toStdString());
        // Access is limited to the owner before any content is written.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (file.write(text.data(), static_cast<qint64>(text.size()))
            != static_cast<qint64>(text.size()))
            throw Error(file.errorString().toStdString());
        if (!file.commit())
            throw Error(file.errorString().toStdString());
    } catch (const Error &e) {
        // Only the first of a run of failures is reported; a successful write clears the flag, so
        // a later failure is reported again.
        if (!last_write_failed_)
            notify(QString::fromLatin1(TITLE),
                   QStringLiteral("The configuration file %1 could not be written: %2.\n"
                                  "Your changes are kept while Corvane runs and are written "
                                  "with the next successful change.")
                       .arg(file_path_, q(e.what())));
        last_write_failed_ = true;
        return false;
    }
    last_write_failed_ = false;
    return true;
}

void ConfigManager::notify(const QString &title, const QString &text)
{
    if (notice_handler_)
        notice_handler_(title, text);
    else
        pending_notices_.push_back({title, text});
}

void ConfigManager::set_notice_handler(NoticeHandler handler)
{
    notice_handler_ = std::move(handler);
    if (!notice_handler_)
        return;
    std::vector<Notice> pending;
    // The list is emptied before the handler is called, so a notice raised from inside it cannot
    // disturb the loop. An empty handler returns earlier and leaves the waiting notices queued.
    pending.swap(pending_notices_);
    for (const Notice &n : pending)
        notice_handler_(n.title, n.text);
}

namespace {
std::unique_ptr<ConfigManager> &instance()
{
    static std::unique_ptr<ConfigManager> manager;
    return manager;
}
} // namespace

// The first call builds the manager and so reads the file and perhaps the secret store; later
// calls return the same object.
ConfigManager &get_config_manager()
{
    auto &manager = instance();
    if (!manager)
        manager = std::make_unique<ConfigManager>(std::make_unique<SecretServiceStore>(),
                                                  ConfigManager::default_folder());
    return *manager;
}

// The previous manager is destroyed here, so references from get_config_manager must not be used
// afterwards. After a null pointer the next call there builds the default one.
void set_config_manager(std::unique_ptr<ConfigManager> manager)
{
    instance() = std::move(manager);
}

} // namespace corvane
