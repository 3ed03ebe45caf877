// SSHWorker itself and its session loop, on the session thread once set-up is done: the shell's
// output read as fast as the view takes it, the user's input written, the wake-up pipe that
// ends a wait, the channel callbacks, and stopping. Opening the connection is
// ssh_worker_connect.cpp; the SFTP operations are ssh_worker_sftp.cpp.
#include "core/ssh/ssh_worker.h"

#include "core/error.h"
#include "core/ssh/ssh_library.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace corvane {

namespace {

constexpr int READ_CHUNK = 16 * 1024;
// Only without a wake-up pipe (no file descriptor left): the wait is a nap of this length.
constexpr int NAP_WITHOUT_PIPE_MS = 10;
// Output already received when the exit status arrives is still shown, up to this much.
constexpr int FINAL_READS = 64;

} // namespace

void SSHWorker::fail(const QString &text)
{
    throw Error(text.toStdString());
}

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
