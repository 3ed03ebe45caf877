// The MongoDB client of the database explorer, on libmongoc. Used on the UI thread only.
#pragma once

#include "core/db/c_handles.h"
#include "core/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// "mongodb://user:password@host:port/" with both percent-encoded (RFC 3986 unreserved bytes
// kept) when user and password are both non-empty, else "mongodb://host:port/". Reads "host"
// (absent: localhost), "port" (text or integer; absent: 27017), "user" and "password".
std::string mongo_connection_uri(const Json &members);

class MongoClient
{
public:
    // Parses `uri` and sets serverSelectionTimeoutMS=5000 on the URI object; with
    // `direct_connection` (a tunnel's one forwarded address) also directConnection=true, so
    // discovery never tries hosts outside it. Throws corvane::Error ("MongoDB client: ...").
    MongoClient(const std::string &uri, bool direct_connection);

    MongoClient(const MongoClient &) = delete;
    MongoClient &operator=(const MongoClient &) = delete;

    std::vector<std::string> list_database_names();
    std::vector<std::string> list_collection_names(const std::string &database);

    // Documents matching `filter` (a JSON object, built into BSON by our own code: member names
    // such as "$oid" stay plain names), at most `limit` of them (0: no limit), server order.
    // A filter that is not an object fails.
    std::vector<BsonDocument> find(const std::string &database, const std::string &collection,
                                   const Json &filter, std::int64_t limit);

    // Idempotent. Afterwards every use throws an Error whose text contains "closed".
    void close();
    bool is_closed() const;

private:
    MongoClientHandle client_;
};

} // namespace corvane
