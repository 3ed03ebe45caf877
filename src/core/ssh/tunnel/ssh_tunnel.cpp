#include "core/ssh/tunnel/ssh_tunnel.h"

#include "core/error.h"
#include "core/ssh/host_key_check.h"
#include "core/ssh/jump_chain.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_library.h"
#include "core/ssh/tunnel/tunnel_forwarder.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {

const char *const CONNECT_STEP = "SSH tunnel: connect";
const char *const HOST_KEY_STEP = "SSH tunnel: host key";
const char *const AUTH_STEP = "SSH tunnel: authentication";
const char *const LISTEN_STEP = "SSH tunnel: listen";

constexpr long CONNECT_TIMEOUT_SECONDS = 10;
// A dead bastion is noticed within 45 s: while idle, keep-alive probes give up after
// 10 + 3 * 5 s; with data in flight (the loop sends SSH keep-alive traffic at least every 15 s)
// TCP gives up 25 s after the first unacknowledged send, so at most 15 + 25 s after the death.
constexpr int TCP_KEEP_IDLE_SECONDS = 10;
constexpr int TCP_KEEP_INTERVAL_SECONDS = 5;
constexpr int TCP_KEEP_COUNT = 3;
constexpr unsigned TCP_USER_TIMEOUT_MS = 25000;

std::string session_error(ssh_session session)
{
    const char *text = ssh_get_error(session);
    if (text == nullptr || *text == '\0')
        return "unknown SSH error";
    return text;
}

void tune_keep_alive(ssh_session session)
{
    const socket_t fd = ssh_get_fd(session);
    if (fd == SSH_INVALID_SOCKET)
        return;
    const int on = 1;
    const int idle = TCP_KEEP_IDLE_SECONDS;
    const int interval = TCP_KEEP_INTERVAL_SECONDS;
    const int count = TCP_KEEP_COUNT;
    const unsigned user_timeout = TCP_USER_TIMEOUT_MS;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

// A TCP connection to the first jump host within the connect limit (Linux bounds a blocking
// connect by the send time-out).
int connect_first_hop(const JumpHop &hop)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string where = hop.host.toStdString() + ":" + std::to_string(hop.port);
    const int resolved = getaddrinfo(hop.host.toUtf8().constData(),
                                     std::to_string(hop.port).c_str(), &hints, &found);
    if (resolved != 0)
        throw Error("Cannot resolve the jump host " + where + ": " + gai_strerror(resolved),
                    CONNECT_STEP);
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    int last_errno = 0;
    for (const addrinfo *address = found; address != nullptr; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC,
                                address->ai_protocol);
        if (fd < 0) {
            last_errno = errno;
            continue;
        }
        const timeval limit{CONNECT_TIMEOUT_SECONDS, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            const timeval none{0, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
            return fd;
        }
        last_errno = errno;
        ::close(fd);
    }
    throw Error("The jump host " + where + " is unreachable: " + std::strerror(last_errno),
                CONNECT_STEP);
}

SshSession connect_to_bastion(const TunnelSettings &settings, std::unique_ptr<JumpChain> &jumps)
{
    SshSession session(ssh_new());
    if (!session)
        throw Error("Cannot create an SSH session", CONNECT_STEP);
    ssh_session raw = session.get();
    const std::string known_hosts = settings.known_hosts_file.empty()
                                        ? KnownHostsStore::default_path().toStdString()
                                        : settings.known_hosts_file;
    const int port = settings.ssh_port;
    const long timeout = CONNECT_TIMEOUT_SECONDS;
    const int nodelay = 1;
    // Only what the connection names is used: no ~/.ssh/config, and (since nothing below asks
    // for them) no agent and no default key files.
    const bool process_config = false;
    const std::string where = settings.ssh_host + ":" + std::to_string(settings.ssh_port);
    if (ssh_options_set(raw, SSH_OPTIONS_HOST, settings.ssh_host.c_str()) < 0
        || ssh_options_set(raw, SSH_OPTIONS_USER, settings.ssh_user.c_str()) < 0
        || ssh_options_set(raw, SSH_OPTIONS_PORT, &port) < 0
        || ssh_options_set(raw, SSH_OPTIONS_TIMEOUT, &timeout) < 0
        || ssh_options_set(raw, SSH_OPTIONS_NODELAY, &nodelay) < 0
        || ssh_options_set(raw, SSH_OPTIONS_PROCESS_CONFIG, &process_config) < 0
        || ssh_options_set(raw, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str()) < 0)
        throw Error("Cannot use the SSH bastion " + where + ": " + session_error(raw),
                    CONNECT_STEP);
    if (!settings.proxy_jump.empty()) {
        // The bastion itself is reached through jump hosts, each checked and logged in to
        // as a direct connection would be.
        try {
            const std::vector<JumpHop> hops
                = parse_proxy_jump(QString::fromStdString(settings.proxy_jump));
            if (!hops.empty()) {
                const int first = connect_first_hop(hops.front());
                jumps = std::make_unique<JumpChain>();
                socket_t fd = jumps->open(first, hops, QString::fromStdString(settings.ssh_host),
                                          settings.ssh_port,
                                          {QString::fromStdString(settings.ssh_user),
                                           QString::fromStdString(settings.key_file.value_or("")),
                                           QString::fromStdString(settings.known_hosts_file),
                                           {}});
                if (ssh_options_set(raw, SSH_OPTIONS_FD, &fd) < 0) {
                    ::close(fd);
                    throw Error("Cannot use the SSH bastion " + where + ": " + session_error(raw),
                                CONNECT_STEP);
                }
                // libssh leaves a socket it was handed open: the session closes it.
                session.get_deleter().closes_socket = true;
            }
        } catch (const Error &error) {
            if (error.step().empty())
                throw Error(error.what(), CONNECT_STEP);
            throw;
        }
    }
    if (ssh_connect(raw) != SSH_OK)
        throw Error("The SSH bastion " + where + " is unreachable: " + session_error(raw),
                    CONNECT_STEP);
    tune_keep_alive(raw);
    return session;
}

void check_host_key(ssh_session session, const TunnelSettings &settings)
{
    HostKey offered;
    {
        ssh_key raw = nullptr;
        if (ssh_get_server_publickey(session, &raw) != SSH_OK)
            throw Error("Cannot read the host key of " + settings.ssh_host + ": "
                            + session_error(session),
                        HOST_KEY_STEP);
        SshKey key(raw);
        char *base64 = nullptr;
        if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK)
            throw Error("Cannot read the host key of " + settings.ssh_host, HOST_KEY_STEP);
        SshText text(base64);
        offered = HostKey::from_base64(QByteArray(text.get()));
    }
    // On the UI thread the question is shown directly; nothing is locked meanwhile.
    const KnownHostsStore store
        = settings.known_hosts_file.empty()
              ? KnownHostsStore()
              : KnownHostsStore(QString::fromStdString(settings.known_hosts_file));
    const HostKeyVerdict verdict = verify_host_key(QString::fromStdString(settings.ssh_host),
                                                   settings.ssh_port, offered, store, {});
    if (!verdict.accepted)
        throw Error(verdict.message.toStdString(), HOST_KEY_STEP);
}

// Offers exactly what the settings pass: the key file, the password, both (key first), or
// neither. Never puts a password into a text.
void authenticate(ssh_session session, const TunnelSettings &settings)
{
    const std::string who
        = "SSH authentication to " + settings.ssh_host + " as " + settings.ssh_user + " failed: ";
    int result = SSH_AUTH_DENIED;
    if (settings.key_file) {
        SshKey key;
        try {
            key = load_private_key(QString::fromStdString(*settings.key_file));
        } catch (const Error &error) {
            throw Error(who + error.what(), AUTH_STEP);
        }
        result = ssh_userauth_publickey(session, nullptr, key.get());
        if (result == SSH_AUTH_SUCCESS)
            return;
        if (result == SSH_AUTH_ERROR)
            throw Error(who + session_error(session), AUTH_STEP);
    }
    if (settings.password) {
        result = ssh_userauth_password(session, nullptr, settings.password->c_str());
        if (result == SSH_AUTH_SUCCESS)
            return;
    }
    if (!settings.key_file && !settings.password) {
        result = ssh_userauth_none(session, nullptr);
        if (result == SSH_AUTH_SUCCESS)
            return;
    }
    if (result == SSH_AUTH_PARTIAL)
        throw Error(who + "the server asks for further credentials", AUTH_STEP);
    throw Error(who + session_error(session), AUTH_STEP);
}

UniqueFd listen_on_loopback(int &port)
{
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const auto failed = [](const char *what) {
        return Error(std::string("Cannot listen on 127.0.0.1 for the SSH tunnel (") + what
                         + "): " + std::strerror(errno),
                     LISTEN_STEP);
    };
    if (!listener)
        throw failed("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the system assigns one
    if (bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        throw failed("bind");
    if (listen(listener.get(), SOMAXCONN) != 0)
        throw failed("listen");
    socklen_t length = sizeof address;
    if (getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw failed("getsockname");
    port = ntohs(address.sin_port);
    return listener;
}

} // namespace

TunnelSettings through_ssh_config(TunnelSettings settings)
{
    const SshConfig config = SshConfig::load();
    const QString typed = QString::fromStdString(settings.ssh_host);
    const SshTarget target
        = apply_ssh_config(config.resolve(typed),
                           {typed, settings.ssh_port, QString::fromStdString(settings.ssh_user),
                            QString::fromStdString(settings.key_file.value_or("")),
                            QString::fromStdString(settings.known_hosts_file),
                            QString::fromStdString(settings.proxy_jump)},
                           settings.password.has_value());
    settings.ssh_host = target.host.toStdString();
    settings.ssh_port = target.port;
    settings.ssh_user = target.user.toStdString();
    if (!target.key_file.isEmpty())
        settings.key_file = target.key_file.toStdString();
    settings.known_hosts_file = target.known_hosts_file.toStdString();
    // A jump host list that does not parse is left as it is: the connection reports it.
    try {
        std::vector<JumpHop> hops = parse_proxy_jump(target.proxy_jump);
        resolve_jump_hosts(config, hops);
        settings.proxy_jump = proxy_jump_text(hops).toStdString();
    } catch (const Error &) {
        settings.proxy_jump = target.proxy_jump.toStdString();
    }
    return settings;
}

struct SshTunnel::State
{
    TunnelSettings settings;
    std::shared_ptr<TunnelStatus> status = std::make_shared<TunnelStatus>();
    // Before the forwarder: the jump hosts carry its session and go after it.
    std::unique_ptr<JumpChain> jumps;
    std::unique_ptr<TunnelForwarder> forwarder;
    std::thread thread;
    int local_port = 0;
};

SshTunnel::SshTunnel(TunnelSettings settings)
    : state_(std::make_unique<State>())
{
    state_->settings = std::move(settings);
}

SshTunnel::~SshTunnel()
{
    stop();
}

void SshTunnel::start()
{
    if (is_active())
        throw Error("The SSH tunnel to " + state_->settings.ssh_host + " is already running",
                    CONNECT_STEP);
    stop(); // a tunnel that died earlier: its thread is over, collect it
    ensure_ssh_library();
    const TunnelSettings settings = through_ssh_config(state_->settings);
    SshSession session = connect_to_bastion(settings, state_->jumps);
    check_host_key(session.get(), settings);
    authenticate(session.get(), settings);
    int port = 0;
    UniqueFd listener = listen_on_loopback(port);

    auto status = std::make_shared<TunnelStatus>();
    auto forwarder = std::make_unique<TunnelForwarder>(std::move(session), std::move(listener),
                                                       settings, status);
    status->active.store(true);
    try {
        state_->thread = std::thread([raw = forwarder.get()] { raw->run(); });
    } catch (const std::system_error &error) {
        throw Error(std::string("Cannot start the tunnel's thread: ") + error.what(), LISTEN_STEP);
    }
    state_->status = std::move(status);
    state_->forwarder = std::move(forwarder);
    state_->local_port = port;
}

void SshTunnel::stop()
{
    if (state_->thread.joinable()) {
        state_->status->stop_requested.store(true);
        state_->forwarder->wake();
        state_->thread.join();
    }
    state_->forwarder.reset();
    state_->jumps.reset();
    state_->status->active.store(false);
}

bool SshTunnel::is_active() const
{
    return state_->status->active.load();
}

int SshTunnel::local_port() const
{
    return state_->local_port;
}

std::string SshTunnel::down_reason() const
{
    std::lock_guard lock(state_->status->mutex);
    return state_->status->down_reason;
}

std::string SshTunnel::last_forward_failure() const
{
    std::lock_guard lock(state_->status->mutex);
    return state_->status->last_forward_failure;
}

const TunnelSettings &SshTunnel::settings() const
{
    return state_->settings;
}

} // namespace corvane
