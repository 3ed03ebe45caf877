// DbViewerWidget: running the editor's text (SQL or a MongoDB find query) and showing the result.
#include "ui/db/db_viewer.h"

#include "core/db/results/query_result.h"
#include "core/db/work/db_connection.h"
#include "core/db/work/db_jobs.h"
#include "core/db/work/db_worker.h"
#include "ui/db/db_message_box.h"
#include "ui/db/results_model.h"
#include "ui/db/results_view.h"
#include "ui/db/status_texts.h"
#include "ui/editor/code_editor.h"

#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSplitter>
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

} // namespace

void DbViewerWidget::_clear_results()
{
    results_table->clear_results();
}

void DbViewerWidget::display_results(const QStringList &headers,
                                     const std::vector<QStringList> &rows)
{
    QueryResult result;
    result.start_rows(headers);
    for (const QStringList &row : rows) {
        for (qsizetype column = 0; column < headers.size(); ++column) {
            const QByteArray text = row.value(column).toUtf8();
            result.append_cell(std::string_view(text.constData(), std::size_t(text.size())));
        }
        result.end_row();
    }
    display_results(std::move(result));
}

void DbViewerWidget::display_results(QueryResult result)
{
    results_table->set_result(std::make_shared<const QueryResult>(std::move(result)));
    if (!results_sized_ && editor_splitter_ && editor_splitter_->isVisible()) {
        results_sized_ = true;
        // Once there is a result to read, it gets most of the height; the user's own sizes
        // stay after that.
        const QList<int> sizes = editor_splitter_->sizes();
        if (sizes.size() == 3) {
            const int shared = sizes[0] + sizes[1];
            editor_splitter_->setSizes({shared / 4, shared - shared / 4, sizes[2]});
        }
    }
}

void DbViewerWidget::_show_info(const QString &message)
{
    display_results({QStringLiteral("Info")}, {{message}});
}

void DbViewerWidget::execute_query()
{
    // A second Ctrl+Enter during a slow statement must not run it again. A view that lost its
    // connection reconnects first; one that never had one does nothing.
    if (connect_deferred_ && !work_running()) {
        // Runs once the connection and its switch to the context are over; a failure has
        // shown its box and runs nothing.
        connect(
            this, &DbViewerWidget::work_finished, this,
            [this](const QString &, bool succeeded) {
                if (succeeded)
                    execute_query();
            },
            Qt::SingleShotConnection);
        connect_server();
        return;
    }
    if (work_running() || (!current_conn && !had_connection_))
        return;
    // The selection when there is one (every SQL tool runs just that), else the whole text.
    const QTextCursor cursor = query_edit->textCursor();
    QString text
        = cursor.hasSelection() ? cursor.selection().toPlainText() : query_edit->toPlainText();
    if (text.trimmed().isEmpty())
        return;
    _post_execute(text, cursor.hasSelection() ? cursor.selectionStart() : 0);
}

void DbViewerWidget::_post_execute(const QString &text, int editor_offset)
{
    query_edit->clear_error_mark();
    executed_text_ = text;
    executed_offset_ = editor_offset;
    const QString database = db_selector->currentText();
    _begin_work(QStringLiteral("Execute"), QStringLiteral("Running query"), true);
    worker_->post([this, params = server_params, text, database,
                   reconnect = had_connection_](DbWorkState &state) {
        auto outcome = std::make_shared<ExecuteOutcome>(
            execute_work(state, params, text.toStdString(), database.toStdString(), reconnect));
        state.deliver([this, outcome, text, database] {
            _record_history(*outcome, text, database);
            _execute_done(*outcome);
        });
    });
}

void DbViewerWidget::_execute_done(ExecuteOutcome &outcome)
{
    current_conn = outcome.conn;
    current_tunnel = outcome.tunnel;
    results_summary_.clear();
    // The execution's own summary takes the status line, whatever the grid showed there.
    status_shows_order_ = false;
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
        const qint64 rows = qint64(outcome.result.row_count());
        const QString summary
            = (rows == 1 ? QStringLiteral("1 row in %1").arg(took)
                         : QStringLiteral("%1 rows in %2").arg(count_text(rows), took))
              + open_note;
        const bool truncated = outcome.result.truncated;
        const QString note = outcome.result.truncation_note;
        results_summary_ = summary;
        display_results(std::move(outcome.result));
        _end_work(true, summary);
        if (truncated) {
            DbMessage message;
            message.icon = QMessageBox::Warning;
            message.title = QStringLiteral("Result Truncated");
            message.text = note;
            show_db_message(this, message);
        }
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
            return;
        }
        _end_work(false, QStringLiteral("Query failed after %1").arg(took) + open_note);
        if (outcome.failure_shown) {
            _clear_results();
            return;
        }
        const WorkFailure &failure = outcome.failure;
        // A place the server names is marked before the box, which waits for the user.
        if (failure.position)
            _mark_error_position(*failure.position);
        DbMessage message;
        message.icon = QMessageBox::Critical;
        message.title = QStringLiteral("Query Execution Error");
        message.text
            = QStringLiteral("Error executing query:\n%1\n\n%2")
                  .arg(failure.from_server ? failure.server_text : failure.text, failure.detail);
        show_db_message(this, message);
        _clear_results();
        return;
    }
    }
}

void DbViewerWidget::_mark_error_position(std::size_t code_points)
{
    // The server counts code points of the text it got; the editor counts UTF-16 units.
    qsizetype unit = 0;
    for (std::size_t seen = 0; seen < code_points && unit < executed_text_.size(); ++seen)
        unit += executed_text_[unit].isHighSurrogate() && unit + 1 < executed_text_.size() ? 2 : 1;
    // Only while the editor still holds the text that ran, where it ran from.
    const QString now = query_edit->toPlainText();
    if (now.mid(executed_offset_, executed_text_.size()) != executed_text_)
        return;
    query_edit->mark_error_at(executed_offset_ + int(unit));
}

void DbViewerWidget::_results_columns_changed()
{
    // The filter bar names the grid's columns; a new result starts unfiltered.
    const QSignalBlocker quiet_text(results_filter);
    const QSignalBlocker quiet_column(filter_column);
    results_filter->clear();
    filter_column->clear();
    filter_column->addItem(QStringLiteral("All columns"));
    if (const std::shared_ptr<const QueryResult> &result = results_table->results_model()->result())
        filter_column->addItems(result->headers);
}

void DbViewerWidget::_shown_rows_changed()
{
    // The summary of an execution is the work's own line.
    if (work_running())
        return;
    const std::size_t total = results_table->results_model()->total_rows();
    if (results_table->ordering()) {
        status_line->setText(QStringLiteral("Ordering %1 rows…").arg(count_text(qint64(total))));
        status_shows_order_ = true;
    } else if (!results_table->filter_text().isEmpty()) {
        status_line->setText(
            QStringLiteral("%1 of %2 rows")
                .arg(count_text(results_table->rowCount()), count_text(qint64(total))));
        status_shows_order_ = true;
    } else if (status_shows_order_) {
        status_line->setText(results_summary_);
        status_shows_order_ = false;
    }
}

} // namespace corvane
