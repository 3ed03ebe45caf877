// The MongoDB shell forms the editor reads beyond find(filter): regular expression literals,
// counts, and the context a record without a database gets. Against the harness's MongoDB-wire
// server (and one of the test's own where the set of databases matters); what the server itself
// answers to the same filter built as BSON is the expectation.
#include "integration/db/db_viewer_fixture.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/ui_fixture.h"

#include <QComboBox>
#include <QProcess>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The names are picked so that a misread pattern changes a count. /^ab/i finds abc, Abd, ab/c and
// ABE (4), /^ab/ only abc and ab/c (2). xab would join them if the anchor were lost, and a/b would
// match next to a.b if an escaped full stop lost its backslash.
const char *const PEOPLE[] = {"abc", "Abd", "xab", "a/b", "ab/c", "ABE", "zz", "a.b"};

std::string uri_of(const QString &host, const QString &port)
{
    // The timeout makes operations on an unreachable server fail after five seconds rather than
    // the driver's default of thirty.
    return "mongodb://" + host.toStdString() + ":" + port.toStdString()
           + "/?serverSelectionTimeoutMS=5000";
}

// Stores one document {name: <name>} per name in db.collection.
bool insert_names(const std::string &uri, const char *db, const char *collection,
                  const std::vector<std::string> &names)
{
    // The driver must be initialised before any other call to it. server_matches does not do so
    // itself and relies on initTestCase having come through here.
    mongoc_init();
    mongoc_client_t *client = mongoc_client_new(uri.c_str());
    if (!client)
        return false;
    mongoc_collection_t *coll = mongoc_client_get_collection(client, db, collection);
    bool ok = true;
    for (const std::string &name : names) {
        bson_t *doc = BCON_NEW("name", BCON_UTF8(name.c_str()));
        bson_error_t error;
        // The insert stands left of && ok, so the remaining names are still stored after a failure
        // and an earlier failure is not forgotten.
        ok = mongoc_collection_insert_one(coll, doc, nullptr, nullptr, &error) && ok;
        bson_destroy(doc);
    }
    mongoc_collection_destroy(coll);
    mongoc_client_destroy(client);
    return ok;
}

// The documents whose name matches pattern/options, as the server finds them.
qint64 server_matches(const std::string &uri, const char *pattern, const char *options)
{
    mongoc_client_t *client = mongoc_client_new(uri.c_str());
    mongoc_collection_t *coll = mongoc_client_get_collection(client, "m_shell", "people");
    bson_t *filter = BCON_NEW("name", BCON_REGEX(pattern, options));
    mongoc_cursor_t *cursor = mongoc_collection_find_with_opts(coll, filter, nullptr, nullptr);
    qint64 count = 0;
    const bson_t *doc = nullptr;
    while (mongoc_cursor_next(cursor, &doc))
        ++count;
    bson_error_t error;
    // mongoc_cursor_next returns false both at the end and on failure. The -1 keeps a failed query
    // from passing as "matches nothing"; the caller checks for it.
    if (mongoc_cursor_error(cursor, &error))
        count = -1;
    mongoc_cursor_destroy(cursor);
    bson_destroy(filter);
    mongoc_collection_destroy(coll);
    mongoc_client_destroy(client);
    return count;
}

// A loopback port nobody listens on now (the kernel's pick; 0 when none).
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Value initialisation leaves sin_port 0, which asks the kernel to choose a port at bind;
    // getsockname then reads back the choice.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // Closed before returning, so that the server started later can bind the same port.
    if (fd >= 0)
        close(fd);
    return port;
}

// The titles come in column order, so the index of a title in this list is also its column number
// for shown_text.
QStringList headers(const DbViewerWidget &view)
{
    QStringList names;
    for (int c = 0; c < view.results_table->columnCount(); ++c)
        names << view.results_table->model()->headerData(c, Qt::Horizontal).toString();
    return names;
}

} // namespace

// The first two tests only read m_shell.people, filled once in initTestCase, so they can run in
// either order. The last one writes databases, and does that on a server it starts itself.
class TstDbMongoShell : public QObject
{
    Q_OBJECT

private:
    DbServers s_;

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_DB_SERVERS(s_);
        std::vector<std::string> names(std::begin(PEOPLE), std::end(PEOPLE));
        // The collection has to be empty before this: count_all_and_refused expects exactly as
        // many documents as PEOPLE has names.
        QVERIFY(insert_names(uri_of(s_.mongo_host, s_.mongo_port), "m_shell", "people", names));
    }

    void regex_find_and_count_data()
    {
        QTest::addColumn<QString>("literal"); // as the editor has it
        QTest::addColumn<QString>("pattern"); // the same as the server's BSON regex
        QTest::addColumn<QString>("options");
        QTest::newRow("anchored, any case") << "/^ab/i"
                                            << "^ab"
                                            << "i";
        QTest::newRow("anchored") << "/^ab/"
                                  << "^ab"
                                  << "";
        // In the editor this reads /^a\/b$/. The backslash only keeps the slash from ending the
        // literal, so the server's pattern has none.
        QTest::newRow("escaped slash") << "/^a\\/b$/"
                                       << "^a/b$"
                                       << "";
        // Inside a character class a slash does not end the literal. Of the names only ab/c
        // contains b/c.
        QTest::newRow("slash in a class") << "/b[/]c/"
                                          << "b[/]c"
                                          << "";
        // This escape belongs to the expression and must reach the server: as a wildcard the full
        // stop would match a/b too, giving 2 instead of 1.
        QTest::newRow("escaped full stop") << "/^a\\.b$/"
                                           << "^a\\.b$"
                                           << "";
    }
    void regex_find_and_count()
    {
        QFETCH(QString, literal);
        QFETCH(QString, pattern);
        QFETCH(QString, options);
        const std::string uri = uri_of(s_.mongo_host, s_.mongo_port);
        const qint64 expected
            = server_matches(uri, pattern.toUtf8().constData(), options.toUtf8().constData());
        QVERIFY(expected >= 0);
        BoxRecorder boxes;
        auto view = open_view(s_.record("MongoDB", "m_shell"));
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("m_shell"));

        run(*view, "db.people.find({name: " + literal + "}).limit(100)");
        // An empty result is shown as a row holding a message, so its row count cannot be compared
        // with 0.
        if (expected == 0) {
            QCOMPARE(shown_text(*view, 0, 0), QStringLiteral("No documents found."));
        } else {
            QCOMPARE(qint64(view->results_table->rowCount()), expected);
            const int name = headers(*view).indexOf("name");
            QVERIFY(name >= 0);
            // Equal counts could still hide the wrong documents, so each name shown is matched
            // again here, independently of the server.
            const QRegularExpression re(pattern, options.contains('i')
                                                     ? QRegularExpression::CaseInsensitiveOption
                                                     : QRegularExpression::NoPatternOption);
            for (int row = 0; row < view->results_table->rowCount(); ++row)
                QVERIFY(re.match(shown_text(*view, row, name)).hasMatch());
        }
        // The second form checks that count() ignores the limit before it, as in the shell: for
        // /^ab/i it must give 4, not 1.
        for (const QString &count : {"db.people.countDocuments({name: " + literal + "})",
                                     "db.people.find({name: " + literal + "}).limit(1).count()"}) {
            run(*view, count);
            QCOMPARE(headers(*view), QStringList{"count"});
            QCOMPARE(shown_text(*view, 0, 0), QString::number(expected));
        }
        QCOMPARE(boxes.texts(), QStringList());
    }

    // Counting everything, and a filter the server refuses: its failure is shown, not a count.
    void count_all_and_refused()
    {
        BoxRecorder boxes;
        auto view = open_view(s_.record("MongoDB", "m_shell"));
        run(*view, "db.people.count()");
        QCOMPARE(shown_text(*view, 0, 0), QString::number(std::size(PEOPLE)));
        run(*view, "db.people.countDocuments({name: {$nosuch: 1}})");
        // The size is checked before the first box is read. One box in total also means that the
        // plain count above raised none.
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Query Execution Error"));
    }

    // A record without a database works in the server's only user database; with two there is
    // no such choice and no context is made up.
    void sole_user_database_is_the_context()
    {
        const QString port = QString::number(free_port());
        QVERIFY(port != "0");
        QProcess server;
        // With the channels merged, whatever node writes to stderr ends up in said and becomes the
        // failure text below.
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start("node", {CORVANE_SOURCE_DIR "/scripts/mongo_wire_server.mjs",
                              CORVANE_SOURCE_DIR "/.deps/mongo-wire/congodb", port});
        QVERIFY(server.waitForStarted(WAIT_MS));
        QByteArray said;
        // Output may arrive in pieces, so it is gathered until the port line shows. The loop also
        // ends when nothing comes within WAIT_MS or the process exits; the check after it tells
        // the cases apart.
        while (!said.contains("PORT ") && server.waitForReadyRead(WAIT_MS))
            said += server.readAll();
        QVERIFY2(said.contains("PORT "), said.constData());
        const std::string uri = uri_of("127.0.0.1", port);
        // The server's own databases sort before the user's.
        QVERIFY(insert_names(uri, "admin", "settings", {"x"}));
        // MongoDB creates a database on its first insert, so these calls leave admin, config and
        // solo.
        QVERIFY(insert_names(uri, "config", "settings", {"x"}));
        QVERIFY(insert_names(uri, "solo", "things", {"x"}));

        Json record = s_.record("MongoDB", "");
        record["host"] = "127.0.0.1";
        record["port"] = port.toStdString();
        {
            auto view = open_view(record);
            // admin is offered in the selector but must not be chosen as the context.
            QVERIFY(view->db_selector->findText("admin") >= 0);
            QCOMPARE(view->db_selector->currentText(), QStringLiteral("solo"));
            run(*view, "db.things.countDocuments({})");
            // The query names no database, so finding the one document shows that it ran in solo.
            QCOMPARE(shown_text(*view, 0, 0), QStringLiteral("1"));
        }
        // The first view is gone by now; the next one opens with two candidates, solo and second.
        QVERIFY(insert_names(uri, "second", "things", {"x"}));
        {
            auto view = open_view(record);
            // Finding solo proves that the list was loaded, so the empty selection below means no
            // choice was made, not that there was nothing to choose from.
            QVERIFY(view->db_selector->findText("solo") >= 0);
            QCOMPARE(view->db_selector->currentText(), QString());
        }
        // Reached only when every check passed; after a failed one the QProcess destructor kills
        // the server.
        server.terminate();
        server.waitForFinished(WAIT_MS);
    }
};

QTEST_MAIN(TstDbMongoShell)
#include "tst_db_mongo_shell.moc"
