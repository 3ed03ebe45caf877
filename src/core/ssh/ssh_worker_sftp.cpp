// SSHWorker's SFTP side: listings and the four file operations, each on its caller's thread,
// taking the session lock once per listing and once per block moved.
#include "core/ssh/ssh_worker.h"

#include "core/ssh/download_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace corvane {

namespace {

constexpr qint64 PROGRESS_INTERVAL_MS = 100;

// Takes what follows the last slash: "/srv/a.txt" gives "a.txt", a path without a slash comes back
// whole, and one ending in a slash gives an empty name.
QString file_name_of(const QString &remote_path)
{
    return remote_path.section(u'/', -1);
}

// Throttles transfer_progress to one emission per interval.
class ProgressPacer
{
public:
    // The timer starts with the transfer, so one that ends within the first interval emits no
    // progress; its end is told by the completion or error signal.
    ProgressPacer() { timer_.start(); }
    bool due()
    {
        // A block that comes too early leaves the timer running, so the interval counts from the
        // last emission and not from the last block. The caller adds up its bytes before asking,
        // so skipped blocks still show in the next figure.
        if (timer_.elapsed() < PROGRESS_INTERVAL_MS)
            return false;
        timer_.restart();
        return true;
    }

private:
    QElapsedTimer timer_;
};

} // namespace

// Turns one SFTP attribute record into the JSON entry of a listing. An unknown size or time
// becomes null, which keeps it apart from a real zero; an entry whose permissions were not sent
// counts as no directory.
Json SSHWorker::file_entry(const sftp_attributes_struct &attributes)
{
    Json record = Json::object();
    record["name"] = QString::fromUtf8(attributes.name ? attributes.name : "").toStdString();
    record["is_dir"] = (attributes.flags & SSH_FILEXFER_ATTR_PERMISSIONS)
                       && (attributes.permissions & S_IFMT) == S_IFDIR;
    // libssh leaves a field that the server did not send at zero; only the flags tell.
    if (attributes.flags & SSH_FILEXFER_ATTR_SIZE)
        record["size"] = attributes.size;
    else
        record["size"] = nullptr;
    if (attributes.flags & (SSH_FILEXFER_ATTR_ACMODTIME | SSH_FILEXFER_ATTR_MODIFYTIME))
        record["mtime"] = attributes.mtime;
    else
        record["mtime"] = nullptr;
    return record;
}

// Call it with session_lock_ held, and do the work under that same lock: once the lock is released
// the answer may no longer hold.
bool SSHWorker::sftp_ready() const
{
    return sftp != nullptr;
}

// Makes a relative path absolute against cwd_: with "/home/a", "b" becomes "/home/a/b"; the root
// is handled apart so that "/" gives "/b" and not "//b". Before the first listing cwd_ is empty
// and the path goes to the server as it is. Callers hold session_lock_, under which
// list_remote_dir changes cwd_.
QString SSHWorker::resolve(const QString &path) const
{
    if (path.startsWith(u'/') || cwd_.isEmpty())
        return path;
    return cwd_ == QLatin1String("/") ? u'/' + path : cwd_ + u'/' + path;
}

// Enters a directory and lists it; "." lists the current one again, which is how the operations
// below refresh the view. Results are gathered under session_lock_ and the signal is emitted after
// its release. Without an SFTP session it returns with no signal at all.
void SSHWorker::list_remote_dir(const QString &path)
{
    const OperationScope operation(*this);
    Json listing = Json::array();
    QString failure;
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
        sftp_session session = sftp.get();

        // Changing directory: the server resolves the path; it only counts when the result is
        // a directory we can open. Otherwise the listing stays where it was.
        SftpDir dir;
        SshText resolved(sftp_canonicalize_path(session, resolve(path).toUtf8().constData()));
        if (resolved) {
            dir.reset(sftp_opendir(session, resolved.get()));
            // cwd_ moves only after the directory has opened, so a path that resolves but cannot
            // be opened leaves later relative paths as they were.
            if (dir)
                cwd_ = QString::fromUtf8(resolved.get());
        }
        // On the first listing cwd_ is still empty, so there is nothing to fall back to and the
        // failure is reported. Later, a refused directory yields the listing of the old one.
        if (!dir && !cwd_.isEmpty())
            dir.reset(sftp_opendir(session, cwd_.toUtf8().constData()));
        if (!dir) {
            failure = last_error();
        } else {
            struct Entry
            {
                std::string name;
                bool is_dir;
                Json record;
            };
            std::vector<Entry> entries;
            while (SftpAttributes attributes{sftp_readdir(session, dir.get())}) {
                const std::string name = QString::fromUtf8(attributes->name).toStdString();
                if (name == "." || name == "..")
                    continue;
                Json record = file_entry(*attributes);
                const bool is_dir = record["is_dir"].get<bool>();
                entries.push_back({name, is_dir, std::move(record)});
            }
            // sftp_readdir returns null both at the end and on an error. Only this check tells
            // them apart, and a listing that broke off is reported as a failure instead of being
            // shown as complete.
            if (!sftp_dir_eof(dir.get())) {
                failure = last_error();
            } else {
                // UTF-8 byte order is code-point order.
                std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
                    // Directories come before files, each group by name: directory "z" precedes
                    // file "a", and among files "Z" precedes "a".
                    if (a.is_dir != b.is_dir)
                        return a.is_dir;
                    return a.name < b.name;
                });
                // The first element of the array is not a file but an object holding the current
                // directory; the entries follow it.
                Json cwd = Json::object();
                cwd["cwd"] = cwd_.toStdString();
                listing.push_back(std::move(cwd));
                for (Entry &entry : entries)
                    listing.push_back(std::move(entry.record));
            }
        }
    }
    if (!failure.isEmpty())
        emit sftp_error(failure);
    else
        emit file_list_ready(listing);
}

// Wraps upload_one with signals: throttled progress while it runs, then an error, or completion
// and a fresh listing. The lock taken here covers only the early check; upload_one checks again,
// since the session may go in between.
void SSHWorker::upload_file(const QString &local_path, const QString &remote_path)
{
    const OperationScope operation(*this);
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
    }
    const QString name = QFileInfo(local_path).fileName();
    const qint64 total = QFileInfo(local_path).size();
    qint64 done = 0;
    ProgressPacer pacer;
    const QString failure = upload_one(
        local_path, remote_path,
        [&](qint64 count) {
            done += count;
            if (pacer.due())
                emit transfer_progress(name, done, total);
        },
        nullptr);
    if (!failure.isEmpty()) {
        emit sftp_error(QStringLiteral("Upload failed: %1").arg(failure));
        return;
    }
    emit upload_complete(QStringLiteral("Uploaded %1").arg(name));
    list_remote_dir(QStringLiteral("."));
}

// Returns an empty string on success, otherwise the text of the failure. It takes session_lock_
// itself, so the caller must not hold it. `moved` gets the size of each block once written and
// runs without the lock; `cancel` may be null and is looked at before each block.
QString SSHWorker::upload_one(const QString &local_path, const QString &remote_path,
                              const std::function<void(qint64)> &moved,
                              const std::atomic<bool> *cancel)
{
    QFile local(local_path);
    if (!local.open(QIODevice::ReadOnly))
        return local.errorString();

    // Written under a hidden name beside the target and renamed over it only when complete,
    // so a failed or cancelled upload never leaves a truncated file under the target's name
    // (nor destroys the file it would replace).
    QString target;
    QString temporary;
    SftpFile remote;
    QString failure;
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return QStringLiteral("The SFTP session is closed.");
        // Resolved once, at the start: a change of directory during the transfer must not send the
        // final rename elsewhere.
        target = resolve(remote_path);
        const qsizetype slash = target.lastIndexOf(u'/');
        // For "/srv/a.txt" this gives "/srv/.a.txt.<random hex>.part". Staying in the target's
        // directory lets a plain rename finish the job.
        temporary = (slash < 0 ? QString() : target.left(slash + 1))
                    + QStringLiteral(".%1.%2.part")
                          .arg(file_name_of(target),
                               QString::number(QRandomGenerator::global()->generate64(), 16));
        // O_EXCL makes the open fail if the name is already taken, so no existing file is
        // overwritten. On failure here there is nothing to remove yet.
        remote.reset(sftp_open(sftp.get(), temporary.toUtf8().constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0644));
        if (!remote)
            return last_error();
    }

    // One block per lock, so that typing and shell output go on during the transfer.
    QByteArray block(UPLOAD_BLOCK, Qt::Uninitialized);
    while (true) {
        if (cancel && cancel->load()) {
            failure = QStringLiteral("Cancelled");
            break;
        }
        const qint64 count = local.read(block.data(), block.size());
        if (count < 0) {
            failure = local.errorString();
            break;
        }
        // The end of the local file. An empty file gets here on the first pass and still goes
        // through the close and rename below, so it arrives as an empty remote file.
        if (count == 0)
            break;
        {
            std::lock_guard lock(session_lock_);
            const ssize_t written = sftp_write(remote.get(), block.constData(), size_t(count));
            if (written != count) {
                failure = last_error();
                break;
            }
        }
        moved(count);
    }
    std::lock_guard lock(session_lock_);
    // Closed by hand to see the result, since a server may report a failed write only now;
    // release() keeps the handle from being closed twice. The rename has to wait for this answer.
    const int closed = sftp_close(remote.release());
    if (failure.isEmpty() && closed != SSH_NO_ERROR)
        failure = last_error();
    if (failure.isEmpty())
        failure = replace_with(temporary, target);
    // Also reached when replace_with fails, as the new data then still has its temporary name. The
    // unlink's own result is ignored so that the first failure is the one returned.
    if (!failure.isEmpty())
        sftp_unlink(sftp.get(), temporary.toUtf8().constData());
    return failure;
}

// Runs with session_lock_ held by upload_one and takes no lock itself. Returns an empty string
// once `target` names the new file; after a failure `temporary` is left for the caller to remove.
QString SSHWorker::replace_with(const QString &temporary, const QString &target)
{
    const QByteArray from = temporary.toUtf8();
    const QByteArray to = target.toUtf8();
    if (sftp_rename(sftp.get(), from.constData(), to.constData()) == 0)
        return {};
    // Saved before the lstat, which may replace the session's last error. If no target exists, the
    // name was free and the rename failed for another reason, so this first error is the one to
    // return.
    const QString failure = last_error();
    // SFTP version 3 renames only onto a free name. An existing target steps aside under a
    // hidden name first and is removed once the new file has its name; should that rename
    // fail, it gets its name back. Only between the two renames is the name free.
    SftpAttributes existing{sftp_lstat(sftp.get(), to.constData())};
    if (!existing)
        return failure;
    const QByteArray aside = (temporary + QStringLiteral(".old")).toUtf8();
    if (sftp_rename(sftp.get(), to.constData(), aside.constData()) < 0)
        return last_error();
    if (sftp_rename(sftp.get(), from.constData(), to.constData()) < 0) {
        // Read before the old file is renamed back, as that call may change the last error.
        const QString error = last_error();
        sftp_rename(sftp.get(), aside.constData(), to.constData());
        return error;
    }
    // The new file already has its name, so a failure to remove the old one does not make the
    // upload fail.
    sftp_unlink(sftp.get(), aside.constData());
    return {};
}

void SSHWorker::download_file(const QString &remote_path, const QString &local_path)
{
    const OperationScope operation(*this);
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
    }
    const QString name = file_name_of(remote_path);
    // Stays -1 unless download_one learns the size from the server. The progress lambda reads it
    // by reference and so sees the value filled in before the first block.
    qint64 total = -1;
    qint64 done = 0;
    ProgressPacer pacer;
    const QString failure = download_one(
        remote_path, local_path,
        [&](qint64 count) {
            done += count;
            if (pacer.due())
                emit transfer_progress(name, done, total);
        },
        nullptr, &total);
    if (!failure.isEmpty()) {
        emit sftp_error(QStringLiteral("Download failed: %1").arg(failure));
        return;
    }
    emit download_complete(QStringLiteral("Downloaded %1").arg(name));
}

// Returns an empty string on success, otherwise the failure text, and locks session_lock_ itself.
// Reads are pipelined: requests for consecutive blocks are queued in in_flight and answered from
// the front, so blocks reach the local file in order. `size` and `cancel` may be null.
QString SSHWorker::download_one(const QString &remote_path, const QString &local_path,
                                const std::function<void(qint64)> &moved,
                                const std::atomic<bool> *cancel, qint64 *size)
{
    SftpFile remote;
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return QStringLiteral("The SFTP session is closed.");
        remote.reset(sftp_open(sftp.get(), resolve(remote_path).toUtf8().constData(), O_RDONLY, 0));
        if (!remote)
            return last_error();
        if (SftpAttributes attributes{sftp_fstat(remote.get())}) {
            if (size && (attributes->flags & SSH_FILEXFER_ATTR_SIZE))
                *size = qint64(attributes->size);
        }
    }

    DownloadFile local(local_path);
    if (!local.open()) {
        const QString error = local.errorString();
        // The remote handle is closed explicitly because closing talks to the server and needs the
        // lock, which the destructor would not take.
        std::lock_guard lock(session_lock_);
        sftp_close(remote.release());
        return error;
    }

    // Several read requests stay in flight; each answer is taken under the lock on its own.
    struct Request
    {
        int id;
        quint64 offset;
    };
    std::deque<Request> in_flight;
    quint64 next_offset = 0;
    bool at_end = false;
    QString failure;
    // Fills the queue up to its limit; call it with session_lock_ held. libssh advances the file's
    // own offset with each request, and next_offset keeps step with it, so each queued request
    // knows where its block begins.
    auto request_more = [&] {
        while (!at_end && failure.isEmpty()
               && in_flight.size() < size_t(DOWNLOAD_REQUESTS_IN_FLIGHT)) {
            const int id = sftp_async_read_begin(remote.get(), TRANSFER_BLOCK);
            if (id < 0) {
                failure = last_error();
                return;
            }
            in_flight.push_back({id, next_offset});
            next_offset += TRANSFER_BLOCK;
        }
    };
    // Answers still owed by the server must be collected, or libssh keeps them.
    auto drain = [&] {
        std::vector<char> scratch(TRANSFER_BLOCK);
        while (!in_flight.empty()) {
            sftp_async_read(remote.get(), scratch.data(), TRANSFER_BLOCK,
                            uint32_t(in_flight.front().id));
            in_flight.pop_front();
        }
    };

    QByteArray block(TRANSFER_BLOCK, Qt::Uninitialized);
    {
        std::lock_guard lock(session_lock_);
        request_more();
    }
    while (failure.isEmpty() && !in_flight.empty()) {
        int count = 0;
        {
            std::lock_guard lock(session_lock_);
            if (cancel && cancel->load()) {
                failure = QStringLiteral("Cancelled");
                drain();
                break;
            }
            const Request request = in_flight.front();
            in_flight.pop_front();
            count
                = sftp_async_read(remote.get(), block.data(), TRANSFER_BLOCK, uint32_t(request.id));
            if (count < 0) {
                failure = last_error();
                drain();
                break;
            }
            // The end of the file. With at_end set nothing more is requested, and the emptied
            // queue ends the loop.
            if (count == 0) {
                at_end = true;
                drain();
            } else if (count < TRANSFER_BLOCK) {
                // A short answer: the requests after it asked for the wrong offsets. Discard
                // them and go on from where this one ended.
                drain();
                // Were TRANSFER_BLOCK 100, a file of 250 bytes would answer 100, 100 and then 50
                // at offset 200. The requests from 300 on are dropped, reading resumes at 250, and
                // the next answer of 0 marks the end. A short answer in mid-file is handled the
                // same way, without a gap.
                next_offset = request.offset + quint64(count);
                if (sftp_seek64(remote.get(), next_offset) < 0)
                    failure = last_error();
                request_more();
            } else {
                request_more();
            }
        }
        if (count > 0) {
            // Written without the lock, so a slow local disk does not hold up the shell.
            if (!local.write(block.constData(), count)) {
                failure = local.errorString();
                std::lock_guard lock(session_lock_);
                drain();
                break;
            }
            moved(count);
        }
    }
    {
        std::lock_guard lock(session_lock_);
        sftp_close(remote.release());
    }
    // The local file is committed only after a complete transfer; a failed commit is cancelled
    // like any other failure.
    if (failure.isEmpty() && !local.commit())
        failure = local.errorString();
    if (!failure.isEmpty())
        local.cancel();
    return failure;
}

void SSHWorker::delete_remote(const QString &remote_path, bool is_dir)
{
    const OperationScope operation(*this);
    QString failure;
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
        const QByteArray path = resolve(remote_path).toUtf8();
        // The protocol has separate requests for directories and files, so the caller must say
        // which it is. rmdir removes only an empty directory; nothing here deletes its contents
        // first.
        const int result = is_dir ? sftp_rmdir(sftp.get(), path.constData())
                                  : sftp_unlink(sftp.get(), path.constData());
        if (result < 0)
            failure = last_error();
    }
    if (!failure.isEmpty()) {
        emit sftp_error(QStringLiteral("Delete failed: %1").arg(failure));
        return;
    }
    list_remote_dir(QStringLiteral("."));
}

void SSHWorker::rename_remote(const QString &old_path, const QString &new_path)
{
    const OperationScope operation(*this);
    QString failure;
    {
        std::lock_guard lock(session_lock_);
        if (!sftp_ready())
            return;
        // Both paths are resolved against the current directory, so a bare new name stays in it.
        // Unlike replace_with, this moves no existing target aside: a refusal by the server is
        // reported as the failure.
        if (sftp_rename(sftp.get(), resolve(old_path).toUtf8().constData(),
                        resolve(new_path).toUtf8().constData())
            < 0)
            failure = last_error();
    }
    if (!failure.isEmpty()) {
        emit sftp_error(QStringLiteral("Rename failed: %1").arg(failure));
        return;
    }
    list_remote_dir(QStringLiteral("."));
}

} // namespace corvane
