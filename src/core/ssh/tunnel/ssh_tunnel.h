// Local port forwarding through an SSH bastion for the database explorer: a listener on
// 127.0.0.1 whose every accepted connection becomes a direct-tcpip channel to the target.
// Started, stopped and queried on the UI thread; the forwarding runs on the tunnel's own thread,
// which owns the libssh session from then on.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace corvane {

struct TunnelSettings
{
    std::string ssh_host;
    int ssh_port = 22;
    std::string ssh_user;
    std::optional<std::string> key_file; // a private key file's path, passed when set
    std::optional<std::string> password; // passed when set
    std::string target_host;             // resolved by the bastion
    // Jump hosts in front of the bastion ("[user@]host[:port],...", as ProxyJump); empty for
    // none. They log in as the bastion's user with its key file or the agent.
    std::string proxy_jump;
    int target_port = 0;
    // The known_hosts file of the bastion and its jump hosts; empty for the user's own.
    std::string known_hosts_file;
};

// What OpenSSH's ~/.ssh/config (SshConfig::load()) gives the SSH host's name, filled into what
// the settings leave open as a terminal's connection is: HostName, Port, User, IdentityFile
// (when neither a key file nor a password is set), UserKnownHostsFile and ProxyJump; each jump
// host's name goes through the file too. What the settings name wins.
TunnelSettings through_ssh_config(TunnelSettings settings);

class SshTunnel
{
public:
    explicit SshTunnel(TunnelSettings settings);
    ~SshTunnel(); // stop()

    SshTunnel(const SshTunnel &) = delete;
    SshTunnel &operator=(const SshTunnel &) = delete;

    // Blocks the caller: connect to the bastion, verify its host key (verify_host_key; a new
    // host asks the user, a changed key is refused before any credential), authenticate, listen
    // on 127.0.0.1:0, then hand the session to the forwarding thread. Throws corvane::Error
    // whose step names what failed ("SSH tunnel: connect", "SSH tunnel: host key",
    // "SSH tunnel: authentication", "SSH tunnel: listen").
    void start();

    // Closes the listener, every channel and the session and joins the thread promptly.
    void stop();

    // Started and its SSH connection still alive.
    bool is_active() const;

    // The listener's port on 127.0.0.1; 0 before start().
    int local_port() const;

    // Once the tunnel has died: "SSH tunnel to <bastion> is down: <why>"; empty otherwise.
    std::string down_reason() const;

    // Why the last client connection could not be forwarded (the target refused it, or the
    // bastion would not open the channel), e.g. "the bastion b could not connect to db:5432:
    // ..."; empty while every connection went through. Such a connection is closed on its own;
    // the tunnel stays active.
    std::string last_forward_failure() const;

    const TunnelSettings &settings() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace corvane
