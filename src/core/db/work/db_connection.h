// The database explorer's one connection: an SQL session (PostgreSQL or MySQL) or a MongoDB
// client, whichever engine the record names. Used by one thread at a time; cancel() from any.
#pragma once

#include "core/db/db_engine.h"
#include "core/json.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

class MongoClient;
class MysqlSession;
class PostgresSession;
class SqlSession;

class DbConnection
{
public:
    // Connects with `members` as connection_members() built them for `engine`; throws
    // corvane::Error. `through_tunnel`: MongoDB only, so the client talks to the tunnel's one
    // forwarded address and never discovers hosts outside it. An engine we do not know has
    // no connection: it throws. `abandon`: PostgreSQL gives up its attempt at once when it
    // turns true (the other engines' clients finish theirs first).
    static std::unique_ptr<DbConnection> open(DbEngine engine, const Json &members,
                                              bool through_tunnel,
                                              const std::atomic<bool> *abandon = nullptr);

    ~DbConnection();
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    DbEngine engine() const;

    // The SQL session, or null for MongoDB.
    SqlSession *sql() const;
    // The engine's own session or client, or null for another engine.
    PostgresSession *postgres() const;
    MysqlSession *mysql() const;
    MongoClient *mongo() const;

    // The server's databases in the engine's listing order: PostgreSQL and MySQL as the server
    // returns them, MongoDB sorted by code point.
    std::vector<std::string> list_databases();

    // Serves `db_name` and does not count as closed: PostgreSQL by libpq's status and its
    // database name, MySQL by a ping and its current default database; a MongoDB client serves
    // every database until it is closed. A closed connection answers false instead of failing.
    bool serves_open(const std::string &db_name);

    // Any thread: the SQL session's cancel request (nothing for MongoDB, whose client the
    // caller abandons instead); abort(): shuts the SQL session's socket down.
    void cancel();
    void abort();

    // Idempotent; afterwards every use fails with a text containing "closed".
    void close();

private:
    DbConnection() = default;

    std::unique_ptr<SqlSession> sql_;
    std::unique_ptr<MongoClient> mongo_;
};

} // namespace corvane
