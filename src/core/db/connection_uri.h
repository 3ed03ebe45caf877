// Reads a connection address as the database tools write it (postgresql://, mysql://,
// mariadb://, mongodb://) into the fields of a database connection record. The client libraries
// read their own forms (libpq its URIs, libmongoc its); only MySQL's has no reader there. Pure;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct ConnectionUri
{
    std::string type; // "PostgreSQL", "MySQL" or "MongoDB", as the record names engines
    std::string host;
    std::string port; // empty: the engine's default
    std::string dbname;
    std::string user;
    std::string password;
    std::optional<std::string> sslmode; // in libpq's words (prefer, require, verify-full, ...)
    std::optional<std::string> sslcert;
    std::optional<std::string> sslkey;
    std::optional<std::string> sslrootcert;
    // Options of the address that a record cannot hold, named as written.
    std::vector<std::string> not_carried_over;
};

// True for a text that starts with one of the schemes above (so a host field can tell a pasted
// address from a host name).
bool looks_like_connection_uri(const std::string &text);

// Throws corvane::Error naming what is wrong (an unknown scheme, a malformed address, the SRV
// form, which names no server).
ConnectionUri parse_connection_uri(const std::string &text);

} // namespace corvane
