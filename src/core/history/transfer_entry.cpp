/*
 * Turns the end of one transfer into a history entry in a single pass. The byte count is settled
 * first, size and speed are derived from it, and the outcome switch comes last because its texts
 * are built from both.
 */
#include "core/history/transfer_entry.h"

#include <QLocale>

#include <algorithm>

namespace corvane {

HistoryEntry transfer_history_entry(const TransferEnd &end)
{
    const bool upload = end.direction == SftpTransfer::Direction::Upload;
    HistoryEntry entry;
    entry.tool = QStringLiteral("sftp");
    entry.connection = end.connection;
    entry.at_ms = end.at_ms;
    // Source first, as the transfer list's tooltip reads.
    entry.text = upload ? QStringLiteral("upload %1 -> %2").arg(end.local_path, end.remote_path)
                        : QStringLiteral("download %1 -> %2").arg(end.remote_path, end.local_path);

    // A finished transfer moved the whole file even when its last block was not reported.
    const qint64 bytes
        = end.outcome == SftpTransfer::Done ? std::max(end.bytes, end.total) : end.bytes;
    // The C locale keeps the stored text the same whatever the user's language settings are.
    const QLocale c = QLocale::c();
    Json detail = Json::object();
    detail["direction"] = upload ? "upload" : "download";
    detail["local_path"] = end.local_path.toStdString();
    detail["remote_path"] = end.remote_path.toStdString();
    detail["size"] = std::max<qint64>(bytes, 0);
    // An unknown total of -1 leaves the member out instead of storing a negative size.
    if (end.total >= 0)
        detail["total"] = end.total;
    detail["elapsed_ms"] = end.elapsed_ms;
    QString speed;
    // Without a timed block there is nothing to divide by, so the speed text stays empty and the
    // member is null. Otherwise 5,000,000 bytes in 2,000 ms give 2,500,000 per second.
    if (end.elapsed_ms > 0 && bytes > 0) {
        const auto per_second = qint64(double(bytes) * 1000.0 / double(end.elapsed_ms));
        detail["speed_bytes_per_s"] = per_second;
        speed = QStringLiteral(" at ") + c.formattedDataSize(per_second) + QStringLiteral("/s");
    } else {
        detail["speed_bytes_per_s"] = nullptr;
    }
    const QString size = c.formattedDataSize(std::max<qint64>(bytes, 0));
    switch (end.outcome) {
    case SftpTransfer::Done:
        detail["result"] = "done";
        entry.outcome
            = (upload ? QStringLiteral("Uploaded ") : QStringLiteral("Downloaded ")) + size + speed;
        break;
    case SftpTransfer::Cancelled:
        detail["result"] = "cancelled";
        entry.ok = false;
        entry.outcome = QStringLiteral("Cancelled after ") + size;
        break;
    // An outcome other than Done or Cancelled counts as a failure, with a plain word when the
    // worker left no text.
    default:
        detail["result"] = "failed";
        detail["error"] = end.error.toStdString();
        entry.ok = false;
        entry.outcome = end.error.isEmpty() ? QStringLiteral("Failed") : end.error;
        break;
    }
    entry.detail = std::move(detail);
    return entry;
}

} // namespace corvane
