/*
 * Keeps secrets under a record id and a field name, either in the desktop's Secret Service through
 * libsecret's blocking calls or in a map in memory. For libsecret, the schema together with the
 * attributes "id" and "field" addresses an entry, and a reported GError goes through
 * throw_store_error, which turns it into an Error. The memory store runs check() before it touches
 * its map, so a store that is switched off fails without reading or changing an entry.
 */
#include "core/config/secret_store.h"

#include "core/error.h"

#include <libsecret/secret.h>

namespace corvane {

namespace {

const SecretSchema *schema()
{
    // The nullptr name ends the attribute list. With SECRET_SCHEMA_NONE libsecret matches the
    // schema name as well as the attributes, so entries stored under one name are not found under
    // another.
    static const SecretSchema s = {"org.corvane.Connection",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"field", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct GErrorDeleter
{
    void operator()(GError *e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Takes ownership of `raw`: its message is copied into the Error before unwinding frees it. `raw`
// may be null, as when put() gets a false result without details; the text then ends in "unknown
// error".
[[noreturn]] void throw_store_error(GError *raw)
{
    GErrorPtr error(raw);
    throw Error(std::string("The secret store is not available: ")
                + (error && error->message ? error->message : "unknown error"));
}

struct GHashTableDeleter
{
    void operator()(GHashTable *t) const { g_hash_table_unref(t); }
};

} // namespace

void SecretServiceStore::put(const SecretKey &key, const std::string &secret)
{
    GError *error = nullptr;
    const std::string label = "Corvane connection " + key.first + " (" + key.second + ")";
    // The attributes are name and value pairs closed by a nullptr. An item with the same id and
    // field is updated, so a second put() replaces the secret.
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error, "id",
        key.first.c_str(), "field", key.second.c_str(), nullptr);
    if (!ok || error)
        throw_store_error(error);
}

std::optional<std::string> SecretServiceStore::fetch(const SecretKey &key)
{
    GError *error = nullptr;
    gchar *value = secret_password_lookup_sync(schema(), nullptr, &error, "id", key.first.c_str(),
                                               "field", key.second.c_str(), nullptr);
    if (error)
        throw_store_error(error);
    if (!value)
        return std::nullopt;
    // The buffer belongs to this function and secret_password_free releases it, so the text is
    // copied out first.
    std::string result(value);
    secret_password_free(value);
    return result;
}

void SecretServiceStore::remove(const SecretKey &key)
{
    GError *error = nullptr;
    // The boolean result is not needed: false without an error means that nothing matched, which
    // the interface does not count as a failure.
    secret_password_clear_sync(schema(), nullptr, &error, "id", key.first.c_str(), "field",
                               key.second.c_str(), nullptr);
    if (error)
        throw_store_error(error);
}

std::map<SecretKey, std::string> SecretServiceStore::fetch_all()
{
    GError *error = nullptr;
    // Left empty on purpose: with no attributes to compare, the schema alone selects the items.
    std::unique_ptr<GHashTable, GHashTableDeleter> attributes(
        g_hash_table_new(g_str_hash, g_str_equal));
    GList *items = secret_password_searchv_sync(
        schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK
                                       | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    if (error)
        throw_store_error(error);

    std::map<SecretKey, std::string> result;
    for (GList *l = items; l; l = l->next) {
        auto *retrievable = static_cast<SecretRetrievable *>(l->data);
        GHashTable *attrs = secret_retrievable_get_attributes(retrievable);
        const auto *id = static_cast<const char *>(g_hash_table_lookup(attrs, "id"));
        const auto *field = static_cast<const char *>(g_hash_table_lookup(attrs, "field"));
        GError *value_error = nullptr;
        SecretValue *value
            = secret_retrievable_retrieve_secret_sync(retrievable, nullptr, &value_error);
        // throw_store_error does not return, so the attributes and the whole item list must be
        // released before the call.
        if (value_error) {
            g_hash_table_unref(attrs);
            g_list_free_full(items, g_object_unref);
            throw_store_error(value_error);
        }
        if (id && field && value) {
            const char *text = secret_value_get_text(value);
            // Should two items carry the same id and field, the later one in the list wins. A
            // secret that libsecret does not regard as text gives a null pointer and is stored as
            // empty.
            result[{id, field}] = text ? text : "";
        }
        if (value)
            secret_value_unref(value);
        g_hash_table_unref(attrs);
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

void MemorySecretStore::check()
{
    // Counted before the test, so refused calls show up in calls() too.
    ++calls_;
    if (!available_)
        throw Error("The secret store is not available: memory store switched off");
}

void MemorySecretStore::put(const SecretKey &key, const std::string &secret)
{
    check();
    entries_[key] = secret;
}

std::optional<std::string> MemorySecretStore::fetch(const SecretKey &key)
{
    check();
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

void MemorySecretStore::remove(const SecretKey &key)
{
    check();
    entries_.erase(key);
}

std::map<SecretKey, std::string> MemorySecretStore::fetch_all()
{
    check();
    return entries_;
}

} // namespace corvane
