// Ctrl+R: the history search of the current tab's tool, and what a chosen entry does (it goes
// into the current tab when that tab is of its tool, else into a new tab; it never runs).
#include "ui/main_window.h"

#include "core/history/history_store.h"
#include "core/history/secret_marks.h"
#include "plugins/api_plugin.h"
#include "ui/api/api_tester.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/history/history_search.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/terminal_emulator.h"
#include "ui/workspace/workspace_tabs.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>

namespace corvane {

namespace {

QString tool_of(QWidget *view)
{
    if (qobject_cast<ApiTesterWidget *>(view))
        return QStringLiteral("http");
    if (qobject_cast<DbViewerWidget *>(view))
        return QStringLiteral("sql");
    if (qobject_cast<SSHTerminalWidget *>(view))
        return QStringLiteral("sftp");
    return QString();
}

// A recorded request goes back into a tab without its secret markers: the user types the
// secret again.
Json request_without_markers(Json request)
{
    if (auto headers = request.find("headers"); headers != request.end() && headers->is_array())
        for (Json &row : *headers)
            if (row.is_array() && row.size() > 2 && row[2] == SECRET_MARKER)
                row[2] = "";
    return request;
}

} // namespace

void MainWindow::_setup_history_actions()
{
    QMenu *view = nullptr;
    for (QAction *action : menuBar()->actions())
        if (action->menu() && action->text() == QLatin1String("View"))
            view = action->menu();
    if (!view)
        view = menuBar()->addMenu(QStringLiteral("View"));
    view->addSeparator();
    history_action = view->addAction(QStringLiteral("History…"));
    history_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    history_action->setShortcutContext(Qt::WindowShortcut);
    connect(history_action, &QAction::triggered, this, &MainWindow::open_history_search);
    connect(view->addAction(QStringLiteral("Clear history")), &QAction::triggered, this, [this] {
        HistoryStore *store = get_history_store();
        if (!store)
            return;
        if (QMessageBox::question(this, QStringLiteral("Clear history"),
                                  QStringLiteral("Remove every entry of the history?"))
            == QMessageBox::Yes)
            store->clear();
    });
}

void MainWindow::open_history_search()
{
    // In the SSH terminal Ctrl+R belongs to the shell (its own reverse history search): the key
    // goes on to it, and the search opens from anywhere else in the tab.
    if (auto *terminal = qobject_cast<TerminalEmulator *>(QApplication::focusWidget())) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier, QString(QChar(0x12)));
        QCoreApplication::sendEvent(terminal, &press);
        return;
    }
    QWidget *current = tabs->currentWidget();
    HistorySearchDialog dialog(get_history_store(), tool_of(current), this);
    if (dialog.exec() != QDialog::Accepted || !dialog.chosen)
        return;
    apply_history_entry(*dialog.chosen);
}

void MainWindow::apply_history_entry(const HistoryEntry &entry)
{
    QWidget *current = tabs->currentWidget();
    if (entry.tool == QLatin1String("http")) {
        auto *api = qobject_cast<ApiTesterWidget *>(current);
        if (!api) {
            ApiPlugin plugin;
            open_plugin_tab(plugin);
            api = qobject_cast<ApiTesterWidget *>(tabs->currentWidget());
        }
        if (api)
            api->restore_workspace_state(
                request_without_markers(entry.detail.value("request", Json::object())));
        return;
    }
    if (entry.tool == QLatin1String("sql") || entry.tool == QLatin1String("mongo")) {
        if (auto *db = qobject_cast<DbViewerWidget *>(current)) {
            db->query_edit->setPlainText(entry.text);
            db->query_edit->setFocus();
            return;
        }
    }
    // No tab of its tool to take it: the text in a tab of its own.
    auto *text = new OrphanTextTab(entry.text);
    text->editor->setPlainText(entry.text);
    _adopt_tab(text, Json());
    tabs->setCurrentIndex(tabs->addTab(text, QStringLiteral("History")));
}

} // namespace corvane
