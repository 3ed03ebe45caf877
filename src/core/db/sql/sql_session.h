// What the database explorer asks of an SQL connection, whatever the engine: PostgreSQL and
// MySQL sessions implement it. A session is used by one thread at a time; only cancel() may be
// called from another thread while that one is inside execute().
#pragma once

#include "core/db/db_engine.h"
#include "core/db/results/query_result.h"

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

    // The server's databases in the server's order. Leaves no transaction of its own open.
    virtual std::vector<std::string> list_databases() = 0;

    // Sends the whole text in one execution inside an explicit transaction and commits it after
    // success; the last result of several statements is returned. On failure the transaction is
    // left for the caller to roll back. A connection lost during the COMMIT throws
    // CommitOutcomeUnknownError (never repeat the text then); a closed session throws an Error
    // whose text contains "closed".
    virtual QueryResult execute(const std::string &text) = 0;

    virtual void commit() = 0;
    virtual void rollback() = 0;

    // The base tables of `db_name` as (schema, table) in the engine's catalog order. Leaves no
    // transaction of its own open; one the caller had open stays the caller's.
    virtual std::vector<std::pair<std::string, std::string>>
    list_tables(const std::string &db_name) = 0;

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

    // While *flag is true, execute() commits nothing: it rolls back what the text did and
    // throws QueryCancelledError instead (a cancel that came too late to stop the statement
    // must not let its writes through). Null: no such flag.
    void set_cancel_flag(const std::atomic<bool> *flag) { cancel_flag_ = flag; }

    // A transaction the user's own text opened (BEGIN / START TRANSACTION) is open: execute()
    // then neither opens nor commits one, and the caller does not roll it back after a
    // failure; it lasts until the user's COMMIT or ROLLBACK (or commit()/rollback()).
    bool user_transaction_open() const { return user_transaction_; }

    // What the server said besides the result of the last execute() (PostgreSQL notices and
    // warnings, MySQL's SHOW WARNINGS lines), at most MAX_NOTICES of them; taken once.
    std::vector<std::string> take_notices() { return std::exchange(notices_, {}); }
    static constexpr std::size_t MAX_NOTICES = 100;

    // Test seams: the result budget (default ResultBudget{}), and a call made between the
    // statement and its COMMIT (to drop the connection there).
    void set_result_budget(const ResultBudget &budget) { budget_ = budget; }
    void set_before_commit(std::function<void()> hook) { before_commit_ = std::move(hook); }

protected:
    SqlSession() = default;

    bool cancel_flagged() const { return cancel_flag_ && cancel_flag_->load(); }

    ResultBudget budget_;
    std::function<void()> before_commit_;
    const std::atomic<bool> *cancel_flag_ = nullptr;
    bool user_transaction_ = false;
    std::vector<std::string> notices_;
};

} // namespace corvane
