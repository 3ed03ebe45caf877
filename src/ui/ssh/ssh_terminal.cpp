#include "ui/ssh/ssh_terminal.h"

#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_params.h"
#include "core/ssh/ssh_worker.h"
#include "core/terminal/osc7_reader.h"
#include "ui/ssh/file_choosers.h"
#include "ui/ssh/plain_message_box.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/terminal_emulator.h"
#include "ui/ssh/terminal_mode.h"
#include "ui/ssh/terminal_screen_widget.h"
#include "ui/ssh/transfer_list.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Unlike a plain lookup this accepts a value of any JSON kind, since connect_with_params passes on
// whatever it was given: null, or an object without the key, reads as empty.
QString text_param(const Json &params, const char *key)
{
    if (!params.is_object())
        return {};
    const auto it = params.find(key);
    return it != params.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

} // namespace

SSHTerminalWidget::SSHTerminalWidget(QWidget *parent)
    : QWidget(parent)
{
    _setup_ui();
}

// Runs while the child widgets still exist (QWidget deletes them later), so _drop_worker can still
// name them in its disconnect calls.
SSHTerminalWidget::~SSHTerminalWidget()
{
    _drop_worker();
}

void SSHTerminalWidget::_setup_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *bar = new QHBoxLayout;
    host_input = new QLineEdit;
    host_input->setPlaceholderText(QStringLiteral("Hostname"));
    port_input = new QSpinBox;
    port_input->setRange(1, 65535);
    port_input->setValue(SSHWorker::DEFAULT_PORT);
    port_input->setToolTip(QStringLiteral("Port"));
    user_input = new QLineEdit;
    user_input->setPlaceholderText(QStringLiteral("Username"));
    pass_input = new QLineEdit;
    pass_input->setPlaceholderText(QStringLiteral("Password"));
    pass_input->setEchoMode(QLineEdit::Password);
    key_path = new QLineEdit;
    key_path->setPlaceholderText(QStringLiteral("Key File..."));
    key_browse_btn = new QPushButton(QStringLiteral("..."));
    key_browse_btn->setFixedWidth(30);
    // Without side padding of its own the application sheet's would hide the dots.
    key_browse_btn->setStyleSheet(QStringLiteral("padding: 8px 0px;"));
    connect_btn = new QPushButton(QStringLiteral("Connect"));
    connect_btn->setStyleSheet(QStringLiteral("background-color: #0e639c; color: white;"));
    for (QWidget *widget : std::initializer_list<QWidget *>{
             host_input, port_input, user_input, pass_input, key_path, key_browse_btn, connect_btn})
        bar->addWidget(widget);
    layout->addLayout(bar);

    connect(key_browse_btn, &QPushButton::clicked, this,
            [this] { FileChoosers::choose_private_key(this, key_path); });
    connect(connect_btn, &QPushButton::clicked, this, &SSHTerminalWidget::connect_ssh);

    splitter = new QSplitter(Qt::Horizontal);
    QWidget *files = _build_file_panel();
    terminal = new TerminalEmulator;
    screen = new TerminalScreenWidget;
    screen->hide();
    splitter->addWidget(files);
    splitter->addWidget(terminal);
    splitter->addWidget(screen);
    splitter->setStretchFactor(1, 4);
    splitter->setStretchFactor(2, 4);
    // Room at first for names, sizes and the transfer list; the user may move the handle.
    splitter->setSizes({380, 1000, 1000});
    layout->addWidget(splitter);

    fullscreen_action = new QAction(QStringLiteral("Full-screen terminal"), this);
    fullscreen_action->setCheckable(true);
    terminal->extra_menu_actions << fullscreen_action;
    screen->extra_menu_actions << fullscreen_action;
    connect(fullscreen_action, &QAction::triggered, this, [this](bool on) {
        TerminalMode::set_screen(on);
        set_screen_mode(on);
    });
    fullscreen_btn = new QToolButton;
    fullscreen_btn->setDefaultAction(fullscreen_action);
    fullscreen_btn->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(fullscreen_btn);
    reconnect_action = new QAction(QStringLiteral("Reconnect"), this);
    connect(reconnect_action, &QAction::triggered, this, &SSHTerminalWidget::reconnect);
    duplicate_action = new QAction(QStringLiteral("Duplicate tab"), this);
    terminal->extra_menu_actions << duplicate_action;
    screen->extra_menu_actions << duplicate_action;
    connect(duplicate_action, &QAction::triggered, this, &SSHTerminalWidget::duplicate_requested);
    connect(screen, &TerminalScreenWidget::key_pressed, this, &SSHTerminalWidget::send_data);
    connect(screen, &TerminalScreenWidget::size_changed, this, &SSHTerminalWidget::_on_screen_size);
    set_screen_mode(TerminalMode::screen());

    connect(explorer, &RemoteFileExplorer::action_request, this,
            &SSHTerminalWidget::_handle_explorer_action);
    connect(terminal, &TerminalEmulator::key_pressed, this, &SSHTerminalWidget::send_data);
}

void SSHTerminalWidget::connect_with_params(const Json &params)
{
    host_input->setText(text_param(params, "host"));
    user_input->setText(text_param(params, "user"));
    pass_input->setText(text_param(params, "password"));
    key_path->setText(text_param(params, "key_file"));
    proxy_jump = text_param(params, "proxy_jump");
    const auto forward = params.is_object() ? params.find("forward_agent") : params.end();
    forward_agent = params.is_object() && forward != params.end() && forward->is_boolean()
                    && forward->get<bool>();
    const std::optional<int> port = ssh_port_param(params);
    if (!port) {
        terminal->append_text(
            QStringLiteral("Error: The port %1 is not a port number (1 to 65535).\n")
                .arg(QString::fromStdString(params.value("port", Json()).dump())));
        return;
    }
    port_input->setValue(*port);
    connect_ssh();
}

void SSHTerminalWidget::connect_ssh()
{
    _start_session(false);
}

void SSHTerminalWidget::reconnect()
{
    _start_session(true);
}

void SSHTerminalWidget::_start_session(bool keep_output)
{
    const QString password = pass_input->text();
    // ~/.ssh/config fills what the fields leave open, as OpenSSH would for the same name.
    const SshConfig config = SshConfig::load();
    const SshTarget target = apply_ssh_config(config.resolve(host_input->text()),
                                              {host_input->text(),
                                               port_input->value(),
                                               user_input->text(),
                                               key_path->text(),
                                               {},
                                               proxy_jump},
                                              !password.isEmpty());
    const QString &host = target.host;
    const QString &user = target.user;
    const QString &key_file = target.key_file;
    if (host.isEmpty() || user.isEmpty()) {
        _show_status(QStringLiteral("Error: Host and User required.\n"));
        return;
    }
    std::vector<JumpHop> hops;
    try {
        hops = parse_proxy_jump(target.proxy_jump);
    } catch (const std::exception &error) {
        _show_status(QStringLiteral("Error: %1\n").arg(QString::fromUtf8(error.what())));
        return;
    }
    // Each hop's name goes through ~/.ssh/config too, as OpenSSH's -J does.
    resolve_jump_hosts(config, hops);
    auto next = std::make_shared<SSHWorker>(host, user, password, key_file);
    next->port = target.port;
    next->known_hosts_file = target.known_hosts_file;
    next->jump_hosts = hops;
    const SshHostOptions options = config.resolve(host_input->text());
    // The record's check box, or ForwardAgent of ~/.ssh/config; never by default.
    next->forward_agent = forward_agent || options.forward_agent.value_or(false);
    next->server_alive_interval = options.server_alive_interval.value_or(0);
    const QString through
        = hops.empty() ? QString() : QStringLiteral(" through %1").arg(proxy_jump_text(hops));
    _launch(std::move(next), keep_output,
            QStringLiteral("Connecting to %1@%2%3...\n").arg(user, host, through));
}

void SSHTerminalWidget::_launch(std::shared_ptr<SSHWorker> next, bool keep_output,
                                const QString &status)
{
    _drop_worker();

    connect_btn->setEnabled(false);
    session_ended_ = session_failed_ = false;
    terminal->end_of_stream();
    if (!keep_output) {
        terminal->clear();
        screen->reset_screen();
    }
    explorer->clear();
    // Folder reports of the previous shell say nothing about the next one.
    osc7_ = std::make_unique<Osc7Reader>();
    shell_folder_.clear();
    follow_action->setChecked(false);
    follow_action->setEnabled(false);
    _show_status(status);

    worker = std::move(next);
    worker->output_window = OUTPUT_WINDOW;
    worker->pty_type = QString::fromLatin1(SSHWorker::DEFAULT_PTY_TYPE);
    worker->pty_columns = 80;
    worker->pty_rows = 24;
    if (screen_mode_) {
        // The shell learns the real size and a terminal type that can address the screen.
        worker->pty_type = QString::fromLatin1(SCREEN_PTY_TYPE);
        const QSize cells = screen->size_in_cells();
        worker->pty_columns = cells.width();
        worker->pty_rows = cells.height();
    }
    _wire_worker();
    for (QList<QAction *> *menu : {&terminal->extra_menu_actions, &screen->extra_menu_actions})
        if (!menu->contains(reconnect_action))
            menu->append(reconnect_action);
    worker_thread = WorkerThreads::start(worker, [](SSHWorker &w) { w.connect_and_listen(); });
    QWidget *shown = screen_mode_ ? static_cast<QWidget *>(screen) : terminal;
    shown->setFocus();
    if (!shown->isVisible()) {
        // A view made for a saved connection is not on screen yet, and a hidden widget cannot
        // take the focus: take it once the shell has put the view in its tab.
        QTimer::singleShot(0, this, [this] {
            (screen_mode_ ? static_cast<QWidget *>(screen) : terminal)->setFocus();
        });
    }
}

QWidget *SSHTerminalWidget::duplicate_view()
{
    auto *copy = new SSHTerminalWidget;
    copy->host_input->setText(host_input->text());
    copy->port_input->setValue(port_input->value());
    copy->user_input->setText(user_input->text());
    copy->pass_input->setText(pass_input->text());
    copy->key_path->setText(key_path->text());
    copy->proxy_jump = proxy_jump;
    copy->forward_agent = forward_agent;
    copy->set_screen_mode(screen_mode_);
    if (worker && !session_ended_ && worker->connection_shareable()) {
        copy->_launch(SSHWorker::on_same_connection(*worker), false,
                      QStringLiteral("Opening a new shell on the connection to %1@%2...\n")
                          .arg(worker->user, worker->host));
    } else if (worker) {
        // Nothing to share (still connecting, or ended): the copy logs in by itself.
        copy->connect_ssh();
    }
    return copy;
}

void SSHTerminalWidget::_wire_worker()
{
    SSHWorker *w = worker.get();
    // Every signal crosses from the worker's threads; the view is the context, so nothing is
    // delivered once it is gone.
    connect(w, &SSHWorker::data_received, this, &SSHTerminalWidget::_on_output,
            Qt::QueuedConnection);
    connect(w, &SSHWorker::connection_error, this, &SSHTerminalWidget::on_error,
            Qt::QueuedConnection);
    connect(w, &SSHWorker::disconnected, this, &SSHTerminalWidget::on_disconnected,
            Qt::QueuedConnection);
    connect(w, &SSHWorker::file_list_ready, explorer, &RemoteFileExplorer::update_file_list,
            Qt::QueuedConnection);
    // After the explorer has taken the listing's folder.
    connect(
        w, &SSHWorker::file_list_ready, path_bar,
        [this] { path_bar->setText(explorer->current_path); }, Qt::QueuedConnection);
    connect(w, &SSHWorker::sftp_error, this, &SSHTerminalWidget::on_sftp_error,
            Qt::QueuedConnection);
    // Transfers report in the transfer list, never in a box.
    connect(w, &SSHWorker::transfer_update, transfer_list, &TransferList::update_progress,
            Qt::QueuedConnection);
    connect(w, &SSHWorker::transfer_finished, transfer_list, &TransferList::finish,
            Qt::QueuedConnection);
}

void SSHTerminalWidget::_drop_worker()
{
    if (!worker)
        return;
    // A session replaced or closed mid-way must not write into what comes after it.
    disconnect(worker.get(), nullptr, this, nullptr);
    disconnect(worker.get(), nullptr, terminal, nullptr);
    disconnect(worker.get(), nullptr, explorer, nullptr);
    disconnect(worker.get(), nullptr, transfer_list, nullptr);
    disconnect(worker.get(), nullptr, path_bar, nullptr);
    // Its transfers end with it; Retry runs them on the next connection.
    transfer_list->cancel_all();
    // Nobody is left to answer for it: no question, no credential, no shell from here on.
    worker->abandon();
    worker.reset();
    worker_thread.reset();
}

void SSHTerminalWidget::send_data(const QString &text)
{
    if (!worker)
        return;
    if (session_ended_) {
        // The line below the end of the session offers this: Enter connects again.
        if (text == u'\r' || text == QLatin1String("\r\n"))
            reconnect();
        return;
    }
    worker->send_data(text);
}

void SSHTerminalWidget::on_error(const QString &error)
{
    session_failed_ = true;
    terminal->end_of_stream();
    _show_status(QStringLiteral("\nConnection Error: %1\n").arg(error));
    connect_btn->setEnabled(true);
}

void SSHTerminalWidget::on_disconnected()
{
    terminal->end_of_stream();
    if (worker) {
        // Why it ended, as the server reported it, and how to come back in place.
        QString why = QStringLiteral("The server closed the connection.");
        if (session_failed_)
            why = QStringLiteral("The connection ended with the error above.");
        else if (const std::optional<int> status = worker->shell_exit_status())
            why = *status < 0 ? QStringLiteral("The shell was ended by a signal.")
                              : QStringLiteral("The shell ended (exit status %1).").arg(*status);
        _show_status(QStringLiteral("\n[%1 Press Enter or choose \"Reconnect\" in the context "
                                    "menu to connect again here.]")
                         .arg(why));
        session_ended_ = true;
    }
    _show_status(QStringLiteral("\n[Disconnected]\n"));
    connect_btn->setEnabled(true);
    explorer->clear();
}

void SSHTerminalWidget::on_sftp_error(const QString &error)
{
    plain_message_box(this, QMessageBox::Warning, QStringLiteral("SFTP Error"), error);
}

} // namespace corvane

namespace corvane {

void SSHTerminalWidget::_on_output(const QString &text)
{
    if (screen_mode_)
        screen->append_text(text);
    else
        terminal->append_text(text);
    if (osc7_) {
        if (const std::optional<QString> folder = osc7_->feed(text))
            _on_shell_folder(*folder);
    }
    // Only now may the worker read on: output is taken from the server as fast as it is shown.
    if (worker && sender() == worker.get())
        worker->output_consumed();
}

void SSHTerminalWidget::_show_status(const QString &text)
{
    if (!screen_mode_) {
        terminal->append_text(text);
        return;
    }
    // On the screen a line feed only moves down: each line starts at the left edge again.
    QString lines = text;
    // For example "\n[Disconnected]\n" becomes "\r\n[Disconnected]\r\n". The transcript needs no
    // such change, as its line feeds start a new line.
    lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    screen->append_text(lines);
}

void SSHTerminalWidget::set_screen_mode(bool on)
{
    fullscreen_action->setChecked(on);
    if (on == screen_mode_ && (on ? !screen->isHidden() : !terminal->isHidden()))
        return;
    screen_mode_ = on;
    const bool had_focus = terminal->hasFocus() || screen->hasFocus();
    if (on) {
        // The splitter gives a widget it shows again its place only at its next layout; until
        // then the screen has a stale size (a single row or column), which must neither cut
        // the screen's lines nor be what the shell is told. Its place is the transcript's.
        const QRect place = terminal->geometry();
        if (!place.isEmpty())
            screen->setGeometry(place);
        terminal->hide();
        screen->show();
        screen->announce_size(); // reaches the shell through _on_screen_size
        screen->start_below_what_was_shown();
    } else {
        screen->hide();
        terminal->show();
        if (worker)
            worker->resize_pty(80, 24);
    }
    if (had_focus)
        (on ? static_cast<QWidget *>(screen) : terminal)->setFocus();
    const QString notice = _term_notice();
    if (!notice.isEmpty())
        _show_status(notice);
}

QString SSHTerminalWidget::_term_notice() const
{
    // The running shell and what it started keep the terminal type they were given.
    if (!worker || session_ended_)
        return {};
    const QString wanted
        = QString::fromLatin1(screen_mode_ ? SCREEN_PTY_TYPE : SSHWorker::DEFAULT_PTY_TYPE);
    if (worker->pty_type == wanted)
        return {};
    return QStringLiteral("[Programs of this session still see TERM=%1, made for the %2: choose "
                          "\"Reconnect\" in the context menu to start a session for the %3.]\n")
        .arg(worker->pty_type,
             screen_mode_ ? QStringLiteral("transcript") : QStringLiteral("full-screen terminal"),
             screen_mode_ ? QStringLiteral("full-screen terminal") : QStringLiteral("transcript"));
}

// Size changes of the screen count only in screen mode; otherwise they would replace the 80x24
// that the transcript relies on.
void SSHTerminalWidget::_on_screen_size(int columns, int rows)
{
    if (screen_mode_ && worker)
        worker->resize_pty(columns, rows);
}

} // namespace corvane
