#include "core/db/postgres_session.h"

#include "core/error.h"

namespace corvane {

namespace {

const char *const CONNECT_STEP = "PostgreSQL client: connect";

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

} // namespace

PostgresSession::PostgresSession(const Json &members)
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

    // expand_dbname = 0: a "dbname" that looks like a connection URI stays a database name.
    PgConn conn(PQconnectdbParams(key_ptrs.data(), value_ptrs.data(), 0));
    if (!conn)
        throw Error("Out of memory while connecting to PostgreSQL.", CONNECT_STEP);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw Error(trimmed_message(PQerrorMessage(conn.get())), CONNECT_STEP);
    conn_ = std::move(conn);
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

std::string PostgresSession::database_name() const
{
    const char *name = PQdb(handle("PostgreSQL client: database name"));
    return name ? name : "";
}

bool PostgresSession::is_closed() const
{
    return !conn_ || PQstatus(conn_.get()) != CONNECTION_OK;
}

void PostgresSession::close()
{
    conn_.reset();
}

PGconn *PostgresSession::handle() const
{
    return handle("PostgreSQL client");
}

PGconn *PostgresSession::handle(const char *step) const
{
    if (!conn_)
        throw Error("The connection is closed.", step);
    return conn_.get();
}

} // namespace corvane
