/*
 * Holds one of three engine sessions in a variant and forwards the shared operations to it. An
 * open function constructs the session and fixes the engine for the object's lifetime; the
 * accessors then test the variant by type. list_databases() and serves_open() ask for PostgreSQL,
 * then MySQL, and take MongoDB as the remaining case, so a fourth engine would need its own branch
 * in both.
 */
#include "ui/db/db_connection.h"

#include "core/db/mongo_client.h"
#include "core/db/mysql_session.h"
#include "core/db/postgres_session.h"

namespace corvane {

DbConnection::DbConnection(Session session)
    : session_(std::move(session))
{}

// Defined here because deleting through unique_ptr needs the complete session types, which the
// header only declares.
DbConnection::~DbConnection() = default;

std::unique_ptr<DbConnection> DbConnection::open_postgres(const Json &members)
{
    // The constructor is private, so std::make_unique cannot be used for the outer object.
    return std::unique_ptr<DbConnection>(
        new DbConnection(std::make_unique<PostgresSession>(members)));
}

std::unique_ptr<DbConnection> DbConnection::open_mysql(const Json &members)
{
    return std::unique_ptr<DbConnection>(new DbConnection(std::make_unique<MysqlSession>(members)));
}

std::unique_ptr<DbConnection> DbConnection::open_mongo(const std::string &uri,
                                                       bool direct_connection)
{
    return std::unique_ptr<DbConnection>(
        new DbConnection(std::make_unique<MongoClient>(uri, direct_connection)));
}

PostgresSession *DbConnection::postgres() const
{
    const auto *session = std::get_if<std::unique_ptr<PostgresSession>>(&session_);
    // The variant yields a pointer to its unique_ptr; callers get a borrowed session that this
    // object still owns.
    return session ? session->get() : nullptr;
}

MysqlSession *DbConnection::mysql() const
{
    const auto *session = std::get_if<std::unique_ptr<MysqlSession>>(&session_);
    return session ? session->get() : nullptr;
}

MongoClient *DbConnection::mongo() const
{
    const auto *session = std::get_if<std::unique_ptr<MongoClient>>(&session_);
    return session ? session->get() : nullptr;
}

std::vector<std::string> DbConnection::list_databases()
{
    if (PostgresSession *pg = postgres())
        return pg->list_databases();
    if (MysqlSession *my = mysql())
        return my->list_databases();
    return mongo()->list_database_names();
}

bool DbConnection::serves_open(const std::string &db_name)
{
    if (PostgresSession *pg = postgres())
        return !pg->is_closed() && pg->database_name() == db_name;
    if (MysqlSession *my = mysql())
        return my->ping() && my->current_database() == db_name;
    // A client serves every database of its server; one the view has closed serves none, or a
    // failed switch would leave the view on it for good.
    return !mongo()->is_closed();
}

void DbConnection::close()
{
    // Compiles only while each session type has a close() member.
    std::visit([](auto &session) { session->close(); }, session_);
}

} // namespace corvane
