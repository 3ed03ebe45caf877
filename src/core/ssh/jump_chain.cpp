/*
 * Reaches a target through a row of SSH jump hosts and returns a socket on which the connection to
 * the target can run. Hops are parsed from text and completed from the SSH configuration; open()
 * then connects, checks and logs in to each in turn and opens a channel on it to the next hop or
 * the target. A socket pair stands in for the network: one end is pumped to the channel, the other
 * carries the next session. One thread pumps all links, which it finds in links_ under lock_, and
 * the destructor stops it before freeing them.
 */
#include "core/ssh/jump_chain.h"

#include "core/error.h"
#include "core/ssh/login_question.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_library.h"

#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace corvane {

namespace {

constexpr int PUMP_CHUNK = 64 * 1024;
constexpr long HOP_TIMEOUT_SECONDS = 60;

[[noreturn]] void fail(const QString &text)
{
    throw Error(text.toStdString());
}

QString hop_name(const JumpHop &hop)
{
    return hop.port == 22 ? hop.host : QStringLiteral("%1 port %2").arg(hop.host).arg(hop.port);
}

// Must run while the session still exists, as the text belongs to it; callers build the message
// before the exception unwinds the link.
QString session_error(ssh_session session, const QString &step)
{
    const char *text = ssh_get_error(session);
    if (text == nullptr || *text == '\0')
        return step + QStringLiteral(" failed");
    return step + QStringLiteral(" failed: ") + QString::fromUtf8(text);
}

// Tries the key file, then the agent, then keyboard-interactive, and stops at the first success.
// Throws with the session's last error if none succeeds.
void log_in_to_hop(ssh_session session, const JumpHop &hop, const QString &user,
                   const JumpLogin &login)
{
    // Starts as denied so that, without a key file, the next methods get their turn.
    int result = SSH_AUTH_DENIED;
    if (!login.key_file.trimmed().isEmpty()) {
        const SshKey key = load_private_key(login.key_file);
        result = ssh_userauth_publickey(session, nullptr, key.get());
    }
    if (result != SSH_AUTH_SUCCESS && !qEnvironmentVariable("SSH_AUTH_SOCK").isEmpty())
        result = ssh_userauth_agent(session, nullptr);
    if (result != SSH_AUTH_SUCCESS) {
        // Asks for the "none" method because a server's refusal carries the list of methods it
        // accepts, which the check below reads. With a key file an attempt has already brought
        // that list.
        if (result == SSH_AUTH_DENIED && login.key_file.trimmed().isEmpty())
            result = ssh_userauth_none(session, nullptr);
        // Any result short of success comes here, a partial one too, so a server that wants a key
        // and then a code can still ask for the code.
        if (result != SSH_AUTH_SUCCESS
            && (ssh_userauth_list(session, nullptr) & SSH_AUTH_METHOD_INTERACTIVE) != 0)
            result = answer_keyboard_interactive(
                session, {hop.host, hop.port, user, {}, {}, {}}, login.still_wanted, nullptr,
                QStringLiteral("Keyboard-interactive authentication on the jump host %1 "
                               "cancelled")
                    .arg(hop_name(hop)));
    }
    if (result != SSH_AUTH_SUCCESS)
        fail(session_error(
            session,
            QStringLiteral("Authentication on the jump host %1 as %2").arg(hop_name(hop), user)));
}

} // namespace

// Returns no hops for empty text or "none". "admin@gate:2222,[fe80::1]" gives two: user admin on
// gate with port 2222, then fe80::1 with no user and the default port.
std::vector<JumpHop> parse_proxy_jump(const QString &text)
{
    std::vector<JumpHop> hops;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return hops;
    // user@host, host:port, [v6]:port; an ssh:// address as OpenSSH also takes it.
    static const QRegularExpression entry(QStringLiteral(
        R"(^(?:ssh://)?(?:([^@\s:/]+)@)?(\[[^\]\s]+\]|[^@\s:/\[\]]+)(?::([0-9]+))?/?$)"));
    for (const QString &part : trimmed.split(u',')) {
        const QRegularExpressionMatch match = entry.match(part.trimmed());
        // An empty entry, as in "a,,b", fails here too, because the pattern requires a host.
        if (!match.hasMatch())
            fail(QStringLiteral("Jump host \"%1\" is not [user@]host[:port]").arg(part.trimmed()));
        JumpHop hop;
        hop.user = match.captured(1);
        hop.host = match.captured(2);
        // The brackets only keep the colons of an IPv6 address apart from the port; the host is
        // stored without them.
        if (hop.host.startsWith(u'['))
            hop.host = hop.host.mid(1, hop.host.size() - 2);
        if (match.hasCaptured(3) && !match.captured(3).isEmpty()) {
            bool ok = false;
            const int port = match.captured(3).toInt(&ok);
            // A number too large for an int clears `ok`, so it is refused like one out of range.
            if (!ok || port < 1 || port > 65535)
                fail(QStringLiteral("Jump host \"%1\": the port %2 is not a port number (1 to "
                                    "65535)")
                         .arg(part.trimmed(), match.captured(3)));
            hop.port = port;
        }
        hops.push_back(hop);
    }
    if (hops.size() > std::size_t(MAX_JUMP_HOPS))
        fail(QStringLiteral("At most %1 jump hosts can be chained; \"%2\" names %3")
                 .arg(MAX_JUMP_HOPS)
                 .arg(trimmed)
                 .arg(hops.size()));
    return hops;
}

// A user written in the hop, or a port other than 22, wins over the configuration.
void resolve_jump_hosts(const SshConfig &config, std::vector<JumpHop> &hops)
{
    for (JumpHop &hop : hops) {
        const SshHostOptions options = config.resolve(hop.host);
        if (hop.user.isEmpty() && options.user)
            hop.user = *options.user;
        if (hop.port == 22 && options.port)
            hop.port = *options.port;
        // Options are looked up under the name as written, so an alias is replaced only after
        // that. The handshake and the host-key check then use the real name.
        if (options.host_name)
            hop.host = *options.host_name;
    }
}

// Writes the form that parse_proxy_jump reads. An IPv6 address needs its brackets back, or its
// last group could be taken for a port.
QString proxy_jump_text(const std::vector<JumpHop> &hops)
{
    QStringList parts;
    for (const JumpHop &hop : hops) {
        QString part = hop.host.contains(u':') ? u'[' + hop.host + u']' : hop.host;
        if (!hop.user.isEmpty())
            part = hop.user + u'@' + part;
        if (hop.port != 22)
            part += u':' + QString::number(hop.port);
        parts << part;
    }
    return parts.join(u',');
}

// One hop's session and the channel on it that carries the next connection, pumped to and
// from `local` (our end of a socket pair; the next session reads the other end).
struct JumpChain::Link
{
    SshSession session;
    SshChannel channel;
    int local = -1;
    // The pump reads the channel again only once this is empty, so it holds at most one chunk.
    QByteArray to_local; // read from the channel, not yet written to the socket
    // Nothing more is read from the socket: its other end has closed, or the channel no longer
    // takes data.
    bool local_eof = false;
    // Nothing more comes from the channel; the socket may still have data to send into it.
    bool channel_eof = false;

    ~Link()
    {
        // The channel goes before its session.
        channel.reset();
        session.reset();
        if (local >= 0)
            ::close(local);
    }
};

JumpChain::JumpChain()
{
    // Non-blocking at both ends: the pump empties the pipe by reading until nothing is left, and
    // wake() must not hang on a full one. Without a pipe the pump still runs, on its poll timeout
    // alone.
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe_[0] = wake_pipe_[1] = -1;
}

JumpChain::~JumpChain()
{
    // Set before the wake-up, so that the woken thread sees it. The thread must be joined before
    // any link goes, because it works with plain pointers to them.
    stopping_.store(true);
    wake();
    if (pump_thread_.joinable())
        pump_thread_.join();
    // Innermost first: each session is carried by the link before it.
    while (!links_.empty())
        links_.pop_back();
    for (const int fd : wake_pipe_)
        if (fd >= 0)
            ::close(fd);
    if (first_fd_.load() >= 0)
        ::close(first_fd_.load());
}

void JumpChain::wake()
{
    if (wake_pipe_[1] >= 0) {
        const char byte = 1;
        // The result does not matter: if the pipe is full, bytes already wait there that will wake
        // the pump.
        [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &byte, 1);
    }
}

// Breaks the outermost connection so that calls waiting on it end with an error. A shutdown acts
// on the connection itself, so it reaches the session's socket through our duplicate.
void JumpChain::cut()
{
    const int fd = first_fd_.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// Takes over first_socket, which is closed on failure too, and throws Error when a step fails. The
// returned descriptor is the caller's; without hops it is first_socket itself.
int JumpChain::open(int first_socket, const std::vector<JumpHop> &hops, const QString &target_host,
                    int target_port, const JumpLogin &login)
{
    ensure_ssh_library();
    int carried = first_socket; // the socket the next hop's session runs on
    // A duplicate of our own, because the first session closes the socket it was given, and cut()
    // must not hit a number that has since been reused.
    first_fd_.store(::fcntl(first_socket, F_DUPFD_CLOEXEC, 0));
    const KnownHostsStore store = login.known_hosts_file.isEmpty()
                                      ? KnownHostsStore()
                                      : KnownHostsStore(login.known_hosts_file);
    for (std::size_t i = 0; i < hops.size(); ++i) {
        const JumpHop &hop = hops[i];
        const QString user = hop.user.isEmpty() ? login.user : hop.user;
        auto link = std::make_unique<Link>();
        link->session.reset(ssh_new());
        if (!link->session) {
            ::close(carried);
            fail(QStringLiteral("Cannot create an SSH session"));
        }
        ssh_session session = link->session.get();
        const QByteArray host_bytes = hop.host.toUtf8();
        const QByteArray user_bytes = user.toUtf8();
        const QByteArray known_hosts = store.path().toUtf8();
        const long timeout = HOP_TIMEOUT_SECONDS;
        // Keeps libssh from applying configuration files by itself; the hop's values are used as
        // passed in.
        const bool process_config = false;
        socket_t fd = carried;
        // The socket is handed over last. If any option fails, the session does not own it yet, so
        // it is closed by hand.
        if (ssh_options_set(session, SSH_OPTIONS_HOST, host_bytes.constData()) < 0
            || ssh_options_set(session, SSH_OPTIONS_USER, user_bytes.constData()) < 0
            || ssh_options_set(session, SSH_OPTIONS_PORT, &hop.port) < 0
            || ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout) < 0
            || ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config) < 0
            || ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, known_hosts.constData()) < 0
            || ssh_options_set(session, SSH_OPTIONS_FD, &fd) < 0) {
            ::close(carried);
            fail(session_error(session, QStringLiteral("Setting the jump host options")));
        }
        // From here the session holds the socket, and closes it when it is freed.
        link->session.get_deleter().closes_socket = true;
        if (ssh_connect(session) != SSH_OK)
            fail(session_error(
                session, QStringLiteral("SSH handshake with the jump host %1").arg(hop_name(hop))));

        // Each hop's key is checked as a direct connection's is, the same question included.
        HostKey offered;
        {
            ssh_key raw = nullptr;
            if (ssh_get_server_publickey(session, &raw) != SSH_OK)
                fail(session_error(session, QStringLiteral("Reading the jump host's key")));
            // Owns the raw key from here, so it is freed also when a step below throws.
            SshKey key(raw);
            char *base64 = nullptr;
            if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK)
                fail(QStringLiteral("Cannot read the host key of the jump host %1").arg(hop.host));
            SshText text(base64);
            offered = HostKey::from_base64(QByteArray(text.get()));
        }
        const HostKeyVerdict verdict
            = verify_host_key(hop.host, hop.port, offered, store, login.still_wanted);
        if (!verdict.accepted)
            fail(verdict.message);
        // A key that is already recorded is accepted without consulting still_wanted, so it is
        // asked here before logging in.
        if (login.still_wanted && !login.still_wanted())
            fail(QStringLiteral("The connection was closed"));
        log_in_to_hop(session, hop, user, login);

        const bool last = i + 1 == hops.size();
        // With hops A and B and target T, the channel on A leads to B and the one on B leads to T.
        // The name is sent to the hop, which resolves it from where it stands.
        const QString next_host = last ? target_host : hops[i + 1].host;
        const int next_port = last ? target_port : hops[i + 1].port;
        link->channel.reset(ssh_channel_new(session));
        if (!link->channel
            || ssh_channel_open_forward(link->channel.get(), next_host.toUtf8().constData(),
                                        next_port, "127.0.0.1", 0)
                   != SSH_OK)
            fail(session_error(session, QStringLiteral("Opening a channel from the jump host %1 "
                                                       "to %2 port %3")
                                            .arg(hop_name(hop), next_host)
                                            .arg(next_port)));
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            fail(QStringLiteral("Cannot create a local socket pair"));
        ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        // The pump's end alone is non-blocking, as one thread serves all links; the other end
        // keeps its blocking mode for the next session.
        link->local = pair[0];
        carried = pair[1];
        {
            std::lock_guard guard(lock_);
            // From here the pump thread uses this session and open() must not touch it again: a
            // libssh session cannot be used by two threads at once.
            links_.push_back(std::move(link));
        }
        // Started with the first link, because the handshake with the next hop already runs over
        // the socket pair and would stall unpumped. Later links wake the pump so that it takes
        // them in at once.
        if (!pump_thread_.joinable())
            pump_thread_ = std::thread([this] { pump(); });
        else
            wake();
    }
    return carried;
}

void JumpChain::pump()
{
    std::array<char, PUMP_CHUNK> buffer{};
    while (!stopping_.load()) {
        // The lock is held just for this copy, so open() can add a link while data moves. The
        // pointers stay valid because links are removed only after this thread has ended.
        std::vector<Link *> links;
        {
            std::lock_guard guard(lock_);
            for (const auto &link : links_)
                links.push_back(link.get());
        }
        std::vector<pollfd> waiting;
        // When the pipe could not be made this is -1, an entry that poll ignores.
        waiting.push_back({wake_pipe_[0], POLLIN, 0});
        for (Link *link : links) {
            short local_events = link->local_eof ? 0 : POLLIN;
            // Asked for only while bytes are pending; a socket with free space would otherwise end
            // every wait at once.
            if (!link->to_local.isEmpty())
                local_events |= POLLOUT;
            waiting.push_back({link->local, local_events, 0});
            waiting.push_back({ssh_get_fd(link->session.get()), POLLIN, 0});
        }
        // A bounded wait: libssh may hold data it has already read from the socket.
        while (::poll(waiting.data(), nfds_t(waiting.size()), 50) < 0 && errno == EINTR) {
        }
        if (wake_pipe_[0] >= 0) {
            std::array<char, 16> drained{};
            // Emptied completely, or the next poll would return immediately.
            while (::read(wake_pipe_[0], drained.data(), drained.size()) > 0) {
            }
        }
        // Every link is tried in both directions whatever poll reported. Outer links come first,
        // so arriving data can pass through several hops in one round.
        for (Link *link : links) {
            ssh_channel channel = link->channel.get();
            // Local socket to channel.
            while (!link->local_eof) {
                const ssize_t got = ::read(link->local, buffer.data(), buffer.size());
                if (got > 0) {
                    if (ssh_channel_write(channel, buffer.data(), uint32_t(got)) == SSH_ERROR) {
                        // The channel is broken; shutting down both directions lets the session at
                        // the other end see the end of its stream.
                        link->local_eof = true;
                        ::shutdown(link->local, SHUT_RDWR);
                    }
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    link->local_eof = true;
                    // Passes on the end of one direction only; data from the channel still flows
                    // to the socket.
                    ssh_channel_send_eof(channel);
                } else {
                    // Nothing to read for now, or the call was interrupted; the next round tries
                    // again.
                    break;
                }
            }
            // Channel to local socket, as far as the socket takes it.
            while (true) {
                if (!link->to_local.isEmpty()) {
                    // MSG_NOSIGNAL turns a closed other end into an error result; without it
                    // SIGPIPE could end the whole process.
                    const ssize_t put = ::send(link->local, link->to_local.constData(),
                                               std::size_t(link->to_local.size()), MSG_NOSIGNAL);
                    if (put > 0)
                        link->to_local.remove(0, qsizetype(put));
                    else if (put < 0 && errno != EAGAIN && errno != EINTR)
                        link->to_local.clear();
                    // The socket is full. Leaving the channel unread until it drains keeps the
                    // bytes in order and the buffer small. After a real send error the buffer was
                    // cleared, so the channel goes on being read and its data dropped.
                    if (!link->to_local.isEmpty())
                        break;
                }
                if (link->channel_eof)
                    break;
                const int got = ssh_channel_read_nonblocking(channel, buffer.data(), PUMP_CHUNK, 0);
                if (got > 0) {
                    link->to_local.append(buffer.data(), got);
                    // Goes round again to send what was just read before reading more.
                    continue;
                }
                if (got == SSH_ERROR || ssh_channel_is_eof(channel)
                    || ssh_channel_is_closed(channel)) {
                    // The buffer is empty whenever the channel is read, so closing the write side
                    // here cuts off no data.
                    link->channel_eof = true;
                    ::shutdown(link->local, SHUT_WR);
                }
                break;
            }
        }
    }
}

} // namespace corvane
