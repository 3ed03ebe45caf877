// The environment a shell session offers the server, as OpenSSH's default `SendEnv LANG LC_*`
// does. Pure function of the process environment; any thread. Nothing here talks to a server.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

#include <utility>
#include <vector>

namespace corvane {

using EnvironmentList = std::vector<std::pair<QByteArray, QByteArray>>;

// LANG and every LC_* variable of `environment`, sorted by name; names with an empty value
// are left out, as an empty locale says nothing.
EnvironmentList locale_environment(const QProcessEnvironment &environment
                                   = QProcessEnvironment::systemEnvironment());

} // namespace corvane
