// The window's workspace: what comes back at the next start (geometry, tabs in their order,
// each tab's content), kept in "workspace.json" beside the configuration file, never inside it.
#include "ui/main_window.h"

#include "ui/api/api_tab_binding.h"

#include "core/config/config_manager.h"
#include "core/history/atomic_file_writer.h"
#include "core/ssh/ssh_worker.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/workspace/workspace_tabs.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <utility>

namespace corvane {

namespace {

constexpr int WORKSPACE_VERSION = 1;

// Moves, resizes and state changes of the window are workspace changes too.
class GeometryWatch : public QObject
{
public:
    GeometryWatch(QObject *parent, std::function<void()> changed)
        : QObject(parent)
        , changed_(std::move(changed))
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowStateChange)
            changed_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> changed_;
};

// The window's first paint: `painted` runs once, right after it, and the filter goes.
class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QObject *parent, std::function<void()> painted)
        : QObject(parent)
        , painted_(std::move(painted))
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && painted_) {
            watched->removeEventFilter(this);
            // Queued: the paint in progress ends, and reaches the screen, first.
            QTimer::singleShot(0, this, std::exchange(painted_, nullptr));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> painted_;
};

QByteArray base64_member(const Json &object, const char *key)
{
    return QByteArray::fromBase64(
        QByteArray::fromStdString(text_member(object, key).value_or(std::string())));
}

// The saved workspace, or null when there is none. A file that cannot be read as one is set
// aside under another name (the next save would replace it) and the window starts empty.
Json load_workspace(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    file.close();
    Json workspace = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (workspace.is_object() && workspace.value("tabs", Json()).is_array())
        return workspace;
    const QString aside = path + QStringLiteral(".damaged");
    QFile::remove(aside);
    QFile::rename(path, aside);
    return nullptr;
}

} // namespace

QString MainWindow::workspace_path() const
{
    return QFileInfo(get_config_manager().file_path())
        .absoluteDir()
        .filePath(QStringLiteral("workspace.json"));
}

void MainWindow::restore_workspace()
{
    if (workspace_writer_)
        return;
    const Json workspace = load_workspace(workspace_path());
    if (workspace.is_object()) {
        restoreGeometry(base64_member(workspace, "geometry"));
        restoreState(base64_member(workspace, "window_state"));
        QList<std::pair<QWidget *, QString>> restored;
        for (const Json &entry : workspace["tabs"]) {
            if (!entry.is_object())
                continue;
            const QString title
                = QString::fromStdString(text_member(entry, "title").value_or(std::string()));
            restored.append({new RestoredTab(entry), title});
        }
        tabs->add_tabs(restored);
        const Json current = workspace.value("current", Json(0));
        if (current.is_number_integer() && current.get<int>() < tabs->count())
            tabs->setCurrentIndex(current.get<int>());
    }
    workspace_context_ = new QObject(this);
    QObject *context = workspace_context_;
    // Only the tab in sight is built now; the others when they are first shown.
    connect(tabs, &QTabWidget::currentChanged, context, [this](int index) {
        _materialize_tab(index);
        _workspace_changed();
    });
    // Even the tab in sight waits: the window shows its placeholder first and builds the view
    // right after its first paint, so the start is on screen before a view's construction
    // (its widgets' style polish above all) is paid. A window not on screen at the next turn
    // of the event loop builds it then.
    installEventFilter(
        new FirstPaintWatch(context, [this] { _materialize_tab(tabs->currentIndex()); }));
    QTimer::singleShot(0, context, [this] {
        if (!isVisible())
            _materialize_tab(tabs->currentIndex());
    });

    workspace_writer_ = std::make_unique<AtomicFileWriter>(workspace_path());
    workspace_timer_ = new QTimer(context);
    workspace_timer_->setSingleShot(true);
    connect(workspace_timer_, &QTimer::timeout, context,
            [this] { workspace_writer_->submit(_workspace_bytes()); });
    connect(tabs->tabBar(), &QTabBar::tabMoved, context, [this] { _workspace_changed(); });
    connect(tabs, &QTabWidget::tabCloseRequested, context, [this] { _workspace_changed(); });
    installEventFilter(new GeometryWatch(context, [this] { _workspace_changed(); }));
    for (int i = 0; i < tabs->count(); ++i)
        if (!qobject_cast<RestoredTab *>(tabs->widget(i)))
            watch_tab(tabs->widget(i), context, [this] { _workspace_changed(); });
}

bool MainWindow::save_workspace_now()
{
    if (!workspace_writer_)
        return false;
    workspace_timer_->stop();
    workspace_writer_->submit(_workspace_bytes());
    return workspace_writer_->flush();
}

void MainWindow::_workspace_changed()
{
    // Not restarted by later changes: a user who keeps typing still has the file at most one
    // delay (plus the write) behind.
    if (workspace_timer_ && !workspace_timer_->isActive())
        workspace_timer_->start(WORKSPACE_SAVE_DELAY_MS);
}

QByteArray MainWindow::_workspace_bytes() const
{
    Json workspace = Json::object();
    workspace["version"] = WORKSPACE_VERSION;
    workspace["geometry"] = saveGeometry().toBase64().toStdString();
    workspace["window_state"] = saveState().toBase64().toStdString();
    workspace["current"] = tabs->currentIndex();
    Json entries = Json::array();
    for (int i = 0; i < tabs->count(); ++i) {
        Json entry = tab_entry(tabs->widget(i), tabs->tabText(i));
        if (!entry.is_null())
            entries.push_back(std::move(entry));
    }
    workspace["tabs"] = std::move(entries);
    return QByteArray::fromStdString(workspace.dump(1));
}

void MainWindow::_adopt_tab(QWidget *view, const Json &record)
{
    set_view_record(view, record);
    if (!workspace_writer_)
        return;
    watch_tab(view, workspace_context_, [this] { _workspace_changed(); });
    _workspace_changed();
}

void MainWindow::_materialize_tab(int index)
{
    auto *restored = qobject_cast<RestoredTab *>(tabs->widget(index));
    if (!restored || materializing_)
        return;
    materializing_ = true;
    QWidget *view = build_restored_view(restored->entry);
    const QString title = tabs->tabText(index);
    const QSignalBlocker blocker(tabs);
    tabs->removeTab(index);
    tabs->insertTab(index, view, title);
    tabs->setCurrentIndex(index);
    restored->deleteLater();
    bind_api_tab(tabs, resource_tree, view, Json());
    watch_tab(view, workspace_context_, [this] { _workspace_changed(); });
    materializing_ = false;
}

bool MainWindow::_confirm_ssh_quit()
{
    QStringList connected;
    for (int i = 0; i < tabs->count(); ++i) {
        auto *ssh = qobject_cast<SSHTerminalWidget *>(tabs->widget(i));
        if (ssh && ssh->worker && ssh->worker_thread && !ssh->worker_thread->load()
            && ssh->worker->running.load())
            connected << tabs->tabText(i).replace(QLatin1String("&&"), QLatin1String("&"));
    }
    if (connected.isEmpty())
        return true;
    const QString text
        = (connected.size() == 1 ? QStringLiteral("This SSH session is still connected:\n\n")
                                 : QStringLiteral("These SSH sessions are still connected:\n\n"))
          + QStringLiteral("  • ") + connected.join(QStringLiteral("\n  • "))
          + QStringLiteral("\n\nClosing the window ends them.");
    QMessageBox box(QMessageBox::Question, QStringLiteral("Close Corvane"), text,
                    QMessageBox::NoButton, this);
    QPushButton *close = box.addButton(QStringLiteral("Close"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(close);
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton *>(close);
}

} // namespace corvane
