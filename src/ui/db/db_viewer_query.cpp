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
#include "ui/editor/code_editor.h"

#include <QComboBox>
#include <QTableWidget>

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

// Fills the table through `cell(row, column)` with repaints and per-item layout held back: the
// table is painted once when it is complete.
template <typename CellText>
void fill_table(QTableWidget *table, const QStringList &headers, std::size_t rows, CellText cell)
{
    table->setUpdatesEnabled(false);
    table->setRowCount(0);
    table->setColumnCount(static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->setRowCount(static_cast<int>(rows));
    const int columns = static_cast<int>(headers.size());
    for (std::size_t row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column)
            table->setItem(static_cast<int>(row), column,
                           new QTableWidgetItem(cell(row, static_cast<std::size_t>(column))));
    }
    table->setUpdatesEnabled(true);
}

} // namespace

void DbViewerWidget::display_results(const QStringList &headers,
                                     const std::vector<QStringList> &rows)
{
    fill_table(results_table, headers, rows.size(), [&rows](std::size_t row, std::size_t column) {
        return rows[row].value(static_cast<qsizetype>(column));
    });
}

void DbViewerWidget::display_results(const QueryResult &result)
{
    fill_table(results_table, result.headers, result.row_count(),
               [&result](std::size_t row, std::size_t column) { return result.cell(row, column); });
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
            results_table->setRowCount(0);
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
    display_results(result);
    if (result.truncated) {
        DbMessage message;
        message.icon = QMessageBox::Warning;
        message.title = QStringLiteral("Result Truncated");
        message.text = result.truncation_note;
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
