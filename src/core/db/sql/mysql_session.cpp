#include "core/db/sql/mysql_session.h"

#include "core/db/sql/commit_outcome_unknown_error.h"
#include "core/db/sql/mysql_connect.h"
#include "core/db/sql/near_position.h"
#include "core/db/sql/sql_statements.h"
#include "core/db/sql/statement_error.h"
#include "core/error.h"

#include <QStringList>

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cstring>

namespace corvane {

using namespace mysql_client;

namespace {

const char *const EXECUTE_STEP = "MySQL client: execute";
const char *const COMMIT_STEP = "MySQL client: commit";
const char *const ROLLBACK_STEP = "MySQL client: rollback";

// Reads every remaining result of the last statement: with CLIENT_MULTI_STATEMENTS the
// connection is out of sync until all of them are consumed.
void drain_results(MYSQL *conn, const char *step)
{
    for (;;) {
        const int next = mysql_next_result(conn);
        if (next == -1)
            return;
        if (next > 0)
            throw Error(error_text(conn), step);
        MysqlResult(mysql_store_result(conn));
    }
}

// Reads and drops every result still pending after a failure part-way, without throwing, so
// the connection stays in sync where it is still alive.
void discard_pending(MYSQL *conn) noexcept
{
    while (mysql_next_result(conn) == 0)
        mysql_free_result(mysql_use_result(conn));
}

std::int64_t affected_count(MYSQL *conn)
{
    const my_ulonglong count = mysql_affected_rows(conn);
    return count == static_cast<my_ulonglong>(-1) ? -1 : static_cast<std::int64_t>(count);
}

// The character set number of binary strings (and of numbers).
constexpr unsigned int BINARY_CHARSET = 63;

const std::string_view NULL_TEXT = "None";

// Bytes of the binary character set and BIT values are no text: as UTF-8 they would show as
// U+FFFD and raw control characters. Such fields show as 0x and upper-case hex digits, as the
// mariadb client's --binary-as-hex prints them ("0x" alone for an empty value). Numbers also
// carry charset 63, so the type decides too.
bool shows_as_hex(const MYSQL_FIELD &field)
{
    switch (field.type) {
    case MYSQL_TYPE_BIT:
        return true;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_GEOMETRY:
        return field.charsetnr == BINARY_CHARSET;
    default:
        return false;
    }
}

void append_hex(std::string &out, std::string_view bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    out.assign("0x");
    out.reserve(2 + 2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0x0F];
    }
}

// Reads every row of a mysql_use_result result, keeping those that fit the budget. The rows
// after the cut are still read (and dropped): the server sends them anyway.
void read_rows_streamed(MYSQL *conn, MYSQL_RES *result, QueryResult &into,
                        const ResultBudget &budget)
{
    const unsigned int columns = mysql_num_fields(result);
    const MYSQL_FIELD *fields = mysql_fetch_fields(result);
    QStringList names;
    for (unsigned int column = 0; column < columns; ++column)
        names << QString::fromUtf8(fields[column].name,
                                   static_cast<qsizetype>(fields[column].name_length));
    std::vector<bool> hex(columns);
    for (unsigned int column = 0; column < columns; ++column)
        hex[column] = shows_as_hex(fields[column]);
    into.start_rows(std::move(names));
    for (unsigned int column = 0; column < columns; ++column)
        into.column_kinds.push_back(IS_NUM(fields[column].type) && !hex[column] ? ColumnKind::Number
                                                                                : ColumnKind::Text);
    std::string hex_text;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        if (into.truncated)
            continue;
        const unsigned long *lengths = mysql_fetch_lengths(result);
        std::size_t row_bytes = 0;
        for (unsigned int column = 0; column < columns; ++column)
            row_bytes += !row[column]  ? NULL_TEXT.size()
                         : hex[column] ? 2 + 2 * std::size_t(lengths[column])
                                       : lengths[column];
        if (!into.row_fits(row_bytes, budget)) {
            into.mark_truncated(budget, into.row_count() * columns + columns > budget.max_cells);
            continue;
        }
        for (unsigned int column = 0; column < columns; ++column) {
            if (!row[column]) {
                into.append_cell(NULL_TEXT, true);
            } else if (hex[column]) {
                append_hex(hex_text, std::string_view(row[column], lengths[column]));
                into.append_cell(hex_text);
            } else {
                into.append_cell(std::string_view(row[column], lengths[column]));
            }
        }
        into.end_row();
    }
    // A NULL row is also how a broken connection ends the rows.
    if (mysql_errno(conn) != 0)
        throw Error(error_text(conn), EXECUTE_STEP);
}

// The server's account of the last failure on `conn`, when the server (not the client
// library) reported it: the library's own numbers lie in its two ranges.
std::optional<ServerReport> server_report(MYSQL *conn, const std::string &sent)
{
    const unsigned int number = mysql_errno(conn);
    if (number == 0 || (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR)
        || (number >= CER_MIN_ERROR && number <= CER_MAX_ERROR))
        return std::nullopt;
    ServerReport report;
    report.severity = "ERROR";
    report.message = mysql_error(conn);
    report.code = "error " + std::to_string(number) + ", SQLSTATE " + mysql_sqlstate(conn);
    report.position = near_position(sent, report.message);
    return report;
}

std::string statement_error_text(MYSQL_STMT *stmt)
{
    return "ERROR " + std::to_string(mysql_stmt_errno(stmt)) + " (" + mysql_stmt_sqlstate(stmt)
           + "): " + mysql_stmt_error(stmt);
}

bool in_transaction(MYSQL *conn)
{
    unsigned int status = 0;
    if (mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
        return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

} // namespace

bool MysqlSession::serves_open(const std::string &db_name)
{
    return ping() && current_database() == db_name;
}

std::vector<std::string> MysqlSession::list_databases()
{
    return read_rows("SHOW DATABASES;", "MySQL client: list databases");
}

std::string MysqlSession::current_database()
{
    const auto rows = read_rows("SELECT DATABASE();", "MySQL client: current database");
    return rows.empty() ? std::string() : rows.front();
}

std::vector<std::string> MysqlSession::read_rows(const char *statement, const char *step)
{
    MYSQL *conn = handle(step);
    // Autocommit is off, so this read may open a transaction; one that it opened ends here,
    // while a transaction the user already had open stays theirs to commit or roll back.
    const bool had_transaction = in_transaction(conn);
    if (mysql_query(conn, statement) != 0)
        throw Error(error_text(conn), step);
    MysqlResult result(mysql_store_result(conn));
    if (!result) {
        if (mysql_errno(conn) != 0)
            throw Error(error_text(conn), step);
        drain_results(conn, step);
        throw Error(std::string("The statement returned no rows: ") + statement, step);
    }
    std::vector<std::string> values;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        const unsigned long *lengths = mysql_fetch_lengths(result.get());
        values.emplace_back(row[0] ? std::string(row[0], lengths[0]) : std::string());
    }
    if (mysql_errno(conn) != 0)
        throw Error(error_text(conn), step);
    result.reset();
    drain_results(conn, step);
    if (!had_transaction && mysql_commit(conn) != 0)
        throw Error(error_text(conn), step);
    return values;
}

namespace {

// The socket shows something on a connection that expects nothing: end of file, an error, or
// data the server sent on its own (its message before it closes a killed connection).
bool socket_has_news(int fd)
{
    if (fd < 0)
        return true;
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 0) < 0)
        return true;
    return (watched.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The socket shows end of file or an error: the peer is gone.
bool socket_gone(int fd)
{
    if (fd < 0)
        return true;
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 0) < 0)
        return true;
    if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    if ((watched.revents & POLLIN) == 0)
        return false;
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

bool MysqlSession::connection_gone(MYSQL *conn) const
{
    // The client's own numbers for a connection that is gone (never a server message that
    // quotes them). The TLS layer's 2026 also reports a stream it could not read for other
    // reasons; it counts only when the socket itself says the peer went.
    switch (mysql_errno(conn)) {
    case 2006: // CR_SERVER_GONE_ERROR
    case 2013: // CR_SERVER_LOST
    case 2055: // CR_SERVER_LOST_EXTENDED
        return true;
    case TLS_ERROR:
        return socket_gone(static_cast<int>(mysql_get_socket(conn)));
    default:
        return false;
    }
}

void MysqlSession::read_transaction_state(MYSQL *conn)
{
    // Every state change the server reported with the last answer; the last one holds. Its
    // first character is T for a transaction begun explicitly, I for an implicit one (autocommit
    // is off) and _ for none.
    const char *data = nullptr;
    std::size_t length = 0;
    if (mysql_session_track_get_first(conn, SESSION_TRACK_TRANSACTION_STATE, &data, &length) == 0) {
        do {
            if (data && length > 0)
                tracked_state_ = data[0];
        } while (mysql_session_track_get_next(conn, SESSION_TRACK_TRANSACTION_STATE, &data, &length)
                 == 0);
    }
    // The status flag of every answer: without a transaction at all there is none of the
    // user's either, whatever was tracked before.
    if (!in_transaction(conn))
        tracked_state_ = '_';
    user_transaction_ = tracked_state_ == 'T';
    transaction_aborted_ = false;
}

void MysqlSession::forget_transaction()
{
    tracked_state_ = '_';
    user_transaction_ = transaction_aborted_ = false;
}

QueryResult MysqlSession::execute(const std::string &text)
{
    MYSQL *conn = handle(EXECUTE_STEP);
    notices_.clear();
    RunningMark running(*this);
    // Autocommit is off: the text runs inside the transaction the server opens for it, which
    // the session commits afterwards unless the server says the user began one of their own.
    if (mysql_real_query(conn, text.data(), text.size()) != 0) {
        const bool gone = connection_gone(conn);
        std::optional<ServerReport> report = gone ? std::nullopt : server_report(conn, text);
        const std::string failure = error_text(conn);
        if (gone)
            forget_transaction();
        else
            read_transaction_state(conn);
        throw StatementError(failure, EXECUTE_STEP, false, gone).with_report(std::move(report));
    }
    QueryResult last;
    // Results read whole so far: from the second one on, a failure comes after a statement
    // that completed (and a DDL statement among them committed on its own).
    std::size_t completed = 0;
    try {
        for (;;) {
            QueryResult current;
            MysqlResult result(mysql_use_result(conn));
            if (result)
                read_rows_streamed(conn, result.get(), current, budget_);
            else if (mysql_field_count(conn) != 0)
                throw Error(error_text(conn), EXECUTE_STEP);
            result.reset();
            current.affected_rows = affected_count(conn);
            read_transaction_state(conn);
            last = std::move(current);
            ++completed;
            const int next = mysql_next_result(conn);
            if (next == -1)
                break;
            // The server stops at a failing statement; the statements before it stay in the
            // transaction for the caller to roll back.
            if (next > 0)
                throw Error(error_text(conn), EXECUTE_STEP);
        }
    } catch (const Error &error) {
        const bool gone = connection_gone(conn);
        std::optional<ServerReport> report = gone ? std::nullopt : server_report(conn, text);
        discard_pending(conn);
        if (gone)
            forget_transaction();
        else
            read_transaction_state(conn);
        throw StatementError(error.what(), EXECUTE_STEP, completed > 0, gone)
            .with_report(std::move(report));
    } catch (...) {
        discard_pending(conn);
        throw;
    }
    running.end();
    if (cancel_flagged() && !user_transaction_) {
        rollback();
        throw QueryCancelledError(EXECUTE_STEP);
    }
    read_warnings();
    if (user_transaction_)
        return last;
    if (before_commit_)
        before_commit_();
    commit();
    return last;
}

bool MysqlSession::alive()
{
    if (!conn_)
        return false;
    int fd = -1;
    {
        const std::lock_guard lock(socket_lock_);
        fd = socket_;
    }
    // An idle connection's socket is quiet; only when it shows something (end of file, or the
    // server's last words) does a ping (no reconnection) find out what.
    if (!socket_has_news(fd))
        return true;
    return mysql_ping(conn_.get()) == 0;
}

int MysqlSession::watched_socket()
{
    const std::lock_guard lock(socket_lock_);
    return socket_;
}

std::string MysqlSession::connection_error_text() const
{
    return conn_ ? error_text(conn_.get()) : "The connection is closed.";
}

void MysqlSession::read_warnings()
{
    MYSQL *conn = handle(EXECUTE_STEP);
    if (mysql_warning_count(conn) == 0)
        return;
    // Read before the COMMIT, which would clear them. A failure here loses only the texts.
    if (mysql_query(conn, "SHOW WARNINGS") != 0)
        return;
    MysqlResult result(mysql_store_result(conn));
    while (MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr) {
        if (notices_.size() >= MAX_NOTICES)
            continue;
        notices_.push_back(std::string(row[0] ? row[0] : "") + " " + (row[1] ? row[1] : "") + ": "
                           + (row[2] ? row[2] : ""));
    }
}

void MysqlSession::commit()
{
    MYSQL *conn = handle(COMMIT_STEP);
    if (mysql_commit(conn) == 0) {
        read_transaction_state(conn);
        return;
    }
    forget_transaction();
    // Client-side errors (2000-2999: server gone, connection lost, ...) mean the answer never
    // arrived; the server may have committed before the connection broke.
    const unsigned int code = mysql_errno(conn);
    if (code >= 2000 && code < 3000)
        throw CommitOutcomeUnknownError(COMMIT_STEP);
    throw Error(error_text(conn), COMMIT_STEP);
}

void MysqlSession::rollback()
{
    MYSQL *conn = handle(ROLLBACK_STEP);
    const bool failed = mysql_rollback(conn) != 0;
    if (failed && connection_gone(conn))
        forget_transaction();
    else
        read_transaction_state(conn);
    if (failed)
        throw Error(error_text(conn), ROLLBACK_STEP);
}

namespace {

// The rows of a prepared catalog read whose `params` travel as bound values, never as part of
// the statement's text; every column is read as text (NULL as empty).
std::vector<std::vector<std::string>> prepared_rows(MYSQL *conn, const char *statement,
                                                    const std::vector<std::string> &params,
                                                    unsigned int columns, const char *step)
{
    MysqlStmt stmt(mysql_stmt_init(conn));
    if (!stmt)
        throw Error(error_text(conn), step);
    if (mysql_stmt_prepare(stmt.get(), statement, std::strlen(statement)) != 0)
        throw Error(statement_error_text(stmt.get()), step);

    std::vector<unsigned long> param_lengths(params.size());
    std::vector<MYSQL_BIND> bound(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        param_lengths[i] = params[i].size();
        bound[i].buffer_type = MYSQL_TYPE_STRING;
        bound[i].buffer = const_cast<char *>(params[i].data());
        bound[i].buffer_length = param_lengths[i];
        bound[i].length = &param_lengths[i];
    }
    if (mysql_stmt_bind_param(stmt.get(), bound.data()) != 0 || mysql_stmt_execute(stmt.get()) != 0)
        throw Error(statement_error_text(stmt.get()), step);

    std::vector<std::array<char, 256>> buffers(columns);
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns);
    std::vector<MYSQL_BIND> results(columns);
    for (unsigned int i = 0; i < columns; ++i) {
        results[i].buffer_type = MYSQL_TYPE_STRING;
        results[i].buffer = buffers[i].data();
        results[i].buffer_length = buffers[i].size();
        results[i].length = &lengths[i];
        results[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(stmt.get(), results.data()) != 0)
        throw Error(statement_error_text(stmt.get()), step);

    std::vector<std::vector<std::string>> rows;
    int status = 0;
    while ((status = mysql_stmt_fetch(stmt.get())) == 0 || status == MYSQL_DATA_TRUNCATED) {
        std::vector<std::string> values(columns);
        for (unsigned int i = 0; i < columns; ++i) {
            if (nulls[i])
                continue;
            if (lengths[i] < buffers[i].size()) {
                values[i].assign(buffers[i].data(), lengths[i]);
                continue;
            }
            // Longer than the buffer: fetch the whole value of this column on its own.
            values[i].resize(lengths[i]);
            MYSQL_BIND whole{};
            whole.buffer_type = MYSQL_TYPE_STRING;
            whole.buffer = values[i].data();
            whole.buffer_length = lengths[i];
            if (mysql_stmt_fetch_column(stmt.get(), &whole, i, 0) != 0)
                throw Error(statement_error_text(stmt.get()), step);
        }
        rows.push_back(std::move(values));
    }
    if (status != MYSQL_NO_DATA)
        throw Error(statement_error_text(stmt.get()), step);
    return rows;
}

} // namespace

std::vector<std::pair<std::string, std::string>>
MysqlSession::list_tables(const std::string &db_name)
{
    const char *const step = "MySQL client: list tables";
    MYSQL *conn = handle(step);
    const bool had_transaction = in_transaction(conn);
    std::vector<std::pair<std::string, std::string>> tables;
    for (auto &row :
         prepared_rows(conn,
                       "SELECT table_schema, table_name FROM information_schema.tables "
                       "WHERE table_type = 'BASE TABLE' AND table_schema = ? ORDER BY table_name",
                       {db_name}, 2, step))
        tables.emplace_back(std::move(row[0]), std::move(row[1]));
    // Autocommit is off, so the read may have opened a transaction: end only that one.
    if (!had_transaction && mysql_commit(conn) != 0)
        throw Error(error_text(conn), step);
    return tables;
}

TableDetail MysqlSession::describe_table(const std::string &db_name, const std::string & /*schema*/,
                                         const std::string &table)
{
    const char *const step = "MySQL client: describe table";
    MYSQL *conn = handle(step);
    const bool had_transaction = in_transaction(conn);
    TableDetail detail;
    // column_type is the declared type as SHOW COLUMNS gives it ("int(11)", "varchar(20)").
    for (auto &row :
         prepared_rows(conn,
                       "SELECT column_name, column_type FROM information_schema.columns "
                       "WHERE table_schema = ? AND table_name = ? "
                       "ORDER BY ordinal_position",
                       {db_name, table}, 2, step))
        detail.columns.push_back({std::move(row[0]), std::move(row[1])});
    // One row per indexed column, in the order of the index.
    const auto parts = prepared_rows(
        conn,
        "SELECT index_name, non_unique, index_type, column_name FROM information_schema.statistics "
        "WHERE table_schema = ? AND table_name = ? "
        "ORDER BY index_name <> 'PRIMARY', index_name, seq_in_index",
        {db_name, table}, 4, step);
    std::vector<std::string> columns;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        columns.push_back(parts[i][3]);
        if (i + 1 < parts.size() && parts[i + 1][0] == parts[i][0])
            continue;
        const std::string &name = parts[i][0];
        std::string definition = name == "PRIMARY"    ? "PRIMARY KEY, "
                                 : parts[i][1] == "0" ? "UNIQUE, "
                                                      : "";
        definition += parts[i][2] + " (";
        for (std::size_t c = 0; c < columns.size(); ++c)
            definition += (c ? ", " : "") + columns[c];
        detail.indexes.push_back({name, definition + ")"});
        columns.clear();
    }
    if (!had_transaction && mysql_commit(conn) != 0)
        throw Error(error_text(conn), step);
    return detail;
}

bool MysqlSession::ping()
{
    return conn_ && mysql_ping(conn_.get()) == 0;
}

void MysqlSession::abort_io()
{
    const std::lock_guard lock(socket_lock_);
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

void MysqlSession::close()
{
    {
        const std::lock_guard lock(socket_lock_);
        socket_ = -1;
    }
    conn_.reset();
}

MYSQL *MysqlSession::handle() const
{
    return handle("MySQL client");
}

MYSQL *MysqlSession::handle(const char *step) const
{
    if (!conn_)
        throw StatementError("The connection is closed.", step, false, true, false);
    return conn_.get();
}

std::string MysqlSession::last_error_text() const
{
    return error_text(handle("MySQL client"));
}

std::string MysqlSession::server_version()
{
    const char *version = mysql_get_server_info(handle("MySQL client: server version"));
    return version ? version : "";
}

} // namespace corvane
