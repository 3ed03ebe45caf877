/*
 * Reads a connection address by its scheme: parse_connection_uri picks one reader, which fills a
 * ConnectionUri or throws an Error under the common step name. PostgreSQL and MongoDB addresses go
 * to their client libraries, while MySQL ones are taken apart with QUrl and their TLS mode is put
 * into libpq's words. Options that have no field are collected in not_carried_over, so a caller
 * can tell what was left out. No connection is made here.
 */
#include "core/db/connection_uri.h"

#include "core/db/c_handles.h"
#include "core/db/mongo/mongo_client.h"
#include "core/error.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cctype>
#include <memory>

namespace corvane {

namespace {

const char *const STEP = "Connection address";

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 must pass
    // as unsigned char where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string scheme_of(const std::string &text)
{
    const std::size_t end = text.find("://");
    return end == std::string::npos ? std::string() : lower(text.substr(0, end));
}

ConnectionUri postgres_uri(const std::string &text)
{
    char *error = nullptr;
    std::unique_ptr<PQconninfoOption, CHandleDeleter<PQconninfoFree>> options(
        PQconninfoParse(text.c_str(), &error));
    // On failure libpq hands over a message that has to be copied before PQfreemem releases it;
    // the pointer stays null when memory ran out.
    if (!options) {
        const std::string why = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        throw Error("Not a PostgreSQL address: " + why, STEP);
    }
    ConnectionUri uri;
    uri.type = "PostgreSQL";
    // The array ends at an entry with a null keyword. A null val means the address did not give
    // that option, since PQconninfoParse fills in no defaults.
    for (const PQconninfoOption *option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr)
            continue;
        const std::string keyword = option->keyword;
        const std::string value = option->val;
        // The first non-empty of the two wins, so a hostaddr that comes after host does not
        // replace the name.
        if (keyword == "host" || keyword == "hostaddr")
            uri.host = uri.host.empty() ? value : uri.host;
        else if (keyword == "port")
            uri.port = value;
        else if (keyword == "dbname")
            uri.dbname = value;
        else if (keyword == "user")
            uri.user = value;
        else if (keyword == "password")
            uri.password = value;
        else if (keyword == "sslmode")
            uri.sslmode = value;
        else if (keyword == "sslcert")
            uri.sslcert = value;
        else if (keyword == "sslkey")
            uri.sslkey = value;
        else if (keyword == "sslrootcert")
            uri.sslrootcert = value;
        else
            uri.not_carried_over.push_back(keyword + "=" + value);
    }
    return uri;
}

// MySQL's own names of its TLS modes, as its URIs and clients write them, in libpq's words.
std::optional<std::string> libpq_ssl_mode(const std::string &mysql_mode)
{
    static const std::pair<const char *, const char *> MODES[]
        = {{"disabled", "disable"},
           {"preferred", "prefer"},
           {"required", "require"},
           {"verify_ca", "verify-ca"},
           {"verify_identity", "verify-full"},
           {"disable", "disable"},
           {"allow", "allow"},
           {"prefer", "prefer"},
           {"require", "require"},
           {"verify-ca", "verify-ca"},
           {"verify-full", "verify-full"}};
    // Both spellings are in the table: "VERIFY_CA" becomes "verify-ca", and a libpq word maps to
    // itself. An unknown mode gives nullopt, and mysql_uri then lists the option as written.
    const std::string mode = lower(mysql_mode);
    for (const auto &[name, libpq] : MODES)
        if (mode == name)
            return std::string(libpq);
    return std::nullopt;
}

ConnectionUri mysql_uri(const std::string &text)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // An address can be valid for QUrl and still have no host; there is no error text then, so the
    // reason is added here.
    if (!url.isValid() || url.host().isEmpty())
        throw Error("Not a MySQL address: " + url.errorString().toStdString()
                        + (url.isValid() ? "no host" : ""),
                    STEP);
    ConnectionUri uri;
    uri.type = "MySQL";
    uri.host = url.host(QUrl::FullyDecoded).toStdString();
    // QUrl gives -1 when no port is written; the field then stays empty.
    if (url.port() > 0)
        uri.port = std::to_string(url.port());
    uri.user = url.userName(QUrl::FullyDecoded).toStdString();
    uri.password = url.password(QUrl::FullyDecoded).toStdString();
    // Only the slash between host and path goes: "/shop" names the database "shop", and "/" leaves
    // the name empty.
    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    uri.dbname = path.toStdString();
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        const std::string name = key.toStdString();
        const std::string shown = name + "=" + value.toStdString();
        const std::string plain = lower(name);
        if (plain == "ssl-mode" || plain == "sslmode") {
            uri.sslmode = libpq_ssl_mode(value.toStdString());
            if (!uri.sslmode)
                uri.not_carried_over.push_back(shown);
        } else if (plain == "ssl-ca" || plain == "sslrootcert") {
            uri.sslrootcert = value.toStdString();
        } else if (plain == "ssl-cert" || plain == "sslcert") {
            uri.sslcert = value.toStdString();
        } else if (plain == "ssl-key" || plain == "sslkey") {
            uri.sslkey = value.toStdString();
        } else {
            uri.not_carried_over.push_back(shown);
        }
    }
    return uri;
}

ConnectionUri mongo_uri(const std::string &text)
{
    // libmongoc must be initialised before its other functions are used.
    init_mongoc_once();
    bson_error_t error{};
    MongoUri parsed(mongoc_uri_new_with_error(text.c_str(), &error));
    if (!parsed)
        throw Error(std::string("Not a MongoDB address: ") + error.message, STEP);
    const mongoc_host_list_t *hosts = mongoc_uri_get_hosts(parsed.get());
    if (hosts == nullptr)
        throw Error("Not a MongoDB address: it names no server", STEP);
    ConnectionUri uri;
    uri.type = "MongoDB";
    // A record holds one server, so the first host is taken and the others are only listed.
    uri.host = hosts->host;
    uri.port = std::to_string(hosts->port);
    for (const mongoc_host_list_t *more = hosts->next; more != nullptr; more = more->next)
        uri.not_carried_over.push_back(std::string("host ") + more->host_and_port);
    if (const char *user = mongoc_uri_get_username(parsed.get()))
        uri.user = user;
    if (const char *password = mongoc_uri_get_password(parsed.get()))
        uri.password = password;
    // The record's database is the one credentials are checked against.
    if (const char *source = mongoc_uri_get_auth_source(parsed.get()))
        uri.dbname = source;
    else if (const char *database = mongoc_uri_get_database(parsed.get()))
        uri.dbname = database;
    bson_iter_t iter;
    const bson_t *options = mongoc_uri_get_options(parsed.get());
    if (options != nullptr && bson_iter_init(&iter, options)) {
        while (bson_iter_next(&iter)) {
            // Compared in lower case, as the constant is written. authSource is skipped because
            // dbname already has it; of the other options only the name is kept, not the value.
            const std::string key = lower(bson_iter_key(&iter));
            if (key != MONGOC_URI_AUTHSOURCE)
                uri.not_carried_over.push_back(bson_iter_key(&iter));
        }
    }
    return uri;
}

} // namespace

bool looks_like_connection_uri(const std::string &text)
{
    const std::string scheme = scheme_of(text);
    return scheme == "postgresql" || scheme == "postgres" || scheme == "mysql"
           || scheme == "mariadb" || scheme == "mongodb" || scheme == "mongodb+srv";
}

ConnectionUri parse_connection_uri(const std::string &text)
{
    const std::string scheme = scheme_of(text);
    if (scheme == "postgresql" || scheme == "postgres")
        return postgres_uri(text);
    if (scheme == "mysql" || scheme == "mariadb")
        return mysql_uri(text);
    if (scheme == "mongodb")
        return mongo_uri(text);
    if (scheme == "mongodb+srv")
        throw Error("A mongodb+srv:// address names a DNS record, not a server: enter the host "
                    "and port of one server instead",
                    STEP);
    throw Error("Not a connection address: it must start with postgresql://, mysql://, "
                "mariadb:// or mongodb://",
                STEP);
}

} // namespace corvane
