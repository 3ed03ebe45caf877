// History store: fills a store with 100,000 mixed entries of realistic size (HTTP requests with
// the start of their response, SQL statements, MongoDB finds, SFTP transfers), then times 50
// searches typed one key at a time (each keystroke is one search, as the Ctrl+R list does).
// Peer, measured in the same run on the same file: the same searches as a plain SQLite LIKE
// scan, what a history without a full-text index does. Last line: the figures of the goals.
#include "core/history/history_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;

namespace {

constexpr int ENTRIES = 100000;

const char *const TABLES[] = {"orders",    "customers", "invoices",  "order_lines", "products",
                              "shipments", "payments",  "audit_log", "sessions",    "inventory"};
const char *const HOSTS[] = {"api.example.test", "billing.internal", "auth.example.test",
                             "search.internal", "cdn.example.test"};

QString word(QRandomGenerator &random)
{
    static const char *const WORDS[] = {
        "alpha",  "status",   "total",       "created_at", "region", "north", "pending", "shipped",
        "amount", "currency", "customer_id", "limit",      "offset", "page",  "filter"};
    return QString::fromLatin1(WORDS[random.bounded(int(std::size(WORDS)))]);
}

// Draws one number from 0 to 9 to choose the tool: 0-3 HTTP, 4-7 SQL, 8 MongoDB, 9 SFTP, so about
// 40, 40, 10 and 10 percent. The index only sets the time, one second per entry, so entries are
// made in time order.
HistoryEntry make_entry(QRandomGenerator &random, int i)
{
    HistoryEntry e;
    e.at_ms = 1700000000000 + qint64(i) * 1000;
    const int kind = random.bounded(10);
    const QString table = QString::fromLatin1(TABLES[random.bounded(int(std::size(TABLES)))]);
    if (kind < 4) {
        e.tool = "http";
        const QString host = QString::fromLatin1(HOSTS[random.bounded(int(std::size(HOSTS)))]);
        // The arg() call with three strings fills %1 to %3 in one pass, and each later call fills
        // the lowest marker still left, here %4 and then %5. Adding a marker means keeping the
        // calls in this order.
        e.text = QStringLiteral("GET https://%1/v2/%2?%3=%4&page=%5")
                     .arg(host, table, word(random))
                     .arg(random.bounded(100000))
                     .arg(random.bounded(50));
        e.outcome = QStringLiteral("200 · %1 ms").arg(random.bounded(900));
        QString body;
        // Gives 5 to 44 items, so the response bodies, and with them the stored details, vary in
        // size.
        const int items = 5 + random.bounded(40);
        for (int n = 0; n < items; ++n)
            body += QStringLiteral("{\"id\": %1, \"%2\": \"%3\"},")
                        .arg(n)
                        .arg(word(random), word(random));
        e.detail = Json{{"request", Json{{"method", "GET"}, {"url", e.text.toStdString()}}},
                        {"status", 200},
                        {"response_start", body.toStdString()}};
    } else if (kind < 8) {
        e.tool = "sql";
        e.connection = QStringLiteral("Prod %1").arg(random.bounded(5));
        // %1 appears twice and gets the same word in both places, so the query sorts by its first
        // named column. The four strings fill %1 to %4, then the single calls fill %5 to %8 in
        // turn.
        e.text = QStringLiteral("SELECT id, %1, %2 FROM %3 WHERE %4 = %5 AND %6 > now() - "
                                "interval '%7 days' ORDER BY %1 DESC LIMIT %8")
                     .arg(word(random), word(random), table, word(random))
                     .arg(random.bounded(100000))
                     .arg(word(random))
                     .arg(random.bounded(90))
                     .arg(random.bounded(1000));
        e.outcome
            = QStringLiteral("%1 rows · %2 ms").arg(random.bounded(10000)).arg(random.bounded(500));
        e.detail = Json{{"database", "app"}, {"rows", random.bounded(10000)}};
    } else if (kind < 9) {
        e.tool = "mongo";
        e.connection = "Events";
        e.text
            = QStringLiteral("db.%1.find({\"%2\": \"%3\"})").arg(table, word(random), word(random));
        e.outcome = QStringLiteral("%1 rows").arg(random.bounded(200));
        e.detail = Json::object();
    } else {
        e.tool = "sftp";
        e.connection = "Bastion";
        // %2 also appears twice, so the local file keeps the word of the remote name but not its
        // number, as in "total-123.csv" saved as "total.csv".
        e.text = QStringLiteral("download /srv/exports/%1/%2-%3.csv -> /home/me/%2.csv")
                     .arg(table, word(random))
                     .arg(random.bounded(100000));
        e.outcome
            = QStringLiteral("%1 MB at %2 MB/s").arg(random.bounded(500)).arg(random.bounded(100));
        e.detail = Json{{"size", random.bounded(500000000)}};
    }
    return e;
}

// Picks the sorted value at index p x n, rounded down and capped at the last one. With 50
// searches, 0.95 gives 47.5 and so index 47, the 48th smallest, and 0.5 gives index 25. It needs
// at least one value, since the cap is computed as size minus one.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// The peer: every word a LIKE '%word%' condition over text, connection and outcome.
double like_scan_ms(sqlite3 *db, const QString &query)
{
    // The same columns as the list's search hands out.
    std::string sql = "SELECT id, tool, connection, at_ms, text, outcome, ok FROM entries WHERE 1";
    const QStringList words = query.split(u' ', Qt::SkipEmptyParts);
    // Each word gets one numbered parameter used three times, so a single bind serves all three
    // columns. "select orders" becomes two groups, on ?1 and ?2, joined by AND: each word must
    // occur somewhere, but not in the same column. LIKE ignores ASCII case by default, so "select"
    // finds "SELECT".
    for (int i = 0; i < words.size(); ++i)
        sql += " AND (text LIKE ?" + std::to_string(i + 1) + " OR connection LIKE ?"
               + std::to_string(i + 1) + " OR outcome LIKE ?" + std::to_string(i + 1) + ")";
    // The same limit of 200 that the store's search is given, so neither side hands out a longer
    // list.
    sql += " ORDER BY id DESC LIMIT 200";
    // The SQL text is already built here, so the time covers preparing, binding and stepping, but
    // not the string work.
    QElapsedTimer clock;
    clock.start();
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    for (int i = 0; i < words.size(); ++i) {
        const QByteArray pattern = '%' + words[i].toUtf8() + '%';
        // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because the pattern is
        // destroyed at the end of each pass while the statement runs later.
        sqlite3_bind_text(statement, i + 1, pattern.constData(), int(pattern.size()),
                          SQLITE_TRANSIENT);
    }
    // Column 4 is the entry's text. Fetching it makes the scan deliver content for each row rather
    // than just count matches.
    while (sqlite3_step(statement) == SQLITE_ROW)
        (void)sqlite3_column_text(statement, 4);
    sqlite3_finalize(statement);
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite3");
    // A fixed seed repeats the same random sequence, so runs of the same build work on the same
    // entries.
    QRandomGenerator random(30);
    double insert_us = 0;
    {
        HistoryStore store(path);
        // All entries are built before the clock starts, so generating them doesn't count as
        // insert time.
        std::vector<HistoryEntry> entries;
        entries.reserve(ENTRIES);
        for (int i = 0; i < ENTRIES; ++i)
            entries.push_back(make_entry(random, i));
        QElapsedTimer clock;
        clock.start();
        for (HistoryEntry &e : entries)
            store.record(std::move(e));
        // Flushed inside the timed part, so writes that record() may have left pending are
        // included. A total of 2 s would come out as 20 us per entry.
        store.flush();
        insert_us = double(clock.nsecsElapsed()) / 1e3 / ENTRIES;
    }
    // The filling store was destroyed with its block, so the searches run on a freshly opened one.
    HistoryStore store(path);
    // With write-ahead logging, recent data can still sit in the -wal file, so both sizes are
    // added. A missing file counts as 0.
    const double store_mb
        = double(QFileInfo(path).size() + QFileInfo(path + "-wal").size()) / (1024.0 * 1024.0);

    // Typed one key at a time: every prefix of each phrase is one search; 50 in all.
    const QStringList phrases{"select orders", "billing page", "download exports", "shipped region",
                              "prod customer"};
    // Prefixes ending in a space are left out because they hold the same words as the one before.
    // "select orders" has 13 prefixes and yields 12 searches, the next two phrases yield 11 and
    // 15, and the limit of 50 is reached at "shipped regio". Changing a phrase therefore shifts
    // which prefixes are measured.
    std::vector<QString> searches;
    for (const QString &phrase : phrases)
        for (int n = 1; n <= phrase.size() && searches.size() < 50; ++n)
            if (!phrase.left(n).endsWith(u' '))
                searches.push_back(phrase.left(n));
    while (searches.size() < 50)
        searches.push_back(phrases[int(searches.size() % phrases.size())]);

    sqlite3 *peer = nullptr;
    // Opened read-only, so the peer can't alter the file that the store has open at the same time.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &peer, SQLITE_OPEN_READONLY, nullptr);
    std::vector<double> ours, theirs;
    std::size_t found = 0;
    // Each query runs on the store and then at once as a scan, so both meet the same state of the
    // machine.
    for (const QString &query : searches) {
        QElapsedTimer clock;
        clock.start();
        // As the Ctrl+R list asks: without the entries' detail.
        found += store.search(query, QString(), QString(), 200, false).size();
        ours.push_back(double(clock.nsecsElapsed()) / 1e6);
        theirs.push_back(like_scan_ms(peer, query));
    }
    sqlite3_close(peer);

    const double p95 = percentile(ours, 0.95), peer_p95 = percentile(theirs, 0.95);
    std::printf("%zu searches, %zu results in all; median %.2f ms, p95 %.2f ms\n", searches.size(),
                found, percentile(ours, 0.5), p95);
    std::printf("peer (SQLite LIKE scan, same file): median %.2f ms, p95 %.2f ms\n",
                percentile(theirs, 0.5), peer_p95);
    // Below 1 means the store is faster: a p95 of 2 ms against 40 ms for the scan prints 0.050x.
    std::printf("search p95 ratio history/LIKE scan: %.3fx\n", p95 / peer_p95);
    std::printf("history: search p95 %.1f ms over %d entries, insert %.1f us each, store %.0f MB\n",
                p95, ENTRIES, insert_us, store_mb);
    return 0;
}
