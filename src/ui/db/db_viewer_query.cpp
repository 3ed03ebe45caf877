// DbViewerWidget: running the editor's text (SQL or a MongoDB find query) and showing the result.
#include "ui/db/db_viewer.h"

#include "core/db/results/query_result.h"
#include "core/db/work/db_connection.h"
#include "core/db/work/db_jobs.h"
#include "core/db/work/db_worker.h"
#include "ui/db/db_message_box.h"
#include "ui/db/result_cell_item.h"
#include "ui/db/result_cells.h"
#include "ui/db/status_texts.h"
#include "ui/editor/code_editor.h"

#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <limits>

namespace corvane {

namespace {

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
    edited_cells_.clear();
    fill_rows_expected_ = 0;
    fill_timer_->stop();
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
    // A second Ctrl+Enter during a slow statement must not run it again. A view that lost its
    // connection reconnects first; one that never had one does nothing.
    if (work_running() || (!current_conn && !had_connection_))
        return;
    // The selection when there is one (every SQL tool runs just that), else the whole text.
    const QTextCursor cursor = query_edit->textCursor();
    QString text
        = cursor.hasSelection() ? cursor.selection().toPlainText() : query_edit->toPlainText();
    if (text.trimmed().isEmpty())
        return;
    _post_execute(text);
}

void DbViewerWidget::_post_execute(const QString &text)
{
    const QString database = db_selector->currentText();
    _begin_work(QStringLiteral("Execute"), QStringLiteral("Running query"), true);
    worker_->post([this, params = server_params, text, database,
                   reconnect = had_connection_](DbWorkState &state) {
        auto outcome = std::make_shared<ExecuteOutcome>(
            execute_work(state, params, text.toStdString(), database.toStdString(), reconnect));
        // The items of the cells are made here, beside the window: making them is most of
        // what filling the table costs, placing them is little.
        std::shared_ptr<CellItemStore> items;
        const QueryResult &result = outcome->result;
        if (outcome->kind == ExecuteOutcome::Kind::Rows && result.row_count() > 0
            && result.row_count() * result.column_count()
                   <= std::numeric_limits<std::uint32_t>::max()) {
            // Meanwhile the window adds the table's rows, which costs about as much.
            state.deliver([this, headers = result.headers, rows = result.row_count()] {
                _prepare_rows(headers, rows);
            });
            items = std::make_shared<CellItemStore>(std::move(outcome->result));
            items->make_items();
        }
        state.deliver([this, outcome, items, text, database] {
            _record_history(*outcome, items, text, database);
            _execute_done(*outcome, items);
        });
    });
}

void DbViewerWidget::_execute_done(ExecuteOutcome &outcome,
                                   const std::shared_ptr<CellItemStore> &items)
{
    current_conn = outcome.conn;
    current_tunnel = outcome.tunnel;
    transaction_open_ = outcome.transaction_open;
    // A summary that also says what the server says of the user's transaction.
    QString open_note = !transaction_open_ ? QString()
                        : outcome.transaction_aborted
                            ? QStringLiteral(" · transaction aborted: ROLLBACK ends it")
                            : QStringLiteral(" · transaction open: COMMIT or ROLLBACK ends it");
    // The server's notices and warnings: counted in the line, their texts in its tooltip.
    if (!outcome.notices.isEmpty())
        open_note += outcome.notices.size() == 1
                         ? QStringLiteral(" · 1 server message")
                         : QStringLiteral(" · %1 server messages").arg(outcome.notices.size());
    status_line->setToolTip(outcome.notices.join(u'\n'));
    const QString took = elapsed_text(QDateTime::currentMSecsSinceEpoch() - work_started_ms_);
    for (const std::string &line : outcome.console)
        std::cout << one_line(QString::fromStdString(line)).toStdString() << std::endl;
    for (const SwitchFailure &failure : outcome.switch_failures)
        _show_switch_failure(failure);

    switch (outcome.kind) {
    case ExecuteOutcome::Kind::Rows: {
        const qint64 rows
            = qint64(items ? items->result().row_count() : outcome.result.row_count());
        const QString summary
            = (rows == 1 ? QStringLiteral("1 row in %1").arg(took)
                         : QStringLiteral("%1 rows in %2").arg(count_text(rows), took))
              + open_note;
        _fill_in_slices(std::move(outcome.result), items, summary);
        return;
    }
    case ExecuteOutcome::Kind::Info:
        _show_info(outcome.info);
        _end_work(true, (outcome.affected_rows >= 0
                             ? (outcome.affected_rows == 1
                                    ? QStringLiteral("1 row affected in %1").arg(took)
                                    : QStringLiteral("%1 rows affected in %2")
                                          .arg(count_text(outcome.affected_rows), took))
                             : QStringLiteral("Done in %1").arg(took))
                            + open_note);
        return;
    case ExecuteOutcome::Kind::Nothing:
        _end_work(false, QString());
        return;
    case ExecuteOutcome::Kind::Cancelled:
        _show_info(QStringLiteral("Query cancelled."));
        _end_work(false, QStringLiteral("Query cancelled after %1").arg(took) + open_note);
        return;
    case ExecuteOutcome::Kind::Failed: {
        if (outcome.transaction_lost) {
            // The text was not run: the one report is the loss itself.
            _end_work(false, QString::fromLatin1(LOST_WITH_TRANSACTION_TEXT));
            DbMessage message;
            message.icon = QMessageBox::Warning;
            message.title = QStringLiteral("Connection Lost");
            message.text = QString::fromLatin1(LOST_WITH_TRANSACTION_TEXT);
            show_db_message(this, message);
            _clear_results();
            results_table->setColumnCount(0);
            return;
        }
        _end_work(false, QStringLiteral("Query failed after %1").arg(took) + open_note);
        if (outcome.failure_shown) {
            _clear_results();
            results_table->setColumnCount(0);
            return;
        }
        DbMessage message;
        message.icon = QMessageBox::Critical;
        message.title = QStringLiteral("Query Execution Error");
        message.text = QStringLiteral("Error executing query:\n%1\n\n%2")
                           .arg(outcome.failure.text, outcome.failure.detail);
        show_db_message(this, message);
        _clear_results();
        results_table->setColumnCount(0);
        return;
    }
    }
}

void DbViewerWidget::_fill_in_slices(QueryResult result,
                                     const std::shared_ptr<CellItemStore> &items,
                                     const QString &summary)
{
    const QueryResult &shown = items ? items->result() : result;
    fill_truncated_ = shown.truncated;
    fill_truncation_note_ = shown.truncation_note;
    fill_summary_ = summary;
    fill_row_ = 0;
    fill_fit_pending_ = false;
    // Nothing to cancel any more: the rows are here.
    exec_btn->setEnabled(false);
    cancel_timer_->stop();
    // The table has its columns and (some of) its rows when the worker said they come.
    const bool prepared = items && fill_rows_expected_ == items->result().row_count();
    fill_rows_expected_ = 0;
    results_table->setUpdatesEnabled(false);
    if (!prepared) {
        // The rows are added as they are filled: adding all of them at once costs as much as
        // several slices.
        _clear_results();
        prepare_table(results_table, shown.headers, 0);
    }
    if (items) {
        shown_cells_ = new ResultCells(items, results_table);
    } else if (result.row_count() > 0) {
        // Beyond what a cell's position can name (the session's budget stops far earlier).
        display_results(std::move(result));
        fill_row_ = std::numeric_limits<std::size_t>::max();
    }
    results_table->setUpdatesEnabled(true);
    _fill_next_slice();
}

void DbViewerWidget::_prepare_rows(const QStringList &headers, std::size_t rows)
{
    // The statement is over (and committed): nothing to cancel any more, and a cancel asked
    // for just before has had its answer.
    exec_btn->setEnabled(false);
    cancel_timer_->stop();
    // The previous result stays on screen until the new one is filled in.
    results_table->setUpdatesEnabled(false);
    _clear_results();
    prepare_table(results_table, headers, 0);
    fill_rows_expected_ = rows;
    fill_timer_->start();
}

void DbViewerWidget::_fill_next_slice()
{
    // A slice ends after this long, so that the window keeps answering between slices.
    constexpr qint64 SLICE_MS = 20;
    // Rows are added to the table this many at a time, ahead of the cells filled into them.
    constexpr std::size_t ROWS_ADDED = 16384;
    const QueryResult *cells = shown_cells_ ? &shown_cells_->result() : nullptr;
    const std::size_t rows = cells ? cells->row_count() : 0;
    if (!cells && fill_rows_expected_ > 0) {
        // Rows for a result whose cells are still being made; one step per turn.
        const auto table_rows = static_cast<std::size_t>(results_table->rowCount());
        if (table_rows < fill_rows_expected_) {
            results_table->setRowCount(
                static_cast<int>(std::min(fill_rows_expected_, table_rows + ROWS_ADDED)));
            fill_timer_->start();
        }
        return;
    }
    if (fill_fit_pending_) {
        // The column fit after the first slice gets a turn of its own.
        fill_fit_pending_ = false;
        fit_columns(results_table);
        fill_timer_->start();
        return;
    }
    if (cells && fill_row_ < rows) {
        const std::size_t columns = cells->column_count();
        const std::size_t first = fill_row_;
        QAbstractItemModel *model = results_table->model();
        QElapsedTimer clock;
        clock.start();
        bool time_up = false;
        while (fill_row_ < rows && !time_up) {
            auto table_rows = static_cast<std::size_t>(results_table->rowCount());
            if (fill_row_ == table_rows) {
                table_rows = std::min(rows, table_rows + ROWS_ADDED);
                results_table->setRowCount(static_cast<int>(table_rows));
            }
            // One change notice per slice instead of one per cell, which would cost more than
            // the cell itself; sorting is off, so nothing else listens for them.
            const QSignalBlocker quiet(model);
            while (fill_row_ < table_rows) {
                auto index = static_cast<std::uint32_t>(fill_row_ * columns);
                for (std::size_t column = 0; column < columns; ++column)
                    results_table->setItem(static_cast<int>(fill_row_), static_cast<int>(column),
                                           shown_cells_->take_item(index++));
                ++fill_row_;
                if ((fill_row_ & 255) == 0 && clock.elapsed() >= SLICE_MS) {
                    time_up = true;
                    break;
                }
            }
        }
        emit model->dataChanged(
            model->index(static_cast<int>(first), 0),
            model->index(static_cast<int>(fill_row_) - 1, static_cast<int>(columns) - 1));
        if (fill_row_ < rows) {
            fill_fit_pending_ = first == 0;
            fill_timer_->start();
            return;
        }
        if (first == 0)
            fit_columns(results_table);
    } else if (fill_row_ == 0) {
        fit_columns(results_table);
    }
    exec_btn->setEnabled(true);
    _end_work(true, fill_summary_);
    if (fill_truncated_) {
        DbMessage message;
        message.icon = QMessageBox::Warning;
        message.title = QStringLiteral("Result Truncated");
        message.text = fill_truncation_note_;
        show_db_message(this, message);
    }
}

} // namespace corvane
