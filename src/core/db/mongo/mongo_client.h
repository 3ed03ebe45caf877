// The MongoDB client of the database explorer, on libmongoc. Used on the UI thread only.
#pragma once

#include "core/db/c_handles.h"
#include "core/db/mongo/find_options.h"
#include "core/db/mongo/mongo_rows.h"
#include "core/db/results/query_result.h"
#include "core/db/table_detail.h"
#include "core/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// "mongodb://user:password@host:port/" with both percent-encoded (RFC 3986 unreserved bytes
// kept) when user and password are both non-empty, else "mongodb://host:port/". Reads "host"
// (absent: localhost), "port" (text or integer; absent: 27017), "user" and "password".
std::string mongo_connection_uri(const Json &members);

// The driver's one-time start, on first use from any thread.
void init_mongoc_once();

// The BSON form of a JSON object, built member by member in order: objects, arrays, texts,
// integers (int32 when the value fits, else int64; unsigned values beyond int64 as an exact
// Decimal128), doubles, booleans and null. No extended-JSON reading: a member named "$oid" or
// "$date" stays an ordinary member. Throws corvane::Error ("MongoDB client: filter") for a value
// that is not an object, a NUL inside a field name, or nesting deeper than 100 levels.
// The shell values of filter_values.h become an ObjectId and a date. `what` names the document
// in failure texts and their step ("MongoDB client: <what>").
BsonDocument json_to_bson(const Json &object, const std::string &what = "filter");

class MongoClient
{
public:
    // Parses `uri` and sets serverSelectionTimeoutMS=5000 on the URI object; with
    // `direct_connection` (a tunnel's one forwarded address) also directConnection=true, so
    // discovery never tries hosts outside it. Throws corvane::Error ("MongoDB client: ...").
    // The first client initialises libmongoc (once per process) and silences its console log.
    MongoClient(const std::string &uri, bool direct_connection);

    MongoClient(const MongoClient &) = delete;
    MongoClient &operator=(const MongoClient &) = delete;

    std::vector<std::string> list_database_names();
    std::vector<std::string> list_collection_names(const std::string &database);

    // The collection's indexes (listIndexes) in the server's order, each with its key document
    // as relaxed extended JSON; no columns (documents have no fixed fields).
    TableDetail describe_collection(const std::string &database, const std::string &collection);

    // The number of documents matching `filter` (countDocuments), counted by the server.
    std::int64_t count_documents(const std::string &database, const std::string &collection,
                                 const Json &filter);

    // Hands the documents matching `filter` (a JSON object, built into BSON by our own code:
    // member names such as "$oid" stay plain names) with `options` to `sink`, in the server's
    // order, until it answers false: the cursor stops there and the rest is never fetched. A
    // filter, sort or projection that is not an object, a negative limit or skip, or an empty
    // name fails.
    void find_each(const std::string &database, const std::string &collection, const Json &filter,
                   const FindOptions &options, DocumentSink &sink);

    // The matching documents as table rows (DocumentRows), within the result budget: the
    // cursor stops at the first document that would pass it, and the result says so.
    QueryResult find_rows(const std::string &database, const std::string &collection,
                          const Json &filter, const FindOptions &options);

    // Copies of the matching documents, at most `limit` of them (0: no limit), no budget.
    std::vector<BsonDocument> find(const std::string &database, const std::string &collection,
                                   const Json &filter, std::int64_t limit);

    // Test seam: the budget of find_rows (default ResultBudget{}).
    void set_result_budget(const ResultBudget &budget) { budget_ = budget; }

    // Idempotent. Afterwards every use throws an Error whose text contains "closed".
    void close();
    bool is_closed() const;

    // The URI object the client was made from, with the options set above; throws after close().
    const mongoc_uri_t *uri() const;

private:
    mongoc_client_t *live(const char *step) const;

    MongoClientHandle client_;
    ResultBudget budget_;
};

} // namespace corvane
