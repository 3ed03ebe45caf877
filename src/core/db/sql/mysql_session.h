// One MariaDB Connector/C connection of the database explorer. Used by one thread at a time;
// cancel() from any thread.
#pragma once

#include "core/db/c_handles.h"
#include "core/db/sql/sql_session.h"
#include "core/json.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// What a MySQL connection asks of TLS, read from the record's "sslmode", "sslcert", "sslkey"
// and "sslrootcert".
struct MysqlTls
{
    enum class Mode { Disable, Allow, Prefer, Require, VerifyCa, VerifyFull };
    Mode mode = Mode::Prefer;
    std::optional<std::string> cert;
    std::optional<std::string> key;
    std::optional<std::string> root;
};

class MysqlSession final : public SqlSession
{
public:
    // Connects with mysql_real_connect from the members "host", "port" (text or integer),
    // "user", "password", "database" and the TLS members "sslmode" (absent: prefer),
    // "sslcert", "sslkey", "sslrootcert" (libpq's meanings; an unknown mode fails, verify-ca
    // without a root certificate fails, and require, verify-ca and verify-full fail against a
    // server that does not offer TLS). The clear-password and dialog authentication methods
    // are refused unless verify-full makes TLS with a checked server certain.
    // Automatic reconnection off, autocommit off (explicit transactions),
    // CLIENT_MULTI_STATEMENTS, utf8mb4, connect time-out 10 s, always TCP (also for
    // "localhost"). An absent or empty "port" or "database" means the client's default; a port
    // that is not a number from 1 to 65535 fails with a text naming it.
    // Throws corvane::Error with the text "ERROR <errno> (<sqlstate>): <message>" (or one naming
    // the SSL member at fault) and the step "MySQL client: connect".
    explicit MysqlSession(const Json &members);

    DbEngine engine() const override { return DbEngine::MySQL; }

    // "SHOW DATABASES;", first column of every row in server order; commits the transaction that
    // the read opened (one that the user had open before stays open, uncommitted).
    std::vector<std::string> list_databases() override;

    // The current default database (SELECT DATABASE()); empty when there is none. Ends its read
    // like list_databases.
    std::string current_database();

    // Sends the whole text in one execution (mysql_real_query; rows streamed with
    // mysql_use_result). Autocommit is off, so the text runs in a transaction, committed after
    // success, with rows or without. Every result of a multi-statement text is read, so the
    // connection never goes out of sync; the last one is returned.
    // Failures: corvane::Error "ERROR <errno> (<sqlstate>): <message>", step
    // "MySQL client: execute"; the transaction is then left for the caller to roll back. A
    // connection lost during the COMMIT throws CommitOutcomeUnknownError (do not repeat the
    // statement). A closed session throws the "closed" Error.
    QueryResult execute(const std::string &text) override;

    // mysql_commit / mysql_rollback. Every failure throws; commit() throws
    // CommitOutcomeUnknownError when the connection broke during it.
    void commit() override;
    void rollback() override;

    // The base tables of database `db_name` as (schema, table) ordered by table name, read by
    // a prepared statement with the name as its bound parameter. Commits the read transaction
    // it opened; one the caller had open stays open.
    std::vector<std::pair<std::string, std::string>>
    list_tables(const std::string &db_name) override;

    // KILL QUERY for this connection's thread, sent on a short second connection with the same
    // address, credentials and TLS settings (so through the same tunnel); its connect and reads
    // give up after 2 s.
    bool cancel() override;

    void abort_io() override;

    // A ping succeeds and the current default database equals `db_name`.
    bool serves_open(const std::string &db_name) override;

    // mysql_ping succeeds (no reconnection is attempted). False once closed.
    bool ping();

    // Idempotent. Afterwards every use throws an Error whose text contains "closed".
    void close() override;

    // The live handle; throws the "closed" Error after close().
    MYSQL *handle() const;

    // "ERROR <mysql_errno> (<mysql_sqlstate>): <mysql_error>" of the connection's last failure.
    std::string last_error_text() const;

private:
    MYSQL *handle(const char *step) const;
    // The statement's warnings (mysql_warning_count) as "Level Code: Message" notices.
    void read_warnings();
    // First column of every row of `statement`, all results drained; a transaction that the
    // read opened is committed.
    std::vector<std::string> read_rows(const char *statement, const char *step);

    // What a connection of this session is made with; kept for the cancel connection.
    struct Address
    {
        std::optional<std::string> host;
        std::optional<std::string> user;
        std::optional<std::string> password;
        unsigned int port = 0;
        MysqlTls tls;
    };

    MysqlConn conn_;
    Address address_;
    // The server's id of this connection's thread, for KILL QUERY; read once at connect, so
    // cancel() never touches conn_ from another thread.
    unsigned long thread_id_ = 0;
    // The connection's socket for abort_io(); -1 once closed. The lock keeps close() from
    // handing the number to a new file while another thread shuts it down.
    std::mutex socket_lock_;
    int socket_ = -1;
};

} // namespace corvane
