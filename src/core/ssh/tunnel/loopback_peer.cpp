#include "core/ssh/tunnel/loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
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
