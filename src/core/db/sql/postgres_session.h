// One libpq connection of the database explorer. Used by one thread at a time (blocking calls);
// cancel() from any thread.
#pragma once

#include "core/db/c_handles.h"
#include "core/db/sql/sql_session.h"
#include "core/json.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

class PostgresSession final : public SqlSession
{
public:
    // Connects with libpq's non-blocking connect: every member of `members` is one libpq keyword
    // ("host", "port", "dbname", "user", "password", "sslmode", "sslcert", "sslkey",
    // "sslrootcert"), texts as they are and integers as their digits; expand_dbname is off, so a
    // "dbname" that looks like a connection string stays a name. connect_timeout is 10 s and
    // client_encoding UTF8 unless given; connect_timeout bounds the whole attempt. A failed connect
    // throws ConnectError with libpq's text, the step "PostgreSQL client: connect" and the fault
    // read from how far libpq got (its connection states, whether a password was used). Throws
    // corvane::Error for a member that is neither text nor an integer or that holds a NUL
    // character. While *abandon (when given) turns true, the attempt stops within a moment,
    // its socket closed, with ConnectFault::Cancelled.
    explicit PostgresSession(const Json &members, const std::atomic<bool> *abandon = nullptr);

    ~PostgresSession() override;

    DbEngine engine() const override { return DbEngine::PostgreSQL; }
    std::string server_version() override;

    // "SELECT datname FROM pg_database WHERE datistemplate = false;", first column of every
    // row in server order. Leaves no transaction open behind it.
    std::vector<std::string> list_databases() override;

    // Sends the text as it stands (PQsendQuery, rows streamed in single-row mode): one
    // simple query is one implicit transaction unless the text holds its own BEGIN / COMMIT,
    // so no BEGIN or COMMIT of the session's own surrounds it. Afterwards PQtransactionStatus
    // says whether the user's transaction is open (INTRANS) or aborted (INERROR). Of several
    // statements the last result is returned, as PQexec does. A COMMIT the server answers
    // with ROLLBACK (an aborted transaction) fails with "rolled back, nothing committed".
    // Failures: StatementError with the server's text, step "PostgreSQL client: execute",
    // lost when PQstatus is CONNECTION_BAD afterwards; a closed or broken session throws the
    // "closed" StatementError without sending anything.
    QueryResult execute(const std::string &text) override;

    // COMMIT / ROLLBACK of the open transaction (a no-op with a server warning when none is
    // open). Every failure throws; commit() throws CommitOutcomeUnknownError when the
    // connection broke during it.
    void commit() override;
    void rollback() override;

    // The base tables of every schema but information_schema and pg_catalog of the database
    // the connection serves, as (schema, table) ordered by schema then table; views are not
    // listed. `db_name` is not used: the connection already serves that database. Leaves no
    // transaction open behind it.
    std::vector<std::pair<std::string, std::string>>
    list_tables(const std::string &db_name) override;

    TableDetail describe_table(const std::string &db_name, const std::string &schema,
                               const std::string &table) override;

    // libpq's cancel request (PQcancel) on a connection of its own to the same address.
    bool cancel() override;

    // PQconsumeInput, then PQstatus: no round trip.
    bool alive() override;
    std::string connection_error_text() const override;
    int watched_socket() override;

    void abort_io() override;

    // Not closed (is_closed) and its database name equals `db_name`.
    bool serves_open(const std::string &db_name) override;

    // The connection's database name (PQdb).
    std::string database_name() const;

    // Closed by close(), or marked broken by libpq (status other than CONNECTION_OK).
    bool is_closed() const;

    // Idempotent. Afterwards every use throws an Error whose text contains "closed".
    void close() override;

    // The live handle; throws the "closed" Error after close().
    PGconn *handle() const;

private:
    PGconn *handle(const char *step) const;
    // handle(step), and the "closed" Error when libpq has marked the connection broken.
    PGconn *live_handle(const char *step) const;
    // The transaction state of the server's last answer.
    void read_transaction_state(PGconn *conn);

    PgConn conn_;
    // The cancel object lives beside the connection; the lock keeps close() from freeing it
    // while another thread sends a cancel request with it.
    std::mutex cancel_lock_;
    PgCancel cancel_;
    int socket_ = -1; // the connection's socket, for abort_io(); -1 once closed
    // What libpq said when alive() found the connection gone.
    std::string lost_reason_;
};

} // namespace corvane
