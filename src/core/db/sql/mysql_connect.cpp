// Opening the MySQL session's connections: the record's members read and checked, TLS set up as
// the SSL mode asks, the options every connection of the view gets, and the second connection
// that cancels with KILL QUERY. Running statements and reading their results is the session's
// other file; nothing here sends a statement of the user's.
#include "core/db/sql/mysql_connect.h"

#include "core/db/connect_fault.h"
#include "core/error.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace corvane {

using namespace mysql_client;

namespace {

const char *const CONNECT_STEP = "MySQL client: connect";

std::once_flag mysql_library_flag;

// The text of a failure while connecting: verification and handshake errors as they are.
std::string connect_error_text(MYSQL *conn)
{
    return "ERROR " + std::to_string(mysql_errno(conn)) + " (" + mysql_sqlstate(conn)
           + "): " + mysql_error(conn);
}

// The client's error numbers of a failed connect (errmsg.h, mysqld_error.h).
ConnectFault fault_of(unsigned int number)
{
    switch (number) {
    case 1045: // ER_ACCESS_DENIED_ERROR
        return ConnectFault::WrongPassword;
    case 1044: // ER_DBACCESS_DENIED_ERROR
    case 1049: // ER_BAD_DB_ERROR
        return ConnectFault::UnknownDatabase;
    case 2002: // CR_CONNECTION_ERROR
    case 2003: // CR_CONN_HOST_ERROR
        return ConnectFault::Unreachable;
    case 2005: // CR_UNKNOWN_HOST
        return ConnectFault::UnknownHost;
    case 2013: // CR_SERVER_LOST: no greeting before the connect time-out
        return ConnectFault::TimedOut;
    case mysql_client::TLS_ERROR:
        return ConnectFault::TlsFailed;
    default:
        return ConnectFault::Unknown;
    }
}

} // namespace

namespace mysql_client {

std::string error_text(MYSQL *conn)
{
    if (mysql_errno(conn) == TLS_ERROR)
        return std::string("ERROR 2013 (HY000): Lost connection to server (") + mysql_error(conn)
               + ")";
    return connect_error_text(conn);
}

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

} // namespace mysql_client

namespace {

const char *mode_name(MysqlTls::Mode mode)
{
    switch (mode) {
    case MysqlTls::Mode::Disable:
        return "disable";
    case MysqlTls::Mode::Allow:
        return "allow";
    case MysqlTls::Mode::Prefer:
        return "prefer";
    case MysqlTls::Mode::Require:
        return "require";
    case MysqlTls::Mode::VerifyCa:
        return "verify-ca";
    case MysqlTls::Mode::VerifyFull:
        return "verify-full";
    }
    return "";
}

bool tls_required(MysqlTls::Mode mode)
{
    return mode == MysqlTls::Mode::Require || mode == MysqlTls::Mode::VerifyCa
           || mode == MysqlTls::Mode::VerifyFull;
}

// Methods that never hand the server the password itself; mysql_clear_password and dialog
// (which send it as typed) only where TLS with a checked host name is certain before
// authentication starts.
const char *const HASHING_AUTH = "mysql_native_password,client_ed25519,caching_sha2_password,"
                                 "sha256_password,auth_gssapi_client";
const char *const ANY_AUTH = "mysql_native_password,client_ed25519,caching_sha2_password,"
                             "sha256_password,auth_gssapi_client,mysql_clear_password,dialog";

void apply_tls(MYSQL *conn, const MysqlTls &tls)
{
    using Mode = MysqlTls::Mode;
    mysql_optionsv(conn, MARIADB_OPT_RESTRICTED_AUTH,
                   tls.mode == Mode::VerifyFull ? ANY_AUTH : HASHING_AUTH);
    if (tls.mode == Mode::Disable)
        return;
    const my_bool on = 1;
    // Setting any TLS member makes the client ask for TLS when the server offers it.
    mysql_ssl_set(conn, c_str_or_null(tls.key), c_str_or_null(tls.cert),
                  tls.mode == Mode::Allow || tls.mode == Mode::Prefer ? nullptr
                                                                      : c_str_or_null(tls.root),
                  nullptr, nullptr);
    if (tls_required(tls.mode))
        mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &on);
    if (tls.mode == Mode::VerifyFull)
        mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
}

} // namespace

namespace mysql_client {

MysqlTls tls_settings(const Json &members)
{
    MysqlTls tls;
    auto mode = optional_text(members, "sslmode");
    if (mode && !mode->empty()) {
        static const std::pair<const char *, MysqlTls::Mode> MODES[] = {
            {"disable", MysqlTls::Mode::Disable},    {"allow", MysqlTls::Mode::Allow},
            {"prefer", MysqlTls::Mode::Prefer},      {"require", MysqlTls::Mode::Require},
            {"verify-ca", MysqlTls::Mode::VerifyCa}, {"verify-full", MysqlTls::Mode::VerifyFull},
        };
        const auto *found = std::find_if(std::begin(MODES), std::end(MODES),
                                         [&](const auto &entry) { return *mode == entry.first; });
        if (found == std::end(MODES))
            throw Error("The SSL mode \"" + *mode
                            + "\" is not one of prefer, disable, allow, require, verify-ca, "
                              "verify-full.",
                        CONNECT_STEP);
        tls.mode = found->second;
    }
    const auto path = [&](const char *key) {
        auto value = optional_text(members, key);
        if (value && value->empty())
            value.reset();
        return value;
    };
    tls.cert = path("sslcert");
    tls.key = path("sslkey");
    tls.root = path("sslrootcert");
    if (tls.mode == MysqlTls::Mode::VerifyCa && !tls.root)
        throw Error("The SSL mode \"verify-ca\" needs a root certificate file (Root CA).",
                    CONNECT_STEP);
    return tls;
}

MysqlConn connect_mysql(const char *host, const char *user, const char *password,
                        const char *database, unsigned int port, const MysqlTls &tls,
                        unsigned int timeout, unsigned int io_timeout, unsigned long flags)
{
    // mysql_init would initialise the library on first use too, but not thread-safely.
    std::call_once(mysql_library_flag, [] { mysql_library_init(0, nullptr, nullptr); });
    MysqlConn conn(mysql_init(nullptr));
    if (!conn)
        throw Error("Out of memory while connecting to MySQL.", CONNECT_STEP);

    const my_bool reconnect = 0;
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(conn.get(), MYSQL_OPT_RECONNECT, &reconnect);
    mysql_optionsv(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A server may ask for any client file in answer to a text that starts with LOAD (not only
    // the file the statement names): the client sends none.
    const unsigned int local_infile = 0;
    mysql_optionsv(conn.get(), MYSQL_OPT_LOCAL_INFILE, &local_infile);
    if (io_timeout != 0) {
        mysql_optionsv(conn.get(), MYSQL_OPT_READ_TIMEOUT, &io_timeout);
        mysql_optionsv(conn.get(), MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
    }
    apply_tls(conn.get(), tls);
    if (!mysql_real_connect(conn.get(), host, user, password, database, port, nullptr, flags))
        throw ConnectError(connect_error_text(conn.get()), CONNECT_STEP,
                           fault_of(mysql_errno(conn.get())));
    if (tls_required(tls.mode) && mysql_get_ssl_cipher(conn.get()) == nullptr)
        throw ConnectError(std::string("The server does not offer TLS, which the SSL mode \"")
                               + mode_name(tls.mode) + "\" requires.",
                           CONNECT_STEP, ConnectFault::TlsFailed);
    return conn;
}

} // namespace mysql_client

MysqlSession::MysqlSession(const Json &members)
{
    if (!members.is_object())
        throw Error("The connection parameters must be a JSON object.", CONNECT_STEP);
    address_.host = optional_text(members, "host");
    address_.user = optional_text(members, "user");
    address_.password = optional_text(members, "password");
    auto database = optional_text(members, "database");
    if (database && database->empty())
        database.reset();
    address_.port = port_number(members);
    address_.tls = tls_settings(members);

    const unsigned int timeout = 10; // seconds; a silent server must not hold the caller
    MysqlConn conn
        = connect_mysql(c_str_or_null(address_.host), c_str_or_null(address_.user),
                        c_str_or_null(address_.password), c_str_or_null(database), address_.port,
                        address_.tls, timeout, 0, CLIENT_MULTI_STATEMENTS);
    if (mysql_autocommit(conn.get(), 0) != 0)
        throw Error(error_text(conn.get()), CONNECT_STEP);
    // The server then reports its transaction state with every answer: the only sound way to
    // tell a transaction the user began from the one autocommit-off opens by itself.
    static const char track[] = "SET SESSION session_track_transaction_info = 'STATE'";
    if (mysql_real_query(conn.get(), track, sizeof track - 1) != 0)
        throw Error(error_text(conn.get()), CONNECT_STEP);
    thread_id_ = mysql_thread_id(conn.get());
    socket_ = static_cast<int>(mysql_get_socket(conn.get()));
    conn_ = std::move(conn);
}

bool MysqlSession::cancel()
{
    if (thread_id_ == 0 || !running_.load())
        return false;
    const std::uint64_t generation = running_generation_.load();
    const auto still_ours
        = [&] { return running_.load() && running_generation_.load() == generation; };
    if (before_kill_)
        before_kill_();
    try {
        const unsigned int timeout = 2;
        MysqlConn killer = connect_mysql(c_str_or_null(address_.host), c_str_or_null(address_.user),
                                         c_str_or_null(address_.password), nullptr, address_.port,
                                         address_.tls, timeout, timeout, 0);
        const std::string find = "SELECT QUERY_ID FROM information_schema.PROCESSLIST WHERE ID = "
                                 + std::to_string(thread_id_) + " AND COMMAND = 'Query'";
        // The text may not have reached the server yet: a few looks while it is still ours.
        for (int look = 0; look < 50 && still_ours(); ++look) {
            if (mysql_real_query(killer.get(), find.data(), find.size()) != 0)
                return false;
            MysqlResult result(mysql_store_result(killer.get()));
            MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
            const std::string query_id = row && row[0] ? row[0] : "";
            result.reset();
            // Read while this execute() ran (it is still the one running now), so the id is
            // the statement's own; if it ends meanwhile, its id names nothing that runs.
            if (!query_id.empty() && still_ours()) {
                const std::string kill = "KILL QUERY ID " + query_id;
                return mysql_real_query(killer.get(), kill.data(), kill.size()) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    } catch (const Error &) {
        return false;
    }
}

} // namespace corvane
