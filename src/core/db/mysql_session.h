// One MariaDB Connector/C connection of the database explorer. Used on the UI thread only.
#pragma once

#include "core/db/c_handles.h"
#include "core/json.h"

#include <string>
#include <vector>

namespace corvane {

class MysqlSession
{
public:
    // Connects with mysql_real_connect from the members "host", "port" (text or integer),
    // "user", "password" and "database"; automatic reconnection off, autocommit off (explicit
    // transactions), CLIENT_MULTI_STATEMENTS, utf8mb4, connect time-out 10 s.
    // Throws corvane::Error with the text "ERROR <errno> (<sqlstate>): <message>" and the step
    // "MySQL client: connect".
    explicit MysqlSession(const Json &members);

    MysqlSession(const MysqlSession &) = delete;
    MysqlSession &operator=(const MysqlSession &) = delete;

    // "SHOW DATABASES;", first column of every row in server order; ends its transaction.
    std::vector<std::string> list_databases();

    // The current default database (SELECT DATABASE()); empty when there is none.
    std::string current_database();

    // mysql_ping succeeds (no reconnection is attempted). False once closed.
    bool ping();

    // Idempotent. Afterwards every use throws an Error whose text contains "closed".
    void close();

    // The live handle; throws the "closed" Error after close().
    MYSQL *handle() const;

    // "ERROR <mysql_errno> (<mysql_sqlstate>): <mysql_error>" of the connection's last failure.
    std::string last_error_text() const;

private:
    MYSQL *handle(const char *step) const;
    // First column of every row of `statement`, all results drained; a transaction that the
    // read opened is committed.
    std::vector<std::string> read_rows(const char *statement, const char *step);

    MysqlConn conn_;
};

} // namespace corvane
