/*
 * Builds the explorer tab's widgets, connects their signals to the view's slots, and asks about an
 * open transaction before the view switches database, changes server, closes or quits. Connection
 * work takes one path: a slot calls _begin_work, posts a job to worker_, and the job hands its
 * result to state.deliver, whose lambda updates the view and calls _end_work. Jobs run in the
 * order they are posted, so a COMMIT queued here comes before the reconnect posted after it.
 * transaction_open_ and context_db_ tell the slots whether to ask and which database to fall back
 * to. confirm_close must run before the destructor, which reads the commit_on_close_ flag it sets.
 */
#include "ui/db/db_viewer.h"

#include "core/db/work/db_connection.h"
#include "core/db/work/db_jobs.h"
#include "core/db/work/db_worker.h"
#include "core/ssh/tunnel/ssh_tunnel.h"
#include "ui/db/db_connection_dialog.h"
#include "ui/db/db_message_box.h"
#include "ui/db/results_model.h"
#include "ui/db/results_view.h"
#include "ui/editor/code_editor.h"
#include "ui/theme_manager.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStringListModel>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {

// "GROUP BY" and "ORDER BY" are one entry each, so completion offers both words together.
const QStringList BUILTIN_KEYWORDS{
    "SELECT",   "FROM",     "WHERE",  "INSERT", "UPDATE", "DELETE",   "DROP",  "CREATE", "TABLE",
    "DATABASE", "SCHEMA",   "ALTER",  "JOIN",   "INNER",  "LEFT",     "RIGHT", "OUTER",  "ON",
    "GROUP BY", "ORDER BY", "HAVING", "LIMIT",  "OFFSET", "AND",      "OR",    "NOT",    "NULL",
    "TRUE",     "FALSE",    "VALUES", "SET",    "INTO",   "DISTINCT", "AS",    "LIKE",   "ILIKE"};

} // namespace

// The dialog members start with real dialogs, and a test can assign its own function after
// construction. builtin_keywords is filled before the body runs, because _setup_ui builds the
// completer's model from it.
DbViewerWidget::DbViewerWidget(QWidget *parent)
    : QWidget(parent)
    , builtin_keywords(BUILTIN_KEYWORDS)
    , save_file_dialog(
          [](QWidget *parent, const QString &title, const QString &dir, const QString &filter) {
              return QFileDialog::getSaveFileName(parent, title, dir, filter);
          })
    , transaction_question([](QWidget *parent) {
        // show_db_message returns no answer, so this question builds its own box. It starts with
        // NoButton because two of its buttons carry their own texts.
        QMessageBox box(QMessageBox::Question, QStringLiteral("Open Transaction"),
                        QStringLiteral("A transaction you began is still open. Commit it or roll "
                                       "it back first?"),
                        QMessageBox::NoButton, parent);
        QPushButton *commit = box.addButton(QStringLiteral("Commit"), QMessageBox::AcceptRole);
        QPushButton *rollback
            = box.addButton(QStringLiteral("Roll back"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        // For buttons added with a custom text, the value of exec() does not identify the button,
        // so the clicked pointer is compared instead.
        if (box.clickedButton() == commit)
            return OpenTransactionAnswer::Commit;
        if (box.clickedButton() == rollback)
            return OpenTransactionAnswer::RollBack;
        // Esc and closing the box count as the Cancel button, so dismissing the question leaves
        // the transaction as it is.
        return OpenTransactionAnswer::Cancel;
    })
{
    // The slots connected in _setup_ui post jobs to worker_, so it has to exist first.
    worker_ = std::make_unique<DbWorker>(this);
    _setup_ui();
}

DbViewerWidget::~DbViewerWidget()
{
    // The children outlive this part of the object: keep their signals away from it.
    QObject::disconnect(db_tree, nullptr, this, nullptr);
    // worker_ and the other members are destroyed before QWidget deletes the child widgets. A
    // selection change emitted that late would reach a slot of a half-destroyed view.
    QObject::disconnect(db_selector, nullptr, this, nullptr);
    // Closing the tab returns at once: the running statement is cancelled on the server and the
    // worker closes the connection and the tunnel on its own thread, reporting to no one.
    if (pending_work_ > 0)
        worker_->cancel();
    // A COMMIT the user chose on closing (confirm_close) is still queued: it runs first.
    worker_->release(commit_on_close_);
}

void DbViewerWidget::_setup_ui()
{
    // Widgets are created without a parent here; adding them to a layout or splitter gives them
    // one, and with it an owner that deletes them.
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
    // A table item has children (its columns and indexes), yet its double-click previews it:
    // on_item_double_clicked expands and collapses the other items itself.
    db_tree->setExpandsOnDoubleClick(false);
    side_layout->addWidget(conn_btn);
    side_layout->addWidget(db_tree);
    splitter->addWidget(sidebar);

    // The panes get their indexes in the order they are added: 0 the query area, 1 the results, 2
    // the status line. The calls on index 2 below depend on that order.
    auto *right = new QSplitter(Qt::Vertical);
    editor_splitter_ = right;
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
    // The editor shares its row with the history pane when that is shown.
    auto *editor_row = new QHBoxLayout;
    editor_row->addWidget(query_edit, 3);
    query_layout->addLayout(editor_row, 1);
    auto *buttons = new QHBoxLayout;
    exec_btn = new QPushButton(QStringLiteral("Execute (Ctrl+Enter)"));
    export_btn = new QPushButton(QStringLiteral("Export CSV"));
    buttons->addWidget(exec_btn);
    buttons->addWidget(export_btn);
    query_layout->addLayout(buttons);
    right->addWidget(query_area);
    auto *results_area = new QWidget;
    auto *results_layout = new QVBoxLayout(results_area);
    results_layout->setContentsMargins(0, 0, 0, 0);
    results_layout->setSpacing(2);
    auto *filter_bar = new QHBoxLayout;
    results_filter = new QLineEdit;
    results_filter->setPlaceholderText(QStringLiteral("Filter rows"));
    results_filter->setClearButtonEnabled(true);
    filter_column = new QComboBox;
    // "All columns" must stay item 0: the filter and the cell menu both take the item index to be
    // the column number plus one.
    filter_column->addItem(QStringLiteral("All columns"));
    filter_bar->addWidget(results_filter, 1);
    filter_bar->addWidget(filter_column);
    results_layout->addLayout(filter_bar);
    results_table = new ResultsView;
    results_layout->addWidget(results_table, 1);
    right->addWidget(results_area);
    // The status line sits under the results as a pane of its own that is never resized.
    status_line = new QLabel;
    status_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    right->addWidget(status_line);
    right->setCollapsible(2, false);
    // Handle 2 is the one between panes 1 and 2, so disabling it stops the user from dragging the
    // status line taller. The handle between editor and results still moves.
    right->handle(2)->setEnabled(false);
    splitter->addWidget(right);
    // Index 1 is the right side. The sidebar keeps factor 0, so extra width goes to the editor and
    // results when the window grows.
    splitter->setStretchFactor(1, 4);
    // Called once the editor and the toolbar's stretch are in place, so whatever is appended to
    // these two rows comes after them.
    _setup_history_panel(editor_row, toolbar);

    // The main Return key only; the keypad's Enter stays unbound.
    exec_btn->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));

    completer = new QCompleter(this);
    // The model is a child of the completer and is deleted with it. Until update_autocompleter
    // adds table names, the keywords are the only words offered.
    completer->setModel(new QStringListModel(builtin_keywords, completer));
    query_edit->setCompleter(completer);

    connect(db_tree, &QTreeWidget::itemExpanded, this, &DbViewerWidget::on_item_expanded);
    connect(db_tree, &QTreeWidget::itemDoubleClicked, this,
            &DbViewerWidget::on_item_double_clicked);
    // This signal also fires when code changes the index, so code that only wants to show a state
    // has to block it, as on_db_selection_changed does.
    connect(db_selector, &QComboBox::currentIndexChanged, this,
            &DbViewerWidget::on_db_selection_changed);
    // While work runs the button is "Cancel" and Esc its key; Ctrl+Enter then starts nothing.
    connect(exec_btn, &QPushButton::clicked, this, &DbViewerWidget::_on_exec_clicked);
    const auto filter = [this] {
        // Turns the item index into a column: item 0, "All columns", gives -1, and item 3 gives
        // column 2.
        results_table->set_filter(results_filter->text(), filter_column->currentIndex() - 1);
    };
    connect(results_filter, &QLineEdit::textChanged, this, filter);
    connect(filter_column, &QComboBox::currentIndexChanged, this, filter);
    connect(results_table->results_model(), &QAbstractItemModel::modelReset, this,
            &DbViewerWidget::_results_columns_changed);
    connect(results_table, &ResultsView::shown_rows_changed, this,
            &DbViewerWidget::_shown_rows_changed);
    results_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(results_table, &QWidget::customContextMenuRequested, this,
            &DbViewerWidget::_show_cell_menu);
    status_timer_ = new QTimer(this);
    // Ten updates a second while the timer runs, enough for a running time to look continuous. It
    // is not started here.
    status_timer_->setInterval(100);
    connect(status_timer_, &QTimer::timeout, this, &DbViewerWidget::_update_status);
    cancel_timer_ = new QTimer(this);
    cancel_timer_->setSingleShot(true);
    // Once started, _cancel_deadline is called a single time after two seconds, unless the timer
    // is stopped or restarted before that.
    cancel_timer_->setInterval(2000);
    connect(cancel_timer_, &QTimer::timeout, this, &DbViewerWidget::_cancel_deadline);
    connect(export_btn, &QPushButton::clicked, this, &DbViewerWidget::export_results);
    connect(conn_btn, &QPushButton::clicked, this, &DbViewerWidget::open_connection_dialog);

    refresh_action = new QAction(QStringLiteral("Refresh"), this);
    refresh_action->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works only while the focus is in this view or one of its children, so several open tabs
    // do not compete for the key. The shortcut needs the action to be added to the widget, not
    // just to the menu.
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

// Read from server_params on each call, so the answer changes as soon as open_connection_dialog
// assigns new parameters, before the new connection is up.
DbEngine DbViewerWidget::engine() const
{
    return engine_of(server_params);
}

void DbViewerWidget::update_theme()
{
    query_edit->update_theme();
    const ThemeManager *manager = find_theme_manager();
    const std::optional<Theme> theme
        = manager ? manager->get_theme(manager->get_current_theme_name()) : std::nullopt;
    // Without a theme manager or a matching theme the grid gets null. Otherwise the pointer leads
    // into the local copy and is valid only during this call.
    results_table->apply_theme(theme ? &theme->colors : nullptr);
}

void DbViewerWidget::on_db_selection_changed(int index)
{
    if (index < 0 || db_selector->currentText().isEmpty())
        return;
    // Choosing the current context again asks nothing, since the transaction stays on the same
    // database.
    if (db_selector->currentText() != context_db_ && !_leave_transaction()) {
        // Cancelled: the context stays where the transaction is.
        const QSignalBlocker block(db_selector);
        // With the context at "app", picking "logs" and then Cancel puts "app" back. The match is
        // case-sensitive because "App" and "app" can be two databases. Without the blocker this
        // call would enter the slot again.
        db_selector->setCurrentIndex(
            db_selector->findText(context_db_, Qt::MatchExactly | Qt::MatchCaseSensitive));
        return;
    }
    // A COMMIT or ROLLBACK from _leave_transaction is already queued here, so it runs on the old
    // connection before the switch.
    _ensure_connection(db_selector->currentText());
}

// True means the view may go on, not that the transaction has ended: the COMMIT or ROLLBACK is
// only queued, and its outcome arrives later through the delivered lambda.
bool DbViewerWidget::_leave_transaction()
{
    if (!transaction_open_)
        return true;
    const OpenTransactionAnswer answer = transaction_question(this);
    if (answer == OpenTransactionAnswer::Cancel)
        return false;
    const bool commit = answer == OpenTransactionAnswer::Commit;
    // Cleared before the job has run, so another attempt to leave in the meantime does not ask
    // again.
    transaction_open_ = false;
    _begin_work(QStringLiteral("End transaction"),
                commit ? QStringLiteral("Committing") : QStringLiteral("Rolling back"), false);
    worker_->post([this, commit](DbWorkState &state) {
        const std::optional<WorkFailure> failure = end_transaction_work(state, commit);
        state.deliver([this, failure, commit] {
            // Ends the work before the box opens: show_db_message blocks until the user closes it,
            // and the view would look busy all that time.
            _end_work(!failure,
                      commit ? QStringLiteral("Committed") : QStringLiteral("Rolled back"));
            if (failure)
                show_db_message(this,
                                {QMessageBox::Critical, QStringLiteral("Query Execution Error"),
                                 QStringLiteral("Error executing query:\n%1\n\n%2")
                                     .arg(failure->text, failure->detail),
                                 QString()});
        });
    });
    return true;
}

// A const at namespace scope is local to its file by default; the extern declaration in the header
// is what lets other files link to it.
const char *const NOTHING_COMMITTED_ON_CLOSE_TEXT
    = "Nothing was committed: the running statement is cancelled as the tab closes, and "
      "PostgreSQL rolls back a transaction whose statement was cancelled.";

bool DbViewerWidget::confirm_close()
{
    if (!transaction_open_)
        return true;
    const OpenTransactionAnswer answer = transaction_question(this);
    if (answer == OpenTransactionAnswer::Cancel)
        return false;
    if (answer == OpenTransactionAnswer::Commit && work_running()
        && engine() == DbEngine::PostgreSQL) {
        // The running statement is cancelled as the tab goes, and PostgreSQL aborts the whole
        // transaction with it: a COMMIT after that would commit nothing, in silence.
        show_db_message(this, {QMessageBox::Warning, QStringLiteral("Open Transaction"),
                               QString::fromLatin1(NOTHING_COMMITTED_ON_CLOSE_TEXT), QString()});
    } else if (answer == OpenTransactionAnswer::Commit) {
        // MySQL's cancel ends only the running statement: the COMMIT queued behind it commits
        // what the transaction held before it.
        commit_on_close_ = true;
        // The job captures nothing and delivers nothing, because the view may be gone when it
        // runs. The commit_on_close_ flag tells the destructor's release call that this job is
        // waiting.
        worker_->post([](DbWorkState &state) { end_transaction_work(state, true); });
    }
    // Rolling back needs nothing: closing the connection ends the transaction.
    transaction_open_ = false;
    return true;
}

bool DbViewerWidget::confirm_quit()
{
    if (!transaction_open_)
        return true;
    const OpenTransactionAnswer answer = transaction_question(this);
    if (answer == OpenTransactionAnswer::Cancel)
        return false;
    transaction_open_ = false;
    if (answer == OpenTransactionAnswer::RollBack)
        return true; // closing the connection ends the transaction
    // The worker runs the COMMIT after whatever it runs now; the window waits for its answer.
    QEventLoop wait;
    // The job writes to this local and to the loop by reference. Both outlive it because the
    // function stays in wait.exec() until the delivered lambda calls quit.
    std::optional<WorkFailure> failure;
    worker_->post([this, &wait, &failure](DbWorkState &state) {
        std::optional<WorkFailure> result = end_transaction_work(state, true);
        state.deliver([&wait, &failure, result] {
            failure = result;
            wait.quit();
        });
    });
    // A nested event loop rather than a blocking wait, since the delivered lambda needs this
    // thread to process events.
    wait.exec();
    if (failure)
        show_db_message(
            this,
            {QMessageBox::Critical, QStringLiteral("Query Execution Error"),
             QStringLiteral("Error executing query:\n%1\n\n%2").arg(failure->text, failure->detail),
             QString()});
    // Quitting goes on after a failed COMMIT too; the box above has told the user by then.
    return true;
}

void DbViewerWidget::open_connection_dialog()
{
    GenericDbConnectionDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Asked only after the dialog is accepted and before server_params changes, so Cancel keeps
    // both the old server and its transaction.
    if (!_leave_transaction())
        return;
    server_params = dialog.get_params();
    connect_server();
}

} // namespace corvane
