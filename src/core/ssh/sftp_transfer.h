// One file or folder moving between this machine and the server: what the view asked for, and
// the switch that cancels it. Made on the UI thread, carried out on an operation thread; only
// `cancelled` changes after the start, and any thread may set it.
#pragma once

#include <QMetaType>
#include <QString>

#include <atomic>

namespace corvane {

struct SftpTransfer
{
    enum class Direction { Upload, Download };
    // How a transfer ended, as SSHWorker::transfer_finished reports it.
    enum Outcome : int { Done = 0, Failed = 1, Cancelled = 2 };

    quint64 id = 0;
    Direction direction = Direction::Upload;
    // A file, or a folder that moves with everything in it.
    QString local_path;
    QString remote_path;
    std::atomic<bool> cancelled{false};
};

} // namespace corvane
