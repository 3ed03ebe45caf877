// SSHWorker's transfers as the view's transfer list runs them: a file or a whole folder in
// either direction, cancellable between blocks, reported by the transfer's id.
#include "core/ssh/ssh_worker.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace corvane {

namespace {

constexpr qint64 UPDATE_INTERVAL_MS = 100;

// What a folder transfer has to do, found before the first byte moves: the folders to make
// (parents first) and the files with their sizes.
struct TransferPlan
{
    struct File
    {
        QString from;
        QString to;
        qint64 size;
    };
    std::vector<QString> folders;
    std::vector<File> files;
    qint64 total = 0;
};

QString child(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? u'/' + name : folder + u'/' + name;
}

} // namespace

QString SSHWorker::ensure_remote_dir(const QString &path)
{
    std::lock_guard lock(session_lock_);
    if (!sftp_ready())
        return QStringLiteral("The SFTP session is closed.");
    const QByteArray target = resolve(path).toUtf8();
    if (sftp_mkdir(sftp.get(), target.constData(), 0755) == 0)
        return {};
    const QString failure = last_error();
    // SFTP version 3 has no "already exists" status: the server's own answer for the path is
    // what decides whether a folder is already there.
    if (SftpAttributes attributes{sftp_stat(sftp.get(), target.constData())}) {
        if ((attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
            && (attributes->permissions & S_IFMT) == S_IFDIR)
            return {};
    }
    return failure;
}

void SSHWorker::make_remote_dir(const QString &path)
{
    const OperationScope operation(*this);
    QString failure;
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
        if (sftp_mkdir(sftp.get(), resolve(path).toUtf8().constData(), 0755) < 0)
            failure = last_error();
    }
    if (!failure.isEmpty()) {
        emit sftp_error(QStringLiteral("New folder failed: %1").arg(failure));
        return;
    }
    list_remote_dir(QStringLiteral("."));
}

void SSHWorker::run_transfer(SftpTransfer &transfer)
{
    const OperationScope operation(*this);
    const bool upload = transfer.direction == SftpTransfer::Direction::Upload;
    const quint64 id = transfer.id;
    auto finish = [&](const QString &failure) {
        if (transfer.cancelled.load())
            emit transfer_finished(id, SftpTransfer::Cancelled, QString());
        else if (!failure.isEmpty())
            emit transfer_finished(
                id, SftpTransfer::Failed,
                QStringLiteral("%1 failed: %2")
                    .arg(upload ? QStringLiteral("Upload") : QStringLiteral("Download"), failure));
        else
            emit transfer_finished(id, SftpTransfer::Done, QString());
    };
    if (transfer.cancelled.load()) {
        finish({});
        return;
    }
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready()) {
            finish(QStringLiteral("The SFTP session is closed."));
            return;
        }
    }

    // The plan: one file, or a folder walked through to the end first so that the total is
    // known. Links to folders are not followed (they could lead back up the tree).
    TransferPlan plan;
    QString failure;
    const QString to_root = upload ? transfer.remote_path : transfer.local_path;
    if (upload) {
        const QFileInfo root(transfer.local_path);
        if (root.isDir() && !root.isSymLink()) {
            plan.folders.push_back(to_root);
            QDirIterator it(transfer.local_path,
                            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const QFileInfo info = it.fileInfo();
                const QString relative
                    = QDir(transfer.local_path).relativeFilePath(info.filePath());
                if (info.isDir()) {
                    if (!info.isSymLink())
                        plan.folders.push_back(to_root + u'/' + relative);
                } else {
                    plan.files.push_back({info.filePath(), to_root + u'/' + relative, info.size()});
                    plan.total += info.size();
                }
            }
            // QDirIterator lists a folder's entries before it goes into the next folder, but
            // the order of folders is not parents-first for every file system: sort by depth.
            std::stable_sort(
                plan.folders.begin(), plan.folders.end(),
                [](const QString &a, const QString &b) { return a.count(u'/') < b.count(u'/'); });
        } else {
            plan.files.push_back({transfer.local_path, to_root, root.size()});
            plan.total = root.size();
        }
    } else {
        std::lock_guard lock(session_lock_);
        const QByteArray root_path = resolve(transfer.remote_path).toUtf8();
        SftpAttributes root{sftp_stat(sftp.get(), root_path.constData())};
        const bool folder = root && (root->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
                            && (root->permissions & S_IFMT) == S_IFDIR;
        if (!folder) {
            const qint64 size
                = root && (root->flags & SSH_FILEXFER_ATTR_SIZE) ? qint64(root->size) : -1;
            plan.files.push_back({transfer.remote_path, to_root, size});
            plan.total = size;
        } else {
            // Breadth first, one folder open at a time.
            std::vector<std::pair<QString, QString>> pending{
                {QString::fromUtf8(root_path), to_root}};
            plan.folders.push_back(to_root);
            for (std::size_t next = 0; next < pending.size() && failure.isEmpty(); ++next) {
                const auto [remote_folder, local_folder] = pending[next];
                SftpDir dir(sftp_opendir(sftp.get(), remote_folder.toUtf8().constData()));
                if (!dir) {
                    failure = last_error();
                    break;
                }
                while (SftpAttributes entry{sftp_readdir(sftp.get(), dir.get())}) {
                    const QString name = QString::fromUtf8(entry->name);
                    if (name == QLatin1String(".") || name == QLatin1String(".."))
                        continue;
                    // A name from the server never climbs out of the chosen folder.
                    if (name.contains(u'/'))
                        continue;
                    const quint32 type = (entry->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
                                             ? (entry->permissions & S_IFMT)
                                             : 0;
                    if (type == S_IFDIR) {
                        pending.emplace_back(child(remote_folder, name),
                                             local_folder + u'/' + name);
                        plan.folders.push_back(local_folder + u'/' + name);
                    } else if (type == S_IFREG || type == 0) {
                        const qint64 size
                            = (entry->flags & SSH_FILEXFER_ATTR_SIZE) ? qint64(entry->size) : 0;
                        plan.files.push_back(
                            {child(remote_folder, name), local_folder + u'/' + name, size});
                        plan.total += size;
                    }
                    // Links, sockets and devices are left where they are.
                }
                if (failure.isEmpty() && !sftp_dir_eof(dir.get()))
                    failure = last_error();
            }
        }
    }

    for (const QString &folder : plan.folders) {
        if (!failure.isEmpty() || transfer.cancelled.load())
            break;
        if (upload)
            failure = ensure_remote_dir(folder);
        else if (!QDir().mkpath(folder))
            failure = QStringLiteral("Cannot create the folder %1").arg(folder);
    }

    qint64 done = 0;
    QElapsedTimer since_update;
    since_update.start();
    emit transfer_update(id, 0, plan.total);
    auto moved = [&](qint64 count) {
        done += count;
        if (since_update.elapsed() >= UPDATE_INTERVAL_MS) {
            since_update.restart();
            emit transfer_update(id, done, plan.total);
        }
    };
    for (const TransferPlan::File &file : plan.files) {
        if (!failure.isEmpty() || transfer.cancelled.load())
            break;
        failure = upload ? upload_one(file.from, file.to, moved, &transfer.cancelled)
                         : download_one(file.from, file.to, moved, &transfer.cancelled);
    }
    if (failure.isEmpty() && !transfer.cancelled.load())
        emit transfer_update(id, done, plan.total < 0 ? done : plan.total);
    finish(failure);
    if (upload && failure.isEmpty() && !transfer.cancelled.load())
        list_remote_dir(QStringLiteral("."));
}

} // namespace corvane
