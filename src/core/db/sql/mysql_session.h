// One MariaDB Connector/C connection of the database explorer. Used by one thread at a time;
// cancel() from any thread.
#pragma once

#include "core/db/c_handles.h"
#include "core/db/sql/sql_session.h"
#include "core/json.h"

#include <atomic>
#include <cstdint>
#include <functional>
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
    std::string server_version() override;

    // "SHOW DATABASES;", first column of every row in server order; commits the transaction that
    // the read opened (one that the user had open before stays open, uncommitted).
    std::vector<std::string> list_databases() override;

    // The current default database (SELECT DATABASE()); empty when there is none. Ends its read
    // like list_databases.
    std::string current_database();

    // Sends the whole text in one execution (mysql_real_query; rows streamed with
    // mysql_use_result). Autocommit is off, so the text runs in a transaction; afterwards the
    // server's tracked transaction state (session_track_transaction_info = STATE, set at
    // connect) says whether the user's text began one explicitly: then it stays open for the
    // user, otherwise the session commits the text, with rows or without. Every result of a
    // multi-statement text is read, so the connection never goes out of sync; the last one is
    // returned.
    // Failures: StatementError "ERROR <errno> (<sqlstate>): <message>", step
    // "MySQL client: execute", lost when the client error number says the connection is gone;
    // an implicit transaction is left for the caller to roll back. A connection lost during the
    // COMMIT throws CommitOutcomeUnknownError (do not repeat the statement). A closed session
    // throws the "closed" StatementError without sending anything.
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

    TableDetail describe_table(const std::string &db_name, const std::string &schema,
                               const std::string &table) override;

    // Stops the statement execute() is running, and only that one: on a short second
    // connection with the same address, credentials and TLS settings (so through the same
    // tunnel; its connect and reads give up after 2 s) it reads the server's id of the query
    // this connection runs, and kills that query (KILL QUERY ID) only while the same execute()
    // is still running. A query id names one statement, so a kill that arrives after it ended
    // finds nothing, whatever runs next. False when nothing of ours was running.
    bool cancel() override;

    // Test seam: called by cancel() once it has taken note of the statement it is for, before
    // it reaches the server (to let that statement end first, as a slow network would).
    void set_before_kill(std::function<void()> hook) { before_kill_ = std::move(hook); }

    // The socket when it shows something (end of file, the server's last words), a ping (no
    // reconnection) only then.
    bool alive() override;
    std::string connection_error_text() const override;
    int watched_socket() override;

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
    // The client error of the last call says the connection is gone.
    bool connection_gone(MYSQL *conn) const;
    // The transaction state the server reported with its last answer.
    void read_transaction_state(MYSQL *conn);
    // The connection is gone, and with it any transaction.
    void forget_transaction();

    // Marks one execute() as running, for cancel().
    struct RunningMark
    {
        explicit RunningMark(MysqlSession &session)
            : session_(session)
        {
            session_.running_generation_.fetch_add(1);
            session_.running_.store(true);
        }
        ~RunningMark() { end(); }
        // The user's text is over: what follows (SHOW WARNINGS, the COMMIT) is the session's.
        void end() { session_.running_.store(false); }
        RunningMark(const RunningMark &) = delete;
        RunningMark &operator=(const RunningMark &) = delete;
        MysqlSession &session_;
    };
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
    // Which execute() runs (counted up by each), and whether one does now; read by cancel().
    std::atomic<std::uint64_t> running_generation_{0};
    std::atomic<bool> running_{false};
    std::function<void()> before_kill_;
    // The first character of the last tracked transaction state: T, I or _.
    char tracked_state_ = '_';
    // The connection's socket for abort_io(); -1 once closed. The lock keeps close() from
    // handing the number to a new file while another thread shuts it down.
    std::mutex socket_lock_;
    int socket_ = -1;
};

} // namespace corvane
