// The members one connection of the database explorer is made with, built from the record in
// one place for the first connection and for every reconnection. Pure; any thread.
#pragma once

#include "core/db/db_engine.h"
#include "core/json.h"

#include <optional>
#include <string>

namespace corvane {

// True when the record asks for an SSH tunnel ("use_ssh" is true).
bool wants_tunnel(const Json &params);

// "SSH tunnel to <ssh_host> is down: it is not running; connect to the server again".
std::string tunnel_not_running_text(const Json &params);

// The client members for `engine` from the record `params`:
// - "type", "use_ssh" and every "ssh_" member are left out;
// - `db_name`, when given, is the database the connection serves (otherwise the record's
//   "dbname");
// - `tunnel_port` is the local port of the record's running tunnel. A record that asks for a
//   tunnel but gets no port throws, so a connection never goes around the tunnel to the
//   configured host with the record's credentials. Through the tunnel PostgreSQL keeps the
//   configured "host" (its certificate is checked against that name) and connects to
//   "hostaddr" 127.0.0.1 at the tunnel's port; MySQL and MongoDB connect to 127.0.0.1 there
//   (MySQL's client has no separate address to connect to, so verify-full checks 127.0.0.1);
// - MySQL: "dbname" becomes "database"; the SSL members stay (MysqlSession maps them).
Json connection_members(const Json &params, DbEngine engine,
                        const std::optional<std::string> &db_name, std::optional<int> tunnel_port);

} // namespace corvane
