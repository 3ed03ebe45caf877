// DbViewerWidget: running the editor's text (SQL or a MongoDB find query) and showing the result.
#include "ui/db/db_viewer.h"

#include "core/db/cell_text.h"
#include "core/db/commit_outcome_unknown_error.h"
#include "core/db/find_query.h"
#include "core/db/mongo_client.h"
#include "core/db/mysql_session.h"
#include "core/db/postgres_session.h"
#include "core/db/query_result.h"
#include "core/db/relaxed_literal.h"
#include "core/error.h"
#include "ui/db/busy_cursor.h"
#include "ui/db/db_connection.h"
#include "ui/db/db_message_box.h"
#include "ui/db/result_cell_item.h"
#include "ui/db/result_cells.h"
#include "ui/editor/code_editor.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QTableWidget>

#include <limits>

#include <iostream>
#include <map>
#include <set>

namespace corvane {

namespace {

// Texts that mean the connection itself is gone (MySQL client errors 2006 and 2013 among them).
const char *const DISCONNECT_MARKERS[] = {"2006", "2013", "closed", "server has gone away"};

bool is_lost_connection(const QString &failure)
{
    const QString lower = failure.toLower();
    for (const char *marker : DISCONNECT_MARKERS) {
        if (lower.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}

struct QueryFailure
{
    QString text;
    QString detail;
    bool commit_unknown = false;
};

QueryFailure describe_query_failure(const std::exception_ptr &caught)
{
    try {
        std::rethrow_exception(caught);
    } catch (const CommitOutcomeUnknownError &error) {
        return {QString::fromStdString(error.what()), QString::fromStdString(error.diagnostic()),
                true};
    } catch (const Error &error) {
        return {QString::fromStdString(error.what()), QString::fromStdString(error.diagnostic())};
    } catch (const std::exception &error) {
        return {QString::fromStdString(error.what()),
                QStringLiteral("Database explorer: execute query")};
    } catch (...) {
        return {QStringLiteral("unknown failure"),
                QStringLiteral("Database explorer: execute query")};
    }
}

// Sets the columns, their labels and `rows` rows without items.
void prepare_table(QTableWidget *table, const QStringList &headers, std::size_t rows)
{
    table->setColumnCount(static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->setRowCount(static_cast<int>(rows));
}

// Columns as wide as their texts, so that short values are not cut to "Ada ..." while a long
// text cannot push the other columns out of sight. The header looks at a bounded number of
// rows (its resize precision), so a large result costs no more than a small one.
constexpr int WIDEST_FITTED_COLUMN = 420;

void fit_columns(QTableWidget *table)
{
    table->resizeColumnsToContents();
    for (int column = 0; column < table->columnCount(); ++column) {
        if (table->columnWidth(column) > WIDEST_FITTED_COLUMN)
            table->setColumnWidth(column, WIDEST_FITTED_COLUMN);
    }
}

} // namespace

void DbViewerWidget::_clear_results()
{
    // The items go first: some of them read from the cells.
    results_table->setRowCount(0);
    delete shown_cells_;
    shown_cells_ = nullptr;
}

void DbViewerWidget::display_results(const QStringList &headers,
                                     const std::vector<QStringList> &rows)
{
    results_table->setUpdatesEnabled(false);
    _clear_results();
    prepare_table(results_table, headers, rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (qsizetype column = 0; column < headers.size(); ++column)
            results_table->setItem(static_cast<int>(row), static_cast<int>(column),
                                   new QTableWidgetItem(rows[row].value(column)));
    }
    fit_columns(results_table);
    results_table->setUpdatesEnabled(true);
}

void DbViewerWidget::display_results(QueryResult result)
{
    results_table->setUpdatesEnabled(false);
    _clear_results();
    const std::size_t rows = result.row_count();
    const std::size_t columns = result.column_count();
    prepare_table(results_table, result.headers, rows);
    if (rows * columns > std::numeric_limits<std::uint32_t>::max()) {
        // Beyond what a cell's position can name (the session's budget stops far earlier).
        for (std::size_t row = 0; row < rows; ++row)
            for (std::size_t column = 0; column < columns; ++column)
                results_table->setItem(static_cast<int>(row), static_cast<int>(column),
                                       new QTableWidgetItem(result.cell(row, column)));
    } else if (rows > 0) {
        shown_cells_ = new ResultCells(std::move(result), results_table);
        const QueryResult *cells = &shown_cells_->result();
        QAbstractItemModel *model = results_table->model();
        {
            // One change notice for the whole table instead of one per cell, which would cost
            // more than the cell itself; sorting is off, so nothing else listens for them.
            const QSignalBlocker quiet(model);
            std::uint32_t index = 0;
            for (std::size_t row = 0; row < rows; ++row)
                for (std::size_t column = 0; column < columns; ++column)
                    results_table->setItem(static_cast<int>(row), static_cast<int>(column),
                                           new (*shown_cells_) ResultCellItem(cells, index++));
        }
        emit model->dataChanged(model->index(0, 0), model->index(static_cast<int>(rows) - 1,
                                                                 static_cast<int>(columns) - 1));
    }
    fit_columns(results_table);
    results_table->setUpdatesEnabled(true);
}

void DbViewerWidget::_show_info(const QString &message)
{
    display_results({QStringLiteral("Info")}, {{message}});
}

void DbViewerWidget::execute_query()
{
    if (!current_conn)
        return;
    const QString text = query_edit->toPlainText();
    if (text.trimmed().isEmpty())
        return;
    const QString engine = engine_name();
    const QString database = db_selector->currentText();

    BusyCursor busy;
    for (int attempt = 1;; ++attempt) {
        try {
            _run_attempt(engine, text, database);
            return;
        } catch (...) {
            const QueryFailure failure = describe_query_failure(std::current_exception());
            // A commit whose answer was lost may have been applied: running the statement
            // again could apply it twice.
            if (attempt == 1 && !failure.commit_unknown && is_lost_connection(failure.text)) {
                std::cout << "Connection lost (" << failure.text.toStdString()
                          << "). Reconnecting..." << std::endl;
                if (current_conn) {
                    try {
                        current_conn->close();
                    } catch (...) {
                        // Already gone; the reconnection below replaces it.
                    }
                    current_conn.reset();
                }
                _ensure_connection(database);
                continue;
            }
            if (current_conn && engine != QLatin1String("MongoDB")) {
                try {
                    if (PostgresSession *pg = current_conn->postgres())
                        pg->rollback();
                    else if (MysqlSession *my = current_conn->mysql())
                        my->rollback();
                } catch (...) {
                    // A broken connection has no transaction left to roll back.
                }
            }
            DbMessage message;
            message.icon = QMessageBox::Critical;
            message.title = QStringLiteral("Query Execution Error");
            message.text = QStringLiteral("Error executing query:\n%1\n\n%2")
                               .arg(failure.text, failure.detail);
            show_db_message(this, message);
            _clear_results();
            results_table->setColumnCount(0);
            return;
        }
    }
}

void DbViewerWidget::_run_attempt(const QString &engine, const QString &text,
                                  const QString &database)
{
    if (!current_conn)
        throw Error("Not connected to the database server: reconnecting failed",
                    "Database explorer: execute query");
    if (engine == QLatin1String("MongoDB")) {
        _run_mongo(text, database);
        return;
    }
    const std::string sql = text.toStdString();
    QueryResult result;
    if (PostgresSession *pg = current_conn->postgres())
        result = pg->execute(sql);
    else if (MysqlSession *my = current_conn->mysql())
        result = my->execute(sql);
    else
        throw Error("The connection does not run SQL", "Database explorer: execute query");

    if (!result.has_rows) {
        _show_info(QStringLiteral("Query executed successfully. Rows affected: %1")
                       .arg(result.affected_rows));
        return;
    }
    const bool truncated = result.truncated;
    const QString truncation_note = result.truncation_note;
    display_results(std::move(result));
    if (truncated) {
        DbMessage message;
        message.icon = QMessageBox::Warning;
        message.title = QStringLiteral("Result Truncated");
        message.text = truncation_note;
        show_db_message(this, message);
    }
}

void DbViewerWidget::_run_mongo(const QString &text, const QString &database)
{
    const std::optional<FindQuery> query = parse_find_query(text);
    if (!query)
        throw Error(UNSUPPORTED_MONGO_QUERY_MESSAGE, "Database explorer: read find query");
    MongoClient *client = current_conn->mongo();
    if (!client)
        throw Error("The connection is not a MongoDB client", "Database explorer: execute query");
    const Json filter = read_filter(query->filter.toStdString());
    const std::vector<BsonDocument> documents = client->find(
        database.toStdString(), query->collection.toStdString(), filter, query->limit);
    if (documents.empty()) {
        _show_info(QStringLiteral("No documents found."));
        return;
    }

    // std::string orders by bytes, which for UTF-8 is code point order.
    std::set<std::string> names;
    std::vector<std::map<std::string, QString>> cells(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        bson_iter_t iter;
        if (!bson_iter_init(&iter, documents[i].get()))
            continue;
        while (bson_iter_next(&iter)) {
            const std::string key(bson_iter_key(&iter), bson_iter_key_len(&iter));
            names.insert(key);
            // A repeated field name shows its first value, as a lookup by name finds it.
            cells[i].emplace(key, bson_cell_text(iter));
        }
    }
    QStringList headers;
    headers.reserve(static_cast<qsizetype>(names.size()));
    std::vector<std::string> order(names.begin(), names.end());
    for (const std::string &name : order)
        headers << QString::fromStdString(name);
    std::vector<QStringList> rows;
    rows.reserve(documents.size());
    for (const auto &document : cells) {
        QStringList row;
        row.reserve(headers.size());
        for (const std::string &name : order) {
            const auto it = document.find(name);
            row << (it == document.end() ? QString() : it->second);
        }
        rows.push_back(std::move(row));
    }
    display_results(headers, rows);
}

} // namespace corvane
