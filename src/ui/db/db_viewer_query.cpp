// DbViewerWidget: running the editor's text (SQL or a MongoDB find query) and showing the result.
#include "ui/db/db_viewer.h"

#include "core/db/commit_outcome_unknown_error.h"
#include "core/db/db_connection.h"
#include "core/db/find_query.h"
#include "core/db/mongo_client.h"
#include "core/db/mongo_rows.h"
#include "core/db/query_result.h"
#include "core/db/relaxed_literal.h"
#include "core/db/sql_session.h"
#include "core/db/statement_error.h"
#include "core/error.h"
#include "ui/db/busy_cursor.h"
#include "ui/db/db_message_box.h"
#include "ui/db/result_cell_item.h"
#include "ui/db/result_cells.h"
#include "ui/editor/code_editor.h"

#include <QComboBox>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTableWidget>

#include <iostream>
#include <limits>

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

// libpq's texts hold line breaks (and tab-indented hints); the console line stays one line.
QString one_line(const QString &text)
{
    QStringList parts;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\\r\\n]+")))) {
        const QString part = line.trimmed();
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(u' ');
}

struct QueryFailure
{
    QString text;
    QString detail;
    bool commit_unknown = false;
    // A statement of the text had completed before the failure: part of it may be applied.
    bool statement_completed = false;
};

QueryFailure describe_query_failure(const std::exception_ptr &caught)
{
    try {
        std::rethrow_exception(caught);
    } catch (const CommitOutcomeUnknownError &error) {
        return {QString::fromStdString(error.what()), QString::fromStdString(error.diagnostic()),
                true};
    } catch (const StatementError &error) {
        return {QString::fromStdString(error.what()), QString::fromStdString(error.diagnostic()),
                false, error.statement_completed()};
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
    const DbEngine engine = this->engine();
    const QString database = db_selector->currentText();

    BusyCursor busy;
    for (int attempt = 1;; ++attempt) {
        try {
            _run_attempt(engine, text, database);
            return;
        } catch (...) {
            const QueryFailure failure = describe_query_failure(std::current_exception());
            // A commit whose answer was lost may have been applied, and so may the statements
            // of the text that completed before the failure: running it again could apply them
            // twice.
            if (attempt == 1 && !failure.commit_unknown && !failure.statement_completed
                && is_lost_connection(failure.text)) {
                std::cout << "Connection lost (" << one_line(failure.text).toStdString()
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
            if (SqlSession *sql = current_conn ? current_conn->sql() : nullptr) {
                try {
                    sql->rollback();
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

void DbViewerWidget::_run_attempt(DbEngine engine, const QString &text, const QString &database)
{
    if (!current_conn)
        throw Error("Not connected to the database server: reconnecting failed",
                    "Database explorer: execute query");
    if (engine == DbEngine::MongoDB) {
        _run_mongo(text, database);
        return;
    }
    SqlSession *sql = current_conn->sql();
    if (!sql)
        throw Error("The connection does not run SQL", "Database explorer: execute query");
    QueryResult result = sql->execute(text.toStdString());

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
    display_results(documents_to_result(documents));
}

} // namespace corvane
