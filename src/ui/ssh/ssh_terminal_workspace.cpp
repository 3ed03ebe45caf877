// The SSH tab's part of the workspace: which folder the file panel showed. The connection
// comes from the saved record; a restored tab waits, disconnected, for the user's Enter.
#include "ui/ssh/ssh_terminal.h"

#include "core/ssh/ssh_params.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/terminal_emulator.h"
#include "ui/ssh/terminal_screen_widget.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeWidget>

namespace corvane {

namespace {

QString text_param(const Json &params, const char *key)
{
    return QString::fromStdString(text_member(params, key).value_or(std::string()));
}

// Enter in a restored tab that has not connected yet connects, as in a tab whose session ended.
class EnterConnects : public QObject
{
public:
    explicit EnterConnects(SSHTerminalWidget *view)
        : QObject(view)
        , view_(view)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && !view_->worker) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                view_->connect_ssh();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    SSHTerminalWidget *view_;
};

} // namespace

Json SSHTerminalWidget::workspace_state() const
{
    Json state = Json::object();
    state["folder"]
        = (restored_folder_.isEmpty() || worker ? explorer->current_path : restored_folder_)
              .toStdString();
    return state;
}

void SSHTerminalWidget::restore_workspace_state(const Json &params, const Json &state)
{
    host_input->setText(text_param(params, "host"));
    user_input->setText(text_param(params, "user"));
    pass_input->setText(text_param(params, "password"));
    key_path->setText(text_param(params, "key_file"));
    if (const std::optional<int> port = ssh_port_param(params))
        port_input->setValue(*port);
    terminal->append_text(QStringLiteral("[Disconnected: press Enter to connect]\n"));
    auto *filter = new EnterConnects(this);
    terminal->installEventFilter(filter);
    screen->installEventFilter(filter);

    const QString folder = text_param(state, "folder");
    if (folder.isEmpty() || folder == QLatin1String("."))
        return;
    restored_folder_ = folder;
    // Once the first listing of the new session is in, the panel goes back to the folder.
    QAbstractItemModel *model = explorer->model();
    auto hook = std::make_shared<QMetaObject::Connection>();
    *hook = connect(model, &QAbstractItemModel::rowsInserted, this, [this, hook] {
        disconnect(*hook);
        const QString target = restored_folder_;
        restored_folder_.clear();
        if (explorer->current_path != target)
            emit explorer->action_request(QStringLiteral("navigate"), target);
    });
}

void SSHTerminalWidget::watch_workspace(QObject *context, const std::function<void()> &changed)
{
    connect(explorer->model(), &QAbstractItemModel::modelReset, context, changed);
    connect(explorer->model(), &QAbstractItemModel::rowsInserted, context, changed);
}

} // namespace corvane
