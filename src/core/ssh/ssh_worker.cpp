#include "core/ssh/ssh_worker.h"

#include "core/error.h"
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_library.h"

#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <thread>

namespace corvane {

namespace {

constexpr int SSH_PORT = 22;
constexpr long CONNECT_TIMEOUT_SECONDS = 10;
constexpr int READ_CHUNK = 4096;
constexpr auto IDLE_SLEEP = std::chrono::milliseconds(10);

} // namespace

SSHWorker::SSHWorker(QString host, QString user, QString password, QString key_file,
                     QObject *parent)
    : QObject(parent)
    , host(std::move(host))
    , user(std::move(user))
    , password(std::move(password))
    , key_file(std::move(key_file))
{}

SSHWorker::~SSHWorker() = default;

QString SSHWorker::last_error() const
{
    const char *text = client ? ssh_get_error(client.get()) : nullptr;
    if (text == nullptr || *text == '\0')
        return QStringLiteral("Unknown SSH error");
    return QString::fromUtf8(text);
}

void SSHWorker::connect_and_listen()
{
    ensure_ssh_library();
    try {
        set_up();
        read_loop();
    } catch (const std::exception &error) {
        emit connection_error(QString::fromUtf8(error.what()));
    }
    emit disconnected();
    close_all();
}

void SSHWorker::set_up()
{
    {
        std::lock_guard lock(session_lock_);
        client.reset(ssh_new());
        if (!client)
            throw Error("Cannot create an SSH session");
        ssh_session session = client.get();
        const QByteArray host_bytes = host.toUtf8();
        const QByteArray user_bytes = user.toUtf8();
        const QByteArray known_hosts = KnownHostsStore::default_path().toUtf8();
        const int port = SSH_PORT;
        const long timeout = CONNECT_TIMEOUT_SECONDS;
        const int nodelay = 1;
        // ~/.ssh/config could silently change the host, the user or the port.
        const bool process_config = false;
        // The host option also accepts "user@host"; the user option set after it wins.
        if (ssh_options_set(session, SSH_OPTIONS_HOST, host_bytes.constData()) < 0
            || ssh_options_set(session, SSH_OPTIONS_USER, user_bytes.constData()) < 0
            || ssh_options_set(session, SSH_OPTIONS_PORT, &port) < 0
            || ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout) < 0
            || ssh_options_set(session, SSH_OPTIONS_NODELAY, &nodelay) < 0
            || ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config) < 0
            // libssh prefers the host-key types recorded there, as OpenSSH does, so a server
            // with several keys offers the one we know.
            || ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, known_hosts.constData()) < 0)
            throw Error(last_error().toStdString());

        if (ssh_connect(session) != SSH_OK)
            throw Error(last_error().toStdString());

        const socket_t fd = ssh_get_fd(session);
        const int keep_alive = 1;
        if (fd != SSH_INVALID_SOCKET)
            setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep_alive, sizeof keep_alive);
    }

    // The question may wait for the user on the UI thread: no lock is held meanwhile.
    HostKey offered;
    {
        std::lock_guard lock(session_lock_);
        ssh_key raw = nullptr;
        if (ssh_get_server_publickey(client.get(), &raw) != SSH_OK)
            throw Error(last_error().toStdString());
        SshKey key(raw);
        char *base64 = nullptr;
        if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK)
            throw Error("Cannot read the server's host key");
        SshText text(base64);
        offered = HostKey::from_base64(QByteArray(text.get()));
    }
    const HostKeyVerdict verdict = verify_host_key(host, SSH_PORT, offered);
    if (!verdict.accepted)
        throw Error(verdict.message.toStdString());

    authenticate();
    open_sftp();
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
    throw Error(last_error().toStdString());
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
    throw Error(last_error().toStdString());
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
    std::lock_guard lock(session_lock_);
    SshChannel channel(ssh_channel_new(client.get()));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK
        || ssh_channel_request_pty_size(channel.get(), "xterm", 80, 24) != SSH_OK
        || ssh_channel_request_shell(channel.get()) != SSH_OK)
        throw Error(last_error().toStdString());
    // Reads never block (ssh_channel_read_nonblocking). The session itself stays blocking:
    // ssh_channel_set_blocking would switch the whole session, SFTP included.
    chan = std::move(channel);
}

void SSHWorker::read_loop()
{
    std::array<char, READ_CHUNK> buffer{};
    while (running.load()) {
        int got = 0;
        bool end_of_stream = false;
        {
            std::lock_guard lock(session_lock_);
            const int ready = ssh_channel_poll(chan.get(), 0);
            if (ready == SSH_ERROR)
                throw Error(last_error().toStdString());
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
        if (got > 0)
            emit data_received(decoder_.decode(QByteArrayView(buffer.data(), got)));
        else
            std::this_thread::sleep_for(IDLE_SLEEP);

        // The remote shell has ended once the channel reached its end or was closed; libssh's
        // exit-status call would block until the status arrives, so it is not used as the test.
        std::lock_guard lock(session_lock_);
        if (ssh_channel_is_closed(chan.get()) || ssh_channel_is_eof(chan.get()))
            break;
    }
}

void SSHWorker::close_all()
{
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
    const QByteArray bytes = text.toUtf8();
    std::lock_guard lock(session_lock_);
    if (!chan || !ssh_channel_is_open(chan.get()))
        return;
    // A failed write loses the keystroke; there is nobody to tell.
    ssh_channel_write(chan.get(), bytes.constData(), uint32_t(bytes.size()));
}

void SSHWorker::stop()
{
    running.store(false);
}

} // namespace corvane
