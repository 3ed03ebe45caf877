// The transfer list's part of the history: each transfer once, when it ends, under the saved
// connection of the view that holds the list.
#include "ui/ssh/transfer_list.h"

#include "core/history/transfer_entry.h"

#include <QDateTime>

namespace corvane {

void TransferList::record_end(const Row &row, const QString &error) const
{
    if (!get_history_store())
        return;
    TransferEnd end;
    end.direction = row.transfer->direction;
    end.local_path = row.transfer->local_path;
    end.remote_path = row.transfer->remote_path;
    // The shell names a view after its saved connection; the list sits somewhere inside it.
    for (const QObject *up = this; up && end.connection.isEmpty(); up = up->parent())
        end.connection = up->property("corvane_connection_name").toString();
    end.bytes = row.done;
    end.total = row.total;
    end.elapsed_ms = row.clock.isValid() ? row.clock.elapsed() : 0;
    switch (row.state) {
    case State::Done:
        end.outcome = SftpTransfer::Done;
        break;
    case State::Cancelled:
        end.outcome = SftpTransfer::Cancelled;
        break;
    default:
        end.outcome = SftpTransfer::Failed;
        break;
    }
    end.error = error;
    end.at_ms = QDateTime::currentMSecsSinceEpoch();
    record_history(transfer_history_entry(end));
}

} // namespace corvane
