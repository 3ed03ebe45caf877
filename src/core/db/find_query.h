// Reads the MongoDB find syntax of the query editor: db.<collection>.find(<filter>).limit(<n>).
// Pure function; any thread.
#pragma once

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
    std::int64_t limit = DEFAULT_FIND_LIMIT; // 0: no limit
};

// The first "db.<collection>.find(" (db, find and limit in any letter case) followed somewhere
// by ")" makes a find query. The collection name is letters (with their combining marks),
// decimal digits of any script, "_" and "-". The filter ends at the last ")" directly followed
// by ".limit(<digits>)", whose digits are the limit, else at the last ")" of the text; what
// follows is ignored. A limit beyond the 64-bit range saturates (it still means "all of them").
std::optional<FindQuery> parse_find_query(const QString &text);

} // namespace corvane
