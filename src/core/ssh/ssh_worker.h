// One SSH connection: host-key check, login, SFTP and an interactive shell, reported through
// signals. Created on the UI thread; the session runs on its own thread, each file operation on
// a short-lived thread, keystrokes come from the UI thread; one session lock serialises them.
#pragma once

#include "core/json.h"
#include "core/ssh/agent_forwarding.h"
#include "core/ssh/jump_chain.h"
#include "core/ssh/locale_environment.h"
#include "core/ssh/sftp_transfer.h"
#include "core/ssh/ssh_handles.h"
#include "core/terminal/utf8_stream_decoder.h"

#include <QObject>
#include <QString>

#include <libssh/callbacks.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace corvane {

class KnownHostsStore;

// The authenticated connection that the shells and SFTP sessions of several workers share (a
// duplicated tab): one lock serialises every use of it, and it is cut when the last of its
// workers has ended. Any thread.
struct SharedConnection
{
    std::mutex session_lock;
    std::mutex users_lock;
    // The jump hosts that carry it, if any; they end after the session, with the last share.
    std::unique_ptr<JumpChain> jumps;
    // Set once the login has succeeded; guarded by users_lock.
    std::shared_ptr<ssh_session_struct> session;
    // Workers whose session runs on it; guarded by users_lock. Zero again means ended.
    int users = 0;
    // Present once a shell asked for agent forwarding; guarded by session_lock, and gone
    // before the session is freed.
    std::unique_ptr<AgentForwarding> agent_forwarding;
};

class SSHWorker : public QObject
{
    Q_OBJECT

    // First, so that it outlives every libssh object below that uses it.
    std::shared_ptr<SharedConnection> connection_;

public:
    SSHWorker(QString host, QString user, QString password = {}, QString key_file = {},
              QObject *parent = nullptr);
    ~SSHWorker() override;

    // UI thread. A worker whose session opens a new shell and SFTP session on the connection
    // of `origin`, already authenticated: nothing is asked and no credential is sent again.
    // Its set-up fails when that connection has ended meanwhile. Same host, port and
    // terminal settings as `origin`; the caller may change the terminal settings before the
    // session starts.
    static std::shared_ptr<SSHWorker> on_same_connection(const SSHWorker &origin);
    // Any thread: whether a worker made with on_same_connection(*this) now would find the
    // connection up (logged in and not ended).
    bool connection_shareable() const;

    QString host;
    QString user;
    QString password;
    QString key_file;
    static constexpr int DEFAULT_PORT = 22;
    // TCP port of the server; set before the session starts.
    int port = DEFAULT_PORT;
    // The known_hosts file the host key is checked against; empty for the user's own.
    QString known_hosts_file;
    // Reached through these (ProxyJump), first to last; each hop's key is checked against
    // the same known_hosts file. Set before the session starts.
    std::vector<JumpHop> jump_hosts;
    // Whether the shell may use the local agent (SSH_AUTH_SOCK) through the server (OpenSSH's
    // ForwardAgent). Off unless the record or ~/.ssh/config asks. Set before the session.
    bool forward_agent = false;
    // OpenSSH's ServerAliveInterval: after this many seconds without output the server is
    // asked for an answer, and a server that sends none for KEEP_ALIVE_COUNT_MAX intervals
    // ends the session; 0 asks nothing. Set before the session starts.
    int server_alive_interval = 0;
    static constexpr int KEEP_ALIVE_COUNT_MAX = 3; // OpenSSH's ServerAliveCountMax
    // The shell's pseudo-terminal as it is requested; set before the session starts.
    static constexpr const char *DEFAULT_PTY_TYPE = "xterm";
    QString pty_type = QString::fromLatin1(DEFAULT_PTY_TYPE);
    int pty_columns = 80;
    int pty_rows = 24;
    // Offered to the server before the shell starts (the local locale, as OpenSSH sends it);
    // the server's AcceptEnv decides, and a refusal is no failure. Set before the session.
    EnvironmentList shell_environment = locale_environment();
    // How many data_received chunks may wait for the view at once (0: no limit, for readers
    // that never call output_consumed). When they are reached the shell's output stays in the
    // channel, and the SSH window holds the server back, as a pty holds back a program that
    // writes faster than its terminal shows. Set before the session starts.
    int output_window = 0;
    static constexpr int MIN_PTY_SIZE = 1;
    static constexpr int MAX_PTY_SIZE = 1000;
    // Declared before their users so that the SFTP session and the channel go first.
    // Shared with the workers on the same connection; the last one to go frees it.
    std::shared_ptr<ssh_session_struct> client;
    SshChannel chan;
    SftpSession sftp;
    std::atomic<bool> running{true};

    // The whole session on the calling thread: set-up, then the read loop until the shell
    // ends, the stream ends or stop() is seen. Emits disconnected exactly once. Call once.
    void connect_and_listen();

    // UI thread. Never waits for the session lock: the text is queued and the session thread
    // writes it, in order, at its next pass. Dropped while there is no open shell channel.
    void send_data(const QString &text);
    // UI thread. A window change to columns x rows (each bounded to 1..1000), sent by the
    // session thread at its next pass; sizes asked for in between are coalesced into the
    // latest. Before the shell is open it sets the size the shell is opened with.
    void resize_pty(int columns, int rows);
    // How the shell ended, as the server reported it: its exit status, or -1 when it was
    // ended by a signal; nothing while it runs or when the server said neither. Any thread.
    std::optional<int> shell_exit_status() const;
    // UI thread. The view has handled one data_received chunk (see output_window).
    void output_consumed();
    // UI thread. Clears running and wakes the session thread; the loop ends at its next pass.
    void stop();
    // UI thread, for a view that goes away: stops the loop, cuts the connection so that a
    // set-up in progress fails at once, and makes sure that from now on no host-key question
    // is asked, no key is recorded, no credential is sent and no shell is opened.
    void abandon();

    // Each blocks its thread until done; without an SFTP session they do nothing.
    void list_remote_dir(const QString &path);
    void upload_file(const QString &local_path, const QString &remote_path);
    void download_file(const QString &remote_path, const QString &local_path);
    void delete_remote(const QString &remote_path, bool is_dir);
    void rename_remote(const QString &old_path, const QString &new_path);
    // Creates a folder, then lists the working directory; a failure is an sftp_error.
    void make_remote_dir(const QString &path);
    // Moves a file or a folder with all it holds. Reports only through transfer_update and
    // transfer_finished (with the transfer's id), never upload_complete, download_complete or
    // sftp_error; a successful upload is followed by a listing of the working directory.
    // Nothing is left under a target name unless that file arrived whole. Blocks its thread.
    void run_transfer(SftpTransfer &transfer);

    // Bytes moved per SFTP request, and how many download requests stay in flight. Uploads
    // wait for each write's answer (libssh 0.10 has no asynchronous write), so their blocks
    // are larger, within OpenSSH's 256 KiB message limit.
    static constexpr int TRANSFER_BLOCK = 64 * 1024;
    static constexpr int UPLOAD_BLOCK = 192 * 1024;
    static constexpr int DOWNLOAD_REQUESTS_IN_FLIGHT = 64;

    // Limits of the set-up: the TCP connection, then each later step (handshake, login,
    // channel and SFTP requests), which may legitimately wait for a slow login stack.
    static constexpr int CONNECT_TIMEOUT_SECONDS = 10;
    static constexpr int STEP_TIMEOUT_SECONDS = 60;

    // One remote file entry from what the server listed; a size or time the server did not
    // report is null.
    static Json file_entry(const sftp_attributes_struct &attributes);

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
    // run_transfer's reports: bytes moved of all its files (total -1 while unknown), at most
    // every 100 ms; then once its outcome (SftpTransfer::Outcome) and, when it failed, why.
    void transfer_update(quint64 id, qint64 done, qint64 total);
    void transfer_finished(quint64 id, int outcome, const QString &error);

private:
    SSHWorker(std::shared_ptr<SharedConnection> connection, QString host, QString user,
              QString password, QString key_file, QObject *parent);
    void set_up();
    // Resolves and connects the TCP socket within the connect limit; returns the socket.
    int connect_socket(const QString &host, const QByteArray &host_name, int port);
    void throw_if_abandoned() const;
    void write_pending_input();
    void open_sftp();
    void open_shell();
    void read_loop();
    // Session thread, between passes with nothing to read: sleeps until the server sends,
    // input or a window change is queued, stop() is called or another thread has handled the
    // shell's packets. An idle session costs no CPU at all.
    void wait_for_work(int session_fd);
    // Session thread: asks the server for an answer once the keep-alive interval has passed
    // without output; fails the session when none comes.
    void keep_alive();
    // Any thread: ends (or cuts short) the session thread's next wait_for_work.
    void wake_session_thread();
    // libssh's callbacks for the shell channel. They run on whichever thread handles the
    // session's packets: an SFTP operation reads the shell's output and end too, and then the
    // session thread must be woken to pick them up.
    void shell_event_seen();
    // Marks an SFTP operation in progress. Its thread handles the session's packets (the
    // shell's included, which wake the session thread through the callbacks), so meanwhile
    // the session thread does not wake for every packet the socket brings and take the lock
    // from the transfer; at the end the session thread watches the socket again.
    class OperationScope
    {
    public:
        explicit OperationScope(SSHWorker &worker);
        ~OperationScope();
        OperationScope(const OperationScope &) = delete;
        OperationScope &operator=(const OperationScope &) = delete;

    private:
        SSHWorker &worker_;
    };
    static int on_shell_data(ssh_session, ssh_channel, void *, uint32_t, int, void *worker);
    static void on_shell_exit_status(ssh_session, ssh_channel, int, void *worker);
    static void on_shell_exit_signal(ssh_session, ssh_channel, const char *, int, const char *,
                                     const char *, void *worker);
    static void on_shell_end(ssh_session, ssh_channel, void *worker);
    void close_all();
    void authenticate();
    // The server's keyboard-interactive rounds, each answered by the user through
    // ask_login_question; returns libssh's final result.
    int keyboard_interactive();
    // Session thread: after the login, this worker's connection becomes shareable.
    void publish_connection();
    // Session thread, for a worker made by on_same_connection: takes the shared session.
    void join_connection();
    // Session thread, at the end: true when no other worker is left on the connection.
    bool leave_connection();

    // Error text of the last failed libssh call, naming `step`; the lock must be held.
    KnownHostsStore known_hosts_store() const;
    [[noreturn]] static void fail(const QString &text);
    QString step_error(const char *step) const;
    // Error text of the last failed SFTP call; the lock must be held.
    QString last_error() const;
    // Remote paths that do not begin with "/" are taken relative to the working directory.
    QString resolve(const QString &path) const;
    bool sftp_ready() const;
    // One file each way; `moved` is told of every block, `cancel` (may be null) is looked at
    // between blocks. They return the failure text, empty when the file arrived whole, and
    // leave nothing under the target name otherwise.
    QString upload_one(const QString &local_path, const QString &remote_path,
                       const std::function<void(qint64)> &moved, const std::atomic<bool> *cancel);
    QString download_one(const QString &remote_path, const QString &local_path,
                         const std::function<void(qint64)> &moved, const std::atomic<bool> *cancel,
                         qint64 *size = nullptr);
    // Gives the finished upload `temporary` the name `target`, replacing a file there; the
    // failure text, or empty. The lock must be held.
    QString replace_with(const QString &temporary, const QString &target);
    // Makes a remote folder unless one is there already; the failure text, or empty.
    QString ensure_remote_dir(const QString &path);

    std::mutex &session_lock_ = connection_->session_lock;
    // Made by on_same_connection: the set-up joins the connection instead of opening one.
    bool joins_connection_ = false;
    // Counted among the connection's users (from the login or the join until the end).
    std::atomic<bool> joined_{false};
    std::atomic<bool> abandoned_{false};
    // The TCP socket, for abandon(); guarded by socket_lock_, -1 while there is none.
    std::mutex socket_lock_;
    int socket_fd_ = -1;

    // Keystrokes waiting for the session thread, and whether they can still be written.
    std::mutex input_lock_;
    QByteArray pending_input_;
    std::optional<std::pair<int, int>> pending_size_; // columns, rows
    std::atomic<bool> shell_open_{false};
    std::atomic<int> unconsumed_{0}; // chunks emitted that the view has not handled yet

    // libssh reports the shell's exit through these without blocking.
    ssh_channel_callbacks_struct channel_callbacks_{};
    std::atomic<bool> shell_exited_{false};
    std::atomic<int> exit_status_{NO_EXIT_STATUS};
    static constexpr int NO_EXIT_STATUS = -2;
    // What wakes the session thread's wait: a pipe with at most one byte in it (a second wake
    // before the first was seen adds nothing), and which thread that is.
    int wake_pipe_[2] = {-1, -1};
    std::atomic<bool> wake_pending_{false};
    std::atomic<std::thread::id> session_thread_{};
    std::atomic<int> operations_running_{0};
    std::chrono::steady_clock::time_point last_heard_; // session thread: last shell output
    QString cwd_; // SFTP working directory; empty until the first listing resolved it
    Utf8StreamDecoder decoder_;
};

} // namespace corvane
