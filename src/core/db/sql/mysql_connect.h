// What opening a MariaDB Connector/C connection takes, shared by the session's connect and its
// cancel: reading the record's members, the TLS settings and the connection options, and the
// text of a client failure. Only the MySQL session's own files include it.
#pragma once

#include "core/db/c_handles.h"
#include "core/db/sql/mysql_session.h"
#include "core/json.h"

#include <optional>
#include <string>

namespace corvane::mysql_client {

// CR_SSL_CONNECTION_ERROR: how the client reports any failure of the TLS layer.
constexpr unsigned int TLS_ERROR = 2026;

// The text of a failure on a connection that was made. Over TLS the client reports a
// connection that the server closed or lost as a TLS error ("unexpected eof while reading")
// where a plain connection says 2013; the user reads it as the same loss, with the client's
// own words kept. Whether the connection is gone is never read from this text: the session
// asks mysql_errno (and, for 2026, the socket).
std::string error_text(MYSQL *conn);

// Absent, or a text without an embedded NUL (a C string would silently end there and the
// server would see another value than the user typed).
std::optional<std::string> optional_text(const Json &members, const char *key);

// The port as text or integer; absent or empty text means the client's default (3306).
unsigned int port_number(const Json &members);

const char *c_str_or_null(const std::optional<std::string> &text);

// The client's side of TLS from the record's libpq-style members.
// - disable: no TLS;
// - allow, prefer: TLS when the server offers it, the server's certificate unchecked (as libpq
//   does for these modes); a client certificate and key are offered when set;
// - require: TLS or no connection; with "sslrootcert" the chain is checked against it (as libpq
//   does when a root certificate is present);
// - verify-ca: TLS with the chain checked against "sslrootcert", which it needs;
// - verify-full: TLS with the chain (against "sslrootcert", or the system's roots without it)
//   and the host name checked.
// Connector/C only refuses a server without TLS before authenticating when it verifies the
// host name: with require and verify-ca it goes on in the clear, so these are checked once
// connected, and an authentication method that sends the password as it is (clear password,
MysqlTls tls_settings(const Json &members);

// A connection with the view's settings: no automatic reconnection, TCP even for "localhost"
// (the record names a host and a port, not the client's default socket), utf8mb4, and a limit
// on connecting (and, with `io_timeout` other than 0, on every read and write).
MysqlConn connect_mysql(const char *host, const char *user, const char *password,
                        const char *database, unsigned int port, const MysqlTls &tls,
                        unsigned int timeout, unsigned int io_timeout, unsigned long flags);

} // namespace corvane::mysql_client
