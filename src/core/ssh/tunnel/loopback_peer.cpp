#include "core/ssh/tunnel/loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace corvane {

namespace {

// A whole field of hexadecimal digits; false when it is anything else.
bool hex_field(std::string_view text, std::uint32_t &value)
{
    const auto [last, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && last == text.data() + text.size();
}

// "0100007F:1F90" -> address (as the kernel printed the raw 32-bit word) and port.
bool address_field(std::string_view text, std::uint32_t &address, std::uint32_t &port)
{
    const auto colon = text.find(':');
    return colon == 8 && hex_field(text.substr(0, colon), address)
           && hex_field(text.substr(colon + 1), port);
}

std::string_view next_word(std::string_view &line)
{
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto end = line.find(' ');
    const std::string_view word = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return word;
}

} // namespace

std::optional<uid_t> tcp_table_uid(std::string_view table, std::uint32_t local_address,
                                   unsigned local_port, std::uint32_t remote_address,
                                   unsigned remote_port)
{
    // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    bool header = true;
    while (!table.empty()) {
        const auto newline = table.find('\n');
        std::string_view line = table.substr(0, newline);
        table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
        if (header) {
            header = false;
            continue;
        }
        std::string_view words[8];
        for (auto &word : words)
            word = next_word(line);
        std::uint32_t address = 0, port = 0, rem_address = 0, rem_port = 0, uid = 0;
        if (!address_field(words[1], address, port)
            || !address_field(words[2], rem_address, rem_port))
            continue;
        if (address != local_address || port != local_port || rem_address != remote_address
            || rem_port != remote_port)
            continue;
        const auto [last, ec]
            = std::from_chars(words[7].data(), words[7].data() + words[7].size(), uid);
        if (ec != std::errc() || last != words[7].data() + words[7].size())
            return std::nullopt;
        return uid_t(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> sock_diag_uid(const sockaddr_in &local, const sockaddr_in &remote,
                                   bool &answered)
{
    answered = false;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return std::nullopt;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST; // one socket, found by its addresses
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = local.sin_port;
    message.request.id.idiag_dport = remote.sin_port;
    std::memcpy(message.request.id.idiag_src, &local.sin_addr.s_addr, sizeof(std::uint32_t));
    std::memcpy(message.request.id.idiag_dst, &remote.sin_addr.s_addr, sizeof(std::uint32_t));
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;

    std::optional<uid_t> uid;
    if (::sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel)
        == ssize_t(sizeof message)) {
        alignas(nlmsghdr) char reply[8192];
        ssize_t got = -1;
        do
            got = ::recv(diag, reply, sizeof reply, 0);
        while (got < 0 && errno == EINTR);
        const auto *header = reinterpret_cast<const nlmsghdr *>(reply);
        if (got >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(header, std::uint32_t(got))) {
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY
                && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto *entry = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
                answered = true;
                uid = uid_t(entry->idiag_uid);
            } else if (header->nlmsg_type == NLMSG_ERROR
                       && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                // No such socket is an answer; anything else (no diag module, refused) is not.
                answered = static_cast<const nlmsgerr *>(NLMSG_DATA(header))->error == -ENOENT;
            }
        }
    }
    ::close(diag);
    return uid;
}

std::optional<uid_t> loopback_peer_uid(int fd)
{
    sockaddr_in own{};
    sockaddr_in peer{};
    socklen_t own_length = sizeof own;
    socklen_t peer_length = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&own), &own_length) != 0
        || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_length) != 0
        || own.sin_family != AF_INET || peer.sin_family != AF_INET)
        return std::nullopt;

    // The kernel finds one socket by its addresses at once; printing /proc/net/tcp walks its
    // whole connection table (milliseconds with a large one), on every connection accepted.
    bool answered = false;
    const std::optional<uid_t> found = sock_diag_uid(peer, own, answered);
    if (answered)
        return found;

    const int table_fd = ::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
    if (table_fd < 0)
        return std::nullopt;
    std::string table;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(table_fd, buffer, sizeof buffer);
        if (got > 0) {
            table.append(buffer, std::size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(table_fd);
    // The kernel prints each address as the 32-bit word it stores, in network byte order, read
    // as a native integer: the same bits as sin_addr.s_addr.
    return tcp_table_uid(table, peer.sin_addr.s_addr, ntohs(peer.sin_port), own.sin_addr.s_addr,
                         ntohs(own.sin_port));
}

} // namespace corvane
