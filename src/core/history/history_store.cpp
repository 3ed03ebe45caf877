#include "core/history/history_store.h"

#include "core/error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

namespace corvane {

namespace {

// Entries are written in one transaction per batch: one fsync for many entries.
constexpr std::size_t MAX_BATCH = 512;
// Pruning removes this share of the entries at a time, oldest first, until under the cap.
constexpr int PRUNE_PERCENT = 10;

const char *SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS entries(
    id INTEGER PRIMARY KEY,
    tool TEXT NOT NULL,
    connection TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    text TEXT NOT NULL,
    outcome TEXT NOT NULL,
    ok INTEGER NOT NULL,
    detail TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS entries_by_connection ON entries(connection);
CREATE TRIGGER IF NOT EXISTS entries_added AFTER INSERT ON entries BEGIN
    INSERT INTO entries_text(rowid, text, connection, outcome)
    VALUES (new.id, new.text, new.connection, new.outcome);
END;
CREATE TRIGGER IF NOT EXISTS entries_removed AFTER DELETE ON entries BEGIN
    INSERT INTO entries_text(entries_text, rowid, text, connection, outcome)
    VALUES ('delete', old.id, old.text, old.connection, old.outcome);
END;
)sql";

// Prefix indexes for the first keys typed: a one- or two-letter prefix matches most entries,
// and without them each keystroke would walk every matching term.
constexpr const char *INDEX_OPTIONS = "prefix='1 2 3'";
const std::string INDEX_SCHEMA
    = std::string("CREATE VIRTUAL TABLE IF NOT EXISTS entries_text USING fts5("
                  "text, connection, outcome, content='entries', content_rowid='id', "
                  "tokenize=\"unicode61 remove_diacritics 2\", ")
      + INDEX_OPTIONS + ");";

struct StatementDeleter
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct DatabaseDeleter
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseDeleter>;

[[noreturn]] void fail(sqlite3 *db, const char *step)
{
    throw Error(std::string("History: ") + step + ": "
                    + (db ? sqlite3_errmsg(db) : "out of memory"),
                std::string("History store: ") + step);
}

void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, "statement");
}

Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail(db, "prepare");
    return Statement(statement);
}

void bind_text(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

QString column_text(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

Database open_database(const QString &path, int flags)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    Database owned(db);
    if (rc != SQLITE_OK)
        fail(db, "open");
    // A search may meet the writer's transaction: wait a little rather than fail.
    sqlite3_busy_timeout(db, 2000);
    return owned;
}

std::int64_t pragma_value(sqlite3 *db, const char *sql)
{
    Statement statement = prepare(db, sql);
    return sqlite3_step(statement.get()) == SQLITE_ROW ? sqlite3_column_int64(statement.get(), 0)
                                                       : 0;
}

std::int64_t used_bytes_of(sqlite3 *db)
{
    const std::int64_t page = pragma_value(db, "PRAGMA page_size");
    return (pragma_value(db, "PRAGMA page_count") - pragma_value(db, "PRAGMA freelist_count"))
           * page;
}

HistoryStore *&store_slot()
{
    static HistoryStore *store = nullptr;
    return store;
}

std::unique_ptr<HistoryStore> &store_owner()
{
    static std::unique_ptr<HistoryStore> owner;
    return owner;
}

} // namespace

HistoryStore::HistoryStore(QString path, std::int64_t max_bytes)
    : path_(std::move(path))
    , max_bytes_(max_bytes)
{
    Database db
        = open_database(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    // The file holds what ran, which may name private hosts and tables: the user's alone.
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
    // WAL + NORMAL: a kill loses at most the last batch, and readers never block the writer.
    exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    // The index first: the triggers of a new file name it.
    exec(db.get(), INDEX_SCHEMA.c_str());
    exec(db.get(), SCHEMA);
    writer_ = db.release();
    thread_ = std::thread([this] { _run(); });
}

void HistoryStore::_upgrade_index(sqlite3 *db)
{
    Statement stored = prepare(db, "SELECT sql FROM sqlite_master WHERE name = 'entries_text'");
    if (sqlite3_step(stored.get()) != SQLITE_ROW
        || column_text(stored.get(), 0).contains(QLatin1String(INDEX_OPTIONS)))
        return;
    stored.reset();
    // A file from before the prefix indexes: the index is made again from the entries, which
    // stay as they are; in one transaction, so a kill meanwhile leaves the old index.
    exec(db, "BEGIN IMMEDIATE");
    try {
        exec(db, "DROP TABLE entries_text");
        exec(db, INDEX_SCHEMA.c_str());
        exec(db, "INSERT INTO entries_text(entries_text) VALUES('rebuild')");
        exec(db, "COMMIT");
    } catch (const Error &) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

HistoryStore::~HistoryStore()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    sqlite3_close_v2(writer_);
}

void HistoryStore::record(HistoryEntry entry)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{false, QString(), std::move(entry)});
        ++queued_;
    }
    wake_.notify_all();
}

void HistoryStore::clear(const QString &connection)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{true, connection, HistoryEntry()});
        ++queued_;
    }
    wake_.notify_all();
    flush();
}

void HistoryStore::flush()
{
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    idle_.wait(lock, [&] { return done_ >= target; });
}

void HistoryStore::set_max_bytes(std::int64_t max_bytes)
{
    {
        std::lock_guard lock(mutex_);
        max_bytes_ = max_bytes;
        queue_.push_back(Job{true, QStringLiteral("\x01prune"), HistoryEntry()});
        ++queued_;
    }
    wake_.notify_all();
}

std::int64_t HistoryStore::max_bytes() const
{
    std::lock_guard lock(mutex_);
    return max_bytes_;
}

void HistoryStore::_run()
{
    // An older file's index is made again here rather than while the store opens: with a long
    // history that takes a while, and the window waits for the store. Meanwhile, and if it
    // fails (the next start tries again), the old index answers every search.
    try {
        _upgrade_index(writer_);
    } catch (const Error &) {
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (queue_.empty())
            return;
        std::vector<HistoryEntry> batch;
        std::vector<Job> controls;
        std::size_t taken = 0;
        // Entries up to the first clear go in one batch; the clear follows them.
        while (!queue_.empty() && batch.size() < MAX_BATCH) {
            Job &job = queue_.front();
            if (job.clear) {
                if (!batch.empty())
                    break;
                controls.push_back(std::move(job));
                queue_.pop_front();
                ++taken;
                break;
            }
            batch.push_back(std::move(job.entry));
            queue_.pop_front();
            ++taken;
        }
        lock.unlock();
        try {
            if (!batch.empty()) {
                _write_batch(batch);
                _prune();
            }
            for (const Job &job : controls) {
                if (job.connection == QLatin1String("\x01prune")) {
                    _prune();
                } else if (job.connection.isEmpty()) {
                    exec(writer_, "DELETE FROM entries;"
                                  "INSERT INTO entries_text(entries_text) VALUES('rebuild');");
                } else {
                    Statement statement
                        = prepare(writer_, "DELETE FROM entries WHERE connection = ?1");
                    bind_text(statement.get(), 1, job.connection);
                    sqlite3_step(statement.get());
                }
            }
        } catch (const Error &) {
            // Nobody to tell on this thread: history is best effort, the tools go on.
        }
        lock.lock();
        done_ += taken;
        idle_.notify_all();
    }
}

void HistoryStore::_write_batch(std::vector<HistoryEntry> &batch)
{
    exec(writer_, "BEGIN IMMEDIATE");
    Statement insert = prepare(writer_, "INSERT INTO entries(tool, connection, at_ms, text, "
                                        "outcome, ok, detail) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const HistoryEntry &entry : batch) {
        sqlite3_stmt *s = insert.get();
        bind_text(s, 1, entry.tool);
        bind_text(s, 2, entry.connection);
        sqlite3_bind_int64(s, 3, entry.at_ms);
        bind_text(s, 4, entry.text);
        bind_text(s, 5, entry.outcome);
        sqlite3_bind_int(s, 6, entry.ok ? 1 : 0);
        const std::string detail
            = entry.detail.is_null()
                  ? std::string("{}")
                  : entry.detail.dump(-1, ' ', false, Json::error_handler_t::replace);
        sqlite3_bind_text(s, 7, detail.data(), int(detail.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE) {
            exec(writer_, "ROLLBACK");
            fail(writer_, "insert");
        }
        sqlite3_reset(s);
    }
    exec(writer_, "COMMIT");
}

void HistoryStore::_prune()
{
    const std::int64_t cap = max_bytes();
    for (std::int64_t used = used_bytes_of(writer_); used > cap;) {
        const std::int64_t count = pragma_value(writer_, "SELECT count(*) FROM entries");
        if (count == 0)
            return;
        Statement remove = prepare(
            writer_,
            "DELETE FROM entries WHERE id IN (SELECT id FROM entries ORDER BY id LIMIT ?1)");
        sqlite3_bind_int64(remove.get(), 1, std::max<std::int64_t>(1, count * PRUNE_PERCENT / 100));
        if (sqlite3_step(remove.get()) != SQLITE_DONE)
            fail(writer_, "prune");
        const std::int64_t before = used;
        used = used_bytes_of(writer_);
        // A deletion from the full-text index only adds tombstones to its segments, whose
        // pages stay in use until the segments are merged: merge them once the deletions
        // stop freeing pages, or the oldest go while the file stays over the cap.
        if (used >= before) {
            exec(writer_, "INSERT INTO entries_text(entries_text) VALUES('optimize')");
            used = used_bytes_of(writer_);
        }
    }
}

std::int64_t HistoryStore::used_bytes() const
{
    Database db = open_database(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    return used_bytes_of(db.get());
}

std::string HistoryStore::match_expression(const QString &query)
{
    std::string expression;
    for (const QString &word :
         query.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // Quoted, so that punctuation and the index's own operators are searched as text.
        QString quoted = word;
        quoted.replace(u'"', QLatin1String("\"\""));
        if (!expression.empty())
            expression += ' ';
        expression += '"' + quoted.toStdString() + "\"*";
    }
    return expression;
}

std::vector<HistoryEntry> HistoryStore::search(const QString &query, const QString &tool,
                                               const QString &connection, int limit,
                                               bool with_detail) const
{
    Database db = open_database(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    const std::string match = match_expression(query);
    // With words, the index drives: it yields matches newest first and stops at the limit,
    // instead of collecting every match and sorting them.
    std::string sql = "SELECT e.id, e.tool, e.connection, e.at_ms, e.text, e.outcome, e.ok, "
                      "";
    sql += with_detail ? "e.detail" : "NULL";
    sql += " FROM ";
    sql += match.empty() ? "entries e WHERE 1"
                         : "entries_text t JOIN entries e ON e.id = t.rowid "
                           "WHERE entries_text MATCH ?1";
    // Only the conditions asked for: "?3 = '' OR e.connection = ?3" would keep the planner from
    // the connection's index, and one connection's newest would mean a walk over every entry.
    if (!tool.isEmpty())
        sql += " AND (e.tool = ?2 OR (?2 = 'sql' AND e.tool = 'mongo'))";
    if (!connection.isEmpty())
        sql += " AND e.connection = ?3";
    sql += " ORDER BY ";
    sql += match.empty() ? "e.id DESC LIMIT ?4" : "t.rowid DESC LIMIT ?4";
    Statement statement = prepare(db.get(), sql.c_str());
    if (!match.empty())
        sqlite3_bind_text(statement.get(), 1, match.data(), int(match.size()), SQLITE_TRANSIENT);
    if (!tool.isEmpty())
        bind_text(statement.get(), 2, tool);
    if (!connection.isEmpty())
        bind_text(statement.get(), 3, connection);
    sqlite3_bind_int(statement.get(), 4, limit);
    std::vector<HistoryEntry> entries;
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        sqlite3_stmt *s = statement.get();
        HistoryEntry entry;
        entry.id = sqlite3_column_int64(s, 0);
        entry.tool = column_text(s, 1);
        entry.connection = column_text(s, 2);
        entry.at_ms = sqlite3_column_int64(s, 3);
        entry.text = column_text(s, 4);
        entry.outcome = column_text(s, 5);
        entry.ok = sqlite3_column_int(s, 6) != 0;
        if (with_detail) {
            const QByteArray detail = column_text(s, 7).toUtf8();
            entry.detail = Json::parse(detail.constBegin(), detail.constEnd(), nullptr, false);
        }
        entries.push_back(std::move(entry));
    }
    if (rc != SQLITE_DONE)
        fail(db.get(), "search");
    return entries;
}

std::optional<HistoryEntry> HistoryStore::entry(std::int64_t id) const
{
    Database db = open_database(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    Statement statement = prepare(db.get(), "SELECT tool, connection, at_ms, text, outcome, ok, "
                                            "detail FROM entries WHERE id = ?1");
    sqlite3_bind_int64(statement.get(), 1, id);
    if (sqlite3_step(statement.get()) != SQLITE_ROW)
        return std::nullopt;
    sqlite3_stmt *s = statement.get();
    HistoryEntry found;
    found.id = id;
    found.tool = column_text(s, 0);
    found.connection = column_text(s, 1);
    found.at_ms = sqlite3_column_int64(s, 2);
    found.text = column_text(s, 3);
    found.outcome = column_text(s, 4);
    found.ok = sqlite3_column_int(s, 5) != 0;
    const QByteArray detail = column_text(s, 6).toUtf8();
    found.detail = Json::parse(detail.constBegin(), detail.constEnd(), nullptr, false);
    return found;
}

HistoryStore *get_history_store()
{
    return store_slot();
}

void set_history_store(std::unique_ptr<HistoryStore> store)
{
    store_owner() = std::move(store);
    store_slot() = store_owner().get();
}

void open_history_store(const QString &folder, const Json &max_mb_setting)
{
    std::int64_t max_bytes = HistoryStore::DEFAULT_MAX_BYTES;
    if (max_mb_setting.is_number_integer() && max_mb_setting.get<std::int64_t>() > 0)
        max_bytes = max_mb_setting.get<std::int64_t>() * 1024 * 1024;
    try {
        set_history_store(std::make_unique<HistoryStore>(
            QDir(folder).filePath(QStringLiteral("history.sqlite3")), max_bytes));
    } catch (const Error &) {
        set_history_store(nullptr);
    }
}

void record_history(HistoryEntry entry)
{
    if (HistoryStore *store = get_history_store())
        store->record(std::move(entry));
}

} // namespace corvane
