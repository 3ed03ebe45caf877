#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>

#include "core/config/config_manager.h"
#include "core/history/atomic_file_writer.h"
#include "core/plugin_base.h"
#include "plugins/tool_table.h"
#include "ui/api/api_tab_binding.h"
#include "ui/app_icon.h"
#include "ui/connection_dialog.h"
#include "ui/resource_tree.h"
#include "ui/ssh/ssh_config_import.h"
#include "ui/ssh/terminal_mode.h"
#include "ui/theme_manager.h"
#include "ui/workspace/workspace_tabs.h"

#include <QDockWidget>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUuid>

#include <optional>

namespace corvane {

namespace {

// The plug-in named by a record's "type", or null.
std::unique_ptr<Plugin> plugin_for(const Json &record)
{
    const std::optional<std::string> type = text_member(record, "type");
    return type ? create_plugin(*type) : nullptr;
}

// A record that is not an object and one without "params" both give a null value, which the open
// and edit handlers hand to the plug-in as it is.
Json params_of(const Json &record)
{
    if (!record.is_object())
        return nullptr;
    auto it = record.find("params");
    return it == record.end() ? Json() : *it;
}

QString name_of(const Json &record)
{
    return QString::fromStdString(text_member(record, "name").value_or(std::string()));
}

} // namespace

MainWindow::MainWindow()
{
    theme_manager = &get_theme_manager();

    setWindowTitle(QStringLiteral("Corvane"));
    // Set by main() for every window already; built here only for a window made without it.
    if (QApplication::windowIcon().isNull())
        setWindowIcon(app_icon());
    resize(1400, 900);

    tabs = new TabArea(this);
    tabs->setTabsClosable(true);
    tabs->setMovable(true);
    connect(tabs, &QTabWidget::tabCloseRequested, this, &MainWindow::close_tab);
    setCentralWidget(tabs);
    _setup_tab_menu();

    _setup_docks();
    _setup_menus();
    _setup_history_actions();
    _setup_status_bar();
    _setup_signals();
    _show_config_notices();
    TerminalMode::attach(&get_config_manager());

    // Last, so that the sheet reaches every widget the window has just built.
    theme_manager->apply_startup_theme();
}

MainWindow::~MainWindow()
{
    delete workspace_context_;
    TerminalMode::detach();
}

bool MainWindow::_view_may_close(QWidget *view)
{
    // A view may hold something the user has to decide about first (an open transaction).
    bool may_close = true;
    if (view->metaObject()->indexOfMethod("confirm_close()") >= 0)
        QMetaObject::invokeMethod(view, "confirm_close", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, may_close));
    return may_close;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!_confirm_ssh_quit()) {
        event->ignore();
        return;
    }
    const int current = tabs->currentIndex();
    for (int index = 0; index < tabs->count(); ++index) {
        QWidget *view = tabs->widget(index);
        // A tab never shown since the start is still its saved state: it has nothing to ask,
        // and bringing it into sight would build it (and connect it) on the way out.
        if (!view || view->metaObject()->indexOfMethod("confirm_quit()") < 0
            || qobject_cast<RestoredTab *>(view))
            continue;
        tabs->setCurrentIndex(index); // the question is asked with its tab in sight
        bool may_quit = true;
        QMetaObject::invokeMethod(view, "confirm_quit", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, may_quit));
        if (!may_quit) {
            event->ignore();
            return;
        }
    }
    // The workspace keeps the tab the user was in.
    tabs->setCurrentIndex(current);
    save_workspace_now();
    event->accept();
}

void MainWindow::close_tab(int index)
{
    QWidget *view = tabs->widget(index);
    if (!view)
        return;
    if (!_view_may_close(view))
        return;
    tabs->removeTab(index);
    // Deferred, because the close request may come from inside the view's own event handling.
    view->deleteLater();
}

void MainWindow::_setup_tab_menu()
{
    QTabBar *bar = tabs->tabBar();
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, this, [this, bar](const QPoint &at) {
        const int index = bar->tabAt(at);
        QWidget *view = tabs->widget(index);
        if (!view || view->metaObject()->indexOfMethod("duplicate_view()") < 0)
            return;
        QMenu menu(this);
        connect(menu.addAction(QStringLiteral("Duplicate tab")), &QAction::triggered, this,
                [this, view] { duplicate_tab(tabs->indexOf(view)); });
        menu.exec(bar->mapToGlobal(at));
    });
    // A view's own menus can only be used while its tab is the current one.
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget *view = tabs->widget(index);
        if (view && view->metaObject()->indexOfSignal("duplicate_requested()") >= 0)
            connect(view, SIGNAL(duplicate_requested()), this, SLOT(_duplicate_sender_tab()),
                    Qt::UniqueConnection);
    });
}

void MainWindow::_duplicate_sender_tab()
{
    if (auto *view = qobject_cast<QWidget *>(sender()))
        duplicate_tab(tabs->indexOf(view));
}

void MainWindow::duplicate_tab(int index)
{
    QWidget *view = tabs->widget(index);
    if (!view || view->metaObject()->indexOfMethod("duplicate_view()") < 0)
        return;
    QWidget *copy = nullptr;
    QMetaObject::invokeMethod(view, "duplicate_view", Qt::DirectConnection,
                              Q_RETURN_ARG(QWidget *, copy));
    if (!copy)
        return;
    const int at = tabs->insertTab(index + 1, copy, tabs->tabText(index));
    tabs->setCurrentIndex(at);
}

void MainWindow::_setup_docks()
{
    resource_dock = new QDockWidget(QStringLiteral("Resource Explorer"), this);
    resource_dock->setObjectName(QStringLiteral("resource_dock"));
    resource_dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    // Leaves out DockWidgetClosable, so the dock can be moved and floated but has no close button.
    resource_dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    resource_tree = new ResourceTree(resource_dock);
    resource_dock->setWidget(resource_tree);
    addDockWidget(Qt::LeftDockWidgetArea, resource_dock);
}

void MainWindow::_setup_menus()
{
    QMenu *resources = menuBar()->addMenu(QStringLiteral("Resources"));
    connect(resources->addAction(QStringLiteral("New Group")), &QAction::triggered, resource_tree,
            &ResourceTree::add_group);
    resources->addSeparator();
    connect(resources->addAction(QStringLiteral("Expand All")), &QAction::triggered, resource_tree,
            &QTreeView::expandAll);
    connect(resources->addAction(QStringLiteral("Collapse All")), &QAction::triggered,
            resource_tree, &QTreeView::collapseAll);
    resources->addSeparator();

    QMenu *create = resources->addMenu(QStringLiteral("Create New..."));
    const std::pair<const char *, const char *> entries[] = {
        {"API Request", "api"},
        {"SSH Connection", "ssh"},
        {"Database Connection", "database"},
    };
    for (const auto &[label, key] : entries) {
        const QString tool_type = QString::fromLatin1(key);
        connect(create->addAction(QString::fromLatin1(label)), &QAction::triggered, this,
                [this, tool_type] { handle_create_resource(tool_type); });
    }
    connect(resources->addAction(QStringLiteral("Import from ~/.ssh/config…")), &QAction::triggered,
            this, [this] {
                if (import_ssh_config(this) > 0)
                    resource_tree->refresh_tree();
            });

    _setup_theme_menu();
}

void MainWindow::_setup_theme_menu()
{
    QMenu *view = menuBar()->addMenu(QStringLiteral("View"));
    theme_menu = view->addMenu(QStringLiteral("Theme"));
    // Read before the start-up theme is applied: a stored name outside the catalogue leaves
    // every entry unchecked until the user picks one.
    const QString current = theme_manager->get_current_theme_name();
    for (const QString &name : theme_manager->get_available_themes()) {
        auto *action = new QAction(name, this);
        action->setCheckable(true);
        action->setChecked(name == current);
        connect(action, &QAction::triggered, this, [this, name] { _change_theme(name); });
        theme_menu->addAction(action);
    }
}

void MainWindow::_setup_status_bar()
{
    status_bar = statusBar();
    status_bar->showMessage(QStringLiteral("Ready"));
}

void MainWindow::_setup_signals()
{
    connect(resource_tree, &ResourceTree::create_resource_requested, this,
            &MainWindow::handle_create_resource);
    connect(resource_tree, &ResourceTree::open_resource_requested, this,
            &MainWindow::handle_open_resource);
    connect(resource_tree, &ResourceTree::edit_resource_requested, this,
            &MainWindow::handle_edit_resource);
}

void MainWindow::_show_config_notices()
{
    // The store may have queued notices before any window existed; show them once the window
    // is up, and later ones as they happen.
    get_config_manager().set_notice_handler([this](const QString &title, const QString &text) {
        // The zero timer opens the modal box from the event loop instead of inside the store's
        // call. With the window as context object, a pending box is dropped if the window is
        // destroyed first.
        QTimer::singleShot(0, this,
                           [this, title, text] { QMessageBox::warning(this, title, text); });
    });
}

void MainWindow::_change_theme(const QString &theme_name)
{
    theme_manager->set_theme(theme_name);
    // The actions are in no exclusive group, so the ticks are set by hand. Clicking the theme that
    // is already ticked unticks it, and this loop ticks it again. It relies on each action's text
    // being the exact theme name.
    for (QAction *action : theme_menu->actions())
        action->setChecked(action->text() == theme_name);
    for (int i = 0; i < tabs->count(); ++i)
        call_update_theme(tabs->widget(i));
}

void MainWindow::open_plugin_tab(Plugin &plugin)
{
    std::unique_ptr<QWidget> view(plugin.get_ui_widget());
    if (!view)
        return;
    _adopt_tab(view.get(), Json());
    QWidget *shown = view.release();
    const int index = tabs->addTab(shown, plugin.name());
    bind_api_tab(tabs, resource_tree, shown, nullptr);
    tabs->setCurrentIndex(index);
}

void MainWindow::handle_create_resource(const QString &tool_type, const QString &group_name)
{
    std::unique_ptr<Plugin> plugin = create_plugin(tool_type.toStdString());
    if (!plugin)
        return;
    if (group_name.isEmpty()) {
        open_plugin_tab(*plugin);
        return;
    }
    std::unique_ptr<ConnectionDialog> dialog(plugin->get_connection_dialog(this));
    if (!dialog) {
        open_plugin_tab(*plugin);
        return;
    }
    if (!dialog->exec())
        return;
    const Json params = dialog->get_params();
    if (params.is_null() || params.empty())
        return;

    bool ok = false;
    const QString name = QInputDialog::getText(
        this, QStringLiteral("Save Connection"), QStringLiteral("Connection Name:"),
        QLineEdit::Normal, QStringLiteral("New %1 Connection").arg(tool_type), &ok);
    if (!ok || name.isEmpty())
        return;

    Json record = Json::object();
    record["id"] = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    record["name"] = name.toStdString();
    record["type"] = tool_type.toStdString();
    record["group"] = group_name.toStdString();
    record["params"] = params;
    get_config_manager().add_resource(record);
    resource_tree->refresh_tree();
    // "Connect" asked for a connection, not only for a record: its tab opens and connects.
    handle_open_resource(record);
}

void MainWindow::handle_open_resource(const Json &record)
{
    std::unique_ptr<Plugin> plugin = plugin_for(record);
    if (!plugin)
        return;
    // The tab bar reads "&" as a mnemonic; doubled, the title shows the name as typed.
    const QString title = name_of(record).replace(QLatin1Char('&'), QLatin1String("&&"));
    // A saved request's tab carries the unsaved mark in its title; it is found by its record.
    if (const int api_tab = find_api_tab(tabs, record); api_tab >= 0) {
        tabs->setCurrentIndex(api_tab);
        return;
    }
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == title) {
            tabs->setCurrentIndex(i);
            return;
        }
    }
    std::unique_ptr<QWidget> view(plugin->create_view(params_of(record)));
    if (!view)
        return;
    _adopt_tab(view.get(), record);
    QWidget *shown = view.release();
    const int index = tabs->addTab(shown, title);
    bind_api_tab(tabs, resource_tree, shown, record);
    tabs->setCurrentIndex(index);
}

void MainWindow::handle_edit_resource(const Json &record)
{
    std::unique_ptr<Plugin> plugin = plugin_for(record);
    // Without an id the store could not find the record again.
    if (!plugin || !text_member(record, "id"))
        return;
    std::unique_ptr<ConnectionDialog> dialog(
        plugin->get_connection_dialog(this, params_of(record)));
    if (!dialog || !dialog->exec())
        return;
    // Starts from a copy, so the id, name, type, group and any other member survive and only
    // "params" is replaced.
    Json updated = record;
    updated["params"] = dialog->get_params();
    get_config_manager().update_resource(updated);
    resource_tree->refresh_tree();
    status_bar->showMessage(QStringLiteral("Updated ") + name_of(record));
}

} // namespace corvane
