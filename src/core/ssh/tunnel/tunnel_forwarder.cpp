#include "core/ssh/tunnel/tunnel_forwarder.h"

#include "core/error.h"
#include "core/ssh/tunnel/loopback_peer.h"

#include <libssh/callbacks.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace corvane {

namespace {

constexpr auto KEEP_ALIVE_INTERVAL = std::chrono::seconds(15);
// A channel being opened is answered within one round trip; libssh may read that answer while
// serving another channel, so the loop looks again soon rather than sleeping until keep-alive.
constexpr int OPENING_POLL_MS = 50;
constexpr std::size_t CLIENT_CHUNK = 64 * 1024;
// Bounds how long one busy SSH socket keeps the loop from the client sockets.
constexpr int MAX_SESSION_READS_PER_PASS = 64;
const char *const SOURCE_HOST = "127.0.0.1";

} // namespace

void UniqueFd::reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

struct TunnelForwarder::Forward
{
    TunnelForwarder *owner = nullptr;
    UniqueFd client;
    int client_port = 0;
    SshChannel channel;
    ssh_channel_callbacks_struct callbacks{};
    bool opening = true;
    bool finished = false;

    // Client to channel: filled only when empty, so at most one chunk waits for the window.
    std::vector<char> up = std::vector<char>(CLIENT_CHUNK);
    std::size_t up_begin = 0;
    std::size_t up_end = 0;
    bool client_eof = false; // the client shut down its sending side
    bool eof_sent = false;

    // Channel to client: what libssh held when the client last took everything. libssh's
    // window logic bounds what it holds only while we take all of it at once.
    std::vector<char> down;
    std::size_t down_begin = 0;
    std::size_t down_end = 0;
    uint32_t available = 0; // bytes libssh holds for this channel
    bool remote_eof = false;
    bool remote_closed = false;
    bool client_shut = false;

    bool up_empty() const { return up_begin == up_end; }
    bool down_empty() const { return down_begin == down_end; }
    bool nothing_to_deliver() const { return down_empty() && available == 0; }
};

// libssh calls these while it processes packets, on the forwarding thread. They only take note:
// the data stays in libssh's buffer until the client can take it, which keeps the window shut
// against a fast server and a slow client.
struct ForwardCallbacks
{
    static TunnelForwarder::Forward &of(void *userdata)
    {
        return *static_cast<TunnelForwarder::Forward *>(userdata);
    }
    static int data(ssh_session, ssh_channel, void *, uint32_t len, int is_stderr, void *userdata)
    {
        if (is_stderr == 0) {
            of(userdata).available = len; // libssh offers everything it holds
            of(userdata).owner->dirty_ = true;
        }
        return 0;
    }
    static void eof(ssh_session, ssh_channel, void *userdata)
    {
        of(userdata).remote_eof = true;
        of(userdata).owner->dirty_ = true;
    }
    static void close(ssh_session, ssh_channel, void *userdata)
    {
        of(userdata).remote_closed = true;
        of(userdata).owner->dirty_ = true;
    }
    static int window(ssh_session, ssh_channel, uint32_t, void *userdata)
    {
        of(userdata).owner->dirty_ = true;
        return 0;
    }
};

TunnelForwarder::TunnelForwarder(SshSession session, UniqueFd listener,
                                 const TunnelSettings &settings,
                                 std::shared_ptr<TunnelStatus> status)
    : session_(std::move(session))
    , listener_(std::move(listener))
    , wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , settings_(settings)
    , status_(std::move(status))
{
    if (!wake_fd_)
        throw Error(std::string("Cannot start the tunnel's thread: ") + std::strerror(errno),
                    "SSH tunnel: listen");
    event_ = ssh_event_new();
    if (event_ == nullptr || ssh_event_add_session(event_, session_.get()) != SSH_OK) {
        if (event_ != nullptr)
            ssh_event_free(event_);
        throw Error("Cannot start the tunnel's thread: no libssh event", "SSH tunnel: listen");
    }
}

TunnelForwarder::~TunnelForwarder()
{
    close_all();
}

void TunnelForwarder::wake()
{
    const uint64_t one = 1;
    // A full counter already wakes the loop.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_.get(), &one, sizeof one);
}

bool TunnelForwarder::session_dead() const
{
    ssh_session session = session_.get();
    return (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0
           || ssh_is_connected(session) == 0 || ssh_get_fd(session) == SSH_INVALID_SOCKET;
}

std::string TunnelForwarder::death_reason() const
{
    const char *text = ssh_get_error(session_.get());
    if (text == nullptr || *text == '\0')
        return "the connection to the bastion was lost";
    return text;
}

void TunnelForwarder::drive_session()
{
    // libssh reads at most a few KiB per pass: let it go on while the socket has more, without
    // a syscall of our own per pass.
    for (int pass = 0; pass < MAX_SESSION_READS_PER_PASS; ++pass) {
        if (ssh_event_dopoll(event_, 0) != SSH_OK || session_dead())
            return;
    }
    dirty_ = true; // more may be waiting on the socket
}

void TunnelForwarder::run()
{
    ssh_set_blocking(session_.get(), 0);
    next_keep_alive_ = std::chrono::steady_clock::now() + KEEP_ALIVE_INTERVAL;
    std::vector<pollfd> fds;
    std::string died;

    while (!status_->stop_requested.load()) {
        if (session_dead()) {
            died = death_reason();
            break;
        }
        ssh_session session = session_.get();
        const bool write_pending = (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0;
        fds.clear();
        fds.push_back({wake_fd_.get(), POLLIN, 0});
        fds.push_back({listener_.get(), POLLIN, 0});
        fds.push_back({ssh_get_fd(session), short(POLLIN | (write_pending ? POLLOUT : 0)), 0});
        bool opening = false;
        for (const auto &forward : forwards_) {
            short events = 0;
            if (!forward->opening && forward->up_empty() && !forward->client_eof)
                events |= POLLIN;
            if (!forward->down_empty())
                events |= POLLOUT;
            // A socket we want nothing from stays out: a hang-up would otherwise wake us forever.
            fds.push_back({events != 0 ? forward->client.get() : -1, events, 0});
            opening = opening || forward->opening;
        }

        const auto now = std::chrono::steady_clock::now();
        int timeout = int(std::chrono::ceil<std::chrono::milliseconds>(
                              std::max(next_keep_alive_ - now, std::chrono::nanoseconds(0)))
                              .count());
        if (dirty_)
            timeout = 0;
        else if (opening)
            timeout = std::min(timeout, OPENING_POLL_MS);
        dirty_ = false;

        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            died = std::string("poll failed: ") + std::strerror(errno);
            break;
        }
        if (fds[0].revents != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wake_fd_.get(), &count, sizeof count);
        }
        if (status_->stop_requested.load())
            break;
        if (fds[2].revents != 0)
            drive_session();
        if (session_dead()) {
            died = death_reason();
            break;
        }

        const std::size_t polled = forwards_.size();
        if ((fds[1].revents & POLLIN) != 0)
            accept_clients();
        for (std::size_t i = 0; i < polled; ++i)
            if (fds[3 + i].revents != 0)
                read_client(*forwards_[i]);
        for (const auto &forward : forwards_)
            pump(*forward);
        std::erase_if(forwards_, [](const auto &forward) { return forward->finished; });
        for (const auto &forward : forwards_)
            if (forward->opening && ssh_channel_is_open(forward->channel.get()) != 0)
                dirty_ = true;

        if (std::chrono::steady_clock::now() >= next_keep_alive_) {
            // Traffic the server must acknowledge, so TCP_USER_TIMEOUT notices a dead bastion
            // even when no client sends anything.
            ssh_send_ignore(session, "");
            next_keep_alive_ = std::chrono::steady_clock::now() + KEEP_ALIVE_INTERVAL;
        }
    }

    if (!died.empty()) {
        std::lock_guard lock(status_->mutex);
        status_->down_reason = "SSH tunnel to " + settings_.ssh_host + " is down: " + died;
    }
    status_->active.store(false);
    close_all();
}

void TunnelForwarder::accept_clients()
{
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listener_.get(), reinterpret_cast<sockaddr *>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        UniqueFd client(fd);
        // Every local account can reach 127.0.0.1: a connection from another account would use
        // this user's bastion session (and reach a server that trusts it), so it is closed.
        const std::optional<uid_t> peer = loopback_peer_uid(fd);
        if (!peer || *peer != geteuid()) {
            record_failure(peer ? "refused a connection from another local account (uid "
                                      + std::to_string(*peer) + ")"
                                : std::string("refused a connection whose local account is "
                                              "unknown"));
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        auto forward = std::make_unique<Forward>();
        forward->owner = this;
        forward->client = std::move(client);
        forward->client_port = ntohs(address.sin_port);
        forward->channel.reset(ssh_channel_new(session_.get()));
        if (!forward->channel) {
            record_failure(std::string("cannot create a channel: ") + death_reason());
            continue;
        }
        ssh_channel_callbacks_struct &callbacks = forward->callbacks;
        ssh_callbacks_init(&callbacks);
        callbacks.userdata = forward.get();
        callbacks.channel_data_function = &ForwardCallbacks::data;
        callbacks.channel_eof_function = &ForwardCallbacks::eof;
        callbacks.channel_close_function = &ForwardCallbacks::close;
        callbacks.channel_write_wontblock_function = &ForwardCallbacks::window;
        ssh_set_channel_callbacks(forward->channel.get(), &callbacks);
        forwards_.push_back(std::move(forward));
    }
}

void TunnelForwarder::read_client(Forward &forward)
{
    if (forward.finished || forward.opening || !forward.up_empty() || forward.client_eof)
        return;
    const ssize_t got = recv(forward.client.get(), forward.up.data(), forward.up.size(), 0);
    if (got > 0) {
        forward.up_begin = 0;
        forward.up_end = std::size_t(got);
    } else if (got == 0) {
        forward.client_eof = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        finish(forward); // the client reset its connection: the channel goes with it
    }
}

void TunnelForwarder::pump(Forward &forward)
{
    if (forward.finished)
        return;
    ssh_channel channel = forward.channel.get();
    if (forward.opening) {
        const int opened
            = ssh_channel_open_forward(channel, settings_.target_host.c_str(),
                                       settings_.target_port, SOURCE_HOST, forward.client_port);
        if (opened == SSH_AGAIN)
            return;
        if (opened != SSH_OK) {
            finish(forward, "the bastion " + settings_.ssh_host + " could not connect to "
                                + settings_.target_host + ":"
                                + std::to_string(settings_.target_port) + ": " + death_reason());
            return;
        }
        forward.opening = false;
    }

    // Client to server, never more than the window allows and never while libssh still holds
    // unsent packets: that is where a slow server would make it buffer without bound.
    if (!forward.up_empty() && (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) == 0) {
        const std::size_t size = std::min<std::size_t>(forward.up_end - forward.up_begin,
                                                       ssh_channel_window_size(channel));
        if (size > 0) {
            const int written
                = ssh_channel_write(channel, forward.up.data() + forward.up_begin, uint32_t(size));
            if (written < 0) {
                finish(forward);
                return;
            }
            forward.up_begin += std::size_t(written);
            if (forward.up_empty())
                forward.up_begin = forward.up_end = 0;
        }
    }
    if (forward.client_eof && forward.up_empty() && !forward.eof_sent) {
        ssh_channel_send_eof(channel);
        forward.eof_sent = true;
    }

    // Server to client.
    if (forward.down_empty() && forward.available > 0) {
        if (forward.down.size() < forward.available)
            forward.down.resize(forward.available);
        const int got
            = ssh_channel_read_nonblocking(channel, forward.down.data(), forward.available, 0);
        if (got == SSH_ERROR) {
            finish(forward);
            return;
        }
        if (got > 0) {
            forward.down_begin = 0;
            forward.down_end = std::size_t(got);
            forward.available -= std::min<uint32_t>(forward.available, uint32_t(got));
        } else {
            forward.available = 0;
        }
    }
    if (!forward.down_empty()) {
        const ssize_t sent
            = send(forward.client.get(), forward.down.data() + forward.down_begin,
                   forward.down_end - forward.down_begin, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            forward.down_begin += std::size_t(sent);
            if (forward.down_empty())
                forward.down_begin = forward.down_end = 0;
        } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            finish(forward); // the client is gone
            return;
        }
    }
    if (forward.remote_eof && forward.nothing_to_deliver() && !forward.client_shut) {
        shutdown(forward.client.get(), SHUT_WR);
        forward.client_shut = true;
    }
    const bool both_ended = forward.client_shut && forward.eof_sent;
    if (forward.nothing_to_deliver() && (forward.remote_closed || both_ended))
        finish(forward);
}

void TunnelForwarder::record_failure(const std::string &failure)
{
    std::lock_guard lock(status_->mutex);
    status_->last_forward_failure = failure;
}

void TunnelForwarder::finish(Forward &forward, const std::string &failure)
{
    if (forward.finished)
        return;
    forward.finished = true;
    if (!failure.empty())
        record_failure(failure);
    if (forward.channel) {
        ssh_channel channel = forward.channel.get();
        ssh_remove_channel_callbacks(channel, &forward.callbacks);
        if (ssh_channel_is_open(channel) != 0)
            ssh_channel_close(channel);
        // libssh keeps the channel until the server confirms the close.
        forward.channel.reset();
    }
    forward.client.reset();
}

void TunnelForwarder::close_all()
{
    for (const auto &forward : forwards_)
        finish(*forward);
    forwards_.clear();
    listener_.reset();
    if (event_ != nullptr) {
        if (session_)
            ssh_event_remove_session(event_, session_.get());
        ssh_event_free(event_);
        event_ = nullptr;
    }
    // Non-blocking by now: the disconnect message goes out if the socket takes it, no waiting.
    session_.reset();
}

} // namespace corvane
