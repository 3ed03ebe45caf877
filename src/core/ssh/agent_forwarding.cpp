/*
 * Joins each agent channel the server opens to its own connection to the local agent's Unix socket
 * and copies bytes both ways. install registers on_open, which libssh calls when the server asks
 * for such a channel and which adds a Link for it. Each pump moves the waiting data, marks links
 * that finished or failed as ended and then removes them; between pumps the caller can wait on the
 * descriptors from sockets.
 */
#include "core/ssh/agent_forwarding.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace corvane {

namespace {

constexpr int CHUNK = 16 * 1024;

// A non-blocking connection to the agent's socket, or -1.
int connect_agent(const QString &path)
{
    const QByteArray bytes = path.toLocal8Bit();
    sockaddr_un address{};
    // A path that fills sun_path exactly is refused as well, because the terminating zero, already
    // there from the zeroed struct, needs the last byte.
    if (bytes.isEmpty() || std::size_t(bytes.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Connecting happens while the socket still blocks, so there is no connection in progress to
    // track; non-blocking mode is set afterwards for the reads and sends in pump.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

} // namespace

AgentForwarding::AgentForwarding(QString agent_socket)
    : agent_socket_(std::move(agent_socket))
{}

AgentForwarding::~AgentForwarding()
{
    for (const Link &link : links_)
        if (link.local >= 0)
            ::close(link.local);
}

void AgentForwarding::install(ssh_session session)
{
    callbacks_.userdata = this;
    callbacks_.channel_open_request_auth_agent_function = &AgentForwarding::on_open;
    ssh_callbacks_init(&callbacks_);
    // libssh keeps this pointer instead of copying the struct, so the object must stay at its
    // address for as long as the session can call back. `userdata` returns to on_open as `self`.
    ssh_set_callbacks(session, &callbacks_);
}

ssh_channel AgentForwarding::on_open(ssh_session session, void *self)
{
    auto *forwarding = static_cast<AgentForwarding *>(self);
    // Without a reachable agent the server's request is refused (no channel).
    const int local = connect_agent(forwarding->agent_socket_);
    if (local < 0)
        return nullptr;
    ssh_channel channel = ssh_channel_new(session);
    if (channel == nullptr) {
        ::close(local);
        return nullptr;
    }
    forwarding->links_.push_back({channel, local, {}, false});
    return channel;
}

// The descriptors stay owned by the links: pump may close them, so the list has to be fetched
// again after each pump.
std::vector<int> AgentForwarding::sockets() const
{
    std::vector<int> fds;
    for (const Link &link : links_)
        fds.push_back(link.local);
    return fds;
}

void AgentForwarding::pump()
{
    std::array<char, CHUNK> buffer{};
    for (Link &link : links_) {
        // Agent to server.
        while (!link.ended) {
            const ssize_t got = ::read(link.local, buffer.data(), buffer.size());
            if (got > 0) {
                if (ssh_channel_write(link.channel, buffer.data(), uint32_t(got)) == SSH_ERROR)
                    link.ended = true;
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                link.ended = true;
            } else {
                // Nothing is waiting, or a signal interrupted the read; the next pump tries again.
                break;
            }
        }
        // Server to agent.
        while (!link.ended) {
            // Leftover bytes go out before the channel is read again, which keeps their order and
            // limits to_local to one chunk. If the agent takes 10000 of 16384 bytes, 6384 stay and
            // the loop stops until the next pump.
            if (!link.to_local.isEmpty()) {
                const ssize_t put = ::send(link.local, link.to_local.constData(),
                                           std::size_t(link.to_local.size()), MSG_NOSIGNAL);
                if (put > 0)
                    link.to_local.remove(0, qsizetype(put));
                else if (put < 0 && errno != EAGAIN && errno != EINTR)
                    link.ended = true;
                if (!link.to_local.isEmpty())
                    break;
            }
            const int got = ssh_channel_read_nonblocking(link.channel, buffer.data(), CHUNK, 0);
            if (got > 0) {
                link.to_local.append(buffer.data(), got);
                continue;
            }
            // Reached only when the read brought no data, so bytes that came before the end of the
            // channel are passed on first.
            if (got == SSH_ERROR || ssh_channel_is_eof(link.channel)
                || ssh_channel_is_closed(link.channel))
                link.ended = true;
            break;
        }
    }
    // Ended links are removed in a separate pass because erasing from the vector would invalidate
    // the iterators of the loop above.
    for (auto it = links_.begin(); it != links_.end();) {
        if (it->ended) {
            ::close(it->local);
            ssh_channel_close(it->channel);
            ssh_channel_free(it->channel);
            it = links_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace corvane
