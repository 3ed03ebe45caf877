/*
 * Chooses the session class for an engine and forwards the explorer's calls to it. open() fills
 * exactly one of sql_ and mongo_ or throws, and the other methods build on that: where sql_ is
 * null they take mongo_ to be there without testing it.
 */
#include "core/db/work/db_connection.h"

#include "core/db/mongo/mongo_client.h"
#include "core/db/sql/mysql_session.h"
#include "core/db/sql/postgres_session.h"
#include "core/error.h"

#include <algorithm>

namespace corvane {

// Defined here, where the session classes are complete types; from the header's forward
// declarations unique_ptr could not delete them.
DbConnection::~DbConnection() = default;

std::unique_ptr<DbConnection> DbConnection::open(DbEngine engine, const Json &members,
                                                 bool through_tunnel,
                                                 const std::atomic<bool> *abandon)
{
    // The constructor is private, so make_unique cannot call it. If a session's constructor throws
    // below, conn is freed on the way out.
    std::unique_ptr<DbConnection> conn(new DbConnection);
    switch (engine) {
    case DbEngine::PostgreSQL:
        conn->sql_ = std::make_unique<PostgresSession>(members, abandon);
        break;
    case DbEngine::MySQL:
        conn->sql_ = std::make_unique<MysqlSession>(members);
        break;
    case DbEngine::MongoDB:
        conn->mongo_ = std::make_unique<MongoClient>(mongo_connection_uri(members), through_tunnel);
        break;
    case DbEngine::Unknown:
        throw Error("The connection names no known database engine.", "Database explorer: connect");
    }
    return conn;
}

DbEngine DbConnection::engine() const
{
    return sql_ ? sql_->engine() : DbEngine::MongoDB;
}

SqlSession *DbConnection::sql() const
{
    return sql_.get();
}

PostgresSession *DbConnection::postgres() const
{
    // A dynamic_cast of null gives null, so MongoDB needs no test of its own.
    return dynamic_cast<PostgresSession *>(sql_.get());
}

MysqlSession *DbConnection::mysql() const
{
    return dynamic_cast<MysqlSession *>(sql_.get());
}

MongoClient *DbConnection::mongo() const
{
    return mongo_.get();
}

std::vector<std::string> DbConnection::list_databases()
{
    if (sql_)
        return sql_->list_databases();
    std::vector<std::string> names = mongo_->list_database_names();
    // Byte order of UTF-8 is code point order.
    std::sort(names.begin(), names.end());
    return names;
}

bool DbConnection::serves_open(const std::string &db_name)
{
    if (sql_)
        return sql_->serves_open(db_name);
    // A client serves every database of its server; one that was closed serves none, or a
    // failed switch would leave the view on it for good.
    return !mongo_->is_closed();
}

void DbConnection::cancel()
{
    if (sql_)
        sql_->cancel();
}

void DbConnection::abort()
{
    // Like cancel(), this does nothing for MongoDB.
    if (sql_)
        sql_->abort_io();
}

void DbConnection::close()
{
    if (sql_)
        sql_->close();
    else
        mongo_->close();
}

} // namespace corvane
