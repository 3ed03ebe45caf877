// Reading the SSH tunnel's settings out of a database connection record: which bastion, which
// credentials each engine passes to it, and the target it forwards to. Pure; any thread. The
// tunnel itself knows nothing of databases; only this reader does.
#pragma once

#include "core/db/db_engine.h"
#include "core/json.h"
#include "core/ssh/tunnel/ssh_tunnel.h"

namespace corvane {

// The tunnel part of a connection copy ("ssh_host", "ssh_port", "ssh_user", "ssh_pass",
// "ssh_key", target "host" and "port") with the engine's credential rules: PostgreSQL passes
// the key file when it holds a non-blank character, else the password when it does; MySQL and
// MongoDB pass each when it is not empty. A "port" that is not a decimal integer throws.
TunnelSettings tunnel_settings(const Json &copy, DbEngine engine);

} // namespace corvane
