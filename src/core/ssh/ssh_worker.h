// One SSH connection: host-key check, login, SFTP and an interactive shell, reported through
// signals. Created on the UI thread; the session runs on its own thread, each file operation on
// a short-lived thread, keystrokes come from the UI thread; one session lock serialises them.
#pragma once

#include "core/json.h"
#include "core/ssh/ssh_handles.h"
#include "core/terminal/utf8_stream_decoder.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

namespace corvane {

class SSHWorker : public QObject
{
    Q_OBJECT

public:
    SSHWorker(QString host, QString user, QString password = {}, QString key_file = {},
              QObject *parent = nullptr);
    ~SSHWorker() override;

    QString host;
    QString user;
    QString password;
    QString key_file;
    // Declared before their users so that the SFTP session and the channel go first.
    SshSession client;
    SshChannel chan;
    SftpSession sftp;
    std::atomic<bool> running{true};

    // The whole session on the calling thread: set-up, then the read loop until the shell
    // ends, the stream ends or stop() is seen. Emits disconnected exactly once. Call once.
    void connect_and_listen();

    // UI thread. Dropped silently while there is no open shell channel.
    void send_data(const QString &text);
    // UI thread. Only clears running; the loop notices at its next pass.
    void stop();

    // Each blocks its thread until done; without an SFTP session they do nothing.
    void list_remote_dir(const QString &path);
    void upload_file(const QString &local_path, const QString &remote_path);
    void download_file(const QString &remote_path, const QString &local_path);
    void delete_remote(const QString &remote_path, bool is_dir);
    void rename_remote(const QString &old_path, const QString &new_path);

    // Bytes moved per SFTP request, and how many download requests stay in flight. Uploads
    // wait for each write's answer (libssh 0.10 has no asynchronous write), so their blocks
    // are larger, within OpenSSH's 256 KiB message limit.
    static constexpr int TRANSFER_BLOCK = 64 * 1024;
    static constexpr int UPLOAD_BLOCK = 192 * 1024;
    static constexpr int DOWNLOAD_REQUESTS_IN_FLIGHT = 16;

signals:
    void data_received(const QString &text);
    void connection_error(const QString &error);
    void disconnected();
    void file_list_ready(const corvane::Json &listing);
    void sftp_error(const QString &error);
    void upload_complete(const QString &message);
    void download_complete(const QString &message);
    // At most every 100 ms while a file moves: its name, bytes moved so far, its size
    // (-1 when the size is unknown).
    void transfer_progress(const QString &name, qint64 done, qint64 total);

private:
    void set_up();
    void open_sftp();
    void open_shell();
    void read_loop();
    void close_all();
    void authenticate();
    void authenticate_with_key(const QString &path);

    // Error text of the last failed libssh call; the lock must be held.
    QString last_error() const;
    // Remote paths that do not begin with "/" are taken relative to the working directory.
    QString resolve(const QString &path) const;
    bool sftp_ready() const;

    std::mutex session_lock_;
    QString cwd_; // SFTP working directory; empty until the first listing resolved it
    Utf8StreamDecoder decoder_;
};

} // namespace corvane
