// The database explorer's one connection: a PostgreSQL session, a MySQL session or a MongoDB
// client, whichever engine the view works with. UI thread only (every call blocks).
#pragma once

#include "core/json.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

class MongoClient;
class MysqlSession;
class PostgresSession;

class DbConnection
{
public:
    // Connect with the engine's members (see connect_server / _ensure_connection); throws
    // corvane::Error. `direct_connection`: MongoDB only, for the tunnel's one forwarded address.
    static std::unique_ptr<DbConnection> open_postgres(const Json &members);
    static std::unique_ptr<DbConnection> open_mysql(const Json &members);
    static std::unique_ptr<DbConnection> open_mongo(const std::string &uri, bool direct_connection);

    ~DbConnection();
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    // The engine's own session, or null for another engine.
    PostgresSession *postgres() const;
    MysqlSession *mysql() const;
    MongoClient *mongo() const;

    // The server's databases in the engine's listing order (MongoDB: as the client reports
    // them; the view sorts).
    std::vector<std::string> list_databases();

    // Serves `db_name` and does not count as closed: PostgreSQL by libpq's status and its
    // database name, MySQL by a ping and its current default database; a MongoDB client serves
    // every database until the view closes it. Closed-state checks come first, so a closed
    // connection answers false instead of failing.
    bool serves_open(const std::string &db_name);

    // Idempotent; afterwards every use fails with a text containing "closed".
    void close();

private:
    using Session = std::variant<std::unique_ptr<PostgresSession>, std::unique_ptr<MysqlSession>,
                                 std::unique_ptr<MongoClient>>;
    explicit DbConnection(Session session);

    Session session_;
};

} // namespace corvane
