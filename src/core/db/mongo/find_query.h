// Reads the MongoDB find syntax of the query editor:
// db.<collection>.find(<filter>, <projection>) with .sort({...}), .skip(n) and .limit(n) chained
// in any order. Pure functions; any thread.
#pragma once

#include "core/db/mongo/find_options.h"
#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

inline constexpr char UNSUPPORTED_MONGO_QUERY_MESSAGE[]
    = "Unsupported MongoDB query format. Use: db.<collection>.find({...}).limit(100)";

inline constexpr std::int64_t DEFAULT_FIND_LIMIT = 100;

struct FindQuery
{
    QString collection;
    QString filter;                          // trimmed; "{}" when the parentheses hold nothing
    QString projection;                      // trimmed second argument of find; empty: none
    QString sort;                            // trimmed argument of the last .sort(); empty: none
    std::int64_t limit = DEFAULT_FIND_LIMIT; // the last .limit(); 0: no limit
    std::int64_t skip = 0;                   // the last .skip()
    // countDocuments(filter), count(filter) or find(filter).count(): the number of documents
    // the filter matches instead of the documents (limit and skip do not change it).
    bool count = false;
    // Where the filter, projection and sort texts begin in the editor text (-1: absent).
    qsizetype filter_at = -1;
    qsizetype projection_at = -1;
    qsizetype sort_at = -1;
};

// The first "db.<collection>.find(", ".countDocuments(" or ".count(" (db and the method names
// in any letter case) whose parenthesis closes makes a find query; text before it is ignored.
// The collection name is letters (with their combining marks), decimal digits of any script,
// "_" and "-". The parentheses are matched with texts in quotes and regular expression
// literals (a "/" where a value starts) skipped, so a ")" inside them or a nested bracket does
// not end an argument. countDocuments and count take a filter and nothing may follow them.
// After find(...) come, each after optional white space, .sort(<document>), .skip(<digits>),
// .limit(<digits>) (the last of each counts), .pretty() (which changes nothing) and .count()
// (the last method: the query counts); text after the chain is ignored. A count beyond the
// 64-bit range saturates (it still means "all of them").
//
// nullopt: not a find query (no head, or the find's parenthesis never closes). Throws
// corvane::Error naming the line and column where reading stopped for a find query that cannot
// be read: a bracket closed by the wrong one, a text or regular expression that never closes,
// a third argument, a count that is not digits, or another cursor method (toArray(), ...),
// whose result would not be what the table shows.
std::optional<FindQuery> parse_find_query(const QString &text);

// What the view sends to the server for one find query.
struct FindRequest
{
    QString collection;
    Json filter;
    FindOptions options;
    bool count = false; // FindQuery::count
};

// parse_find_query, then the filter, projection and sort read as read_filter_text reads them.
// Throws corvane::Error: UNSUPPORTED_MONGO_QUERY_MESSAGE for a text that is no find query, or a
// text naming the part and where (line and column of `text`) reading stopped.
FindRequest read_find_request(const QString &text);

} // namespace corvane
