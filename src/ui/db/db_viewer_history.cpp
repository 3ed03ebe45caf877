// The database tab's part of the history: every text it executed, with where and how it ran,
// never the rows it returned.
#include "ui/db/db_viewer.h"

#include "core/db/db_engine.h"
#include "core/db/work/db_jobs.h"
#include "core/history/history_store.h"
#include "ui/editor/code_editor.h"
#include "ui/history/db_history_panel.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPushButton>

namespace corvane {

// Turns each finished execution into one history entry and provides the panel that lists them. The
// worker's result arrives through _post_execute, which calls this before _execute_done: that one
// moves the rows into the grid and may open a message box, so the row count and the duration have
// to be taken first. The entry gets a short outcome line and a JSON detail. Both methods share
// history_panel, which must be set up before an execution is recorded.
void DbViewerWidget::_record_history(const ExecuteOutcome &outcome, const QString &text,
                                     const QString &database)
{
    if (outcome.kind == ExecuteOutcome::Kind::Nothing || !get_history_store())
        return;
    HistoryEntry entry;
    entry.tool = engine_of(server_params) == DbEngine::MongoDB ? QStringLiteral("mongo")
                                                               : QStringLiteral("sql");
    entry.connection = property("corvane_connection_name").toString();
    entry.at_ms = work_started_ms_;
    entry.text = text;
    const qint64 duration_ms = QDateTime::currentMSecsSinceEpoch() - work_started_ms_;
    Json detail = Json::object();
    detail["database"] = database.toStdString();
    detail["duration_ms"] = duration_ms;
    detail["transaction_open"] = outcome.transaction_open;
    switch (outcome.kind) {
    case ExecuteOutcome::Kind::Rows: {
        // Rows held in the result: when it was truncated, fewer than the statement produced.
        const auto rows = qint64(outcome.result.row_count());
        detail["rows"] = rows;
        entry.outcome = QStringLiteral("%1 rows").arg(rows);
        break;
    }
    case ExecuteOutcome::Kind::Info:
        // A negative count means there is none to report, so the info text stands in; 0 still
        // reads "0 rows affected".
        if (outcome.affected_rows >= 0) {
            detail["rows_affected"] = outcome.affected_rows;
            entry.outcome = QStringLiteral("%1 rows affected").arg(outcome.affected_rows);
        } else {
            entry.outcome = outcome.info;
        }
        break;
    case ExecuteOutcome::Kind::Failed:
        entry.ok = false;
        detail["error"] = outcome.failure.text.toStdString();
        entry.outcome = outcome.failure.text;
        break;
    case ExecuteOutcome::Kind::Cancelled:
        entry.ok = false;
        entry.outcome = QStringLiteral("Cancelled");
        break;
    // Already turned away by the first check.
    case ExecuteOutcome::Kind::Nothing:
        return;
    }
    // Three rows in 12 ms from a database named shop read "3 rows · 12 ms · shop".
    entry.outcome += QStringLiteral(" · %1 ms").arg(duration_ms);
    if (!database.isEmpty())
        entry.outcome += QStringLiteral(" · ") + database;
    entry.detail = std::move(detail);
    record_history(std::move(entry));
    // A closed panel can be skipped, as the button's handler refreshes it on opening.
    if (history_panel->isVisible())
        history_panel->refresh();
}

void DbViewerWidget::_setup_history_panel(QHBoxLayout *editor_row, QHBoxLayout *toolbar)
{
    history_btn = new QPushButton(QStringLiteral("History"));
    history_btn->setCheckable(true);
    history_btn->setToolTip(QStringLiteral("The statements this connection ran"));
    toolbar->addWidget(history_btn);
    history_panel = new DbHistoryPanel;
    // Starts hidden to match the unchecked button; toggled fires only on a change.
    history_panel->hide();
    editor_row->addWidget(history_panel, 2);
    connect(history_btn, &QPushButton::toggled, this, [this](bool shown) {
        history_panel->setVisible(shown);
        if (!shown)
            return;
        // The shell names the view after its saved connection once it has made it.
        history_panel->set_connection(property("corvane_connection_name").toString());
        history_panel->refresh();
    });
    // Into the editor to be read or changed, never run from here.
    connect(history_panel, &DbHistoryPanel::statement_chosen, this, [this](const QString &text) {
        query_edit->setPlainText(text);
        query_edit->setFocus();
    });
}

} // namespace corvane
