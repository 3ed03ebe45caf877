// SSHWorker itself and its session loop, on the session thread once set-up is done: the shell's
// output read as fast as the view takes it, the user's input written, the wake-up pipe that
// ends a wait, the channel callbacks, and stopping. Opening the connection is
// ssh_worker_connect.cpp; the SFTP operations are ssh_worker_sftp.cpp.
#include "core/ssh/ssh_worker.h"

#include "core/error.h"
#include "core/ssh/ssh_library.h"

// ssh_send_keepalive is declared with the server API but serves clients alike.
#include <libssh/server.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

namespace corvane {

namespace {

constexpr int READ_CHUNK = 16 * 1024;
// Only without a wake-up pipe (no file descriptor left): the wait is a nap of this length.
constexpr int NAP_WITHOUT_PIPE_MS = 10;
// How soon an open agent channel is looked at again when nothing else wakes the thread.
constexpr int AGENT_LOOK_AGAIN_MS = 20;
// Output already received when the exit status arrives is still shown, up to this much.
constexpr int FINAL_READS = 64;

} // namespace

void SSHWorker::fail(const QString &text)
{
    throw Error(text.toStdString());
}

SSHWorker::SSHWorker(QString host, QString user, QString password, QString key_file,
                     QObject *parent)
    : SSHWorker(std::make_shared<SharedConnection>(), std::move(host), std::move(user),
                std::move(password), std::move(key_file), parent)
{}

SSHWorker::SSHWorker(std::shared_ptr<SharedConnection> connection, QString host, QString user,
                     QString password, QString key_file, QObject *parent)
    : QObject(parent)
    , connection_(std::move(connection))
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
    {
        // Other workers may be using the shared session right now: this worker's channels
        // leave its list under the lock. The last worker's share frees the session itself.
        std::lock_guard lock(session_lock_);
        sftp.reset();
        // libssh keeps a freed channel in the session until the server confirms its close,
        // and would still call this worker's callbacks for it.
        if (chan)
            ssh_remove_channel_callbacks(chan.get(), &channel_callbacks_);
        chan.reset();
    }
    client.reset();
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
    last_heard_ = std::chrono::steady_clock::now();
    while (running.load()) {
        write_pending_input();
        keep_alive();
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
            last_heard_ = std::chrono::steady_clock::now();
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
        if (AgentForwarding *agents = connection_->agent_forwarding.get())
            agents->pump();
        if (ssh_channel_is_closed(chan.get()) || ssh_channel_is_eof(chan.get()))
            break;
    }
}

void SSHWorker::wait_for_work(int session_fd)
{
    // poll() leaves out a negative descriptor.
    const int socket_watched = operations_running_.load() > 0 ? -1 : session_fd;
    std::vector<pollfd> waiting{{socket_watched, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int timeout = wake_pipe_[0] >= 0 ? -1 : NAP_WITHOUT_PIPE_MS;
    if (session_fd != SSH_INVALID_SOCKET) {
        std::lock_guard lock(session_lock_);
        if (AgentForwarding *agents = connection_->agent_forwarding.get()) {
            for (const int fd : agents->sockets())
                waiting.push_back({fd, POLLIN, 0});
            // The server's side of an agent channel may be read by another thread, which
            // does not wake this one: look again soon while one is open.
            if (agents->active())
                timeout = AGENT_LOOK_AGAIN_MS;
        }
    }
    if (server_alive_interval > 0) {
        // Wake in time for the next keep-alive.
        const auto due = last_heard_ + std::chrono::seconds(server_alive_interval);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              due - std::chrono::steady_clock::now())
                              .count();
        const int until_due = int(std::clamp<long long>(left + 1, 0, 24 * 3600 * 1000));
        timeout = timeout < 0 ? until_due : std::min(timeout, until_due);
    }
    while (::poll(waiting.data(), nfds_t(waiting.size()), timeout) < 0 && errno == EINTR) {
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

void SSHWorker::keep_alive()
{
    if (server_alive_interval <= 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_heard_ < std::chrono::seconds(server_alive_interval))
        return;
    const long answer_within = long(server_alive_interval) * KEEP_ALIVE_COUNT_MAX;
    const long step = STEP_TIMEOUT_SECONDS;
    std::chrono::steady_clock::duration waited{};
    {
        std::lock_guard lock(session_lock_);
        // libssh waits for the server's reply to its keep-alive request up to the session's
        // time limit: for this request, OpenSSH's interval times its count.
        ssh_options_set(client.get(), SSH_OPTIONS_TIMEOUT, &answer_within);
        const auto sent = std::chrono::steady_clock::now();
        ssh_send_keepalive(client.get());
        waited = std::chrono::steady_clock::now() - sent;
        ssh_options_set(client.get(), SSH_OPTIONS_TIMEOUT, &step);
    }
    // libssh returns the same either way; a wait that lasted the whole limit got no reply.
    if (waited >= std::chrono::seconds(answer_within))
        fail(QStringLiteral("Timeout, server %1 not responding: no answer to %2 keep-alive "
                            "requests %3 seconds apart")
                 .arg(host)
                 .arg(KEEP_ALIVE_COUNT_MAX)
                 .arg(server_alive_interval));
    last_heard_ = std::chrono::steady_clock::now();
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

std::shared_ptr<SSHWorker> SSHWorker::on_same_connection(const SSHWorker &origin)
{
    // Not make_shared: the constructor that takes a connection is private.
    std::shared_ptr<SSHWorker> worker(
        new SSHWorker(origin.connection_, origin.host, origin.user, QString(), QString(), nullptr));
    worker->joins_connection_ = true;
    worker->port = origin.port;
    worker->known_hosts_file = origin.known_hosts_file;
    worker->pty_type = origin.pty_type;
    worker->pty_columns = origin.pty_columns;
    worker->pty_rows = origin.pty_rows;
    worker->shell_environment = origin.shell_environment;
    worker->output_window = origin.output_window;
    worker->forward_agent = origin.forward_agent;
    worker->server_alive_interval = origin.server_alive_interval;
    return worker;
}

bool SSHWorker::connection_shareable() const
{
    std::lock_guard lock(connection_->users_lock);
    return connection_->session && connection_->users > 0;
}

void SSHWorker::publish_connection()
{
    std::lock_guard lock(connection_->users_lock);
    connection_->session = client;
    connection_->users = 1;
    joined_.store(true);
}

void SSHWorker::join_connection()
{
    {
        std::lock_guard lock(connection_->users_lock);
        if (connection_->session && connection_->users > 0) {
            ++connection_->users;
            joined_.store(true);
            client = connection_->session;
        }
    }
    if (!client)
        fail(QStringLiteral("The connection to %1 has ended").arg(host));
}

bool SSHWorker::leave_connection()
{
    std::lock_guard lock(connection_->users_lock);
    if (joined_.exchange(false))
        --connection_->users;
    return connection_->users <= 0;
}

void SSHWorker::close_all()
{
    // Only the last worker on a shared connection ends the connection itself.
    const bool last_user = leave_connection();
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
    if (client && last_user) {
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
    // Once logged in, the connection may carry other workers' shells: it ends with its last
    // user (close_all), not here.
    if (joined_.load())
        return;
    std::lock_guard lock(socket_lock_);
    if (socket_fd_ >= 0)
        ::shutdown(socket_fd_, SHUT_RDWR);
}

} // namespace corvane
