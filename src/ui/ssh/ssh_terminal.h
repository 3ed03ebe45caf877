// The SSH tab: connection bar, remote file panel and terminal driving one SSHWorker per
// connection. UI thread; the worker's session and file operations run on their own threads.
#pragma once

#include "core/json.h"
#include "core/ssh/sftp_transfer.h"
#include "core/ssh/worker_threads.h"

#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QToolButton;

namespace corvane {

class RemoteFileExplorer;
class SSHWorker;
class TransferList;
class Osc7Reader;
class TerminalEmulator;
class TerminalScreenWidget;

class SSHTerminalWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SSHTerminalWidget(QWidget *parent = nullptr);
    // Output chunks of the worker that may wait for the terminal at once (see
    // SSHWorker::output_window): with the worker's 16 KiB reads, 256 KiB, a few milliseconds of
    // the screen's parsing, so that Ctrl+C in a flood shows at once; fewer or smaller chunks
    // let the hand-over between the threads, not the screen, bound the throughput.
    static constexpr int OUTPUT_WINDOW = 16;
    // The terminal type the shell is given in screen mode; the transcript keeps the worker's.
    static constexpr const char *SCREEN_PTY_TYPE = "xterm-256color";
    // Stops the session without waiting for it: its threads end in the background and take
    // the worker with them.
    ~SSHTerminalWidget() override;

    // The latest connection's worker, kept after its session ended; shared with its threads.
    std::shared_ptr<SSHWorker> worker;
    // Becomes true when the session thread of `worker` has ended.
    WorkerThreads::Finished worker_thread;

    QLineEdit *host_input = nullptr;
    QSpinBox *port_input = nullptr;
    QLineEdit *user_input = nullptr;
    QLineEdit *pass_input = nullptr;
    QLineEdit *key_path = nullptr;
    QPushButton *key_browse_btn = nullptr;
    QPushButton *connect_btn = nullptr;
    QSplitter *splitter = nullptr;
    RemoteFileExplorer *explorer = nullptr;
    TerminalEmulator *terminal = nullptr;
    // The full-screen terminal, shown in place of `terminal` in screen mode.
    TerminalScreenWidget *screen = nullptr;
    // "Full-screen terminal" in both terminals' context menus; checked in screen mode.
    QAction *fullscreen_action = nullptr;
    // The same switch as a checkable button in the bar, beside the connection fields.
    QToolButton *fullscreen_btn = nullptr;
    // "Reconnect": in the terminals' context menus once this tab has started a session.
    QAction *reconnect_action = nullptr;
    // Above the file list: the folder shown (Enter goes to a typed one), Refresh (F5), New
    // Folder, and "Follow terminal folder", which the shell's OSC 7 reports make available.
    QLineEdit *path_bar = nullptr;
    QToolButton *refresh_btn = nullptr;
    QToolButton *new_folder_btn = nullptr;
    QAction *follow_action = nullptr;
    QToolButton *follow_btn = nullptr;
    // Below the file list once a transfer starts: every upload and download of this tab.
    TransferList *transfer_list = nullptr;
    // From the record: its jump hosts (ProxyJump form; ~/.ssh/config's when empty) and whether
    // the agent is forwarded. The bar has no fields for them.
    QString proxy_jump;
    bool forward_agent = false;
    // "Duplicate tab" in the terminals' context menus: asks for duplicate_view() in a new tab.
    QAction *duplicate_action = nullptr;

    // Fills the bar from SSH connection parameters (missing keys read as empty, a missing
    // port as 22) and connects; a stored port that is no port is reported, not used.
    void connect_with_params(const Json &params);
    void connect_ssh();
    // Connects again with the bar's fields in this tab, keeping what the terminal shows (the
    // host key is checked as at every connect). A session still running is closed first.
    // Enter in a terminal whose session has ended does the same.
    void reconnect();
    void send_data(const QString &text);

    // A new view with this tab's fields, for a tab beside it. While this tab's session is
    // up it opens a second shell (and SFTP session) on the same connection, so nothing is
    // asked again; otherwise it connects by itself (or waits for "Connect", as this tab).
    Q_INVOKABLE QWidget *duplicate_view();

    // Screen mode: the shell's output is drawn on `screen`, the pseudo-terminal has its size.
    bool screen_mode() const { return screen_mode_; }
    // Switches this tab at once: a fresh screen (or the transcript) and a window change to
    // the screen's size (or 80x24). The menu entry also makes it the choice for later tabs.
    void set_screen_mode(bool on);

    void on_error(const QString &error);
    void on_disconnected();
    void on_sftp_error(const QString &error);

    void _handle_explorer_action(const QString &action, const QVariant &payload);

    // Dragging entries out of the file panel fetches them first, while the button is held:
    // files of more than this many bytes together are refused (Download suits them better).
    static constexpr qint64 DRAG_OUT_LIMIT = qint64(256) * 1024 * 1024;
    // Where dragged entries wait for the drop target, one fresh folder per drag, inside the
    // application's cache folder.
    static QString drag_out_root();

public:
    // The file panel's folder, for the workspace file. Restoring fills the bar from the saved
    // connection and leaves the tab disconnected until Enter (ssh_terminal_workspace.cpp).
    Json workspace_state() const;
    void restore_workspace_state(const Json &params, const Json &state);
    void watch_workspace(QObject *context, const std::function<void()> &changed);

signals:
    // "Duplicate tab" chosen in a terminal's context menu; the window asks duplicate_view().
    void duplicate_requested();

private:
    void _setup_ui();
    void _start_session(bool keep_output);
    // Replaces the worker with `next` (its terminal settings set here) and starts it.
    void _launch(std::shared_ptr<SSHWorker> next, bool keep_output, const QString &status);
    // What a switch of mode leaves wrong for the programs of the running session, if anything.
    QString _term_notice() const;
    void _wire_worker();
    void _drop_worker();
    // One operation thread running `body` with the current worker.
    void _start_operation(std::function<void(SSHWorker &)> body);
    // The file panel's bar and transfer list around the explorer, as one pane.
    QWidget *_build_file_panel();
    void _run_transfers(std::vector<std::shared_ptr<SftpTransfer>> transfers);
    void _upload(const QStringList &local_paths, const QString &remote_dir);
    // Fetches `records` of the folder shown into a staging folder, then offers them to a drop
    // target; releasing the button or Esc before they are all here cancels the drag.
    void _drag_out(const Json &records);
    // A folder the shell reported through OSC 7 (file://host/path).
    void _on_shell_folder(const QString &path);
    void _on_output(const QString &text);
    // A line of the view's own (connecting, errors, end of session) in the terminal shown.
    void _show_status(const QString &text);
    void _on_screen_size(int columns, int rows);

    bool screen_mode_ = false;
    QString restored_folder_;     // where the panel goes once a restored tab connects
    bool session_ended_ = false;  // the latest session has ended (Enter reconnects)
    bool session_failed_ = false; // ... with a connection error

    // The shell's folder reports, read out of its output as it arrives.
    std::unique_ptr<Osc7Reader> osc7_;
    QString shell_folder_; // the latest folder the shell reported, empty before any
    // Staging folders of drags that were dropped somewhere: the target may still be copying
    // from them after the drop, so they go when the tab does.
    std::vector<std::unique_ptr<QTemporaryDir>> dropped_dirs_;
};

} // namespace corvane
