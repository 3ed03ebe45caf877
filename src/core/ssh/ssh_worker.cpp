#include "core/ssh/ssh_worker.h"

#include "core/error.h"
#include "core/ssh/host_key_check.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <thread>
#include <vector>

namespace corvane {

namespace {

constexpr int SSH_PORT = 22;
constexpr long CONNECT_TIMEOUT_SECONDS = 10;
constexpr int READ_CHUNK = 4096;
constexpr auto IDLE_SLEEP = std::chrono::milliseconds(10);
constexpr qint64 PROGRESS_INTERVAL_MS = 100;

std::once_flag ssh_init_flag;

// Called by libssh when a key file needs a passphrase: we never supply one, we only note it.
int refuse_passphrase(const char *, char *, size_t, int, int, void *userdata)
{
    *static_cast<bool *>(userdata) = true;
    return -1;
}

QString file_name_of(const QString &remote_path)
{
    return remote_path.section(u'/', -1);
}

// Throttles transfer_progress to one emission per interval.
class ProgressPacer
{
public:
    ProgressPacer() { timer_.start(); }
    bool due()
    {
        if (timer_.elapsed() < PROGRESS_INTERVAL_MS)
            return false;
        timer_.restart();
        return true;
    }

private:
    QElapsedTimer timer_;
};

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
    std::call_once(ssh_init_flag, [] { ssh_init(); });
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
    const QFileInfo info(path);
    if (!info.exists())
        throw Error(QStringLiteral("Private key file not found: %1").arg(path).toStdString());
    if (info.isDir())
        throw Error(QStringLiteral("Private key file is a directory: %1").arg(path).toStdString());
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Cannot read private key file %1: %2")
                            .arg(path, probe.errorString())
                            .toStdString());
    }

    bool needs_passphrase = false;
    ssh_key raw = nullptr;
    const int imported = ssh_pki_import_privkey_file(QFile::encodeName(path).constData(), nullptr,
                                                     refuse_passphrase, &needs_passphrase, &raw);
    SshKey key(raw);
    if (imported != SSH_OK) {
        if (needs_passphrase)
            throw Error(QStringLiteral("The private key %1 is protected by a passphrase; only "
                                       "keys without a passphrase can be used")
                            .arg(path)
                            .toStdString());
        throw Error(QStringLiteral("Cannot load private key %1: not a supported private key")
                        .arg(path)
                        .toStdString());
    }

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

bool SSHWorker::sftp_ready() const
{
    return sftp != nullptr;
}

QString SSHWorker::resolve(const QString &path) const
{
    if (path.startsWith(u'/') || cwd_.isEmpty())
        return path;
    return cwd_ == QLatin1String("/") ? u'/' + path : cwd_ + u'/' + path;
}

void SSHWorker::list_remote_dir(const QString &path)
{
    Json listing = Json::array();
    QString failure;
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
        sftp_session session = sftp.get();

        // Changing directory: the server resolves the path; it only counts when the result is
        // a directory we can open. Otherwise the listing stays where it was.
        SftpDir dir;
        SshText resolved(sftp_canonicalize_path(session, resolve(path).toUtf8().constData()));
        if (resolved) {
            dir.reset(sftp_opendir(session, resolved.get()));
            if (dir)
                cwd_ = QString::fromUtf8(resolved.get());
        }
        if (!dir && !cwd_.isEmpty())
            dir.reset(sftp_opendir(session, cwd_.toUtf8().constData()));
        if (!dir) {
            failure = last_error();
        } else {
            struct Entry
            {
                std::string name;
                bool is_dir;
                Json record;
            };
            std::vector<Entry> entries;
            while (SftpAttributes attributes{sftp_readdir(session, dir.get())}) {
                const std::string name = QString::fromUtf8(attributes->name).toStdString();
                if (name == "." || name == "..")
                    continue;
                const bool is_dir = (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
                                    && (attributes->permissions & S_IFMT) == S_IFDIR;
                Json record = Json::object();
                record["name"] = name;
                record["is_dir"] = is_dir;
                record["size"] = attributes->size;
                record["mtime"] = attributes->mtime;
                entries.push_back({name, is_dir, std::move(record)});
            }
            if (!sftp_dir_eof(dir.get())) {
                failure = last_error();
            } else {
                // UTF-8 byte order is code-point order.
                std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
                    if (a.is_dir != b.is_dir)
                        return a.is_dir;
                    return a.name < b.name;
                });
                Json cwd = Json::object();
                cwd["cwd"] = cwd_.toStdString();
                listing.push_back(std::move(cwd));
                for (Entry &entry : entries)
                    listing.push_back(std::move(entry.record));
            }
        }
    }
    if (!failure.isEmpty())
        emit sftp_error(failure);
    else
        emit file_list_ready(listing);
}

void SSHWorker::upload_file(const QString &local_path, const QString &remote_path)
{
    const QString name = QFileInfo(local_path).fileName();
    auto fail = [&](const QString &error) {
        emit sftp_error(QStringLiteral("Upload failed: %1").arg(error));
    };
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
    }
    QFile local(local_path);
    if (!local.open(QIODevice::ReadOnly)) {
        fail(local.errorString());
        return;
    }
    const qint64 total = local.size();

    SftpFile remote;
    QString open_error;
    {
        std::lock_guard lock(session_lock_);
        remote.reset(sftp_open(sftp.get(), resolve(remote_path).toUtf8().constData(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (!remote)
            open_error = last_error();
    }
    if (!remote) {
        fail(open_error);
        return;
    }

    // One block per lock, so that typing and shell output go on during the transfer.
    QByteArray block(UPLOAD_BLOCK, Qt::Uninitialized);
    qint64 done = 0;
    ProgressPacer pacer;
    QString failure;
    while (true) {
        const qint64 count = local.read(block.data(), block.size());
        if (count < 0) {
            failure = local.errorString();
            break;
        }
        if (count == 0)
            break;
        std::lock_guard lock(session_lock_);
        const ssize_t written = sftp_write(remote.get(), block.constData(), size_t(count));
        if (written != count) {
            failure = last_error();
            break;
        }
        done += count;
        if (pacer.due())
            emit transfer_progress(name, done, total);
    }
    {
        std::lock_guard lock(session_lock_);
        const int closed = sftp_close(remote.release());
        if (failure.isEmpty() && closed != SSH_NO_ERROR)
            failure = last_error();
    }
    if (!failure.isEmpty()) {
        fail(failure);
        return;
    }
    emit upload_complete(QStringLiteral("Uploaded %1").arg(name));
    list_remote_dir(QStringLiteral("."));
}

void SSHWorker::download_file(const QString &remote_path, const QString &local_path)
{
    const QString name = file_name_of(remote_path);
    auto fail = [&](const QString &error) {
        emit sftp_error(QStringLiteral("Download failed: %1").arg(error));
    };
    SftpFile remote;
    qint64 total = -1;
    QString open_error;
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
        remote.reset(sftp_open(sftp.get(), resolve(remote_path).toUtf8().constData(), O_RDONLY, 0));
        if (!remote) {
            open_error = last_error();
        } else if (SftpAttributes attributes{sftp_fstat(remote.get())}) {
            if (attributes->flags & SSH_FILEXFER_ATTR_SIZE)
                total = qint64(attributes->size);
        }
    }
    if (!remote) {
        fail(open_error);
        return;
    }

    // Written beside the target and renamed over it only when complete, so a failed
    // download never destroys the file it would replace.
    QSaveFile local(local_path);
    if (!local.open(QIODevice::WriteOnly)) {
        const QString error = local.errorString();
        std::lock_guard lock(session_lock_);
        sftp_close(remote.release());
        fail(error);
        return;
    }

    // Several read requests stay in flight; each answer is taken under the lock on its own.
    struct Request
    {
        int id;
        quint64 offset;
    };
    std::deque<Request> in_flight;
    quint64 next_offset = 0;
    bool at_end = false;
    QString failure;
    auto request_more = [&] {
        while (!at_end && failure.isEmpty()
               && in_flight.size() < size_t(DOWNLOAD_REQUESTS_IN_FLIGHT)) {
            const int id = sftp_async_read_begin(remote.get(), TRANSFER_BLOCK);
            if (id < 0) {
                failure = last_error();
                return;
            }
            in_flight.push_back({id, next_offset});
            next_offset += TRANSFER_BLOCK;
        }
    };
    // Answers still owed by the server must be collected, or libssh keeps them.
    auto drain = [&] {
        std::vector<char> scratch(TRANSFER_BLOCK);
        while (!in_flight.empty()) {
            sftp_async_read(remote.get(), scratch.data(), TRANSFER_BLOCK,
                            uint32_t(in_flight.front().id));
            in_flight.pop_front();
        }
    };

    QByteArray block(TRANSFER_BLOCK, Qt::Uninitialized);
    quint64 done = 0;
    ProgressPacer pacer;
    {
        std::lock_guard lock(session_lock_);
        request_more();
    }
    while (failure.isEmpty() && !in_flight.empty()) {
        int count = 0;
        {
            std::lock_guard lock(session_lock_);
            const Request request = in_flight.front();
            in_flight.pop_front();
            count
                = sftp_async_read(remote.get(), block.data(), TRANSFER_BLOCK, uint32_t(request.id));
            if (count < 0) {
                failure = last_error();
                drain();
                break;
            }
            if (count == 0) {
                at_end = true;
                drain();
            } else if (count < TRANSFER_BLOCK) {
                // A short answer: the requests after it asked for the wrong offsets. Discard
                // them and go on from where this one ended.
                drain();
                next_offset = request.offset + quint64(count);
                if (sftp_seek64(remote.get(), next_offset) < 0)
                    failure = last_error();
                request_more();
            } else {
                request_more();
            }
        }
        if (count > 0) {
            if (local.write(block.constData(), count) != count) {
                failure = local.errorString();
                std::lock_guard lock(session_lock_);
                drain();
                break;
            }
            done += quint64(count);
            if (pacer.due())
                emit transfer_progress(name, qint64(done), total);
        }
    }
    {
        std::lock_guard lock(session_lock_);
        sftp_close(remote.release());
    }
    if (failure.isEmpty() && !local.commit())
        failure = local.errorString();
    if (!failure.isEmpty()) {
        local.cancelWriting();
        fail(failure);
        return;
    }
    emit download_complete(QStringLiteral("Downloaded %1").arg(name));
}

void SSHWorker::delete_remote(const QString &remote_path, bool is_dir)
{
    QString failure;
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
        const QByteArray path = resolve(remote_path).toUtf8();
        const int result = is_dir ? sftp_rmdir(sftp.get(), path.constData())
                                  : sftp_unlink(sftp.get(), path.constData());
        if (result < 0)
            failure = last_error();
    }
    if (!failure.isEmpty()) {
        emit sftp_error(QStringLiteral("Delete failed: %1").arg(failure));
        return;
    }
    list_remote_dir(QStringLiteral("."));
}

void SSHWorker::rename_remote(const QString &old_path, const QString &new_path)
{
    QString failure;
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
        if (sftp_rename(sftp.get(), resolve(old_path).toUtf8().constData(),
                        resolve(new_path).toUtf8().constData())
            < 0)
            failure = last_error();
    }
    if (!failure.isEmpty()) {
        emit sftp_error(QStringLiteral("Rename failed: %1").arg(failure));
        return;
    }
    list_remote_dir(QStringLiteral("."));
}

} // namespace corvane
