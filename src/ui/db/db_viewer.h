// The database explorer tab: one server (PostgreSQL, MySQL or MongoDB, directly or through an
// SSH tunnel), its databases in a tree and a context selector, the query editor and results.
// UI thread. Its connection work runs on the view's own worker thread (DbWorker), which alone
// touches the connection and the tunnel; the view sends it jobs, shows what comes back, and
// can cancel the running one.
#pragma once

#include "core/db/db_engine.h"
#include "core/json.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QCompleter;
class QHBoxLayout;
class QLabel;
class QTimer;
class QPushButton;
class QSplitter;
class QLineEdit;
class QTreeWidget;
class QSocketNotifier;
class QTreeWidgetItem;

namespace corvane {

class CodeEditor;
class DbConnection;
class DbHistoryPanel;
class DbWorker;
class QueryResult;
struct CatalogOutcome;
struct ConnectOutcome;
struct ExecuteOutcome;
struct TableDetailOutcome;
struct SwitchFailure;
class ResultsView;
class SshTunnel;

// What to do with the transaction the user opened before the view leaves it (a database
// switch, a new connection, closing the tab).
enum class OpenTransactionAnswer { Commit, RollBack, Cancel };

// What closing a PostgreSQL tab says when the user chose Commit while a statement was running.
extern const char *const NOTHING_COMMITTED_ON_CLOSE_TEXT;
using TransactionQuestion = std::function<OpenTransactionAnswer(QWidget *)>;

// Asks for the export file: (parent, title, start path, filter) -> chosen path, empty when the
// user cancels. QFileDialog::getSaveFileName unless replaced (tests answer it directly).
using SaveFileDialog
    = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;

class DbViewerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DbViewerWidget(QWidget *parent = nullptr);
    // Closes the connection and stops the tunnel: closing the tab ends the server sessions.
    ~DbViewerWidget() override;

    // The server this view works with; null until a creator or "Connect to Server" sets it.
    Json server_params;
    // The view's one connection and the tunnel of the current server connection, as the
    // worker last reported them; a closed connection may stay here until it is replaced.
    // Owned together with the worker, which alone uses them while work runs.
    std::shared_ptr<DbConnection> current_conn;
    std::shared_ptr<SshTunnel> current_tunnel;

    const QStringList builtin_keywords;

    QTreeWidget *db_tree = nullptr;
    QComboBox *db_selector = nullptr;
    CodeEditor *query_edit = nullptr;
    QCompleter *completer = nullptr;
    QPushButton *exec_btn = nullptr;
    QPushButton *export_btn = nullptr;
    QPushButton *conn_btn = nullptr;
    // The results grid: a view on the packed result, sorted and filtered locally.
    ResultsView *results_table = nullptr;
    // Above the grid: the text the shown rows must contain, and in which column ("All columns"
    // or one of them).
    QLineEdit *results_filter = nullptr;
    QComboBox *filter_column = nullptr;
    // Under the results: what runs and for how long, then a summary of what ran.
    QLabel *status_line = nullptr;
    // "Refresh" (F5 anywhere in the view, and in the tree's context menu): refresh_tree().
    QAction *refresh_action = nullptr;
    // "History" in the context bar shows or hides the pane of this connection's statements
    // (db_viewer_history.cpp).
    QPushButton *history_btn = nullptr;
    DbHistoryPanel *history_panel = nullptr;

    // Connects to the server of `server_params`, lists its databases into the tree and the
    // selector and makes "dbname" the context. Failures end in a "Connection Error" box.
    // Returns once the work has started; work_finished tells when it is over.
    void connect_server();
    // Shows the server without connecting to it: the first Execute, expand of the server or
    // Refresh connects (Execute then runs once connected), so a tab that is only looked at
    // never waits on, or reports, a server that is away.
    void connect_when_needed();
    bool connection_deferred() const { return connect_deferred_; }

    // Makes the connection serve `db_name` (reconnecting when needed) and shows it in the
    // selector. Never throws: failures end in a "Connection Error" box. Queued behind the work
    // already posted.
    void _ensure_connection(const QString &db_name);

    // Work has been started and has not ended yet (results still being filled in included).
    bool work_running() const { return pending_work_ > 0; }
    // Cancels the running work: the statement on the server, or the connection attempt.
    void cancel_work();

    // "type" of server_params, "PostgreSQL" when absent.
    QString engine_name() const;
    // The engine of server_params, read from its "type".
    DbEngine engine() const;

    // Replaces the grid's columns, header labels and rows (the texts are packed into a result).
    void display_results(const QStringList &headers, const std::vector<QStringList> &rows);
    // The same from a packed result, which the grid then reads in place (no copy per cell).
    void display_results(QueryResult result);

    // Loads one database's schemas and tables (MongoDB: its collections) into its tree item.
    void load_database_content(QTreeWidgetItem *db_item, const QString &db_name);
    // Completion words: the keywords, then the "table" of every record (duplicates kept).
    void update_autocompleter(const std::vector<std::pair<QString, QString>> &schema_data);

    SaveFileDialog save_file_dialog;
    // Asks the table name for "Copy as SQL INSERT" when the statement read no single table
    // (a QInputDialog unless replaced); empty: cancelled.
    std::function<QString(QWidget *)> table_name_question;
    // Asks "Commit / Roll back / Cancel" (a QMessageBox unless replaced; tests answer directly).
    TransactionQuestion transaction_question;

    // The user's own transaction (their BEGIN) is open on the view's connection.
    bool transaction_open() const { return transaction_open_; }

signals:
    // The view's work is over (nothing is queued or running any more): `what` names the last
    // piece ("Connect", "Switch database", "Execute", "Load tables", "Export"); `succeeded`
    // is false when it failed or was cancelled.
    void work_finished(const QString &what, bool succeeded);

public slots:
    void update_theme();
    void open_connection_dialog();
    void on_db_selection_changed(int index);

    void execute_query();
    void export_results();
    void on_item_expanded(QTreeWidgetItem *item);
    void on_item_double_clicked(QTreeWidgetItem *item, int column);
    // Asked before the tab closes: false keeps it open (the user cancelled the question about
    // an open transaction).
    bool confirm_close();
    // Asked before the application quits: like confirm_close, but a Commit is carried out (and
    // its failure shown) before it returns, as the process ends right after.
    bool confirm_quit();
    // Lists the server's databases again and reloads every expanded one, keeping the context:
    // databases and tables made or dropped elsewhere show up. A view that never connected does
    // nothing; one whose connection failed connects anew.
    void refresh_tree();

public:
    // The editor's text and cursor and the context database, for the workspace file, and back
    // (before the view connects); `changed` hears of every edit (db_viewer_workspace.cpp).
    Json workspace_state() const;
    void restore_workspace_state(const Json &state);
    void watch_workspace(QObject *context, const std::function<void()> &changed);

private:
    // Empties the grid: no rows, no columns.
    void _clear_results();
    // The filter bar follows the grid's columns; the status line its shown rows.
    void _results_columns_changed();
    void _shown_rows_changed();
    void _show_cell_menu(const QPoint &position);
    // The summary of the last execution, shown again when the filter is cleared.
    QString results_summary_;
    // The status line shows the grid's filter count (or that it is ordering) instead.
    bool status_shows_order_ = false;
    // Query editor above, results below; resized once, when the first result is shown.
    QSplitter *editor_splitter_ = nullptr;
    bool results_sized_ = false;

    void _setup_ui();
    void _show_tree_menu(const QPoint &position);
    // The listing of a refresh: the context kept, the databases that were expanded loaded again.
    void _show_refreshed(const std::vector<std::string> &names, const QString &context,
                         const QStringList &expanded);
    void _show_listing(const QString &engine, const std::vector<std::string> &names);
    void _show_failure(const QString &text, const QString &detail, bool detail_in_text);
    void _show_switch_failure(const SwitchFailure &failure);
    void _take_listed_context(const std::optional<SwitchFailure> &failure, const QString &db_name);
    void _show_info(const QString &message);
    void _on_exec_clicked();

    // Work bookkeeping: the controls that would start more work are disabled while any runs.
    void _begin_work(const QString &what, const QString &running_text, bool statement);
    void _end_work(bool succeeded, const QString &summary);
    void _update_status();
    void _cancel_deadline();
    void _set_idle_controls(bool idle);

    // Queues the execution of `text` behind the work already posted.
    // `editor_offset`: where in the editor's text `text` starts (a selection that ran).
    void _post_execute(const QString &text, int editor_offset = 0);
    // Marks in the editor the place (code points into the text that ran) a server named.
    void _mark_error_position(std::size_t code_points);
    QString executed_text_;
    int executed_offset_ = 0;
    // One history entry for a text that ran (db_viewer_history.cpp).
    void _record_history(const ExecuteOutcome &outcome, const QString &text,
                         const QString &database);
    void _setup_history_panel(QHBoxLayout *editor_row, QHBoxLayout *toolbar);
    void _connect_done(ConnectOutcome &outcome);
    void _execute_done(ExecuteOutcome &outcome);
    void _catalog_done(QTreeWidgetItem *db_item, const QString &db_name, CatalogOutcome &outcome);
    // A table's columns and indexes, loaded into its item on its first expansion
    // (db_viewer_schema.cpp).
    void _load_table_detail(QTreeWidgetItem *table_item);
    void _table_detail_done(QTreeWidgetItem *table_item, const QString &db_name,
                            TableDetailOutcome &outcome);
    // What a refresh found expanded below the databases (paths of item texts), expanded again
    // as the loads bring the items back; and the context it keeps.
    std::set<QStringList> reexpand_;
    QString refresh_context_;
    void _expand_again(QTreeWidgetItem *parent);
    std::unique_ptr<DbWorker> worker_;
    // The view has had a connection: Execute then reconnects when it lost it.
    bool had_connection_ = false;
    bool connect_deferred_ = false;
    bool transaction_open_ = false;
    bool commit_on_close_ = false;
    // While idle with the user's transaction open: the connection's socket, watched so that a
    // connection the server ends meanwhile is told at once, not at the next Execute.
    QSocketNotifier *idle_watch_ = nullptr;
    void _watch_idle_transaction();
    void _check_idle_connection();
    // The database the connection serves, as last switched to.
    QString context_db_;
    // With an open transaction: asks, queues the COMMIT or ROLLBACK, and answers whether the
    // view may go on leaving it.
    bool _leave_transaction();
    int pending_work_ = 0;
    QString work_what_;
    QString running_text_;
    bool work_is_statement_ = false;
    bool cancel_asked_ = false;
    qint64 work_started_ms_ = 0;
    QTimer *status_timer_ = nullptr;
    QTimer *cancel_timer_ = nullptr;
};

} // namespace corvane
