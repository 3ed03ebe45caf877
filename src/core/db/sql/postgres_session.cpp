#include "core/db/sql/postgres_session.h"

#include "core/db/connect_fault.h"
#include "core/db/sql/commit_outcome_unknown_error.h"
#include "core/db/sql/sql_statements.h"
#include "core/db/sql/statement_error.h"
#include "core/error.h"

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <poll.h>
#include <sys/socket.h>

namespace corvane {

namespace {

const char *const CONNECT_STEP = "PostgreSQL client: connect";
const char *const EXECUTE_STEP = "PostgreSQL client: execute";
const char *const COMMIT_STEP = "PostgreSQL client: commit";
const char *const ROLLBACK_STEP = "PostgreSQL client: rollback";
const Oid BOOL_OID = 16; // pg_type.oid of boolean; fixed since the first releases

// The built-in number types (pg_type.oid, fixed like the one above): int8, int2, int4, oid,
// float4, float8, numeric. Their cells sort by value.
bool is_number_type(Oid type)
{
    switch (type) {
    case 20:
    case 21:
    case 23:
    case 26:
    case 700:
    case 701:
    case 1700:
        return true;
    default:
        return false;
    }
}

// libpq's messages end with a line feed (sometimes several lines); the view adds its own breaks.
std::string trimmed_message(const char *text)
{
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? std::string("Unknown PostgreSQL client failure.") : message;
}

// A C string would silently end at an embedded NUL, so libpq would see another value than the
// user typed (a shortened password, say).
std::string checked_text(const std::string &key, const std::string &value)
{
    if (value.find('\0') != std::string::npos || key.find('\0') != std::string::npos)
        throw Error("The connection parameter \"" + key.substr(0, key.find('\0'))
                        + "\" contains a NUL character.",
                    CONNECT_STEP);
    return value;
}

std::string keyword_value(const std::string &key, const Json &value)
{
    if (value.is_string())
        return checked_text(key, value.get<std::string>());
    if (value.is_number_integer())
        return value.dump();
    throw Error("The connection parameter \"" + checked_text(key, key)
                    + "\" must be text or an integer.",
                CONNECT_STEP);
}

// The text of a failed result, or of the connection when libpq gave no result at all.
std::string failure_text(PGconn *conn, const PGresult *result)
{
    const char *text = result ? PQresultErrorMessage(result) : "";
    return trimmed_message(text && *text ? text : PQerrorMessage(conn));
}

// The server's fields of a failed result; none when libpq made the failure itself (a lost
// connection, out of memory), which leaves the primary message empty.
std::optional<ServerReport> server_report(const PGresult *result)
{
    const auto field = [result](int code) {
        const char *value = PQresultErrorField(result, code);
        return std::string(value ? value : "");
    };
    ServerReport report;
    report.message = field(PG_DIAG_MESSAGE_PRIMARY);
    if (report.message.empty())
        return std::nullopt;
    report.severity = field(PG_DIAG_SEVERITY);
    report.detail = field(PG_DIAG_MESSAGE_DETAIL);
    report.hint = field(PG_DIAG_MESSAGE_HINT);
    if (const std::string state = field(PG_DIAG_SQLSTATE); !state.empty())
        report.code = "SQLSTATE " + state;
    // A 1-based count of characters into the text as sent.
    if (const std::string position = field(PG_DIAG_STATEMENT_POSITION); !position.empty()) {
        char *end = nullptr;
        const unsigned long value = std::strtoul(position.c_str(), &end, 10);
        if (end && *end == '\0' && value > 0)
            report.position = value - 1;
    }
    return report;
}

// Reads every pending result of the query sent last, so the connection can take the next one
// whatever made us stop early.
void discard_pending(PGconn *conn) noexcept
{
    while (PGresult *result = PQgetResult(conn)) {
        // COPY states repeat their result until the copy ends; end it from our side.
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status == PGRES_COPY_IN) {
            PQputCopyEnd(conn, "COPY FROM STDIN is not supported here.");
        } else if (status == PGRES_COPY_OUT) {
            char *buffer = nullptr;
            while (PQgetCopyData(conn, &buffer, 0) > 0)
                PQfreemem(buffer);
        } else if (status == PGRES_COPY_BOTH) {
            return; // replication protocol only; PQfinish is the way out
        }
    }
}

struct DrainOnExit
{
    PGconn *conn;
    ~DrainOnExit() { discard_pending(conn); }
};

std::int64_t affected_count(const PGresult *result)
{
    const char *count = PQcmdTuples(const_cast<PGresult *>(result));
    return count && *count ? std::stoll(count) : -1;
}

// What one execution of a text brought back: its last result, or its first failure.
struct Outcome
{
    QueryResult result;
    bool failed = false;
    std::string error;
    std::string sqlstate;
    std::optional<ServerReport> report;
    // A statement of the text came back complete before the first failure.
    bool completed_before_failure = false;
    // The command tag of the last statement that completed ("ROLLBACK", "INSERT 0 1").
    std::string last_tag;
};

const std::string_view NULL_TEXT = "None";
const std::string_view TRUE_TEXT = "True";
const std::string_view FALSE_TEXT = "False";

std::string_view cell_text(const PGresult *result, int row, int column, bool boolean)
{
    if (PQgetisnull(result, row, column))
        return NULL_TEXT;
    const char *value = PQgetvalue(result, row, column);
    if (boolean)
        return value[0] == 't' ? TRUE_TEXT : FALSE_TEXT;
    return std::string_view(value, static_cast<std::size_t>(PQgetlength(result, row, column)));
}

// Keeps the rows of `result` in `into` while they fit the budget; the rest are dropped.
void keep_rows(const PGresult *result, const std::vector<bool> &boolean, QueryResult &into,
               const ResultBudget &budget)
{
    const int columns = PQnfields(result);
    std::vector<std::string_view> texts(static_cast<std::size_t>(columns));
    std::vector<char> nulls(static_cast<std::size_t>(columns));
    for (int row = 0; row < PQntuples(result) && !into.truncated; ++row) {
        std::size_t row_bytes = 0;
        for (int column = 0; column < columns; ++column) {
            texts[column] = cell_text(result, row, column, boolean[column]);
            nulls[column] = static_cast<char>(PQgetisnull(result, row, column) != 0);
            row_bytes += texts[column].size();
        }
        if (!into.row_fits(row_bytes, budget)) {
            into.mark_truncated(budget, into.row_count() * into.column_count() + into.column_count()
                                            > budget.max_cells);
            return;
        }
        for (std::size_t column = 0; column < texts.size(); ++column)
            into.append_cell(texts[column], nulls[column] != 0);
        into.end_row();
    }
}

// Sends `text` and reads all its results, rows one by one in single-row mode.
Outcome run_streamed(PGconn *conn, const std::string &text, const ResultBudget &budget)
{
    // A failed send may have written part of the text: it counts as sent.
    if (!PQsendQuery(conn, text.c_str()))
        throw StatementError(trimmed_message(PQerrorMessage(conn)), EXECUTE_STEP, false,
                             PQstatus(conn) == CONNECTION_BAD);
    DrainOnExit drain{conn};
    // Without single-row mode (it can only fail on a misuse) each result simply arrives whole.
    PQsetSingleRowMode(conn);

    Outcome outcome;
    bool collecting = false; // inside the rows of one statement
    std::vector<bool> boolean;
    while (PgResult result{PQgetResult(conn)}) {
        const PGresult *r = result.get();
        switch (PQresultStatus(r)) {
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK:
            if (!collecting) { // a new statement's rows: the last result is the one returned
                QStringList names;
                boolean.assign(static_cast<std::size_t>(PQnfields(r)), false);
                for (int column = 0; column < PQnfields(r); ++column) {
                    names << QString::fromUtf8(PQfname(r, column));
                    boolean[column] = PQftype(r, column) == BOOL_OID;
                }
                outcome.result = QueryResult();
                outcome.result.start_rows(std::move(names));
                for (int column = 0; column < PQnfields(r); ++column)
                    outcome.result.column_kinds.push_back(
                        is_number_type(PQftype(r, column)) ? ColumnKind::Number : ColumnKind::Text);
                collecting = true;
            }
            keep_rows(r, boolean, outcome.result, budget);
            if (PQresultStatus(r) == PGRES_TUPLES_OK) {
                outcome.result.affected_rows = affected_count(r);
                outcome.last_tag = PQcmdStatus(const_cast<PGresult *>(r));
                collecting = false;
                if (!outcome.failed)
                    outcome.completed_before_failure = true;
            }
            break;
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            outcome.result = QueryResult();
            outcome.result.affected_rows = affected_count(r);
            outcome.last_tag = PQcmdStatus(const_cast<PGresult *>(r));
            if (!outcome.failed)
                outcome.completed_before_failure = true;
            break;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
            if (!outcome.failed) {
                outcome.failed = true;
                outcome.error = "COPY from or to the client is not supported here; use COPY "
                                "with a server file or a SELECT.";
                // The server completes a COPY TO STDOUT whatever the client does with its
                // rows, and with it the statements before it.
                if (PQresultStatus(r) == PGRES_COPY_OUT)
                    outcome.completed_before_failure = true;
            }
            result.reset();
            discard_pending(conn);
            return outcome;
        default: // the server's first failure ends the text; later results only restate it
            if (!outcome.failed) {
                outcome.failed = true;
                outcome.error = failure_text(conn, r);
                const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                outcome.sqlstate = state ? state : "";
                outcome.report = server_report(r);
            }
            break;
        }
    }
    return outcome;
}

// The whole attempt's limit in seconds: the record's connect_timeout, or 10 when it sets none
// (the non-blocking connect leaves the limit to its caller).
int connect_timeout_seconds(const Json &members)
{
    const auto it = members.find("connect_timeout");
    long seconds = 10;
    if (it != members.end()) {
        if (it->is_number_integer())
            seconds = it->get<long>();
        else if (it->is_string())
            seconds = std::strtol(it->get<std::string>().c_str(), nullptr, 10);
    }
    // libpq reads 0 (and less) as no limit, and treats 1 as 2.
    return seconds <= 0 ? 0 : int(std::max(2L, std::min(seconds, 86400L)));
}

// How far an attempt got, from the connection states libpq passed through.
struct ConnectProgress
{
    bool reached_server = false; // a TCP connection was made (TLS request or startup sent)
    bool past_tls = false;       // the startup packet went out: TLS was settled
    bool logged_in = false;      // the server accepted the login
};

ConnectFault fault_of(PGconn *conn, const ConnectProgress &progress)
{
    // Once the server accepted the login, libpq reads its start-up answers as a query's, so a
    // failure from then on leaves a result pending; before it, none.
    bool logged_in = progress.logged_in;
    if (!logged_in) {
        PgResult pending(PQgetResult(conn));
        logged_in = pending != nullptr;
    }
    if (!progress.reached_server)
        return ConnectFault::Unreachable;
    if (!progress.past_tls)
        return ConnectFault::TlsFailed;
    if (logged_in)
        return ConnectFault::UnknownDatabase;
    if (PQconnectionNeedsPassword(conn))
        return ConnectFault::PasswordNeeded;
    if (PQconnectionUsedPassword(conn))
        return ConnectFault::WrongPassword;
    return ConnectFault::Unknown;
}

void note_progress(PGconn *conn, ConnectProgress &progress)
{
    switch (PQstatus(conn)) {
    case CONNECTION_SSL_STARTUP:
        progress.reached_server = true;
        break;
    case CONNECTION_GSS_STARTUP:
        progress.reached_server = true;
        break;
    case CONNECTION_AWAITING_RESPONSE:
        progress.reached_server = progress.past_tls = true;
        break;
    case CONNECTION_AUTH_OK:
    case CONNECTION_SETENV:
    case CONNECTION_CHECK_WRITABLE:
    case CONNECTION_CONSUME:
    case CONNECTION_CHECK_TARGET:
    case CONNECTION_CHECK_STANDBY:
        progress.reached_server = progress.past_tls = progress.logged_in = true;
        break;
    default:
        break;
    }
}

// PQconnectStartParams and PQconnectPoll, waiting on the socket in short slices so that an
// abandoned attempt ends at once (its socket closed with the handle) and `timeout_s` bounds the
// whole attempt. expand_dbname = 0: a "dbname" that looks like a connection URI stays a name.
PgConn connect_polling(const char *const *keys, const char *const *values, int timeout_s,
                       const std::atomic<bool> *abandon)
{
    PgConn conn(PQconnectStartParams(keys, values, 0));
    if (!conn)
        throw Error("Out of memory while connecting to PostgreSQL.", CONNECT_STEP);
    ConnectProgress progress;
    const auto failed = [&](ConnectFault fault, const std::string &text) {
        return ConnectError(text, CONNECT_STEP, fault);
    };
    if (PQstatus(conn.get()) == CONNECTION_BAD)
        throw failed(ConnectFault::Unknown, trimmed_message(PQerrorMessage(conn.get())));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    for (;;) {
        note_progress(conn.get(), progress);
        if (polled == PGRES_POLLING_OK)
            return conn;
        if (polled == PGRES_POLLING_FAILED)
            throw failed(fault_of(conn.get(), progress),
                         trimmed_message(PQerrorMessage(conn.get())));
        pollfd watched{PQsocket(conn.get()),
                       short(polled == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        for (;;) {
            if (abandon && abandon->load())
                throw failed(ConnectFault::Cancelled, "The connection attempt was cancelled.");
            if (timeout_s > 0 && std::chrono::steady_clock::now() >= deadline)
                throw failed(ConnectFault::TimedOut, "The server did not answer within "
                                                         + std::to_string(timeout_s) + " seconds.");
            const int ready = ::poll(&watched, 1, 100);
            if (ready != 0 && !(ready < 0 && errno == EINTR))
                break;
        }
        polled = PQconnectPoll(conn.get());
    }
}
} // namespace

PostgresSession::PostgresSession(const Json &members, const std::atomic<bool> *abandon)
{
    if (!members.is_object())
        throw Error("The connection parameters must be a JSON object.", CONNECT_STEP);

    std::vector<std::string> keys;
    std::vector<std::string> values;
    for (const auto &[key, value] : members.items()) {
        keys.push_back(checked_text(key, key));
        values.push_back(keyword_value(key, value));
    }
    // Without a limit a silent server would hold the UI thread for minutes.
    if (!members.contains("connect_timeout")) {
        keys.emplace_back("connect_timeout");
        values.emplace_back("10");
    }
    // Every text the view shows is decoded as UTF-8, whatever the database's own encoding.
    if (!members.contains("client_encoding")) {
        keys.emplace_back("client_encoding");
        values.emplace_back("UTF8");
    }

    std::vector<const char *> key_ptrs;
    std::vector<const char *> value_ptrs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        key_ptrs.push_back(keys[i].c_str());
        value_ptrs.push_back(values[i].c_str());
    }
    key_ptrs.push_back(nullptr);
    value_ptrs.push_back(nullptr);

    PgConn conn = connect_polling(key_ptrs.data(), value_ptrs.data(),
                                  connect_timeout_seconds(members), abandon);
    // libpq prints the server's notices and warnings (RAISE NOTICE, "there is already a
    // transaction in progress", ...) on standard error by default; the application writes
    // nothing there: they are kept for the view to show beside the result.
    PQsetNoticeProcessor(
        conn.get(),
        [](void *self, const char *message) {
            auto *session = static_cast<PostgresSession *>(self);
            if (session->notices_.size() < MAX_NOTICES)
                session->notices_.push_back(trimmed_message(message));
        },
        this);
    cancel_.reset(PQgetCancel(conn.get()));
    socket_ = PQsocket(conn.get());
    conn_ = std::move(conn);
}

PostgresSession::~PostgresSession()
{
    close();
}

std::vector<std::string> PostgresSession::list_databases()
{
    const char *const step = "PostgreSQL client: list databases";
    PGconn *conn = handle(step);
    // A plain statement outside a transaction block runs in its own implicit transaction, which
    // ends with it: the listing never leaves the session idle in a transaction (that would hold
    // back vacuum on the whole server). A block the caller opened stays the caller's to end.
    PgResult result(PQexec(conn, "SELECT datname FROM pg_database WHERE datistemplate = false;"));
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw Error(trimmed_message(PQerrorMessage(conn)), step);
    std::vector<std::string> names;
    const int rows = PQntuples(result.get());
    names.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row)
        names.emplace_back(PQgetvalue(result.get(), row, 0));
    return names;
}

namespace {

// A COMMIT that the server answered with ROLLBACK: the transaction had been aborted.
const char *const ROLLED_BACK_TEXT
    = "The transaction was rolled back, nothing committed: an earlier statement of it had "
      "failed, so the server answered COMMIT with ROLLBACK.";

} // namespace

void PostgresSession::read_transaction_state(PGconn *conn)
{
    // After a lost connection libpq answers UNKNOWN: no transaction is left on the server.
    const PGTransactionStatusType status = PQtransactionStatus(conn);
    user_transaction_ = status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
    transaction_aborted_ = status == PQTRANS_INERROR;
}

QueryResult PostgresSession::execute(const std::string &text)
{
    PGconn *conn = live_handle(EXECUTE_STEP);
    notices_.clear();
    // libpq takes the text as a C string: it would silently run only the part before a NUL.
    if (text.find('\0') != std::string::npos)
        throw Error("The statement text contains a NUL character, which PostgreSQL cannot "
                    "receive.",
                    EXECUTE_STEP);
    // The text goes as it stands: one simple query is one implicit transaction unless the text
    // holds its own BEGIN / COMMIT, so the server commits what ran outside the user's
    // transaction, and a statement that refuses a transaction block (VACUUM, CREATE DATABASE)
    // runs as psql -c runs it.
    const bool was_aborted = PQtransactionStatus(conn) == PQTRANS_INERROR;
    Outcome outcome = run_streamed(conn, text, budget_);
    const bool lost = PQstatus(conn) == CONNECTION_BAD;
    read_transaction_state(conn);
    if (lost)
        user_transaction_ = transaction_aborted_ = false;
    if (outcome.failed)
        throw StatementError(lost && outcome.error.empty() ? failure_text(conn, nullptr)
                                                           : outcome.error,
                             EXECUTE_STEP, outcome.completed_before_failure, lost)
            .with_report(lost ? std::nullopt : outcome.report);
    // The server reports a COMMIT of an aborted transaction as a successful ROLLBACK; what the
    // user typed (only the text can tell COMMIT from ROLLBACK) decides whether that is a
    // failure to report.
    if (was_aborted && !user_transaction_ && outcome.last_tag == "ROLLBACK"
        && last_statement_word(text, DbEngine::PostgreSQL) != "ROLLBACK")
        throw StatementError(ROLLED_BACK_TEXT, EXECUTE_STEP, false, false);
    return std::move(outcome.result);
}

void PostgresSession::commit()
{
    PGconn *conn = live_handle(COMMIT_STEP);
    PgResult result(PQexec(conn, "COMMIT"));
    if (!result || PQstatus(conn) != CONNECTION_OK) {
        user_transaction_ = transaction_aborted_ = false;
        throw CommitOutcomeUnknownError(COMMIT_STEP);
    }
    read_transaction_state(conn);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        throw Error(failure_text(conn, result.get()), COMMIT_STEP);
    // The server answers COMMIT of a failed transaction with a successful ROLLBACK.
    if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK")
        throw Error(ROLLED_BACK_TEXT, COMMIT_STEP);
}

bool PostgresSession::alive()
{
    if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK)
        return false;
    // No round trip: whatever the server sent meanwhile (its FATAL message, then end of file)
    // is read while the socket has more, and libpq marks the connection bad once a read meets
    // the end. One read takes what is there and leaves the end of file for the next.
    // libpq appends to the text of the last failure; only what this look adds is its reason.
    const std::string earlier = PQerrorMessage(conn_.get());
    for (int read = 0; read < 8; ++read) {
        pollfd watched{PQsocket(conn_.get()), POLLIN, 0};
        if (::poll(&watched, 1, 0) <= 0
            || (watched.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
            break;
        if (!PQconsumeInput(conn_.get()))
            break;
    }
    const std::string now = PQerrorMessage(conn_.get());
    lost_reason_ = now.compare(0, earlier.size(), earlier) == 0 ? now.substr(earlier.size()) : now;
    return PQstatus(conn_.get()) == CONNECTION_OK;
}

int PostgresSession::watched_socket()
{
    const std::lock_guard lock(cancel_lock_);
    return socket_;
}

std::string PostgresSession::connection_error_text() const
{
    if (!conn_)
        return "The connection is closed.";
    return trimmed_message(lost_reason_.empty() ? PQerrorMessage(conn_.get())
                                                : lost_reason_.c_str());
}

void PostgresSession::rollback()
{
    PGconn *conn = live_handle(ROLLBACK_STEP);
    PgResult result(PQexec(conn, "ROLLBACK"));
    read_transaction_state(conn);
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        throw Error(failure_text(conn, result.get()), ROLLBACK_STEP);
}

std::vector<std::pair<std::string, std::string>>
PostgresSession::list_tables(const std::string & /*db_name*/)
{
    const char *const step = "PostgreSQL client: list tables";
    PGconn *conn = live_handle(step);
    // Outside a transaction block this runs in an implicit transaction that ends with it; a
    // block the caller opened stays the caller's to end.
    PgResult result(PQexec(conn, "SELECT table_schema, table_name\n"
                                 "FROM information_schema.tables\n"
                                 "WHERE table_type = 'BASE TABLE'\n"
                                 "AND table_schema NOT IN ('information_schema', 'pg_catalog')\n"
                                 "ORDER BY table_schema, table_name"));
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw Error(failure_text(conn, result.get()), step);
    std::vector<std::pair<std::string, std::string>> tables;
    const int rows = PQntuples(result.get());
    tables.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row)
        tables.emplace_back(PQgetvalue(result.get(), row, 0), PQgetvalue(result.get(), row, 1));
    return tables;
}

TableDetail PostgresSession::describe_table(const std::string & /*db_name*/,
                                            const std::string &schema, const std::string &table)
{
    const char *const step = "PostgreSQL client: describe table";
    PGconn *conn = live_handle(step);
    const char *const names[2] = {schema.c_str(), table.c_str()};
    auto read = [&](const char *statement) {
        PgResult result(PQexecParams(conn, statement, 2, nullptr, names, nullptr, nullptr, 0));
        if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK)
            throw Error(failure_text(conn, result.get()), step);
        return result;
    };
    TableDetail detail;
    // The declared types as psql's \d writes them (format_type keeps lengths and precisions).
    const PgResult columns
        = read("SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod)\n"
               "FROM pg_catalog.pg_attribute a\n"
               "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid\n"
               "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
               "WHERE n.nspname = $1 AND c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped\n"
               "ORDER BY a.attnum");
    for (int row = 0; row < PQntuples(columns.get()); ++row)
        detail.columns.push_back(
            {PQgetvalue(columns.get(), row, 0), PQgetvalue(columns.get(), row, 1)});
    const PgResult indexes
        = read("SELECT ic.relname,\n"
               "  CASE WHEN i.indisprimary THEN 'PRIMARY KEY, '\n"
               "       WHEN con.contype = 'u' THEN 'UNIQUE CONSTRAINT, '\n"
               "       WHEN i.indisunique THEN 'UNIQUE, ' ELSE '' END,\n"
               "  pg_catalog.pg_get_indexdef(i.indexrelid, 0, true)\n"
               "FROM pg_catalog.pg_index i\n"
               "JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid\n"
               "JOIN pg_catalog.pg_class c ON c.oid = i.indrelid\n"
               "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
               "LEFT JOIN pg_catalog.pg_constraint con ON con.conindid = i.indexrelid\n"
               "  AND con.contype IN ('p', 'u', 'x')\n"
               "WHERE n.nspname = $1 AND c.relname = $2\n"
               "ORDER BY i.indisprimary DESC, ic.relname");
    for (int row = 0; row < PQntuples(indexes.get()); ++row) {
        // "CREATE INDEX name ON table USING btree (a)": psql shows what follows "USING".
        const std::string definition = PQgetvalue(indexes.get(), row, 2);
        const std::size_t using_at = definition.find(" USING ");
        detail.indexes.push_back(
            {PQgetvalue(indexes.get(), row, 0),
             PQgetvalue(indexes.get(), row, 1)
                 + (using_at == std::string::npos ? definition : definition.substr(using_at + 7))});
    }
    return detail;
}

std::string PostgresSession::database_name() const
{
    const char *name = PQdb(handle("PostgreSQL client: database name"));
    return name ? name : "";
}

bool PostgresSession::is_closed() const
{
    return !conn_ || PQstatus(conn_.get()) != CONNECTION_OK;
}

bool PostgresSession::serves_open(const std::string &db_name)
{
    return !is_closed() && database_name() == db_name;
}

bool PostgresSession::cancel()
{
    const std::lock_guard lock(cancel_lock_);
    if (!cancel_)
        return false;
    char error[256] = {};
    return PQcancel(cancel_.get(), error, sizeof error) == 1;
}

void PostgresSession::abort_io()
{
    const std::lock_guard lock(cancel_lock_);
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

void PostgresSession::close()
{
    {
        const std::lock_guard lock(cancel_lock_);
        cancel_.reset();
        socket_ = -1;
    }
    conn_.reset();
}

PGconn *PostgresSession::handle() const
{
    return handle("PostgreSQL client");
}

PGconn *PostgresSession::handle(const char *step) const
{
    if (!conn_)
        throw StatementError("The connection is closed.", step, false, true, false);
    return conn_.get();
}

PGconn *PostgresSession::live_handle(const char *step) const
{
    PGconn *conn = handle(step);
    // Nothing is sent on a connection libpq has marked broken, so a caller may safely
    // reconnect and run the text there.
    if (PQstatus(conn) != CONNECTION_OK)
        throw StatementError("The connection is closed (the client library marked it broken).",
                             step, false, true, false);
    return conn;
}

std::string PostgresSession::server_version()
{
    const char *version
        = PQparameterStatus(handle("PostgreSQL client: server version"), "server_version");
    return version ? version : "";
}

} // namespace corvane
