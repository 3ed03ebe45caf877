// The database explorer tab: one server (PostgreSQL, MySQL or MongoDB, directly or through an
// SSH tunnel), its databases in a tree and a context selector, the query editor and results.
// UI thread; all database work runs synchronously on it, only the tunnel forwards elsewhere.
#pragma once

#include "core/db/db_engine.h"
#include "core/json.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QCompleter;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvane {

class CodeEditor;
class DbConnection;
class QueryResult;
class ResultCells;
class SshTunnel;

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
    // The view's one connection; a closed one may stay here until it is replaced.
    std::unique_ptr<DbConnection> current_conn;
    // The tunnel of the current server connection, when the parameters ask for one.
    std::unique_ptr<SshTunnel> current_tunnel;

    const QStringList builtin_keywords;

    QTreeWidget *db_tree = nullptr;
    QComboBox *db_selector = nullptr;
    CodeEditor *query_edit = nullptr;
    QCompleter *completer = nullptr;
    QPushButton *exec_btn = nullptr;
    QPushButton *export_btn = nullptr;
    QPushButton *conn_btn = nullptr;
    QTableWidget *results_table = nullptr;
    // "Refresh" (F5 anywhere in the view, and in the tree's context menu): refresh_tree().
    QAction *refresh_action = nullptr;

    // Connects to the server of `server_params`, lists its databases into the tree and the
    // selector and makes "dbname" the context. Failures end in a "Connection Error" box.
    void connect_server();

    // Makes the connection serve `db_name` (reconnecting when needed) and shows it in the
    // selector. Never throws: failures end in a "Connection Error" box.
    void _ensure_connection(const QString &db_name);

    // "type" of server_params, "PostgreSQL" when absent.
    QString engine_name() const;
    // The engine of server_params, read from its "type".
    DbEngine engine() const;

    // Replaces the table's columns, header labels and rows; one new item per cell.
    void display_results(const QStringList &headers, const std::vector<QStringList> &rows);
    // The same from a packed SQL result, which the table then keeps: its cells read their
    // texts from it until edited, instead of holding a copy each.
    void display_results(QueryResult result);

    // Loads one database's schemas and tables (MongoDB: its collections) into its tree item.
    void load_database_content(QTreeWidgetItem *db_item, const QString &db_name);
    // Completion words: the keywords, then the "table" of every record (duplicates kept).
    void update_autocompleter(const std::vector<std::pair<QString, QString>> &schema_data);

    SaveFileDialog save_file_dialog;

public slots:
    void update_theme();
    void open_connection_dialog();
    void on_db_selection_changed(int index);

    void execute_query();
    void export_results();
    void on_item_expanded(QTreeWidgetItem *item);
    void on_item_double_clicked(QTreeWidgetItem *item, int column);
    // Lists the server's databases again and reloads every expanded one, keeping the context:
    // databases and tables made or dropped elsewhere show up. A view that never connected does
    // nothing; one whose connection failed connects anew.
    void refresh_tree();

private:
    // Empties the table and drops the result its cells read from.
    void _clear_results();

    // The result the table's cells read from; a child of results_table, null when none.
    ResultCells *shown_cells_ = nullptr;

    void _setup_ui();
    void _show_tree_menu(const QPoint &position);
    void _show_listing(const QString &engine, const std::vector<std::string> &names);
    void _show_failure(const QString &text, const QString &detail, bool detail_in_text);
    void _run_attempt(DbEngine engine, const QString &text, const QString &database);
    void _run_mongo(const QString &text, const QString &database);
    void _show_info(const QString &message);
    std::vector<std::pair<QString, QString>> _catalog_rows(DbEngine engine,
                                                           const QString &db_name);
};

} // namespace corvane
