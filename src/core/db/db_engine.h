// The database engine a connection record names in "type", read once so that nothing else
// compares engine names as texts. Pure; any thread.
#pragma once

#include "core/json.h"

#include <string>

namespace corvane {

enum class DbEngine {
    PostgreSQL,
    MySQL,
    MongoDB,
    // A "type" naming no engine we know: the view shows its server node and connects nowhere.
    Unknown,
};

// The record's "type" text, "PostgreSQL" when absent (older records have none).
std::string engine_type_text(const Json &params);

DbEngine parse_db_engine(const std::string &type_text);

inline DbEngine engine_of(const Json &params)
{
    return parse_db_engine(engine_type_text(params));
}

inline bool is_sql_engine(DbEngine engine)
{
    return engine == DbEngine::PostgreSQL || engine == DbEngine::MySQL;
}

} // namespace corvane
