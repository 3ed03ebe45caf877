// The forwarding loop of an SSH tunnel: one poll loop over the listener, the client sockets and
// the SSH session's socket, pumping each accepted connection through a direct-tcpip channel.
// Built on the UI thread, then run() on the tunnel's own thread, which owns the session from
// then on; only wake() and the shared status are touched from other threads.
#pragma once

#include "core/ssh/ssh_handles.h"
#include "core/ssh/tunnel/ssh_tunnel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

// Closes a file descriptor it owns.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd)
    {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept
        : fd_(other.release())
    {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// What the UI thread may read or ask while the loop runs.
struct TunnelStatus
{
    std::atomic<bool> active{false};
    std::atomic<bool> stop_requested{false};
    mutable std::mutex mutex; // guards the two texts
    std::string down_reason;
    std::string last_forward_failure;
};

class TunnelForwarder
{
public:
    // Takes the authenticated session and the listening socket. Throws corvane::Error when the
    // wake-up descriptor or the libssh event cannot be made.
    TunnelForwarder(SshSession session, UniqueFd listener, const TunnelSettings &settings,
                    std::shared_ptr<TunnelStatus> status);
    ~TunnelForwarder();

    TunnelForwarder(const TunnelForwarder &) = delete;
    TunnelForwarder &operator=(const TunnelForwarder &) = delete;

    // The loop; returns once stop is requested or the SSH connection has died, after closing
    // every client connection, channel, the listener and the session.
    void run();

    // Any thread: makes the loop look at the stop request now.
    void wake();

    struct Forward;

private:
    void accept_clients();
    void read_client(Forward &forward);
    void pump(Forward &forward);
    void finish(Forward &forward, const std::string &failure = {});
    void record_failure(const std::string &failure);
    bool session_dead() const;
    std::string death_reason() const;
    void drive_session();
    void close_all();

    // Declared first so that it is destroyed last: channels belong to the session.
    SshSession session_;
    UniqueFd listener_;
    UniqueFd wake_fd_;
    TunnelSettings settings_;
    std::shared_ptr<TunnelStatus> status_;
    ssh_event event_ = nullptr;
    std::vector<std::unique_ptr<Forward>> forwards_;
    // Set by libssh callbacks: a channel has data, EOF, close or window, so the next poll must
    // not sleep (libssh may have read that packet while serving another channel).
    bool dirty_ = false;
    std::chrono::steady_clock::time_point next_keep_alive_;

    friend struct ForwardCallbacks;
};

} // namespace corvane
