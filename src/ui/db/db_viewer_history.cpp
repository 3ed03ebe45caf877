// The database tab's part of the history: every text it executed, with where and how it ran,
// never the rows it returned.
#include "ui/db/db_viewer.h"

#include "core/db/db_engine.h"
#include "core/db/work/db_jobs.h"
#include "core/history/history_store.h"

#include <QDateTime>

namespace corvane {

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
        const auto rows = qint64(outcome.result.row_count());
        detail["rows"] = rows;
        entry.outcome = QStringLiteral("%1 rows").arg(rows);
        break;
    }
    case ExecuteOutcome::Kind::Info:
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
    case ExecuteOutcome::Kind::Nothing:
        return;
    }
    entry.outcome += QStringLiteral(" · %1 ms").arg(duration_ms);
    if (!database.isEmpty())
        entry.outcome += QStringLiteral(" · ") + database;
    entry.detail = std::move(detail);
    record_history(std::move(entry));
}

} // namespace corvane
