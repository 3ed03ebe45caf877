// The history store: search by words in any order as prefixes, newest first, per tool and per
// connection; entries survive reopening; the size cap prunes the oldest; clearing all or one
// connection. The sqlite3 command-line tool checks what the file holds.
#include "core/history/history_store.h"

#include "core/error.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <optional>

using namespace corvane;

namespace {

// Makes an entry whose detail repeats the text, so a stored entry takes up more than its text
// alone. The ok member is not set here; a test that depends on it sets it itself.
HistoryEntry entry(const char *tool, const char *connection, const QString &text,
                   const char *outcome = "ok")
{
    HistoryEntry e;
    e.tool = QString::fromLatin1(tool);
    e.connection = QString::fromLatin1(connection);
    // All entries made here carry the same time, so the time cannot tell which is newer. The
    // "newest first" lists below rest on the order of recording.
    e.at_ms = 1700000000000;
    e.text = text;
    e.outcome = QString::fromLatin1(outcome);
    e.detail = Json{{"text", text.toStdString()}};
    return e;
}

// Keeps the order of the result, so comparing with a list checks the ranking as well as the
// matches.
QStringList texts(const std::vector<HistoryEntry> &entries)
{
    QStringList list;
    for (const HistoryEntry &e : entries)
        list << e.text;
    return list;
}

// What the file holds, asked of the sqlite3 tool.
QString sqlite(const QString &path, const QString &sql)
{
    // The tool is a process of its own and sees only what has been committed to the file, so a
    // test must flush or close the store before asking about new entries. Standard error is not
    // read: a failed query shows up as missing output, which the comparison then reports.
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {path, sql});
    tool.waitForFinished(-1);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// A file as an older version left it: its full-text index made without prefix indexes, with
// 300 entries ("select amount|status from tN").
void make_older_file(const QString &path)
{
    // With content='entries' the fts5 table holds only the index and takes the text from entries.
    // The triggers keep the two in step. On a delete the old values have to be handed over,
    // because fts5 needs them to find the words to take out of the index.
    const QString old_schema = QStringLiteral(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE entries(id INTEGER PRIMARY KEY, tool TEXT NOT NULL, connection TEXT "
        "NOT NULL, at_ms INTEGER NOT NULL, text TEXT NOT NULL, outcome TEXT NOT NULL, ok "
        "INTEGER NOT NULL, detail TEXT NOT NULL);"
        "CREATE INDEX entries_by_connection ON entries(connection);"
        "CREATE VIRTUAL TABLE entries_text USING fts5(text, connection, outcome, "
        "content='entries', content_rowid='id', tokenize=\"unicode61 remove_diacritics 2\");"
        "CREATE TRIGGER entries_added AFTER INSERT ON entries BEGIN INSERT INTO "
        "entries_text(rowid, text, connection, outcome) VALUES (new.id, new.text, "
        "new.connection, new.outcome); END;"
        "CREATE TRIGGER entries_removed AFTER DELETE ON entries BEGIN INSERT INTO "
        "entries_text(entries_text, rowid, text, connection, outcome) VALUES ('delete', "
        "old.id, old.text, old.connection, old.outcome); END;");
    QString rows;
    // Odd i give "amount" and even i "status", 150 rows of each; i = 29 gives "select amount from
    // t29". The counts and lists in the tests of older files rest on this pattern. The time grows
    // with i, so the row order and the time order agree.
    for (int i = 0; i < 300; ++i)
        rows += QStringLiteral("INSERT INTO entries(tool, connection, at_ms, text, outcome, "
                               "ok, detail) VALUES ('sql', 'Old DB', %1, 'select %2 from "
                               "t%3', 'ok', 1, '{}');")
                    .arg(1700000000000 + i)
                    .arg(i % 2 ? "amount" : "status")
                    .arg(i);
    // The schema goes first in the same call: rows inserted before the triggers existed would be
    // missing from the index.
    sqlite(path, old_schema + rows);
}

} // namespace

// The search rows share one store, filled once in initTestCase and only read afterwards. The other
// tests change or reopen their stores, so each makes a file of its own in the shared folder and
// can run alone or in any order.
class TstHistoryStore : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    // Declared after dir_ so that it is destroyed first: the store closes its file before the
    // folder is removed.
    std::unique_ptr<HistoryStore> store_;

private slots:
    // Qt Test runs this before the other slots, and skips them if a check in here fails.
    void initTestCase()
    {
        // Without the command-line tool the helper above would return empty text, and the tests
        // would fail in ways that hide the cause.
        QVERIFY(!QStandardPaths::findExecutable("sqlite3").isEmpty());
        store_ = std::make_unique<HistoryStore>(dir_.filePath("history.sqlite3"));
        // The order matters: the expected lists in search_data are this order reversed.
        const std::vector<HistoryEntry> entries{
            entry("sql", "Orders DB", "SELECT id, total FROM orders WHERE customer_id = 7"),
            entry("http", "", "GET https://api.example.test/v1/customers?page=2", "200 OK"),
            entry("sql", "Staging", "UPDATE customers SET name = 'Zoë' WHERE id = 3"),
            entry("mongo", "Events", "db.events.find({\"kind\": \"login\"})"),
            entry("http", "", "POST https://api.example.test/v1/orders", "500"),
            entry("sftp", "Bastion", "upload /tmp/report.csv -> /srv/reports/report.csv"),
            entry("sql", "Orders DB",
                  "select count(*) from \"Order Lines\" -- \"quoted\" AND NEAR("),
        };
        for (const HistoryEntry &e : entries)
            store_->record(e);
        // Recording only queues an entry. The flush waits until the entries are written, so the
        // searches that follow find all of them.
        store_->flush();
    }

    void search_data()
    {
        // An empty tool or connection puts no limit on the search, and an empty query matches
        // every entry the other two let through.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QStringList>("expected"); // newest first
        const QString orders_count = "select count(*) from \"Order Lines\" -- \"quoted\" AND NEAR(";
        const QString orders_select = "SELECT id, total FROM orders WHERE customer_id = 7";
        const QString post = "POST https://api.example.test/v1/orders";
        const QString get = "GET https://api.example.test/v1/customers?page=2";
        // Every query word must begin some word of the entry: "ord" begins orders and Order, "sel"
        // begins SELECT. The POST entry has orders but no word in sel, so it is left out.
        QTest::newRow("words any order, prefixes")
            << "ord sel"
            << ""
            << "" << QStringList{orders_count, orders_select};
        // "Orders DB", the connection of both statements, matches too.
        QTest::newRow("letter case ignored")
            << "ORDERS"
            << ""
            << "" << QStringList{orders_count, post, orders_select};
        QTest::newRow("prefix across tools")
            << "ord"
            << ""
            << "" << QStringList{orders_count, post, orders_select};
        QTest::newRow("one tool") << "ord"
                                  << "http"
                                  << "" << QStringList{post};
        // The tool "sql" also takes in entries recorded as "mongo", while http and sftp entries
        // stay out.
        QTest::newRow("sql tool includes mongo")
            << ""
            << "sql"
            << ""
            << QStringList{orders_count, "db.events.find({\"kind\": \"login\"})",
                           "UPDATE customers SET name = 'Zoë' WHERE id = 3", orders_select};
        QTest::newRow("one connection") << ""
                                        << "sql"
                                        << "Orders DB" << QStringList{orders_count, orders_select};
        QTest::newRow("connection name is searched")
            << "staging"
            << ""
            << "" << QStringList{"UPDATE customers SET name = 'Zoë' WHERE id = 3"};
        // The index folds the accent, so the plain "zoe" finds "Zoë".
        QTest::newRow("diacritics folded")
            << "zoe"
            << ""
            << "" << QStringList{"UPDATE customers SET name = 'Zoë' WHERE id = 3"};
        QTest::newRow("outcome is searched") << "500"
                                             << ""
                                             << "" << QStringList{post};
        // Quotes, AND and NEAR( mean something in the fts5 query language, and the open bracket
        // alone would be a syntax error there. The query must be taken as the words quoted, and,
        // near.
        QTest::newRow("operators and quotes are text") << "\"quoted\" AND NEAR("
                                                       << ""
                                                       << "" << QStringList{orders_count};
        // The words must all be in one entry. The SELECT has orders but only customer_id, and
        // "customers" is longer than "customer", so it begins no word there. The UPDATE has
        // customers but no orders.
        QTest::newRow("no match") << "customers orders"
                                  << "sql"
                                  << "" << QStringList{};
        // Slashes and dots separate words, so parts of a path can be searched on their own:
        // "report" begins both reports and report.
        QTest::newRow("path words")
            << "srv report"
            << ""
            << "" << QStringList{"upload /tmp/report.csv -> /srv/reports/report.csv"};
        QTest::newRow("query words") << "page 2 customers"
                                     << ""
                                     << "" << QStringList{get};
    }

    void search()
    {
        QFETCH(QString, query);
        QFETCH(QString, tool);
        QFETCH(QString, connection);
        QFETCH(QStringList, expected);
        QCOMPARE(texts(store_->search(query, tool, connection)), expected);
    }

    void entry_comes_back_whole_after_reopening()
    {
        // A file of its own, so the search for x.test can meet just the one entry.
        const QString path = dir_.filePath("reopen.sqlite3");
        HistoryEntry e = entry("http", "", "PUT https://x.test/a", "201 Created · 12 ms");
        // The flag and the time are set to values other than those entry() leaves or gives, so a
        // store that lost them could not pass by chance.
        e.ok = false;
        e.at_ms = 1712345678901;
        // Nested arrays and a number beyond 32 bits show that the detail comes back as the same
        // JSON, with neither structure nor digits lost.
        e.detail = Json{{"method", "PUT"},
                        {"headers", Json::array({Json::array({"Accept", "*/*"})})},
                        {"n", 12345678901234}};
        {
            HistoryStore store(path);
            store.record(e);
        } // the destructor writes what was queued
        // This second store has recorded nothing, so what it finds must come from the file.
        HistoryStore store(path);
        const std::vector<HistoryEntry> found = store.search("x.test");
        QCOMPARE(found.size(), std::size_t(1));
        QCOMPARE(found[0].tool, e.tool);
        QCOMPARE(found[0].text, e.text);
        QCOMPARE(found[0].outcome, e.outcome);
        QCOMPARE(found[0].ok, false);
        QCOMPARE(found[0].at_ms, e.at_ms);
        QVERIFY(found[0].detail == e.detail);
        // The list's search leaves the detail out; the chosen entry is read whole by id.
        const std::vector<HistoryEntry> listed = store.search("x.test", "", "", 200, false);
        QCOMPARE(listed.size(), std::size_t(1));
        QVERIFY(listed[0].detail.is_null());
        // The id comes from the listed entry, which is how a short list leads to the full entry.
        const std::optional<HistoryEntry> chosen = store.entry(listed[0].id);
        QVERIFY(chosen);
        QCOMPARE(chosen->text, e.text);
        QVERIFY(chosen->detail == e.detail);
        // The file holds a single entry, so an id 1000 higher belongs to none, and the result is
        // an empty optional and not an error.
        QVERIFY(!store.entry(listed[0].id + 1000));
        // WAL mode is kept in the file itself, so another process sees it too.
        QCOMPARE(sqlite(path, "PRAGMA journal_mode"), "wal");
    }

    // A file whose full-text index was made without prefix indexes gets them when opened,
    // with every entry kept and findable, and the index consistent with the entries.
    void older_index_is_made_again_with_its_entries()
    {
        const QString path = dir_.filePath("older.sqlite3");
        make_older_file(path);
        // Checks the starting point: all rows are in and the index has no prefix option yet.
        // Otherwise the checks after opening would prove nothing about the store.
        QCOMPARE(sqlite(path, "SELECT count(*) FROM entries"), QStringLiteral("300"));
        QVERIFY(!sqlite(path, "SELECT sql FROM sqlite_master WHERE name = 'entries_text'")
                     .contains("prefix"));
        {
            HistoryStore store(path);
            // "s" begins select in all 300 entries. The limit of 1000 lies above that, so the
            // counts are not cut short.
            QCOMPARE(store.search("s", "", "", 1000).size(), std::size_t(300));
            // "st" begins only status, which the 150 rows with even i have.
            QCOMPARE(store.search("st", "", "", 1000).size(), std::size_t(150));
            // "t29" begins t29 and t290 to t299, and "am" keeps the odd ones of these: 29, 291,
            // 293, 295, 297 and 299.
            QCOMPARE(texts(store.search("am t29", "", "", 1000)),
                     (QStringList{"select amount from t299", "select amount from t297",
                                  "select amount from t295", "select amount from t293",
                                  "select amount from t291", "select amount from t29"}));
            // A new entry must reach the new index as well, not only the entries that were copied
            // into it.
            store.record(entry("sql", "Old DB", "select status from fresh"));
            store.flush();
            QCOMPARE(texts(store.search("fresh st")), QStringList{"select status from fresh"});
        }
        // The store is closed by now, so the file is in its final state. The option gives fts5
        // extra indexes for prefixes of one, two and three characters.
        QVERIFY(sqlite(path, "SELECT sql FROM sqlite_master WHERE name = 'entries_text'")
                    .contains("prefix='1 2 3'"));
        // The 300 old entries and the one recorded after opening.
        QCOMPARE(sqlite(path, "SELECT count(*) FROM entries"), QStringLiteral("301"));
        // The index's own check compares it with the entries it was made from.
        QProcess check;
        // Run without the sqlite() helper, which drops the exit code and the error text; a failed
        // check shows in those two.
        check.start(QStringLiteral("sqlite3"),
                    {path, "INSERT INTO entries_text(entries_text) VALUES('integrity-check')"});
        check.waitForFinished(-1);
        QCOMPARE(check.exitCode(), 0);
        QCOMPARE(check.readAllStandardError(), QByteArray());
        // Opening it again changes nothing more.
        HistoryStore again(path);
        // The 150 old status rows and the fresh one.
        QCOMPARE(again.search("st", "", "", 1000).size(), std::size_t(151));
    }

    // Opening an older file does not wait for its index to be made again (the window waits for
    // the store): with another connection holding the file's write lock, the store still opens
    // and answers from the old index, and makes the new one once the lock is let go.
    void older_index_is_made_again_after_the_store_opens()
    {
        const QString path = dir_.filePath("older-locked.sqlite3");
        make_older_file(path);
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
        // Returns the SQLite result code, so a step can be checked where it is called.
        const auto run = [other](const char *sql) {
            return sqlite3_exec(other, sql, nullptr, nullptr, nullptr);
        };
        // BEGIN IMMEDIATE takes the write lock at once, without any change to the data. In WAL
        // mode others can still read, which is what lets the store answer below.
        QCOMPARE(run("BEGIN IMMEDIATE"), SQLITE_OK);
        // An optional lets the store be built inside the try block and still be used after it.
        std::optional<HistoryStore> store;
        try {
            store.emplace(path);
        } catch (const Error &e) {
            // QFAIL leaves the slot, so the lock and the connection have to be given up before it.
            run("ROLLBACK");
            sqlite3_close(other);
            QFAIL(e.what());
        }
        // The lock is still held, so no new index can have been written and the 150 matches come
        // from the old one.
        QCOMPARE(store->search("st", "", "", 1000).size(), std::size_t(150));
        // Ends the transaction and lets the store write.
        QCOMPARE(run("ROLLBACK"), SQLITE_OK);
        sqlite3_close(other);

        // Its first write comes after the index.
        store->record(entry("sql", "Old DB", "select status from fresh"));
        // The flush returns once the fresh entry is written. As the index is made before that,
        // both can be checked without waiting any further.
        store->flush();
        QVERIFY(sqlite(path, "SELECT sql FROM sqlite_master WHERE name = 'entries_text'")
                    .contains("prefix='1 2 3'"));
        QCOMPARE(store->search("st", "", "", 1000).size(), std::size_t(151));
    }

    // Over the cap, the oldest go and the newest stay; the file's own count agrees.
    void cap_prunes_the_oldest()
    {
        const QString path = dir_.filePath("capped.sqlite3");
        // 512 KiB, that is 524288 bytes.
        constexpr std::int64_t cap = 512 * 1024;
        HistoryStore store(path, cap);
        // With 900 characters of filler in each, 3000 entries hold at least 2.7 million bytes of
        // text, over five times the cap, so pruning is certain to be needed.
        const QString filler(900, u'x');
        constexpr int total = 3000;
        // The file is new, so entry i gets row id i. The check of the lowest and highest id below
        // depends on that.
        for (int i = 1; i <= total; ++i)
            store.record(entry("sql", "Big", QStringLiteral("SELECT %1 -- %2").arg(i).arg(filler)));
        store.flush();
        QVERIFY2(store.used_bytes() <= cap, qPrintable(QString::number(store.used_bytes())));
        const int kept = sqlite(path, "SELECT count(*) FROM entries").toInt();
        // Zero would mean that pruning emptied the file, and the full total that it never ran. If
        // 400 were kept, the ids left would have to be 2601 to 3000.
        QVERIFY(kept > 0 && kept < total);
        // Exactly the newest `kept` entries remain.
        QCOMPARE(sqlite(path, "SELECT min(id) || ' ' || max(id) FROM entries"),
                 QStringLiteral("%1 %2").arg(total - kept + 1).arg(total));
        // A limit of 1 gives the newest entry alone, and the section cuts its text to the first
        // two words, "SELECT 3000". With no result, value(0) gives an empty string, so the
        // comparison fails instead of reading past the end.
        QCOMPARE(texts(store.search("select", "", "", 1)).value(0).section(u' ', 0, 1),
                 QStringLiteral("SELECT %1").arg(total));
        // The index follows the table: nothing pruned is still found.
        QVERIFY(store.search(QStringLiteral("%1").arg(total - kept)).empty());

        // A lower cap set later prunes in the background too.
        store.set_max_bytes(cap / 4);
        // The flush also waits for the pruning that the lower cap set off; without it the size
        // could be read too early.
        store.flush();
        QVERIFY(store.used_bytes() <= cap / 4);
        QVERIFY(sqlite(path, "SELECT count(*) FROM entries").toInt() < kept);
    }

    void clear_one_connection_or_all()
    {
        const QString path = dir_.filePath("clear.sqlite3");
        HistoryStore store(path);
        store.record(entry("sql", "A", "select 1"));
        store.record(entry("sql", "B", "select 2"));
        store.record(entry("http", "", "GET http://x.test/select"));
        // There is no flush before this, so the entries may still be queued. Clearing must
        // nevertheless remove "select 1" for good and leave the other two findable.
        store.clear("A");
        QCOMPARE(texts(store.search("select")),
                 (QStringList{"GET http://x.test/select", "select 2"}));
        // Two rows are left: the http entry, whose connection is empty, gives the nothing before
        // the comma, and "select 2" gives the B. SQLite does not promise the order in which
        // group_concat takes rows, and here it is not the order of recording.
        QCOMPARE(sqlite(path, "SELECT group_concat(connection) FROM entries"), ",B");
        store.clear();
        // The empty query would list whatever was left.
        QVERIFY(store.search("").empty());
        QCOMPARE(sqlite(path, "SELECT count(*) FROM entries"), "0");
        // Recording goes on after a clear.
        store.record(entry("sql", "A", "select 3"));
        store.flush();
        // "sel" would also begin the select of the cleared entries, so a single result shows that
        // none of them came back.
        QCOMPARE(texts(store.search("sel")), QStringList{"select 3"});
    }
};

// As the tests use neither windows nor widgets, this main creates only a QCoreApplication.
QTEST_GUILESS_MAIN(TstHistoryStore)
#include "tst_history_store.moc"
