// Why a database connection could not be made, as the client library (or the tunnel) reported
// it by number or state: what the user must change to connect. Thread-neutral.
#pragma once

#include "core/error.h"

#include <string>

namespace corvane {

enum class ConnectFault {
    Unknown,         // the library reported nothing more specific
    Unreachable,     // no TCP connection: host down, port closed or blocked
    UnknownHost,     // the host name does not resolve
    TimedOut,        // the server did not answer in time
    WrongPassword,   // the server refused the user name or password
    PasswordNeeded,  // the server asks for a password and none was given
    UnknownDatabase, // the login succeeded but the database is not there
    TlsFailed,       // TLS was required but refused, or its certificate check failed
    TunnelUnreachable,
    TunnelHostKey, // the bastion's host key was not accepted
    TunnelAuth,
    Cancelled, // the caller gave up on the attempt
};

// The advice that goes with a fault: one sentence naming what to change.
std::string connect_fault_advice(ConnectFault fault);

// A connect failure with the library's own text and the fault read from its numbers.
class ConnectError : public Error
{
public:
    ConnectError(const std::string &message, std::string step, ConnectFault fault,
                 std::source_location where = std::source_location::current())
        : Error(message, std::move(step), where)
        , fault_(fault)
    {}

    ConnectFault fault() const noexcept { return fault_; }

private:
    ConnectFault fault_;
};

} // namespace corvane
