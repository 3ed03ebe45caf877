#include "core/db/mysql_session.h"

#include "core/error.h"

#include <charconv>
#include <mutex>
#include <optional>

namespace corvane {

namespace {

const char *const CONNECT_STEP = "MySQL client: connect";

std::once_flag mysql_library_flag;

std::string error_text(MYSQL *conn)
{
    return "ERROR " + std::to_string(mysql_errno(conn)) + " (" + mysql_sqlstate(conn)
           + "): " + mysql_error(conn);
}

// Absent, or a text without an embedded NUL (a C string would silently end there and the
// server would see another value than the user typed).
std::optional<std::string> optional_text(const Json &members, const char *key)
{
    auto it = members.find(key);
    if (it == members.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw Error(std::string("The connection parameter \"") + key + "\" must be text.",
                    CONNECT_STEP);
    std::string value = it->get<std::string>();
    if (value.find('\0') != std::string::npos)
        throw Error(std::string("The connection parameter \"") + key
                        + "\" contains a NUL character.",
                    CONNECT_STEP);
    return value;
}

// The port as text or integer; absent or empty text means the client's default (3306).
unsigned int port_number(const Json &members)
{
    auto it = members.find("port");
    if (it == members.end() || it->is_null())
        return 0;
    std::int64_t port = -1;
    std::string shown;
    if (it->is_number_integer()) {
        port = it->get<std::int64_t>();
        shown = it->dump();
    } else if (it->is_string()) {
        shown = it->get<std::string>();
        if (shown.empty())
            return 0;
        const char *end = shown.data() + shown.size();
        auto [last, ec] = std::from_chars(shown.data(), end, port);
        if (ec != std::errc() || last != end)
            port = -1;
    } else {
        shown = it->dump();
    }
    if (port < 1 || port > 65535)
        throw Error("The port \"" + shown + "\" is not a number from 1 to 65535.", CONNECT_STEP);
    return static_cast<unsigned int>(port);
}

const char *c_str_or_null(const std::optional<std::string> &text)
{
    return text ? text->c_str() : nullptr;
}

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

bool in_transaction(MYSQL *conn)
{
    unsigned int status = 0;
    if (mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
        return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

} // namespace

MysqlSession::MysqlSession(const Json &members)
{
    if (!members.is_object())
        throw Error("The connection parameters must be a JSON object.", CONNECT_STEP);
    const auto host = optional_text(members, "host");
    const auto user = optional_text(members, "user");
    const auto password = optional_text(members, "password");
    auto database = optional_text(members, "database");
    if (database && database->empty())
        database.reset();
    const unsigned int port = port_number(members);

    // mysql_init would initialise the library on first use too, but not thread-safely.
    std::call_once(mysql_library_flag, [] { mysql_library_init(0, nullptr, nullptr); });
    MysqlConn conn(mysql_init(nullptr));
    if (!conn)
        throw Error("Out of memory while connecting to MySQL.", CONNECT_STEP);

    const my_bool reconnect = 0;
    const unsigned int timeout = 10; // seconds; a silent server must not hold the UI thread
    // The record names a host and a port: reach them over TCP even for "localhost", which the
    // client would otherwise turn into its default Unix socket.
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(conn.get(), MYSQL_OPT_RECONNECT, &reconnect);
    mysql_optionsv(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");

    if (!mysql_real_connect(conn.get(), c_str_or_null(host), c_str_or_null(user),
                            c_str_or_null(password), c_str_or_null(database), port, nullptr,
                            CLIENT_MULTI_STATEMENTS))
        throw Error(error_text(conn.get()), CONNECT_STEP);
    if (mysql_autocommit(conn.get(), 0) != 0)
        throw Error(error_text(conn.get()), CONNECT_STEP);
    conn_ = std::move(conn);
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

bool MysqlSession::ping()
{
    return conn_ && mysql_ping(conn_.get()) == 0;
}

void MysqlSession::close()
{
    conn_.reset();
}

MYSQL *MysqlSession::handle() const
{
    return handle("MySQL client");
}

MYSQL *MysqlSession::handle(const char *step) const
{
    if (!conn_)
        throw Error("The connection is closed.", step);
    return conn_.get();
}

std::string MysqlSession::last_error_text() const
{
    return error_text(handle("MySQL client"));
}

} // namespace corvane
