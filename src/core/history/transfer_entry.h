// The history entry of one finished SFTP transfer: which way, both paths, the bytes moved, the
// speed and how it ended. Never anything of the file's contents. Pure function; any thread.
#pragma once

#include "core/history/history_store.h"
#include "core/ssh/sftp_transfer.h"

namespace corvane {

struct TransferEnd
{
    SftpTransfer::Direction direction = SftpTransfer::Direction::Upload;
    QString local_path;
    QString remote_path;
    QString connection;    // the saved connection's name
    qint64 bytes = 0;      // moved when it ended
    qint64 total = -1;     // the whole size, -1 when the worker never knew it
    qint64 elapsed_ms = 0; // from the first block to the end; 0 when no block was timed
    int outcome = SftpTransfer::Done;
    QString error;    // the worker's text of a failure
    qint64 at_ms = 0; // when it ended, ms since the epoch
};

HistoryEntry transfer_history_entry(const TransferEnd &end);

} // namespace corvane
