#include "ui/db/db_viewer.h"

#include "core/db/db_connection.h"
#include "core/db/ssh_tunnel.h"
#include "ui/db/db_connection_dialog.h"
#include "ui/db/results_copy.h"
#include "ui/editor/code_editor.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStringListModel>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {

const QStringList BUILTIN_KEYWORDS{
    "SELECT",   "FROM",     "WHERE",  "INSERT", "UPDATE", "DELETE",   "DROP",  "CREATE", "TABLE",
    "DATABASE", "SCHEMA",   "ALTER",  "JOIN",   "INNER",  "LEFT",     "RIGHT", "OUTER",  "ON",
    "GROUP BY", "ORDER BY", "HAVING", "LIMIT",  "OFFSET", "AND",      "OR",    "NOT",    "NULL",
    "TRUE",     "FALSE",    "VALUES", "SET",    "INTO",   "DISTINCT", "AS",    "LIKE",   "ILIKE"};

} // namespace

DbViewerWidget::DbViewerWidget(QWidget *parent)
    : QWidget(parent)
    , builtin_keywords(BUILTIN_KEYWORDS)
    , save_file_dialog(
          [](QWidget *parent, const QString &title, const QString &dir, const QString &filter) {
              return QFileDialog::getSaveFileName(parent, title, dir, filter);
          })
{
    _setup_ui();
}

DbViewerWidget::~DbViewerWidget()
{
    // The children outlive this part of the object: keep their signals away from it.
    QObject::disconnect(db_tree, nullptr, this, nullptr);
    QObject::disconnect(db_selector, nullptr, this, nullptr);
    try {
        if (current_conn)
            current_conn->close();
        current_conn.reset();
        if (current_tunnel)
            current_tunnel->stop();
        current_tunnel.reset();
    } catch (...) {
        // Closing a tab has no one left to tell; the handles are released either way.
    }
}

void DbViewerWidget::_setup_ui()
{
    auto *layout = new QVBoxLayout(this);
    auto *splitter = new QSplitter(Qt::Horizontal);
    layout->addWidget(splitter);

    auto *sidebar = new QWidget;
    auto *side_layout = new QVBoxLayout(sidebar);
    side_layout->setContentsMargins(0, 0, 0, 0);
    conn_btn = new QPushButton(QStringLiteral("Connect to Server"));
    db_tree = new QTreeWidget;
    db_tree->setColumnCount(1);
    db_tree->setHeaderLabel(QStringLiteral("Database Server"));
    db_tree->setIndentation(12);
    side_layout->addWidget(conn_btn);
    side_layout->addWidget(db_tree);
    splitter->addWidget(sidebar);

    auto *right = new QSplitter(Qt::Vertical);
    auto *query_area = new QWidget;
    auto *query_layout = new QVBoxLayout(query_area);
    query_layout->setContentsMargins(0, 0, 0, 0);
    auto *toolbar = new QHBoxLayout;
    toolbar->addWidget(new QLabel(QStringLiteral("Context:")));
    db_selector = new QComboBox;
    db_selector->setMinimumWidth(200);
    db_selector->setPlaceholderText(QStringLiteral("Select Database Context"));
    toolbar->addWidget(db_selector);
    toolbar->addStretch();
    query_layout->addLayout(toolbar);
    query_edit = new CodeEditor;
    query_edit->setPlaceholderText(QStringLiteral("SELECT * FROM ..."));
    query_layout->addWidget(query_edit);
    auto *buttons = new QHBoxLayout;
    exec_btn = new QPushButton(QStringLiteral("Execute (Ctrl+Enter)"));
    export_btn = new QPushButton(QStringLiteral("Export CSV"));
    buttons->addWidget(exec_btn);
    buttons->addWidget(export_btn);
    query_layout->addLayout(buttons);
    right->addWidget(query_area);
    results_table = new QTableWidget;
    install_results_copy(results_table);
    right->addWidget(results_table);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 4);

    // The main Return key only; the keypad's Enter stays unbound.
    exec_btn->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));

    completer = new QCompleter(this);
    completer->setModel(new QStringListModel(builtin_keywords, completer));
    query_edit->setCompleter(completer);

    connect(db_tree, &QTreeWidget::itemExpanded, this, &DbViewerWidget::on_item_expanded);
    connect(db_tree, &QTreeWidget::itemDoubleClicked, this,
            &DbViewerWidget::on_item_double_clicked);
    connect(db_selector, &QComboBox::currentIndexChanged, this,
            &DbViewerWidget::on_db_selection_changed);
    connect(exec_btn, &QPushButton::clicked, this, &DbViewerWidget::execute_query);
    connect(export_btn, &QPushButton::clicked, this, &DbViewerWidget::export_results);
    connect(conn_btn, &QPushButton::clicked, this, &DbViewerWidget::open_connection_dialog);

    refresh_action = new QAction(QStringLiteral("Refresh"), this);
    refresh_action->setShortcut(QKeySequence(Qt::Key_F5));
    refresh_action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(refresh_action);
    connect(refresh_action, &QAction::triggered, this, &DbViewerWidget::refresh_tree);
    db_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(db_tree, &QTreeWidget::customContextMenuRequested, this,
            &DbViewerWidget::_show_tree_menu);
}

QString DbViewerWidget::engine_name() const
{
    return QString::fromStdString(engine_type_text(server_params));
}

DbEngine DbViewerWidget::engine() const
{
    return engine_of(server_params);
}

void DbViewerWidget::update_theme()
{
    query_edit->update_theme();
}

void DbViewerWidget::on_db_selection_changed(int index)
{
    if (index < 0 || db_selector->currentText().isEmpty())
        return;
    _ensure_connection(db_selector->currentText());
}

void DbViewerWidget::open_connection_dialog()
{
    GenericDbConnectionDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    server_params = dialog.get_params();
    connect_server();
}

} // namespace corvane
