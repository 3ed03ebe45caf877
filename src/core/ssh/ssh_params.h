// The "port" member of SSH connection parameters, shared by the SSH dialog and the SSH view.
// Pure functions, any thread.
#pragma once

#include "core/json.h"

#include <optional>

namespace corvane {

// 22 when the member is absent or null; an integer, or its decimal text, from 1 to 65535;
// nullopt for anything else.
std::optional<int> ssh_port_param(const Json &params);

// Records the port: the member is written only for a port other than 22, so records made
// before there was a port field stay exactly as they were.
void set_ssh_port_param(Json &params, int port);

} // namespace corvane
