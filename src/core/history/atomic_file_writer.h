// Writes the latest snapshot of a small file in the background, replacing the file atomically
// (temporary file in the same folder, fsync, rename), so a reader or a crash at any moment
// sees either the previous image or the new one, never a mix. Snapshots that arrive while one
// is being written are folded: only the newest is written next.
// submit() and flush() are called from one owner thread (the UI thread); the writing runs on a
// thread of its own.
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane {

class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(QString path);
    // Writes what is still queued, then stops the thread.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    const QString &path() const { return path_; }

    // Queues bytes as the file's next content; returns at once.
    void submit(QByteArray bytes);
    // Waits until everything submitted so far is on disk (or failed). True when it was written.
    bool flush();

    // The write itself, also used where no background thread is wanted. True on success.
    static bool write_atomically(const QString &path, const QByteArray &bytes);

private:
    void _run();

    const QString path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::optional<QByteArray> pending_;
    std::uint64_t submitted_ = 0; // number of the latest submit
    std::uint64_t written_ = 0;   // number of the latest submit that reached the disk (or failed)
    bool last_ok_ = true;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace corvane
