// The SSH tab: connection bar, remote file panel and terminal driving one SSHWorker per
// connection. UI thread; the worker's session and file operations run on their own threads.
#pragma once

#include "core/json.h"
#include "core/ssh/worker_threads.h"
#include "ui/ssh/transfer_bar.h"

#include <QElapsedTimer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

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
class TerminalEmulator;
class TerminalScreenWidget;

class SSHTerminalWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SSHTerminalWidget(QWidget *parent = nullptr);
    // Output chunks of the worker that may wait for the terminal at once (see
    // SSHWorker::output_window): a few frames' worth, so that Ctrl+C in a flood shows at once.
    static constexpr int OUTPUT_WINDOW = 8;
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
    // Below the file list while a file moves: name, percent done and rate.
    TransferBar *transfer_bar = nullptr;

    // Fills the bar from SSH connection parameters (missing keys read as empty, a missing
    // port as 22) and connects; a stored port that is no port is reported, not used.
    void connect_with_params(const Json &params);
    void connect_ssh();
    // Connects again with the bar's fields in this tab, keeping what the terminal shows (the
    // host key is checked as at every connect). A session still running is closed first.
    // Enter in a terminal whose session has ended does the same.
    void reconnect();
    void send_data(const QString &text);

    // Screen mode: the shell's output is drawn on `screen`, the pseudo-terminal has its size.
    bool screen_mode() const { return screen_mode_; }
    // Switches this tab at once: a fresh screen (or the transcript) and a window change to
    // the screen's size (or 80x24). The menu entry also makes it the choice for later tabs.
    void set_screen_mode(bool on);

    void on_error(const QString &error);
    void on_disconnected();
    void on_sftp_error(const QString &error);

    void _handle_explorer_action(const QString &action, const QVariant &payload);

public:
    // The file panel's folder, for the workspace file. Restoring fills the bar from the saved
    // connection and leaves the tab disconnected until Enter (ssh_terminal_workspace.cpp).
    Json workspace_state() const;
    void restore_workspace_state(const Json &params, const Json &state);
    void watch_workspace(QObject *context, const std::function<void()> &changed);

private:
    void _setup_ui();
    void _start_session(bool keep_output);
    // What a switch of mode leaves wrong for the programs of the running session, if anything.
    QString _term_notice() const;
    void _wire_worker();
    void _drop_worker();
    // One operation thread running `body` with the current worker.
    void _start_operation(std::function<void(SSHWorker &)> body);
    void _on_transfer_progress(const QString &name, qint64 done, qint64 total);
    void _end_transfer(const QString &name);
    void _on_output(const QString &text);
    // A line of the view's own (connecting, errors, end of session) in the terminal shown.
    void _show_status(const QString &text);
    void _on_screen_size(int columns, int rows);

    bool screen_mode_ = false;
    QString restored_folder_;     // where the panel goes once a restored tab connects
    bool session_ended_ = false;  // the latest session has ended (Enter reconnects)
    bool session_failed_ = false; // ... with a connection error

    QString transfer_name_;
    qint64 transfer_start_bytes_ = 0;
    QElapsedTimer transfer_clock_;
};

} // namespace corvane
