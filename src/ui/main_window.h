// The one top-level window: tab area for tool views, the "Resource Explorer" dock, menus,
// status bar, and the resource actions that reach the tools through their plug-ins.
// UI thread.
//
// Theme switching calls `update_theme()` on every tab view that offers it: a view opts in by
// declaring `void update_theme()` as a slot or Q_INVOKABLE (see ui/theme_manager.h).
#pragma once

#include "core/json.h"
#include "ui/common_widgets/tab_area.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QDockWidget;
class QMenu;
class QStatusBar;
class QTabWidget;
class QTimer;

namespace corvane {

class AtomicFileWriter;
struct HistoryEntry;
class Plugin;
class ResourceTree;
class ThemeManager;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    TabArea *tabs = nullptr;
    QDockWidget *resource_dock = nullptr;
    ResourceTree *resource_tree = nullptr;
    QStatusBar *status_bar = nullptr;
    ThemeManager *theme_manager = nullptr;
    QMenu *theme_menu = nullptr;

public slots:
    // Removes the tab and destroys its view, which releases whatever it holds.
    void close_tab(int index);

    // An empty group name means "no group": the tool's default view opens in a new tab.
    void handle_create_resource(const QString &tool_type, const QString &group_name = QString());
    void handle_open_resource(const corvane::Json &record);
    void handle_edit_resource(const corvane::Json &record);

    // A copy of the tab's view (its duplicate_view()) in a new tab right after it, with the
    // same title; nothing for a view that offers none.
    void duplicate_tab(int index);

private slots:
    void _duplicate_sender_tab();

public:
    void open_plugin_tab(Plugin &plugin);

    // The workspace (main_window_workspace.cpp): puts back the window's geometry, its tabs and
    // their content from the file beside the configuration, then saves every change within
    // WORKSPACE_SAVE_DELAY_MS, atomically, off the UI thread.
    static constexpr int WORKSPACE_SAVE_DELAY_MS = 1000;
    void restore_workspace();
    // Writes the workspace now and waits for it; false when it could not be written (or
    // restore_workspace has not run).
    bool save_workspace_now();
    QString workspace_path() const;

    // View ▸ "History…" (Ctrl+R) and "Clear history" (main_window_history.cpp).
    QAction *history_action = nullptr;
    void open_history_search();
    // Puts an entry into the current tab when it is of the entry's tool, else into a new tab.
    void apply_history_entry(const HistoryEntry &entry);

protected:
    // Closing the window (and quitting, which closes it) asks each view that holds something
    // the user has to decide about (an open transaction; confirm_quit), tab by tab; a Cancel
    // keeps the window open.
    void closeEvent(QCloseEvent *event) override;

private:
    // The view's own question before it goes (confirm_close), true when it has none.
    static bool _view_may_close(QWidget *view);
    // The tab bar's context menu and the views' own "Duplicate tab" requests.
    void _setup_tab_menu();
    void _setup_docks();
    void _setup_menus();
    void _setup_theme_menu();
    void _setup_status_bar();
    void _setup_signals();
    void _show_config_notices();
    void _change_theme(const QString &theme_name);

    // A new tab's view joins the workspace: its record, and its edits start a save.
    void _adopt_tab(QWidget *view, const Json &record);
    void _workspace_changed();
    void _materialize_tab(int index);
    QByteArray _workspace_bytes() const;
    // Connected SSH sessions are listed in one question before the window closes.
    bool _confirm_ssh_quit();
    void _setup_history_actions();

    std::unique_ptr<AtomicFileWriter> workspace_writer_;
    // Every workspace connection, filter and timer hangs on it, so that deleting it first in
    // the destructor keeps them away from a window being torn down.
    QObject *workspace_context_ = nullptr;
    QTimer *workspace_timer_ = nullptr;
    bool materializing_ = false;
};

} // namespace corvane
