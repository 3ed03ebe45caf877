// The API tab's part of the history: each request sent, whole, with every secret replaced by
// the marker, and the start of its response.
#include "ui/api/api_tester.h"

#include "core/history/history_store.h"
#include "core/history/secret_marks.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>

namespace corvane {

// Attaches a one-time snapshot of the request to the worker that sends it, and writes the history
// entry when that worker reports. It must be called before the result is emitted, or no entry is
// made.
void ApiTesterWidget::_record_history_of(ApiWorker *sent)
{
    if (!get_history_store())
        return;
    // Time, request and line are taken now and captured by value, since the fields may be edited
    // before the response arrives.
    const qint64 at_ms = QDateTime::currentMSecsSinceEpoch();
    const Json request = history_request();
    const QString line
        = method_combo->currentText() + u' ' + url_without_password(url_input->text().trimmed());
    connect(sent, &ApiWorker::result_ready, this,
            [at_ms, request, line](int status, const QString &elapsed, const QString &body,
                                   const QString & /*headers*/, const QString &error) {
                HistoryEntry entry;
                entry.tool = QStringLiteral("http");
                entry.at_ms = at_ms;
                entry.text = line;
                // A 302 counts as a success and a 404 does not; a transport error fails whatever
                // the status.
                entry.ok = error.isEmpty() && status < 400;
                entry.outcome
                    = error.isEmpty() ? QStringLiteral("%1 · %2").arg(status).arg(elapsed) : error;
                Json detail = Json::object();
                detail["request"] = request;
                detail["status"] = status;
                detail["elapsed"] = elapsed.toStdString();
                // The length of the whole body, so a reader can tell when response_start was cut.
                detail["response_chars"] = body.size();
                detail["response_start"]
                    = body.left(HistoryStore::RESPONSE_BODY_BYTES).toStdString();
                if (!error.isEmpty())
                    detail["error"] = error.toStdString();
                entry.detail = std::move(detail);
                record_history(std::move(entry));
            });
}

} // namespace corvane
