#include "core/ssh/ssh_worker.h"

#include "core/error.h"
#include "core/ssh/host_key_check.h"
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
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <tuple>

namespace corvane {

namespace {

constexpr int READ_CHUNK = 4096;
// Only without a wake-up pipe (no file descriptor left): the wait is a nap of this length.
constexpr int NAP_WITHOUT_PIPE_MS = 10;
// Output already received when the exit status arrives is still shown, up to this much.
constexpr int FINAL_READS = 64;

[[noreturn]] void fail(const QString &text)
{
    throw Error(text.toStdString());
}

} // namespace

SSHWorker::SSHWorker(QString host, QString user, QString password, QString key_file,
                     QObject *parent)
    : QObject(parent)
    , host(std::move(host))
    , user(std::move(user))
    , password(std::move(password))
    , key_file(std::move(key_file))
{
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe_[0] = wake_pipe_[1] = -1;
}

SSHWorker::~SSHWorker()
{
    if (socket_fd_ >= 0)
        ::close(socket_fd_);
    for (const int fd : wake_pipe_) {
        if (fd >= 0)
            ::close(fd);
    }
}

QString SSHWorker::step_error(const char *step) const
{
    const char *text = client ? ssh_get_error(client.get()) : nullptr;
    if (text == nullptr || *text == '\0')
        return QStringLiteral("%1 failed").arg(QLatin1String(step));
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(step), QString::fromUtf8(text));
}

QString SSHWorker::last_error() const
{
    const char *text = client ? ssh_get_error(client.get()) : nullptr;
    if (text != nullptr && *text != '\0')
        return QString::fromUtf8(text);
    // libssh leaves its error text empty for a status the SFTP server answered with.
    switch (sftp ? sftp_get_error(sftp.get()) : SSH_FX_OK) {
    case SSH_FX_EOF:
        return QStringLiteral("Unexpected end of file");
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
        return QStringLiteral("No such file or directory");
    case SSH_FX_PERMISSION_DENIED:
        return QStringLiteral("Permission denied");
    case SSH_FX_FAILURE:
        return QStringLiteral("The server reported a failure");
    case SSH_FX_BAD_MESSAGE:
        return QStringLiteral("The server received a bad message");
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
        return QStringLiteral("The connection to the server is lost");
    case SSH_FX_OP_UNSUPPORTED:
        return QStringLiteral("The server does not support this operation");
    case SSH_FX_FILE_ALREADY_EXISTS:
        return QStringLiteral("The file already exists");
    case SSH_FX_WRITE_PROTECT:
        return QStringLiteral("The file system is write-protected");
    default:
        return QStringLiteral("The SFTP request failed");
    }
}

void SSHWorker::connect_and_listen()
{
    session_thread_.store(std::this_thread::get_id());
    ensure_ssh_library();
    try {
        set_up();
        read_loop();
    } catch (const std::exception &error) {
        if (!abandoned_.load())
            emit connection_error(QString::fromUtf8(error.what()));
    }
    // A character cut off by the end of the stream still shows, as a replacement character.
    const QString tail = decoder_.finish();
    if (!tail.isEmpty())
        emit data_received(tail);
    emit disconnected();
    close_all();
}

void SSHWorker::throw_if_abandoned() const
{
    if (abandoned_.load())
        fail(QStringLiteral("The connection was closed"));
}

int SSHWorker::connect_socket(const QByteArray &host_name)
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

void SSHWorker::set_up()
{
    {
        std::lock_guard lock(session_lock_);
        client.reset(ssh_new());
    }
    if (!client)
        fail(QStringLiteral("Cannot create an SSH session"));
    const QByteArray host_bytes = host.toUtf8();
    const QByteArray user_bytes = user.toUtf8();
    {
        std::lock_guard lock(session_lock_);
        ssh_session session = client.get();
        const QByteArray known_hosts = KnownHostsStore::default_path().toUtf8();
        const int ssh_port = port;
        const long timeout = STEP_TIMEOUT_SECONDS;
        const int nodelay = 1;
        // ~/.ssh/config could silently change the host, the user or the port.
        const bool process_config = false;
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
            || ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, known_hosts.constData()) < 0)
            fail(step_error("Setting the connection options"));
    }

    // The TCP connection is ours, so that its time limit is separate from the later steps'
    // and abandon() can cut it; no lock is needed, nothing else uses the session yet.
    char *parsed_host = nullptr;
    ssh_options_get(client.get(), SSH_OPTIONS_HOST, &parsed_host);
    const QByteArray connect_host = parsed_host ? QByteArray(parsed_host) : host_bytes;
    ssh_string_free_char(parsed_host);
    const int fd = connect_socket(connect_host);
    {
        // libssh owns and closes the socket from here on, possibly early after an error; a
        // duplicate of our own keeps its number from being reused under abandon().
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
    const HostKeyVerdict verdict = verify_host_key(host, port, offered, KnownHostsStore(),
                                                   [this] { return !abandoned_.load(); });
    throw_if_abandoned();
    if (!verdict.accepted)
        fail(verdict.message);

    authenticate();
    throw_if_abandoned();
    open_sftp();
    throw_if_abandoned();
    open_shell();
}

void SSHWorker::authenticate()
{
    if (!key_file.trimmed().isEmpty()) {
        authenticate_with_key(key_file);
        return;
    }
    std::lock_guard lock(session_lock_);
    int result = SSH_AUTH_ERROR;
    if (!password.isEmpty())
        result = ssh_userauth_password(client.get(), nullptr, password.toUtf8().constData());
    else
        result = ssh_userauth_none(client.get(), nullptr);
    if (result == SSH_AUTH_SUCCESS)
        return;
    if (result == SSH_AUTH_PARTIAL)
        throw Error("Authentication incomplete: the server asks for further credentials");
    fail(step_error(password.isEmpty() ? "Authentication" : "Password authentication"));
}

void SSHWorker::authenticate_with_key(const QString &path)
{
    const SshKey key = load_private_key(path);

    std::lock_guard lock(session_lock_);
    const int result = ssh_userauth_publickey(client.get(), nullptr, key.get());
    if (result == SSH_AUTH_SUCCESS)
        return;
    if (result == SSH_AUTH_PARTIAL)
        throw Error("Authentication incomplete: the server asks for further credentials");
    fail(step_error("Public-key authentication"));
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
    if (ssh_channel_request_shell(channel.get()) != SSH_OK)
        fail(step_error("Starting the shell"));
    // Reads never block (ssh_channel_read_nonblocking). The session itself stays blocking:
    // ssh_channel_set_blocking would switch the whole session, SFTP included.
    chan = std::move(channel);
    shell_open_.store(true);
}

void SSHWorker::write_pending_input()
{
    QByteArray input;
    std::optional<std::pair<int, int>> size;
    {
        std::lock_guard lock(input_lock_);
        input.swap(pending_input_);
        size.swap(pending_size_);
    }
    if (input.isEmpty() && !size)
        return;
    std::lock_guard lock(session_lock_);
    if (!ssh_channel_is_open(chan.get()))
        return;
    // The new size first: keys typed after a resize are meant for the new layout.
    if (size)
        ssh_channel_change_pty_size(chan.get(), size->first, size->second);
    // A failed write loses the keystrokes; there is nobody to tell.
    if (!input.isEmpty())
        ssh_channel_write(chan.get(), input.constData(), uint32_t(input.size()));
}

void SSHWorker::read_loop()
{
    std::array<char, READ_CHUNK> buffer{};
    int session_fd = SSH_INVALID_SOCKET;
    {
        std::lock_guard lock(session_lock_);
        session_fd = ssh_get_fd(client.get());
    }
    while (running.load()) {
        write_pending_input();
        if (output_window > 0 && unconsumed_.load() >= output_window) {
            // The view is behind: what the shell writes meanwhile waits in the channel, so an
            // interrupt typed now shows within the little that is already on its way.
            wait_for_work(SSH_INVALID_SOCKET);
            continue;
        }
        int got = 0;
        bool end_of_stream = false;
        {
            std::lock_guard lock(session_lock_);
            const int ready = ssh_channel_poll(chan.get(), 0);
            if (ready == SSH_ERROR)
                fail(step_error("Reading from the shell"));
            if (ready == SSH_EOF) {
                end_of_stream = true;
            } else if (ready > 0) {
                got = ssh_channel_read_nonblocking(chan.get(), buffer.data(), READ_CHUNK, 0);
                // A failed read is dropped; the next pass tries again.
                if (got == 0 && ssh_channel_is_eof(chan.get()))
                    end_of_stream = true;
            }
        }
        if (end_of_stream)
            break;
        if (got > 0) {
            unconsumed_.fetch_add(1);
            emit data_received(decoder_.decode(QByteArrayView(buffer.data(), got)));
        } else if (!shell_exited_.load()) {
            wait_for_work(session_fd);
        }

        // The shell has ended once its exit status (or the signal that ended it) arrived, even
        // while a background job still holds the terminal open, or once the channel is gone.
        if (shell_exited_.load()) {
            // What the shell wrote before it ended has already arrived; it is still shown.
            for (int i = 0; i < FINAL_READS; ++i) {
                std::unique_lock lock(session_lock_);
                const int last
                    = ssh_channel_read_nonblocking(chan.get(), buffer.data(), READ_CHUNK, 0);
                lock.unlock();
                if (last <= 0)
                    break;
                emit data_received(decoder_.decode(QByteArrayView(buffer.data(), last)));
            }
            break;
        }
        std::lock_guard lock(session_lock_);
        if (ssh_channel_is_closed(chan.get()) || ssh_channel_is_eof(chan.get()))
            break;
    }
}

void SSHWorker::wait_for_work(int session_fd)
{
    // poll() leaves out a negative descriptor.
    const int socket_watched = operations_running_.load() > 0 ? -1 : session_fd;
    pollfd waiting[2] = {{socket_watched, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    const int timeout = wake_pipe_[0] >= 0 ? -1 : NAP_WITHOUT_PIPE_MS;
    while (::poll(waiting, 2, timeout) < 0 && errno == EINTR) {
    }
    if (wake_pipe_[0] >= 0) {
        std::array<char, 16> drained{};
        while (::read(wake_pipe_[0], drained.data(), drained.size()) > 0) {
        }
    }
    // Cleared before the next pass looks at the input, the channel and `running`, so a wake
    // that comes from now on writes its byte again and none is lost.
    wake_pending_.store(false);
}

void SSHWorker::wake_session_thread()
{
    if (wake_pipe_[1] >= 0 && !wake_pending_.exchange(true)) {
        const char byte = 1;
        // A full pipe already wakes the reader; nothing else can go wrong here.
        [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &byte, 1);
    }
}

SSHWorker::OperationScope::OperationScope(SSHWorker &worker)
    : worker_(worker)
{
    worker_.operations_running_.fetch_add(1);
}

SSHWorker::OperationScope::~OperationScope()
{
    worker_.operations_running_.fetch_sub(1);
    worker_.wake_session_thread();
}

void SSHWorker::shell_event_seen()
{
    // The session thread looks at the channel after handling packets itself.
    if (std::this_thread::get_id() != session_thread_.load())
        wake_session_thread();
}

int SSHWorker::on_shell_data(ssh_session, ssh_channel, void *, uint32_t, int, void *worker)
{
    static_cast<SSHWorker *>(worker)->shell_event_seen();
    return 0; // nothing taken: the bytes stay in the channel for the read loop
}

void SSHWorker::on_shell_exit_status(ssh_session, ssh_channel, int status, void *worker)
{
    auto *self = static_cast<SSHWorker *>(worker);
    self->exit_status_.store(status);
    self->shell_exited_.store(true);
    self->shell_event_seen();
}

void SSHWorker::on_shell_exit_signal(ssh_session, ssh_channel, const char *, int, const char *,
                                     const char *, void *worker)
{
    auto *self = static_cast<SSHWorker *>(worker);
    self->exit_status_.store(-1);
    self->shell_exited_.store(true);
    self->shell_event_seen();
}

void SSHWorker::on_shell_end(ssh_session, ssh_channel, void *worker)
{
    static_cast<SSHWorker *>(worker)->shell_event_seen();
}

void SSHWorker::close_all()
{
    shell_open_.store(false);
    {
        std::lock_guard lock(input_lock_);
        pending_input_.clear();
        pending_size_.reset();
    }
    std::lock_guard lock(session_lock_);
    // The objects stay alive until the destructor: an operation thread may still hold an SFTP
    // file of this session, and libssh's disconnect would free the channels under it. Closing
    // the channels and the socket makes every later call fail instead.
    if (sftp)
        ssh_channel_close(sftp->channel);
    if (chan)
        ssh_channel_close(chan.get());
    if (client) {
        const socket_t fd = ssh_get_fd(client.get());
        if (fd != SSH_INVALID_SOCKET)
            shutdown(fd, SHUT_RDWR);
    }
}

void SSHWorker::send_data(const QString &text)
{
    if (!shell_open_.load())
        return;
    const QByteArray bytes = text.toUtf8();
    {
        std::lock_guard lock(input_lock_);
        pending_input_.append(bytes);
    }
    wake_session_thread();
}

void SSHWorker::resize_pty(int columns, int rows)
{
    {
        std::lock_guard lock(input_lock_);
        pending_size_ = std::pair(std::clamp(columns, MIN_PTY_SIZE, MAX_PTY_SIZE),
                                  std::clamp(rows, MIN_PTY_SIZE, MAX_PTY_SIZE));
    }
    wake_session_thread();
}

std::optional<int> SSHWorker::shell_exit_status() const
{
    const int status = exit_status_.load();
    return status == NO_EXIT_STATUS ? std::nullopt : std::optional<int>(status);
}

void SSHWorker::output_consumed()
{
    if (unconsumed_.fetch_sub(1) >= output_window)
        wake_session_thread();
}

void SSHWorker::stop()
{
    running.store(false);
    wake_session_thread();
}

void SSHWorker::abandon()
{
    abandoned_.store(true);
    stop();
    std::lock_guard lock(socket_lock_);
    if (socket_fd_ >= 0)
        ::shutdown(socket_fd_, SHUT_RDWR);
}

} // namespace corvane
