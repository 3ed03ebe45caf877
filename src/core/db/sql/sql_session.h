// What the database explorer asks of an SQL connection, whatever the engine: PostgreSQL and
// MySQL sessions implement it. A session is used by one thread at a time; only cancel() may be
// called from another thread while that one is inside execute().
#pragma once

#include "core/db/db_engine.h"
#include "core/db/results/query_result.h"
#include "core/db/table_detail.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

class SqlSession
{
public:
    virtual ~SqlSession() = default;

    SqlSession(const SqlSession &) = delete;
    SqlSession &operator=(const SqlSession &) = delete;

    virtual DbEngine engine() const = 0;

    // The version the server reports of itself (PostgreSQL's server_version, MySQL's
    // version()).
    virtual std::string server_version() = 0;

    // The server's databases in the server's order. Leaves no transaction of its own open.
    virtual std::vector<std::string> list_databases() = 0;

    // Sends the whole text in one execution, as it stands; the last result of several
    // statements is returned. Afterwards the server's own word says whether a transaction of
    // the user's is open (user_transaction_open): what the text did outside one is committed
    // (by the server, or by the session), what it did inside one stays for the user's COMMIT or
    // ROLLBACK. A failure throws StatementError saying whether the library reports the
    // connection gone and whether the text was sent; a transaction of the user's stays open
    // through it. A connection lost during the session's own COMMIT throws
    // CommitOutcomeUnknownError.
    virtual QueryResult execute(const std::string &text) = 0;

    // Whether the idle connection still stands, asked of the client library (what the socket
    // shows, or a ping without reconnection), before a text is sent. A connection found gone
    // keeps its last transaction state for the caller to read.
    virtual bool alive() = 0;

    // The connection's socket, for watching it from another thread while the session is idle
    // (reading from it is the session's alone); -1 once closed. Any thread.
    virtual int watched_socket() = 0;

    // The client library's text for the connection's last failure.
    virtual std::string connection_error_text() const = 0;

    virtual void commit() = 0;
    virtual void rollback() = 0;

    // The base tables of `db_name` as (schema, table) in the engine's catalog order. Leaves no
    // transaction of its own open; one the caller had open stays the caller's.
    virtual std::vector<std::pair<std::string, std::string>> list_tables(const std::string &db_name)
        = 0;

    // The columns and indexes of `db_name`'s table `schema`.`table`, read from the catalog with
    // the names as bound parameters. A table that is not there has neither. The same
    // transaction rule as list_tables.
    virtual TableDetail describe_table(const std::string &db_name, const std::string &schema,
                                       const std::string &table)
        = 0;

    // Asks the server to stop the statement that execute() is running on this session, over a
    // connection of its own (the same address, so also through a tunnel). Any thread. True when
    // the server took the request; false when it could not be reached or refused it. Harmless
    // when nothing runs.
    virtual bool cancel() = 0;

    // Shuts the connection's socket down so that a call blocked on a server that no longer
    // answers (stopped, or a dead network) returns at once; the session is broken afterwards.
    // Any thread.
    virtual void abort_io() = 0;

    // Serves `db_name` and does not count as closed. Closed-state checks come first, so a closed
    // session answers false instead of failing.
    virtual bool serves_open(const std::string &db_name) = 0;

    // Idempotent. Afterwards every use throws an Error whose text contains "closed".
    virtual void close() = 0;

    // While *flag is true, execute() commits nothing of its own: a text that completed
    // outside a transaction of the user's is rolled back where the session itself would commit
    // it (MySQL), and QueryCancelledError is thrown. Where the server committed the text
    // itself (PostgreSQL's implicit transaction) the result is returned as the server reports
    // it. Null: no such flag.
    void set_cancel_flag(const std::atomic<bool> *flag) { cancel_flag_ = flag; }

    // The server said, after the last call, that a transaction the user's own text began is
    // open (PostgreSQL: PQtransactionStatus INTRANS or INERROR; MySQL: the tracked
    // transaction state of an explicit transaction). It lasts until the user's COMMIT or
    // ROLLBACK (or commit()/rollback()).
    bool user_transaction_open() const { return user_transaction_; }

    // The open transaction was aborted by a failure and waits for ROLLBACK (PostgreSQL's
    // INERROR); nothing of it can be committed any more.
    bool transaction_aborted() const { return transaction_aborted_; }

    // What the server said besides the result of the last execute() (PostgreSQL notices and
    // warnings, MySQL's SHOW WARNINGS lines), at most MAX_NOTICES of them; taken once.
    std::vector<std::string> take_notices() { return std::exchange(notices_, {}); }
    static constexpr std::size_t MAX_NOTICES = 100;

    // Test seams: the result budget (default ResultBudget{}), and a call made between the
    // statement and the session's own COMMIT (MySQL; to drop the connection there).
    void set_result_budget(const ResultBudget &budget) { budget_ = budget; }
    void set_before_commit(std::function<void()> hook) { before_commit_ = std::move(hook); }

protected:
    SqlSession() = default;

    bool cancel_flagged() const { return cancel_flag_ && cancel_flag_->load(); }

    ResultBudget budget_;
    std::function<void()> before_commit_;
    const std::atomic<bool> *cancel_flag_ = nullptr;
    bool user_transaction_ = false;
    bool transaction_aborted_ = false;
    std::vector<std::string> notices_;
};

} // namespace corvane
