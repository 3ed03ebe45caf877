/*
 * Runs the explorer's jobs on one DbWorkState, which holds the connection, the tunnel and the
 * cancel flag they share. Failures come back as data, and the outcome structs also carry the
 * connection and tunnel the state holds at the end. switch_work() is the common base: the other
 * jobs, apart from the first connect and the end of a transaction, use it to get a connection to a
 * given database. Statements go through execute_work(), run_attempt() and describe_attempt(),
 * which decide whether a failed text may be run once more.
 */
#include "core/db/work/db_jobs.h"

#include "core/db/mongo/find_query.h"
#include "core/db/mongo/mongo_client.h"
#include "core/db/sql/commit_outcome_unknown_error.h"
#include "core/db/sql/sql_session.h"
#include "core/db/sql/statement_error.h"
#include "core/db/work/connection_members.h"
#include "core/db/work/db_connection.h"
#include "core/db/work/db_worker.h"
#include "core/db/work/tunnel_settings.h"
#include "core/error.h"

#include <algorithm>

namespace corvane {

namespace {

// Only closes: the pointer stays in the state, and the caller has to clear or replace it.
void close_quietly(DbWorkState &state)
{
    if (!state.conn())
        return;
    try {
        state.conn()->close();
    } catch (...) {
        // Already gone; whatever replaces it starts afresh.
    }
}

} // namespace

// Rethrows the caught exception to sort it by type. A StatementError may bring the server's
// report, an Error brings its own diagnostic, and anything else gets the step built from `stage`,
// such as "Database explorer: connect". The first handler that matches wins, so the order from
// special to general has to stay.
WorkFailure describe_failure(const std::exception_ptr &caught, const char *stage)
{
    const QString own_step = QStringLiteral("Database explorer: %1").arg(QLatin1String(stage));
    try {
        std::rethrow_exception(caught);
    } catch (const StatementError &error) {
        WorkFailure failure{QString::fromStdString(error.what()),
                            QString::fromStdString(error.diagnostic())};
        if (const std::optional<ServerReport> &report = error.server_report()) {
            failure.from_server = true;
            // Severity "ERROR" and message "syntax error" give "ERROR: syntax error"; without a
            // severity the message stands alone, with no stray colon.
            failure.server_text = QString::fromStdString(
                report->severity.empty() ? report->message
                                         : report->severity + ": " + report->message);
            if (error.statement_completed())
                failure.server_text += QString::fromLatin1(StatementError::PARTLY_APPLIED_NOTE);
            // Parts the server left empty add no line, so the detail can end up empty.
            QStringList lines;
            if (!report->detail.empty())
                lines << QStringLiteral("DETAIL: %1").arg(QString::fromStdString(report->detail));
            if (!report->hint.empty())
                lines << QStringLiteral("HINT: %1").arg(QString::fromStdString(report->hint));
            if (!report->code.empty())
                lines << QStringLiteral("Reported by the server (%1)")
                             .arg(QString::fromStdString(report->code));
            failure.detail = lines.join(u'\n');
            failure.position = report->position;
        }
        return failure;
    } catch (const Error &error) {
        return {QString::fromStdString(error.what()), QString::fromStdString(error.diagnostic())};
    } catch (const std::exception &error) {
        return {QString::fromStdString(error.what()), own_step};
    } catch (...) {
        return {QStringLiteral("unknown failure"), own_step};
    }
}

// Starts afresh: the old connection and tunnel are closed before new ones are made, and the
// databases are listed at the end. An Unknown engine skips all of it and returns what the state
// already holds, with no failure set.
ConnectOutcome connect_work(DbWorkState &state, const Json &params)
{
    ConnectOutcome outcome;
    const DbEngine engine = engine_of(params);
    // Moves along with the work, so that the handler can name the running step for exceptions that
    // carry none of their own.
    const char *stage = "close";
    try {
        if (engine != DbEngine::Unknown) {
            if (state.conn()) {
                // The connection goes first, as it may run through the tunnel that is stopped
                // next.
                state.conn()->close();
                state.set_conn(nullptr);
            }
            if (state.tunnel) {
                state.tunnel->stop();
                state.tunnel.reset();
            }
            const bool use_ssh = wants_tunnel(params);
            std::optional<int> tunnel_port;
            if (use_ssh) {
                stage = "tunnel";
                auto tunnel = std::make_shared<SshTunnel>(tunnel_settings(params, engine));
                tunnel->start();
                tunnel_port = tunnel->local_port();
                // Stored only once start() and local_port() have succeeded, so a tunnel that
                // failed to come up does not get into the state. It is stored before connecting,
                // so a refused login leaves the running tunnel there.
                state.tunnel = std::move(tunnel);
            }
            stage = "connect";
            state.set_conn(DbConnection::open(
                engine, connection_members(params, engine, std::nullopt, tunnel_port), use_ssh));
            stage = "list databases";
            // If the listing fails, the new connection stays in the state and is returned beside
            // the failure.
            outcome.names = state.conn()->list_databases();
        }
    } catch (...) {
        outcome.failure = describe_failure(std::current_exception(), stage);
    }
    outcome.conn = state.conn();
    outcome.tunnel = state.tunnel;
    return outcome;
}

// Keeps the present connection if it already serves db_name and its tunnel, where one is wanted,
// is running. Otherwise it closes the connection and opens another, starting a new tunnel only
// when the old one is down. On failure the outcome still carries what is left in the state.
SwitchOutcome switch_work(DbWorkState &state, const Json &params, const std::string &db_name)
{
    SwitchOutcome outcome;
    const DbEngine engine = engine_of(params);
    const char *stage = "check connection";
    try {
        // Whether the connection goes through the tunnel, and to which port, is decided here
        // once: the tunnel may die while the check below waits on it, and a second look would
        // then send the record's credentials around the tunnel to the configured host.
        const bool tunnel_wanted = wants_tunnel(params);
        std::optional<int> tunnel_port;
        // An empty port with tunnel_wanted set means "wanted but not running". That rules out
        // keeping the connection and leads to a new tunnel below.
        if (tunnel_wanted && state.tunnel && state.tunnel->is_active())
            tunnel_port = state.tunnel->local_port();
        // serves_open() comes last because it may have to ask the server, and because the test
        // before it makes sure there is a connection to call it on.
        if ((!tunnel_wanted || tunnel_port) && engine != DbEngine::Unknown && state.conn()
            && state.conn()->serves_open(db_name)) {
            outcome.conn = state.conn();
            outcome.tunnel = state.tunnel;
            return outcome;
        }
        stage = "close";
        // The closed connection stays in the state until set_conn() replaces it. If connecting
        // fails, the state therefore still holds a closed connection, and a later switch does not
        // take it for a usable one, as serves_open() answers false.
        if (state.conn())
            state.conn()->close();
        if (tunnel_wanted && !tunnel_port && engine != DbEngine::Unknown) {
            // The tunnel died (or never came up): a new one, never the configured host directly.
            stage = "tunnel";
            if (state.tunnel) {
                state.tunnel->stop();
                state.tunnel.reset();
            }
            auto tunnel = std::make_shared<SshTunnel>(tunnel_settings(params, engine));
            tunnel->start();
            tunnel_port = tunnel->local_port();
            state.tunnel = std::move(tunnel);
        }
        // For a known engine the block above has set a port or thrown, so this stops an Unknown
        // engine whose tunnel is not running.
        if (tunnel_wanted && !tunnel_port)
            throw Error(tunnel_not_running_text(params), "SSH tunnel: forward");
        stage = "connect";
        if (engine != DbEngine::Unknown)
            state.set_conn(DbConnection::open(
                engine, connection_members(params, engine, db_name, tunnel_port), tunnel_wanted));
    } catch (...) {
        outcome.failure = SwitchFailure{QString::fromStdString(db_name),
                                        describe_failure(std::current_exception(), stage)};
    }
    outcome.conn = state.conn();
    outcome.tunnel = state.tunnel;
    return outcome;
}

namespace {

// What execute_work() needs to know to choose between cancelling, reconnecting and giving up. The
// defaults are the cautious ones: an exception that tells nothing about sending counts as sent, so
// its text is not run again.
struct AttemptFailure
{
    WorkFailure failure;
    bool commit_unknown = false;
    bool cancelled = false;
    bool connection_lost = false; // the client library says so
    bool sent = true;             // the text may have reached the server
};

// Sorts a failed attempt by exception type. Only a StatementError says whether the connection was
// lost and the text sent; the other branches leave those two at their defaults and so never lead
// to a second attempt.
AttemptFailure describe_attempt(const std::exception_ptr &caught)
{
    AttemptFailure out;
    try {
        std::rethrow_exception(caught);
    } catch (const QueryCancelledError &error) {
        out.failure
            = {QString::fromStdString(error.what()), QString::fromStdString(error.diagnostic())};
        out.cancelled = true;
    } catch (const CommitOutcomeUnknownError &error) {
        out.failure
            = {QString::fromStdString(error.what()), QString::fromStdString(error.diagnostic())};
        out.commit_unknown = true;
    } catch (const StatementError &error) {
        out.failure = describe_failure(caught, "execute query");
        out.connection_lost = error.connection_lost();
        out.sent = error.text_sent();
    } catch (...) {
        out.failure = describe_failure(std::current_exception(), "execute query");
    }
    return out;
}

// Runs the text once and fills the outcome with what came back. Failures leave as exceptions,
// which execute_work() sorts, so nothing is retried or rolled back here.
void run_attempt(DbWorkState &state, DbEngine engine, const std::string &text,
                 const std::string &database, ExecuteOutcome &outcome)
{
    // Its own shared_ptr keeps the connection alive until the call returns, whatever happens to
    // the one in the state.
    const std::shared_ptr<DbConnection> conn = state.conn();
    if (!conn)
        throw Error("Not connected to the database server: reconnecting failed",
                    "Database explorer: execute query");
    if (engine == DbEngine::MongoDB) {
        // The text is parsed before the client is used, so if parsing throws, nothing has been
        // sent.
        const FindRequest request = read_find_request(QString::fromStdString(text));
        MongoClient *client = conn->mongo();
        if (!client)
            throw Error("The connection is not a MongoDB client",
                        "Database explorer: execute query");
        if (request.count) {
            // One cell, the server's count; a number, so it orders and copies as one.
            const std::int64_t count = client->count_documents(
                database, request.collection.toStdString(), request.filter);
            QueryResult result;
            // A count of 42 becomes a table with one column, "count", and one row holding "42", so
            // it is shown in the same way as documents.
            result.start_rows({QStringLiteral("count")});
            result.column_kinds = {ColumnKind::Number};
            result.append_cell(std::to_string(count));
            result.end_row();
            outcome.result = std::move(result);
            outcome.kind = ExecuteOutcome::Kind::Rows;
            return;
        }
        QueryResult result = client->find_rows(database, request.collection.toStdString(),
                                               request.filter, request.options);
        // An empty result that is marked truncated still goes out as Rows, as "No documents
        // found." would hide that something was cut off.
        if (result.row_count() == 0 && !result.truncated) {
            outcome.kind = ExecuteOutcome::Kind::Info;
            outcome.info = QStringLiteral("No documents found.");
            return;
        }
        outcome.result = std::move(result);
        outcome.kind = ExecuteOutcome::Kind::Rows;
        return;
    }
    SqlSession *sql = conn->sql();
    if (!sql)
        throw Error("The connection does not run SQL", "Database explorer: execute query");
    // The session gets a pointer to the state's flag for this one statement. Both ways out take it
    // back, so it does not linger in the session between statements.
    sql->set_cancel_flag(&state.cancel_flag());
    QueryResult result;
    try {
        result = sql->execute(text);
    } catch (...) {
        sql->set_cancel_flag(nullptr);
        // Notices are collected on failure too, since they may help to explain the error; the bare
        // throw then passes on the original exception.
        for (const std::string &notice : sql->take_notices())
            outcome.notices << QString::fromStdString(notice);
        throw;
    }
    sql->set_cancel_flag(nullptr);
    for (const std::string &notice : sql->take_notices())
        outcome.notices << QString::fromStdString(notice);
    // The flag decides, not the number of rows: a result with has_rows set but no rows in it goes
    // out as Rows, unlike an empty MongoDB find.
    if (!result.has_rows) {
        outcome.kind = ExecuteOutcome::Kind::Info;
        outcome.affected_rows = result.affected_rows;
        outcome.info = QStringLiteral("Query executed successfully. Rows affected: %1")
                           .arg(result.affected_rows);
        return;
    }
    outcome.result = std::move(result);
    outcome.kind = ExecuteOutcome::Kind::Rows;
}

// Replaces a lost connection by a new one to `database`, with the console line; false (and
// the "Connection Error" box in the outcome) when that fails.
bool reconnect(DbWorkState &state, const Json &params, const std::string &database,
               const QString &reason, ExecuteOutcome &outcome)
{
    // Written before the attempt, so the console shows the loss even when reconnecting fails.
    outcome.console.push_back("Connection lost (" + reason.toStdString() + "). Reconnecting...");
    close_quietly(state);
    // Without a connection in the state, switch_work() has to open a new one and cannot decide to
    // keep the old. A tunnel that is still active is used again.
    state.set_conn(nullptr);
    SwitchOutcome switched = switch_work(state, params, database);
    if (!switched.failure)
        return true;
    // Its "Connection Error" box is the one report of this failure.
    outcome.switch_failures.push_back(*switched.failure);
    outcome.kind = ExecuteOutcome::Kind::Failed;
    outcome.failure_shown = true;
    return false;
}

} // namespace

const char *const LOST_WITH_TRANSACTION_TEXT
    = "The connection was lost with a transaction open: its changes were not committed.";
const char *const LOST_WHILE_RUNNING_TEXT
    = "The connection was lost while the statement ran; it may or may not have been applied. "
      "It was not run again.";

// Makes sure there is a connection, then runs the text in a loop of at most two passes. The second
// pass comes only if the session was lost before the text was sent and a new connection could be
// made. Cancelling, rolling back and the wording of the failure are settled in the loop's handler.
ExecuteOutcome execute_work(DbWorkState &state, const Json &params, const std::string &text,
                            const std::string &database, bool reconnect_when_lost)
{
    ExecuteOutcome outcome;
    const DbEngine engine = engine_of(params);
    // Each return goes through here. It reads the transaction state from the connection the state
    // holds now, which may be a new one, and moves the outcome out, so nothing may touch outcome
    // afterwards.
    const auto finish = [&] {
        if (SqlSession *sql = state.conn() ? state.conn()->sql() : nullptr) {
            outcome.transaction_open = sql->user_transaction_open();
            outcome.transaction_aborted = sql->transaction_aborted();
        }
        outcome.conn = state.conn();
        outcome.tunnel = state.tunnel;
        return std::move(outcome);
    };
    const auto lost_transaction = [&] {
        // Told once, instead of running the text: meant for the transaction, it would run
        // (and commit) on its own on the new connection.
        outcome.kind = ExecuteOutcome::Kind::Failed;
        outcome.failure = {QString::fromLatin1(LOST_WITH_TRANSACTION_TEXT), QString()};
        outcome.transaction_lost = true;
        return finish();
    };
    if (!state.conn()
        || (reconnect_when_lost && wants_tunnel(params)
            && !(state.tunnel && state.tunnel->is_active()))) {
        // Only a missing connection gets here with the flag off, because the tunnel test above
        // requires reconnect_when_lost.
        if (!reconnect_when_lost) {
            // Never connected: nothing to run on.
            outcome.kind = ExecuteOutcome::Kind::Nothing;
            return finish();
        }
        // The connection (or its tunnel) was lost since the last statement: reconnect first.
        SwitchOutcome switched = switch_work(state, params, database);
        if (switched.failure) {
            outcome.switch_failures.push_back(*switched.failure);
            outcome.kind = ExecuteOutcome::Kind::Failed;
            outcome.failure_shown = true;
            return finish();
        }
    }
    // Before the text goes out: an idle connection the library finds gone is replaced first,
    // as nothing has been sent on it. Once sent, a failure is never repeated.
    if (SqlSession *sql = state.conn() ? state.conn()->sql() : nullptr; sql && !sql->alive()) {
        // Both are read before reconnect() drops this session from the state; sql may dangle after
        // that call.
        const bool had_transaction = sql->user_transaction_open();
        const QString reason = QString::fromStdString(sql->connection_error_text());
        if (!reconnect(state, params, database, reason, outcome))
            return finish();
        // After BEGIN and an UPDATE, for example, a COMMIT sent to the new session would find no
        // transaction and seem to succeed. The text is held back and the loss reported.
        if (had_transaction)
            return lost_transaction();
    }
    // attempt is 1 at first and 2 after a reconnect. The retry below asks for 1, so a second loss
    // ends the loop as a failure.
    for (int attempt = 1;; ++attempt) {
        try {
            run_attempt(state, engine, text, database, outcome);
            break;
        } catch (...) {
            AttemptFailure failure = describe_attempt(std::current_exception());
            // Fetched anew in each pass, as a reconnect in the pass before has replaced the
            // session.
            SqlSession *sql = state.conn() ? state.conn()->sql() : nullptr;
            // Tested before anything else, so a cancelled statement is never retried and its error
            // is not put into the outcome. The flag counts even when the exception is of another
            // type, since a cancel can surface as an ordinary error.
            if (failure.cancelled || state.cancel_requested()) {
                // Whatever the statement did outside the user's transaction stays uncommitted;
                // the user's own transaction (MySQL keeps it usable after KILL QUERY, PostgreSQL
                // marks it aborted) stays for the user to end.
                if (sql && !sql->user_transaction_open() && !failure.connection_lost) {
                    try {
                        sql->rollback();
                    } catch (...) {
                    }
                }
                outcome.kind = ExecuteOutcome::Kind::Cancelled;
                break;
            }
            // All three conditions are needed. A text that may have reached the server may also
            // have been applied, and running an INSERT again could then leave two rows where one
            // was meant.
            if (failure.connection_lost && !failure.sent && attempt == 1) {
                // Nothing reached the server (the session was closed or marked broken before
                // the text went out): a new connection may run it.
                const bool had_transaction = sql && sql->user_transaction_open();
                // On failure reconnect() has already filled in the outcome, so leaving the loop is
                // enough.
                if (!reconnect(state, params, database, failure.failure.text, outcome))
                    break;
                if (had_transaction)
                    return lost_transaction();
                continue;
            }
            // Whether the server finished the statement cannot be told from here. The outcome says
            // so first and gives the library's own message on the next line.
            if (failure.connection_lost && failure.sent)
                failure.failure.text = QString::fromLatin1(LOST_WHILE_RUNNING_TEXT)
                                       + QStringLiteral("\n") + failure.failure.text;
            // What ran outside a transaction of the user's is rolled back; one the user began
            // stays for their own COMMIT or ROLLBACK.
            if (sql && !failure.connection_lost && !sql->user_transaction_open()) {
                try {
                    sql->rollback();
                } catch (...) {
                    // A broken connection has no transaction left to roll back.
                }
            }
            outcome.kind = ExecuteOutcome::Kind::Failed;
            outcome.failure = failure.failure;
            // A failure through a tunnel that died meanwhile says so: the client's own text
            // ("SSL SYSCALL error: EOF detected") does not.
            if (wants_tunnel(params) && state.tunnel && !state.tunnel->is_active()) {
                // The tunnel's own reason is preferred; if it has none, the general text naming
                // the record's ssh_host is added.
                const std::string reason = state.tunnel->down_reason();
                outcome.failure.text
                    += QStringLiteral("\n")
                       + QString::fromStdString(reason.empty() ? tunnel_not_running_text(params)
                                                               : reason);
            }
            break;
        }
    }
    // For MongoDB only: run_attempt() hands its client no cancel flag, so a find can run to its
    // end after the cancel, and its result is dropped here. An SQL statement that finished in
    // spite of a late cancel keeps its result, because it has taken effect.
    if (state.cancel_requested() && outcome.kind != ExecuteOutcome::Kind::Cancelled
        && engine == DbEngine::MongoDB) {
        // The documents came after the user gave up on them.
        outcome.kind = ExecuteOutcome::Kind::Cancelled;
        outcome.result = QueryResult();
    }
    return finish();
}

// Lists the databases on the present connection and, if that fails in whatever way, switches to
// `context` and tries once more. The first error is dropped; only a failed switch or a failed
// second listing is reported.
RefreshOutcome refresh_work(DbWorkState &state, const Json &params, const std::string &context)
{
    RefreshOutcome outcome;
    const auto finish = [&] {
        outcome.conn = state.conn();
        outcome.tunnel = state.tunnel;
        return std::move(outcome);
    };
    try {
        // Thrown just to reach the handler below, so that a missing connection is treated like a
        // broken one; this text is shown to nobody.
        if (!state.conn())
            throw Error("Not connected to the database server", "Database explorer: refresh");
        outcome.names = state.conn()->list_databases();
        return finish();
    } catch (...) {
        // Reconnect below.
    }
    // If the connection still serves `context`, switch_work() keeps it and the same session is
    // asked again. An error that lasts is then reported by the second listing.
    SwitchOutcome switched = switch_work(state, params, context);
    if (switched.failure) {
        // Its "Connection Error" box says it; a second one would only repeat it.
        outcome.switch_failure = switched.failure;
        return finish();
    }
    try {
        outcome.names = state.conn()->list_databases();
    } catch (...) {
        outcome.failure = describe_failure(std::current_exception(), "refresh");
    }
    return finish();
}

// Returns nullopt on success. It makes no attempt to reconnect, since a new session would not hold
// the transaction that is to be ended.
std::optional<WorkFailure> end_transaction_work(DbWorkState &state, bool commit)
{
    try {
        SqlSession *sql = state.conn() ? state.conn()->sql() : nullptr;
        // Also the case for a MongoDB connection, which has no SQL session.
        if (!sql)
            throw Error("Not connected to the database server", "Database explorer: transaction");
        if (commit)
            sql->commit();
        else
            sql->rollback();
    } catch (...) {
        return describe_failure(std::current_exception(), "transaction");
    }
    return std::nullopt;
}

// Switches to db_name, then fills the rows with pairs of group and name: schema and table for SQL,
// "Collections" and the collection's name for MongoDB. An Unknown engine gives no rows and no
// error.
CatalogOutcome catalog_work(DbWorkState &state, const Json &params, const std::string &db_name)
{
    CatalogOutcome outcome;
    SwitchOutcome switched = switch_work(state, params, db_name);
    // A failed switch does not end the job. The code goes on with what the state holds, so
    // switch_failure and error can both be set by one cause.
    outcome.switch_failure = switched.failure;
    const DbEngine engine = engine_of(params);
    try {
        const std::shared_ptr<DbConnection> conn = state.conn();
        if (engine != DbEngine::Unknown) {
            if (!conn)
                throw Error("Not connected to the database server",
                            "Database explorer: load tables");
            if (engine == DbEngine::MongoDB) {
                MongoClient *client = conn->mongo();
                if (!client)
                    throw Error("The connection is not a MongoDB client",
                                "Database explorer: load tables");
                // Sorted here by bytes, so capitals come first: "Zebra" stands before "apple".
                std::vector<std::string> collections = client->list_collection_names(db_name);
                // Byte order of UTF-8 is code point order.
                std::sort(collections.begin(), collections.end());
                for (const std::string &collection : collections)
                    outcome.rows.emplace_back(QStringLiteral("Collections"),
                                              QString::fromStdString(collection));
            } else {
                SqlSession *sql = conn->sql();
                if (!sql)
                    throw Error("The connection does not run SQL",
                                "Database explorer: load tables");
                // SQL tables keep the order in which list_tables() returns them.
                for (const auto &[schema, table] : sql->list_tables(db_name))
                    outcome.rows.emplace_back(QString::fromStdString(schema),
                                              QString::fromStdString(table));
            }
        }
    } catch (const std::exception &error) {
        outcome.error = QString::fromStdString(error.what());
    }
    outcome.conn = state.conn();
    outcome.tunnel = state.tunnel;
    return outcome;
}

// Takes the same path as catalog_work(), but for a single table: switch first, then read, with a
// failed switch and a failed read kept in separate members.
TableDetailOutcome table_detail_work(DbWorkState &state, const Json &params,
                                     const std::string &db_name, const std::string &schema,
                                     const std::string &table)
{
    TableDetailOutcome outcome;
    SwitchOutcome switched = switch_work(state, params, db_name);
    outcome.switch_failure = switched.failure;
    const DbEngine engine = engine_of(params);
    const char *const stage = "Database explorer: load columns and indexes";
    try {
        // Taken after the switch, which may have put a new connection into the state; the copy
        // keeps it alive while the table is read.
        const std::shared_ptr<DbConnection> conn = state.conn();
        if (engine != DbEngine::Unknown) {
            if (!conn)
                throw Error("Not connected to the database server", stage);
            if (engine == DbEngine::MongoDB) {
                MongoClient *client = conn->mongo();
                if (!client)
                    throw Error("The connection is not a MongoDB client", stage);
                // The schema is left out here: a collection is found by its database and name
                // alone.
                outcome.detail = client->describe_collection(db_name, table);
            } else {
                SqlSession *sql = conn->sql();
                if (!sql)
                    throw Error("The connection does not run SQL", stage);
                outcome.detail = sql->describe_table(db_name, schema, table);
            }
        }
    } catch (const std::exception &error) {
        // Only the message is kept; the stage given to Error is not copied into the outcome.
        outcome.error = QString::fromStdString(error.what());
    }
    // Set after a failure too, so the caller learns of a connection or tunnel that was replaced on
    // the way.
    outcome.conn = state.conn();
    outcome.tunnel = state.tunnel;
    return outcome;
}

} // namespace corvane
