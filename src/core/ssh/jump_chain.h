// Jump hosts (OpenSSH's ProxyJump): SSH sessions to one to three bastions, each carried by a
// direct-tcpip channel of the one before, the last channel reaching the target. Set up on the
// connecting thread; afterwards one pump thread of its own moves the bytes between each
// channel and the local socket the next session reads.
#pragma once

#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_handles.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane {

class SshConfig;

struct JumpHop
{
    QString host;
    int port = 22;
    QString user; // empty: the target's login name
};

inline constexpr int MAX_JUMP_HOPS = 3;

// "[user@]host[:port]" entries separated by commas (an IPv6 address in brackets), as
// OpenSSH's ProxyJump and -J take them; empty or "none" is no jump host. Throws Error naming
// what is wrong: a bad entry, a bad port, more than MAX_JUMP_HOPS hops.
std::vector<JumpHop> parse_proxy_jump(const QString &text);
// Each hop's name through ~/.ssh/config, as OpenSSH's -J does: its HostName, and its Port and
// User where the entry names none.
void resolve_jump_hosts(const SshConfig &config, std::vector<JumpHop> &hops);
// Back to that text form (the record keeps it as the user typed it; this is for messages).
QString proxy_jump_text(const std::vector<JumpHop> &hops);

// How each hop is logged in to: the record's key file, then the agent (SSH_AUTH_SOCK), then
// the hop's own keyboard-interactive questions. The target's password is never sent to a hop.
struct JumpLogin
{
    QString user; // for hops that name none
    QString key_file;
    QString known_hosts_file; // empty for the user's own
    StillWanted still_wanted;
};

class JumpChain
{
public:
    JumpChain();
    ~JumpChain();
    JumpChain(const JumpChain &) = delete;
    JumpChain &operator=(const JumpChain &) = delete;

    // Connecting thread. `first_socket` is a connected TCP socket to hops[0] (taken over).
    // Checks each hop's host key as for a direct connection, logs in, and opens the channel
    // to the next hop, the last one to target:target_port. Returns the local socket that
    // carries the target's connection (the caller owns it). Throws Error.
    int open(int first_socket, const std::vector<JumpHop> &hops, const QString &target_host,
             int target_port, const JumpLogin &login);

    // Any thread: cuts the first hop's connection, which fails a set-up in progress and
    // ends everything carried.
    void cut();

private:
    struct Link;
    void pump();
    void wake();

    std::mutex lock_; // guards links_ while the set-up adds to them
    std::vector<std::unique_ptr<Link>> links_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> first_fd_{-1};
    int wake_pipe_[2] = {-1, -1};
    std::thread pump_thread_;
};

} // namespace corvane
