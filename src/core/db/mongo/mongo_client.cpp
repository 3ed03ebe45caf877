#include "core/db/mongo/mongo_client.h"

#include "core/db/mongo/filter_values.h"
#include "core/db/mongo/mongo_rows.h"
#include "core/error.h"

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <source_location>

namespace corvane {

namespace {

const char *const CONNECT_STEP = "MongoDB client: connect";

// MongoDB itself refuses documents nested deeper than this; failing early with a clear text
// also keeps a hostile filter from exhausting the stack of our recursive builder.
constexpr int MAX_NESTING = 100;

std::string percent_encoded(const std::string &text)
{
    // QUrl's encoding keeps exactly RFC 3986's unreserved bytes (A-Z a-z 0-9 - . _ ~).
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

std::string port_text(const Json &members)
{
    auto it = members.find("port");
    if (it == members.end() || it->is_null())
        return "27017";
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return it->dump();
    throw Error("The port must be text or an integer.", CONNECT_STEP);
}

// BSON keys are C strings: an embedded NUL would cut the name short and change the filter.
// Which document is built ("filter", "sort", "projection"), for the failure texts.
struct Building
{
    std::string what;
    std::string step;
    [[noreturn]] void fail(const std::string &message,
                           std::source_location where = std::source_location::current()) const
    {
        throw Error(message, step, where);
    }
};

void check_key(const std::string &key, const Building &b)
{
    if (key.find('\0') != std::string::npos)
        b.fail("A field name of the " + b.what + " contains a NUL character.");
}

int key_length(const std::string &key, const Building &b)
{
    check_key(key, b);
    if (key.size() > static_cast<std::size_t>(INT_MAX))
        b.fail("A field name of the " + b.what + " is too long.");
    return static_cast<int>(key.size());
}

void append_value(bson_t *parent, const std::string &key, const Json &value, int depth,
                  const Building &b);

void append_members(bson_t *document, const Json &object, int depth, const Building &b)
{
    for (const auto &[key, value] : object.items())
        append_value(document, key, value, depth, b);
}

void append_value(bson_t *parent, const std::string &key, const Json &value, int depth,
                  const Building &b)
{
    const int length = key_length(key, b);
    const char *name = key.data();
    bool ok = true;
    switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
        // The top document is level 1 and a member's container sits at depth + 2.
        if (depth + 2 > MAX_NESTING)
            b.fail("The " + b.what + " is nested more than " + std::to_string(MAX_NESTING)
                   + " levels deep.");
        bson_t child;
        if (value.is_object()) {
            ok = bson_append_document_begin(parent, name, length, &child);
            if (ok)
                append_members(&child, value, depth + 1, b);
            ok = ok && bson_append_document_end(parent, &child);
        } else {
            ok = bson_append_array_begin(parent, name, length, &child);
            std::size_t index = 0;
            if (ok)
                for (const Json &element : value)
                    append_value(&child, std::to_string(index++), element, depth + 1, b);
            ok = ok && bson_append_array_end(parent, &child);
        }
        break;
    }
    case Json::value_t::string: {
        const auto &text = value.get_ref<const std::string &>();
        if (text.size() > static_cast<std::size_t>(INT_MAX))
            b.fail("A text of the " + b.what + " is too long.");
        ok = bson_append_utf8(parent, name, length, text.data(), static_cast<int>(text.size()));
        break;
    }
    case Json::value_t::number_integer: {
        const auto number = value.get<std::int64_t>();
        // The narrowest BSON integer that holds the value, as MongoDB's own drivers write it.
        if (number >= INT32_MIN && number <= INT32_MAX)
            ok = bson_append_int32(parent, name, length, static_cast<std::int32_t>(number));
        else
            ok = bson_append_int64(parent, name, length, number);
        break;
    }
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number <= INT32_MAX) {
            ok = bson_append_int32(parent, name, length, static_cast<std::int32_t>(number));
        } else if (number <= static_cast<std::uint64_t>(INT64_MAX)) {
            ok = bson_append_int64(parent, name, length, static_cast<std::int64_t>(number));
        } else {
            // Beyond BSON's integers: Decimal128 keeps the value exact, a double would not.
            bson_decimal128_t decimal;
            ok = bson_decimal128_from_string(std::to_string(number).c_str(), &decimal)
                 && bson_append_decimal128(parent, name, length, &decimal);
        }
        break;
    }
    case Json::value_t::number_float:
        ok = bson_append_double(parent, name, length, value.get<double>());
        break;
    case Json::value_t::boolean:
        ok = bson_append_bool(parent, name, length, value.get<bool>());
        break;
    case Json::value_t::null:
        ok = bson_append_null(parent, name, length);
        break;
    case Json::value_t::binary:
        if (const auto oid_bytes = object_id_of(value)) {
            bson_oid_t oid;
            std::copy(oid_bytes->begin(), oid_bytes->end(), oid.bytes);
            ok = bson_append_oid(parent, name, length, &oid);
        } else if (const auto millis = date_of(value)) {
            ok = bson_append_date_time(parent, name, length, *millis);
        } else if (const auto regex = regex_of(value)) {
            ok = bson_append_regex_w_len(parent, name, length, regex->pattern.c_str(),
                                         static_cast<int>(regex->pattern.size()),
                                         regex->options.c_str());
        } else {
            b.fail("The " + b.what + " holds a value that has no BSON form.");
        }
        break;
    default:
        b.fail("The " + b.what + " holds a value that has no BSON form.");
    }
    if (!ok)
        b.fail("The " + b.what + " is larger than a BSON document may be.");
}

std::string checked_name(const std::string &name, const char *what, const char *step)
{
    if (name.empty())
        throw Error(std::string("No ") + what + " name given.", step);
    if (name.find('\0') != std::string::npos)
        throw Error(std::string("The ") + what + " name contains a NUL character.", step);
    return name;
}

// libmongoc quotes what it cannot parse, a password or a piece of one included, in its error
// text; the user must never see it. With credentials in the URI, the password and every quoted
// span of the text are masked.
std::string without_password(std::string message, const std::string &uri)
{
    const auto scheme = uri.find("://");
    const auto start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto query = std::min(uri.find('?', start), uri.size());
    const auto at = query == 0 ? std::string::npos : uri.rfind('@', query - 1);
    if (at == std::string::npos || at < start)
        return message;
    const auto colon = uri.find(':', start);
    if (colon != std::string::npos && colon < at && at > colon + 1) {
        const std::string password = uri.substr(colon + 1, at - colon - 1);
        for (auto pos = message.find(password); pos != std::string::npos;
             pos = message.find(password, pos + 4))
            message.replace(pos, password.size(), "****");
    }
    for (auto open = message.find('"'); open != std::string::npos;) {
        const auto close = message.find('"', open + 1);
        if (close == std::string::npos)
            break;
        message.replace(open + 1, close - open - 1, "****");
        open = message.find('"', open + 6);
    }
    return message;
}

std::vector<std::string> take_names(char **names)
{
    std::vector<std::string> result;
    for (char **name = names; name && *name; ++name)
        result.emplace_back(*name);
    bson_strfreev(names);
    return result;
}

} // namespace

void init_mongoc_once()
{
    static std::once_flag flag;
    std::call_once(flag, [] {
        mongoc_init();
        // The driver would print its warnings on stderr; failures reach the user as Errors.
        mongoc_log_set_handler(nullptr, nullptr);
    });
}

std::string mongo_connection_uri(const Json &members)
{
    const std::string host = text_member(members, "host").value_or("localhost");
    const std::string port = port_text(members);
    const std::string user = text_member(members, "user").value_or("");
    const std::string password = text_member(members, "password").value_or("");
    std::string uri = "mongodb://";
    if (!user.empty() && !password.empty())
        uri += percent_encoded(user) + ":" + percent_encoded(password) + "@";
    return uri + host + ":" + port + "/";
}

BsonDocument json_to_bson(const Json &object, const std::string &what)
{
    const Building b{what, "MongoDB client: " + what};
    if (!object.is_object())
        b.fail("The " + what + " must be a JSON object.");
    BsonDocument document(bson_new());
    append_members(document.get(), object, 0, b);
    return document;
}

MongoClient::MongoClient(const std::string &uri, bool direct_connection)
{
    init_mongoc_once();
    if (uri.find('\0') != std::string::npos)
        throw Error("The MongoDB connection URI contains a NUL character.", CONNECT_STEP);
    bson_error_t error;
    MongoUri parsed(mongoc_uri_new_with_error(uri.c_str(), &error));
    if (!parsed)
        throw Error("Invalid MongoDB connection URI: " + without_password(error.message, uri),
                    CONNECT_STEP);
    if (!mongoc_uri_set_option_as_int32(parsed.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 5000))
        throw Error("The server-selection time-out could not be set.", CONNECT_STEP);
    if (direct_connection
        && !mongoc_uri_set_option_as_bool(parsed.get(), MONGOC_URI_DIRECTCONNECTION, true))
        throw Error("A direct connection could not be requested.", CONNECT_STEP);
    MongoClientHandle client(mongoc_client_new_from_uri_with_error(parsed.get(), &error));
    if (!client)
        throw Error(without_password(error.message, uri), CONNECT_STEP);
    mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
    client_ = std::move(client);
}

std::vector<std::string> MongoClient::list_database_names()
{
    const char *const step = "MongoDB client: list databases";
    mongoc_client_t *client = live(step);
    bson_error_t error;
    char **names = mongoc_client_get_database_names_with_opts(client, nullptr, &error);
    if (!names)
        throw Error(error.message, step);
    return take_names(names);
}

std::vector<std::string> MongoClient::list_collection_names(const std::string &database)
{
    const char *const step = "MongoDB client: list collections";
    mongoc_client_t *client = live(step);
    const std::string db_name = checked_name(database, "database", step);
    MongoDatabase db(mongoc_client_get_database(client, db_name.c_str()));
    bson_error_t error;
    char **names = mongoc_database_get_collection_names_with_opts(db.get(), nullptr, &error);
    if (!names)
        throw Error(error.message, step);
    return take_names(names);
}

TableDetail MongoClient::describe_collection(const std::string &database,
                                             const std::string &collection)
{
    const char *const step = "MongoDB client: list indexes";
    mongoc_client_t *client = live(step);
    const std::string db_name = checked_name(database, "database", step);
    const std::string coll_name = checked_name(collection, "collection", step);
    MongoCollection coll(mongoc_client_get_collection(client, db_name.c_str(), coll_name.c_str()));
    MongoCursor cursor(mongoc_collection_find_indexes_with_opts(coll.get(), nullptr));
    TableDetail detail;
    const bson_t *index = nullptr;
    while (mongoc_cursor_next(cursor.get(), &index)) {
        bson_iter_t iter;
        TableIndex entry;
        if (bson_iter_init_find(&iter, index, "name") && BSON_ITER_HOLDS_UTF8(&iter))
            entry.name = bson_iter_utf8(&iter, nullptr);
        if (bson_iter_init_find(&iter, index, "key") && BSON_ITER_HOLDS_DOCUMENT(&iter)) {
            uint32_t length = 0;
            const uint8_t *data = nullptr;
            bson_iter_document(&iter, &length, &data);
            bson_t key;
            if (bson_init_static(&key, data, length)) {
                char *json = bson_as_relaxed_extended_json(&key, nullptr);
                entry.definition = json ? json : "";
                bson_free(json);
            }
        }
        if (bson_iter_init_find(&iter, index, "unique") && bson_iter_as_bool(&iter))
            entry.definition = "unique, " + entry.definition;
        detail.indexes.push_back(std::move(entry));
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error))
        throw Error(error.message, step);
    return detail;
}

std::int64_t MongoClient::count_documents(const std::string &database,
                                          const std::string &collection, const Json &filter)
{
    const char *const step = "MongoDB client: count";
    mongoc_client_t *client = live(step);
    const std::string db_name = checked_name(database, "database", step);
    const std::string coll_name = checked_name(collection, "collection", step);
    const BsonDocument query = json_to_bson(filter);
    MongoCollection coll(mongoc_client_get_collection(client, db_name.c_str(), coll_name.c_str()));
    bson_error_t error;
    const int64_t count = mongoc_collection_count_documents(coll.get(), query.get(), nullptr,
                                                            nullptr, nullptr, &error);
    if (count < 0)
        throw Error(error.message, step);
    return count;
}

void MongoClient::find_each(const std::string &database, const std::string &collection,
                            const Json &filter, const FindOptions &options, DocumentSink &sink)
{
    const char *const step = "MongoDB client: find";
    mongoc_client_t *client = live(step);
    const std::string db_name = checked_name(database, "database", step);
    const std::string coll_name = checked_name(collection, "collection", step);
    if (options.limit < 0)
        throw Error("The limit must not be negative.", step);
    if (options.skip < 0)
        throw Error("The skip count must not be negative.", step);
    const BsonDocument query = json_to_bson(filter);
    BsonDocument opts(bson_new());
    if (options.limit > 0)
        BSON_APPEND_INT64(opts.get(), "limit", options.limit);
    if (options.skip > 0)
        BSON_APPEND_INT64(opts.get(), "skip", options.skip);
    if (!options.sort.is_null()) {
        const BsonDocument sort = json_to_bson(options.sort, "sort");
        BSON_APPEND_DOCUMENT(opts.get(), "sort", sort.get());
    }
    if (!options.projection.is_null()) {
        const BsonDocument projection = json_to_bson(options.projection, "projection");
        BSON_APPEND_DOCUMENT(opts.get(), "projection", projection.get());
    }

    MongoCollection coll(mongoc_client_get_collection(client, db_name.c_str(), coll_name.c_str()));
    // Destroying the cursor early kills it on the server: the documents after a stop are
    // never fetched.
    MongoCursor cursor(
        mongoc_collection_find_with_opts(coll.get(), query.get(), opts.get(), nullptr));
    const bson_t *document = nullptr;
    while (mongoc_cursor_next(cursor.get(), &document)) {
        if (!sink.add(*document))
            return;
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error))
        throw Error(error.message, step);
}

QueryResult MongoClient::find_rows(const std::string &database, const std::string &collection,
                                   const Json &filter, const FindOptions &options)
{
    DocumentRows rows(budget_);
    find_each(database, collection, filter, options, rows);
    return rows.take_result();
}

std::vector<BsonDocument> MongoClient::find(const std::string &database,
                                            const std::string &collection, const Json &filter,
                                            std::int64_t limit)
{
    FindOptions options;
    options.limit = limit;
    struct Copies : DocumentSink
    {
        std::vector<BsonDocument> documents;
        bool add(const bson_t &document) override
        {
            documents.emplace_back(bson_copy(&document));
            return true;
        }
    } copies;
    find_each(database, collection, filter, options, copies);
    return std::move(copies.documents);
}

void MongoClient::close()
{
    client_.reset();
}

bool MongoClient::is_closed() const
{
    return !client_;
}

const mongoc_uri_t *MongoClient::uri() const
{
    return mongoc_client_get_uri(live("MongoDB client"));
}

mongoc_client_t *MongoClient::live(const char *step) const
{
    if (!client_)
        throw Error("The MongoDB client is closed.", step);
    return client_.get();
}

} // namespace corvane
