// Who is at the other end of an accepted loopback TCP connection. TCP carries no credentials
// (SO_PEERCRED is for Unix sockets), but the kernel's table of the network namespace's sockets
// names the account that owns each one. Pure apart from asking the kernel; any thread.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// The uid owning the socket at the other end of the connected IPv4 TCP socket `fd` (the socket
// whose local address is `fd`'s peer and whose remote address is `fd`'s own), asked of the
// kernel's socket diagnostics, or looked up in /proc/net/tcp where those cannot answer; nullopt
// when the peer cannot be found (it already went away, or it is not in this network namespace).
std::optional<uid_t> loopback_peer_uid(int fd);

// The kernel's socket diagnostics (netlink) for the IPv4 TCP socket with local address `local`
// and remote address `remote`: its owner's uid. `answered` is false when the kernel gave no
// answer (no diagnostics module, refused); true with nullopt when it has no such socket.
std::optional<uid_t> sock_diag_uid(const sockaddr_in &local, const sockaddr_in &remote,
                                   bool &answered);

// The same lookup in a given table text (the format of /proc/net/tcp): the uid of the entry
// with local address `local_address`:`local_port` and remote address
// `remote_address`:`remote_port`. Addresses are in network byte order as in sockaddr_in,
// ports in host byte order.
std::optional<uid_t> tcp_table_uid(std::string_view table, std::uint32_t local_address,
                                   unsigned local_port, std::uint32_t remote_address,
                                   unsigned remote_port);

} // namespace corvane
