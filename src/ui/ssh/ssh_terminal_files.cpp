// SSHTerminalWidget's file panel around the explorer: the path bar with Refresh, New Folder
// and "Follow terminal folder" above the list, the transfer list below it, and what the
// shell's folder reports do to it.
#include "core/ssh/ssh_worker.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/transfer_list.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

// Creates the panel's widgets and sets the members that point to them, so it has to run before
// anything uses explorer, transfer_list or follow_action. The pane is returned without a parent;
// the caller places it, and its layouts make the widgets its children.
QWidget *SSHTerminalWidget::_build_file_panel()
{
    auto *files = new QWidget;
    auto *layout = new QVBoxLayout(files);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    path_bar = new QLineEdit;
    path_bar->setPlaceholderText(QStringLiteral("Remote folder"));
    path_bar->setToolTip(QStringLiteral("Type a folder and press Enter to go there"));
    layout->addWidget(path_bar);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    auto *refresh_action = new QAction(QStringLiteral("Refresh"), files);
    refresh_action->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 acts only while the focus is inside this panel. That context is counted from the widgets
    // holding the action, hence the addAction() on the whole pane below: with the button alone, F5
    // would need the focus on the button.
    refresh_action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    refresh_action->setToolTip(QStringLiteral("Show the folder as the server has it now (F5)"));
    files->addAction(refresh_action);
    refresh_btn = new QToolButton;
    refresh_btn->setDefaultAction(refresh_action);
    auto *new_folder_action = new QAction(QStringLiteral("New Folder"), files);
    new_folder_btn = new QToolButton;
    new_folder_btn->setDefaultAction(new_folder_action);
    follow_action = new QAction(QStringLiteral("Follow terminal folder"), files);
    follow_action->setCheckable(true);
    follow_action->setEnabled(false);
    follow_action->setToolTip(
        QStringLiteral("Show the folder the shell is in; available once the shell reports its "
                       "folder (OSC 7)"));
    follow_btn = new QToolButton;
    follow_btn->setDefaultAction(follow_action);
    for (QToolButton *button : {refresh_btn, new_folder_btn, follow_btn}) {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    explorer = new RemoteFileExplorer;
    layout->addWidget(explorer, 1);
    transfer_list = new TransferList;
    transfer_list->setMaximumHeight(160);
    // The list knows no worker; each batch comes back to this tab, which uses the worker it has at
    // that moment.
    transfer_list->runner = [this](std::vector<std::shared_ptr<SftpTransfer>> transfers) {
        _run_transfers(std::move(transfers));
    };
    layout->addWidget(transfer_list);

    connect(path_bar, &QLineEdit::returnPressed, this, [this] {
        const QString target = path_bar->text();
        if (!target.isEmpty())
            _handle_explorer_action(QStringLiteral("navigate"), target);
    });
    // Refreshing is navigating to the folder already shown, read when the action fires and not
    // when the panel is built.
    connect(refresh_action, &QAction::triggered, this, [this] {
        _handle_explorer_action(QStringLiteral("navigate"), explorer->current_path);
    });
    connect(new_folder_action, &QAction::triggered, this, [this] {
        _handle_explorer_action(QStringLiteral("new_folder"), explorer->current_path);
    });
    // Switching on catches up with the latest report at once instead of waiting for the next one.
    // Switching off leaves the panel where it is.
    connect(follow_action, &QAction::toggled, this, [this](bool on) {
        if (on && !shell_folder_.isEmpty() && shell_folder_ != explorer->current_path)
            _handle_explorer_action(QStringLiteral("navigate"), shell_folder_);
    });
    return files;
}

void SSHTerminalWidget::_on_shell_folder(const QString &path)
{
    // Compared before the old value is overwritten. With the shell in /srv and the panel moved by
    // hand to /etc, another report of /srv is no move and leaves the panel alone; a report of /var
    // takes it there.
    const bool moved = path != shell_folder_;
    // Kept even while following is off, because switching it on goes to this folder.
    shell_folder_ = path;
    follow_action->setEnabled(true);
    if (follow_action->isChecked() && moved && path != explorer->current_path)
        _handle_explorer_action(QStringLiteral("navigate"), path);
}

} // namespace corvane
