// SSHWorker's connection set-up, on the session thread before the loop starts: the TCP socket,
// the libssh session and its options, the host-key check, authentication, and opening the SFTP
// session and the shell. Nothing here reads the shell's output or writes the user's input;
// that loop is ssh_worker.cpp.
#include "core/ssh/ssh_worker.h"

#include "core/error.h"
#include "core/ssh/host_key_check.h"
#include "core/ssh/login_question.h"
#include "core/ssh/ssh_library.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <tuple>

namespace corvane {

// `host` and `port` here are those of the hop reached first (the server itself without jump hosts).
int SSHWorker::connect_socket(const QString &host, const QByteArray &host_name, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int resolved = getaddrinfo(host_name.constData(), service.constData(), &hints, &found);
    if (resolved != 0)
        fail(QStringLiteral("Cannot resolve host name \"%1\": %2")
                 .arg(host, QString::fromLocal8Bit(gai_strerror(resolved))));
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);

    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::seconds(CONNECT_TIMEOUT_SECONDS);
    int last_errno = 0;
    bool timed_out = false;
    for (const addrinfo *address = found; address != nullptr && !timed_out;
         address = address->ai_next) {
        const int fd
            = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                       address->ai_protocol);
        if (fd < 0) {
            last_errno = errno;
            continue;
        }
        {
            std::lock_guard lock(socket_lock_);
            socket_fd_ = fd;
        }
        int error = 0;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                error = ETIMEDOUT;
                while (!abandoned_.load()) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    if (left.count() <= 0) {
                        timed_out = true;
                        break;
                    }
                    pollfd waiting{fd, POLLOUT, 0};
                    const int ready = ::poll(&waiting, 1, int(left.count()));
                    if (ready < 0 && errno == EINTR)
                        continue;
                    if (ready > 0) {
                        socklen_t size = sizeof error;
                        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                            error = errno;
                        break;
                    }
                }
            }
        }
        if (error == 0 && !abandoned_.load()) {
            // libssh reads and writes it as a blocking socket, bounded by its own time limit.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // libssh applies its no-delay option only to sockets it opens itself. Without it
            // the small SFTP read requests of a download wait for the acknowledgement of the
            // previous segment (Nagle), and keystrokes wait behind them.
            const int no_delay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
            return fd;
        }
        last_errno = error;
        {
            std::lock_guard lock(socket_lock_);
            socket_fd_ = -1;
        }
        ::close(fd);
        throw_if_abandoned();
    }
    if (timed_out || last_errno == ETIMEDOUT)
        fail(QStringLiteral("Connection to %1 port %2 timed out after %3 seconds")
                 .arg(host, QString::number(port), QString::number(CONNECT_TIMEOUT_SECONDS)));
    if (last_errno == ECONNREFUSED)
        fail(QStringLiteral("Connection to %1 port %2 refused").arg(host, QString::number(port)));
    fail(QStringLiteral("Cannot connect to %1 port %2: %3")
             .arg(host, QString::number(port), QString::fromLocal8Bit(std::strerror(last_errno))));
}

KnownHostsStore SSHWorker::known_hosts_store() const
{
    return known_hosts_file.isEmpty() ? KnownHostsStore() : KnownHostsStore(known_hosts_file);
}

void SSHWorker::set_up()
{
    if (joins_connection_) {
        join_connection();
        throw_if_abandoned();
        open_sftp();
        throw_if_abandoned();
        open_shell();
        return;
    }
    {
        std::lock_guard lock(session_lock_);
        if (ssh_session created = ssh_new())
            // It runs on a socket of ours (below), which goes with it.
            client = std::shared_ptr<ssh_session_struct>(created, SshSessionDeleter{true});
    }
    if (!client)
        fail(QStringLiteral("Cannot create an SSH session"));
    const QByteArray host_bytes = host.toUtf8();
    const QByteArray user_bytes = user.toUtf8();
    {
        std::lock_guard lock(session_lock_);
        ssh_session session = client.get();
        const QByteArray known_hosts = known_hosts_store().path().toUtf8();
        const int ssh_port = port;
        const long timeout = STEP_TIMEOUT_SECONDS;
        const int nodelay = 1;
        // ~/.ssh/config could silently change the host, the user or the port.
        const bool process_config = false;
        // AES-GCM first: OpenSSL runs it on the processor's AES instructions, where libssh's
        // ChaCha20-Poly1305 (its default first choice) costs several times as much per byte
        // of a file transfer. The rest is libssh's own list, in its order.
        static constexpr const char *SESSION_CIPHERS
            = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
              "aes256-ctr,aes192-ctr,aes128-ctr";
        // The host option also accepts "user@host"; the user option set after it wins.
        // libssh refuses what cannot be a host name at all, such as "host:2222".
        if (ssh_options_set(session, SSH_OPTIONS_HOST, host_bytes.constData()) < 0)
            fail(
                QStringLiteral("Cannot resolve host name \"%1\": not a valid host name").arg(host));
        if (ssh_options_set(session, SSH_OPTIONS_USER, user_bytes.constData()) < 0
            || ssh_options_set(session, SSH_OPTIONS_PORT, &ssh_port) < 0
            || ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout) < 0
            || ssh_options_set(session, SSH_OPTIONS_NODELAY, &nodelay) < 0
            || ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config) < 0
            // libssh prefers the host-key types recorded there, as OpenSSH does, so a server
            // with several keys offers the one we know.
            || ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, known_hosts.constData()) < 0
            || ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, SESSION_CIPHERS) < 0
            || ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, SESSION_CIPHERS) < 0)
            fail(step_error("Setting the connection options"));
    }

    // The TCP connection is ours, so that its time limit is separate from the later steps'
    // and abandon() can cut it; no lock is needed, nothing else uses the session yet.
    char *parsed_host = nullptr;
    ssh_options_get(client.get(), SSH_OPTIONS_HOST, &parsed_host);
    const QByteArray connect_host = parsed_host ? QByteArray(parsed_host) : host_bytes;
    ssh_string_free_char(parsed_host);
    int fd = -1;
    if (jump_hosts.empty()) {
        fd = connect_socket(host, connect_host, port);
    } else {
        // The first hop over TCP (with its time limit, cut by abandon()), the rest through it.
        const JumpHop &first = jump_hosts.front();
        const int first_fd = connect_socket(first.host, first.host.toUtf8(), first.port);
        auto chain = std::make_unique<JumpChain>();
        JumpChain *jumps = chain.get();
        {
            std::lock_guard lock(connection_->users_lock);
            connection_->jumps = std::move(chain);
        }
        fd = jumps->open(
            first_fd, jump_hosts, QString::fromUtf8(connect_host), port,
            {user, key_file, known_hosts_store().path(), [this] { return !abandoned_.load(); }});
        throw_if_abandoned();
    }
    {
        // The session holds the socket from here on, and libssh may close it early after an
        // error; a duplicate of our own keeps its number from being reused under abandon().
        std::lock_guard socket(socket_lock_);
        socket_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    {
        std::lock_guard lock(session_lock_);
        ssh_session session = client.get();
        socket_t owned = fd;
        if (ssh_options_set(session, SSH_OPTIONS_FD, &owned) < 0) {
            ::close(fd);
            fail(step_error("Setting the connection options"));
        }
        const int keep_alive = 1;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep_alive, sizeof keep_alive);
        if (ssh_connect(session) != SSH_OK) {
            throw_if_abandoned();
            fail(step_error("SSH handshake"));
        }
    }
    throw_if_abandoned();

    // The question may wait for the user on the UI thread: no lock is held meanwhile.
    HostKey offered;
    {
        std::lock_guard lock(session_lock_);
        ssh_key raw = nullptr;
        if (ssh_get_server_publickey(client.get(), &raw) != SSH_OK)
            fail(step_error("Reading the server's host key"));
        SshKey key(raw);
        char *base64 = nullptr;
        if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK)
            fail(QStringLiteral("Cannot read the server's host key"));
        SshText text(base64);
        offered = HostKey::from_base64(QByteArray(text.get()));
    }
    const HostKeyVerdict verdict = verify_host_key(host, port, offered, known_hosts_store(),
                                                   [this] { return !abandoned_.load(); });
    throw_if_abandoned();
    if (!verdict.accepted)
        fail(verdict.message);

    authenticate();
    throw_if_abandoned();
    publish_connection();
    open_sftp();
    throw_if_abandoned();
    open_shell();
}

void SSHWorker::authenticate()
{
    const bool key_given = !key_file.trimmed().isEmpty();
    // The agent's keys are tried where one runs, after the record's key file and before its
    // password, in OpenSSH's order. Its socket comes only from the environment.
    const bool agent = !qEnvironmentVariable("SSH_AUTH_SOCK").isEmpty();
    const auto settled
        = [](int result) { return result == SSH_AUTH_SUCCESS || result == SSH_AUTH_PARTIAL; };
    int result = SSH_AUTH_DENIED;
    bool tried = false;
    bool interactive = false;
    if (key_given) {
        // An unreadable key file is the user's mistake to hear of, not a cue to try others.
        const SshKey key = load_private_key(key_file);
        std::lock_guard lock(session_lock_);
        result = ssh_userauth_publickey(client.get(), nullptr, key.get());
        tried = true;
    }
    if (!settled(result) && agent) {
        std::lock_guard lock(session_lock_);
        result = ssh_userauth_agent(client.get(), nullptr);
        tried = true;
    }
    // A key file means public-key login only: the password is not offered then.
    if (!settled(result) && !key_given) {
        std::lock_guard lock(session_lock_);
        result = password.isEmpty()
                     ? ssh_userauth_none(client.get(), nullptr)
                     : ssh_userauth_password(client.get(), nullptr, password.toUtf8().constData());
        tried = true;
    }
    // The server's own questions (a one-time code, often after a key: "partial success"),
    // answered by the user. They come after what the record holds, and a key file alone still
    // means that nothing else is offered unless the server asks for more.
    if (tried && result != SSH_AUTH_SUCCESS && (result == SSH_AUTH_PARTIAL || !key_given)) {
        int methods = 0;
        {
            std::lock_guard lock(session_lock_);
            methods = ssh_userauth_list(client.get(), nullptr);
        }
        if ((methods & SSH_AUTH_METHOD_INTERACTIVE) != 0) {
            result = keyboard_interactive();
            interactive = true;
        }
    }
    if (result == SSH_AUTH_SUCCESS)
        return;
    if (result == SSH_AUTH_PARTIAL)
        throw Error("Authentication incomplete: the server asks for further credentials");
    fail(step_error(interactive           ? "Keyboard-interactive authentication"
                    : key_given           ? "Public-key authentication"
                    : !password.isEmpty() ? "Password authentication"
                                          : "Authentication"));
}

int SSHWorker::keyboard_interactive()
{
    const int result = answer_keyboard_interactive(
        client.get(), {host, port, user, {}, {}, {}}, [this] { return !abandoned_.load(); },
        &session_lock_, QStringLiteral("Keyboard-interactive authentication cancelled"));
    if (result == SSH_AUTH_ERROR) {
        std::lock_guard lock(session_lock_);
        fail(step_error("Keyboard-interactive authentication"));
    }
    return result;
}

void SSHWorker::open_sftp()
{
    QString failure;
    {
        std::lock_guard lock(session_lock_);
        SftpSession session(sftp_new(client.get()));
        if (!session) {
            failure = last_error();
        } else if (sftp_init(session.get()) != SSH_OK) {
            failure = last_error();
        } else {
            sftp = std::move(session);
        }
    }
    if (!failure.isEmpty()) {
        emit sftp_error(QStringLiteral("SFTP failed: %1").arg(failure));
        return;
    }
    list_remote_dir(QStringLiteral("."));
}

void SSHWorker::open_shell()
{
    int columns = pty_columns;
    int rows = pty_rows;
    {
        // A size asked for during the set-up is the one the shell starts with.
        std::lock_guard input(input_lock_);
        if (pending_size_)
            std::tie(columns, rows) = *pending_size_;
        pending_size_.reset();
    }
    columns = std::clamp(columns, MIN_PTY_SIZE, MAX_PTY_SIZE);
    rows = std::clamp(rows, MIN_PTY_SIZE, MAX_PTY_SIZE);
    const QByteArray type = pty_type.toUtf8();
    std::lock_guard lock(session_lock_);
    SshChannel channel(ssh_channel_new(client.get()));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK)
        fail(step_error("Opening the shell channel"));
    if (ssh_channel_request_pty_size(channel.get(), type.constData(), columns, rows) != SSH_OK)
        fail(step_error("Requesting a pseudo-terminal"));
    // Without a locale some servers run the shell in ASCII: typed non-ASCII letters come out
    // as Meta keys. Whether the server takes a variable is its choice, not our failure.
    for (const auto &[name, value] : shell_environment)
        ssh_channel_request_env(channel.get(), name.constData(), value.constData());
    channel_callbacks_.userdata = this;
    channel_callbacks_.channel_data_function = on_shell_data;
    channel_callbacks_.channel_exit_status_function = on_shell_exit_status;
    channel_callbacks_.channel_exit_signal_function = on_shell_exit_signal;
    channel_callbacks_.channel_eof_function = on_shell_end;
    channel_callbacks_.channel_close_function = on_shell_end;
    ssh_callbacks_init(&channel_callbacks_);
    ssh_set_channel_callbacks(channel.get(), &channel_callbacks_);
    // Only when asked for: a forwarded agent lets the server's admins use the user's keys.
    const QString agent_socket = qEnvironmentVariable("SSH_AUTH_SOCK");
    if (forward_agent && !agent_socket.isEmpty()) {
        if (!connection_->agent_forwarding) {
            connection_->agent_forwarding = std::make_unique<AgentForwarding>(agent_socket);
            connection_->agent_forwarding->install(client.get());
        }
        // A server that does not allow it says no; the shell still starts, as with OpenSSH.
        ssh_channel_request_auth_agent(channel.get());
    }
    if (ssh_channel_request_shell(channel.get()) != SSH_OK)
        fail(step_error("Starting the shell"));
    // Reads never block (ssh_channel_read_nonblocking). The session itself stays blocking:
    // ssh_channel_set_blocking would switch the whole session, SFTP included.
    chan = std::move(channel);
    shell_open_.store(true);
}

} // namespace corvane
