#include "core/history/atomic_file_writer.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

AtomicFileWriter::AtomicFileWriter(QString path)
    : path_(std::move(path))
    , thread_([this] { _run(); })
{}

AtomicFileWriter::~AtomicFileWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AtomicFileWriter::submit(QByteArray bytes)
{
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(bytes);
        ++submitted_;
    }
    wake_.notify_all();
}

bool AtomicFileWriter::flush()
{
    std::unique_lock lock(mutex_);
    const std::uint64_t target = submitted_;
    done_.wait(lock, [&] { return written_ >= target; });
    return last_ok_;
}

void AtomicFileWriter::_run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return pending_.has_value() || stopping_; });
        if (!pending_) // stopping with nothing left
            return;
        QByteArray bytes = std::move(*pending_);
        pending_.reset();
        const std::uint64_t number = submitted_;
        lock.unlock();
        const bool ok = write_atomically(path_, bytes);
        lock.lock();
        written_ = number;
        last_ok_ = ok;
        done_.notify_all();
    }
}

namespace {

bool write_all(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

bool AtomicFileWriter::write_atomically(const QString &path, const QByteArray &bytes)
{
    // One fixed temporary name: a write cut short by a kill leaves one stray file that the next
    // write truncates, not a new one per crash.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, bytes.constData(), bytes.size());
    // Without it a power cut after the rename could leave an empty file under the real name.
    ok = ok && ::fdatasync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    return ::rename(temp.constData(), target.constData()) == 0;
}

} // namespace corvane
