/*
 * Maps a record's "type" text to a DbEngine by exact, case-sensitive comparison: a missing type
 * gives PostgreSQL, while "mysql" gives Unknown.
 */
#include "core/db/db_engine.h"

namespace corvane {

std::string engine_type_text(const Json &params)
{
    return text_member(params, "type").value_or("PostgreSQL");
}

DbEngine parse_db_engine(const std::string &type_text)
{
    if (type_text == "PostgreSQL")
        return DbEngine::PostgreSQL;
    if (type_text == "MySQL")
        return DbEngine::MySQL;
    if (type_text == "MongoDB")
        return DbEngine::MongoDB;
    return DbEngine::Unknown;
}

} // namespace corvane
