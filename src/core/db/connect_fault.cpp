/*
 * Maps a fault category to one fixed sentence of advice, keeping no state. It sees only the
 * category: the library's own wording stays in the ConnectError that carries the fault, so whoever
 * catches it can show both.
 */
#include "core/db/connect_fault.h"

namespace corvane {

std::string connect_fault_advice(ConnectFault fault)
{
    // There is no default label, so a compiler that checks enum switches can point here when a new
    // fault has no advice yet.
    switch (fault) {
    case ConnectFault::Unreachable:
        return "The server could not be reached: check the host and port, and that the server "
               "is running and accepts TCP connections.";
    case ConnectFault::UnknownHost:
        return "The host name could not be resolved: check the host.";
    case ConnectFault::TimedOut:
        return "The server did not answer in time: check the host and port, and any firewall "
               "in between.";
    case ConnectFault::WrongPassword:
        return "The server refused the login: check the user name and password.";
    case ConnectFault::PasswordNeeded:
        return "The server asks for a password: enter it.";
    case ConnectFault::UnknownDatabase:
        return "The login was accepted, but the server would not open the database: check the "
               "database name.";
    case ConnectFault::TlsFailed:
        return "The TLS connection was refused or its certificate did not verify: check the SSL "
               "mode and the certificate files, and whether the server offers TLS.";
    case ConnectFault::TunnelUnreachable:
        return "The SSH bastion could not be reached: check the SSH host and port.";
    case ConnectFault::TunnelHostKey:
        return "The SSH bastion's host key was not accepted: compare its fingerprint with the "
               "server's and accept it, or correct the known hosts file.";
    case ConnectFault::TunnelAuth:
        return "The SSH bastion refused the login: check the SSH user, password or key file.";
    case ConnectFault::Cancelled:
        return "The test was cancelled.";
    case ConnectFault::Unknown:
        break;
    }
    // Reached by Unknown, and by a number cast to the type that matches no enumerator; without
    // this line such a value would run off the end of a non-void function.
    return "Check the connection settings.";
}

} // namespace corvane
