// The local history of what the tools ran: HTTP requests, SQL and MongoDB texts, SFTP
// transfers, in one SQLite file beside the configuration with a full-text index for search.
// Recording never waits: entries are queued and written in batches by the store's own writer
// thread, which also keeps the file under its size cap by pruning the oldest entries. Searches
// open their own read connection and may run on any thread. Never holds a secret: callers
// put the marker of secret_marks.h where one was.
#pragma once

#include "core/json.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct sqlite3;

namespace corvane {

struct HistoryEntry
{
    std::int64_t id = 0;    // set by the store
    QString tool;           // "http", "sql", "mongo" or "sftp"
    QString connection;     // the saved connection's name (empty for the API tester)
    std::int64_t at_ms = 0; // when it ran, ms since the epoch
    QString text;           // what was run: request line, statement text, transfer paths
    QString outcome;        // "200 OK · 12 ms", "3 rows", the error text, ...
    bool ok = true;         // false when it failed
    Json detail;            // the tool's own record (the whole request, the response start, ...)
};

class HistoryStore
{
public:
    static constexpr std::int64_t DEFAULT_MAX_BYTES = 200LL * 1024 * 1024;
    // The start of a response body that an HTTP entry keeps.
    static constexpr int RESPONSE_BODY_BYTES = 64 * 1024;

    // Opens (creating it when needed) the file; throws Error when it cannot.
    explicit HistoryStore(QString path, std::int64_t max_bytes = DEFAULT_MAX_BYTES);
    // Writes what is still queued.
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    const QString &path() const { return path_; }

    // Queues the entry; returns at once.
    void record(HistoryEntry entry);
    // Waits until everything queued so far is written (and pruned).
    void flush();

    void set_max_bytes(std::int64_t max_bytes);
    std::int64_t max_bytes() const;

    // Entries matching every word of `query` as a word prefix (any order, any letter case),
    // newest first; `tool` empty for all tools; `connection` empty for every connection.
    // Blocking: call it off the UI thread. Throws Error when the file cannot be read.
    // Without `with_detail` the entries' detail stays null (the list shows none of it; entry()
    // fetches it for the one chosen).
    std::vector<HistoryEntry> search(const QString &query, const QString &tool = QString(),
                                     const QString &connection = QString(), int limit = 200,
                                     bool with_detail = true) const;
    // One entry by id, detail included; empty when it is gone (pruned or cleared).
    std::optional<HistoryEntry> entry(std::int64_t id) const;

    // Removes every entry, or those of one connection. Waits for it.
    void clear(const QString &connection = QString());

    // Bytes the entries take in the file (free pages not counted).
    std::int64_t used_bytes() const;

    // The full-text query for what the user typed: each word a quoted prefix term.
    static std::string match_expression(const QString &query);

private:
    struct Job
    {
        bool clear = false; // a clear instead of an entry
        QString connection; // of the clear ("" for all)
        HistoryEntry entry;
    };
    static void _upgrade_index(sqlite3 *db);
    void _run();
    void _write_batch(std::vector<HistoryEntry> &batch);
    void _prune();

    const QString path_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    std::uint64_t queued_ = 0, done_ = 0;
    std::int64_t max_bytes_;
    bool stopping_ = false;
    sqlite3 *writer_ = nullptr; // used by the writer thread only (and the constructor)
    std::thread thread_;
};

// The process's store, or null when none was set (then nothing is recorded).
HistoryStore *get_history_store();
void set_history_store(std::unique_ptr<HistoryStore> store);

// Opens "history.sqlite3" in `folder` as the process's store, its cap from the configuration's
// "history_max_mb" (a positive whole number of megabytes; the default otherwise). A file that
// cannot be opened leaves the process without history rather than without a window.
void open_history_store(const QString &folder, const Json &max_mb_setting);

// Records when a store is set.
void record_history(HistoryEntry entry);

} // namespace corvane
