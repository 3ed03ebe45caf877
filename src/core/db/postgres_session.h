// One libpq connection of the database explorer. Used on the UI thread only (blocking calls).
#pragma once

#include "core/db/c_handles.h"
#include "core/json.h"

#include <string>
#include <vector>

namespace corvane {

class PostgresSession
{
public:
    // Connects with PQconnectdbParams: every member of `members` is one libpq keyword ("host",
    // "port", "dbname", "user", "password", "sslmode", "sslcert", "sslkey", "sslrootcert"),
    // texts as they are and integers as their digits. connect_timeout is 10 s unless given.
    // Throws corvane::Error with libpq's text and the step "PostgreSQL client: connect".
    explicit PostgresSession(const Json &members);

    PostgresSession(const PostgresSession &) = delete;
    PostgresSession &operator=(const PostgresSession &) = delete;

    // "SELECT datname FROM pg_database WHERE datistemplate = false;", first column of every
    // row in server order. Leaves no transaction open behind it.
    std::vector<std::string> list_databases();

    // The connection's database name (PQdb).
    std::string database_name() const;

    // Closed by close(), or marked broken by libpq (status other than CONNECTION_OK).
    bool is_closed() const;

    // Idempotent. Afterwards every use throws an Error whose text contains "closed".
    void close();

    // The live handle; throws the "closed" Error after close().
    PGconn *handle() const;

private:
    PGconn *handle(const char *step) const;

    PgConn conn_;
};

} // namespace corvane
