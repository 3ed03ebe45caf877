// The database explorer view against the harness's PostgreSQL, MariaDB and MongoDB-wire servers,
// connected directly: listings, the context selector, switching databases, "Connect to Server",
// failures and their boxes, closing the tab.
#include "core/db/mongo/mongo_client.h"
#include "core/db/sql/mysql_session.h"
#include "core/db/sql/postgres_session.h"
#include "core/db/work/db_connection.h"
#include "integration/db/db_viewer_fixture.h"
#include "plugins/postgres_plugin.h"
#include "ui/db/db_connection_dialog.h"
#include "ui/db/db_viewer.h"
#include "ui/main_window.h"
#include "ui/ui_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

using namespace corvane;
using namespace corvane::test;

namespace {

// Names come back in tree order. An empty tree gives a null top-level item, which the loop
// condition tests first, so the result is then an empty list.
QStringList tree_databases(const DbViewerWidget &view)
{
    QStringList names;
    QTreeWidgetItem *server = view.db_tree->topLevelItem(0);
    for (int i = 0; server && i < server->childCount(); ++i)
        names << server->child(i)->text(0);
    return names;
}

// Keeps the combo box's own order, so callers can check the sorting as well as the contents.
QStringList selector_items(const DbViewerWidget &view)
{
    QStringList names;
    for (int i = 0; i < view.db_selector->count(); ++i)
        names << view.db_selector->itemText(i);
    return names;
}

// Fills the "Connect to Server" dialog from a record and clicks its button.
ModalScript::Answer fill_dialog(const Json &record)
{
    // The record is captured by copy because the answer runs later, when the dialog appears, and
    // the caller's object may have changed or gone by then.
    return [record](QWidget *w) {
        auto *d = qobject_cast<GenericDbConnectionDialog *>(w);
        // Some other modal widget is closed untouched, so that it does not stay open and hold up
        // the test.
        if (!d) {
            w->close();
            return;
        }
        // "type" is read without a fallback, so the record must hold it; the members read through
        // text() below may be missing and then leave an empty field.
        d->type_combo->setCurrentText(QString::fromStdString(record["type"].get<std::string>()));
        auto text = [&](const char *key) {
            return QString::fromStdString(text_member(record, key).value_or(""));
        };
        d->host_input->setText(text("host"));
        d->port_input->setText(text("port"));
        d->db_input->setText(text("dbname"));
        d->user_input->setText(text("user"));
        d->pass_input->setText(text("password"));
        // The click comes last because it submits whatever the fields hold at that moment.
        d->connect_btn->click();
    };
}

} // namespace

// Every test drives a real view and compares what it shows with what the servers report through
// their own clients. The session counts only mean something because init() waits for zero before
// each row, so a count of 1 later belongs to the view under test.
class TstDbViewer : public QObject
{
    Q_OBJECT

private:
    // Handed to the server requirement check once in initTestCase(), then read by the helpers and
    // tests for hosts, passwords and queries.
    DbServers s_;

    // The engine's test database record, its listing as the server's own client sees it and
    // the number of the view's sessions on the server (-1 where it cannot be counted).
    Json record(const QString &engine, const QString &dbname) const
    {
        return s_.record(engine, dbname);
    }
    // Order matters to callers: the SQL listings stay as the server returned them, while the
    // MongoDB names are sorted by code point. lists_databases() compares the tree with this list
    // element by element.
    QStringList server_listing(const QString &engine) const
    {
        // Templates are filtered out, which is why template1 can be connected to in
        // dbname_not_listed() and still be absent from the selector.
        if (engine == "PostgreSQL")
            return psql(s_, "SELECT datname FROM pg_database WHERE datistemplate = false;");
        if (engine == "MySQL")
            return mariadb(s_, "SHOW DATABASES;");
        return sorted_by_code_point(mongo_database_names(s_));
    }
    int sessions(const QString &engine) const
    {
        return engine == "PostgreSQL" ? pg_sessions(s_)
               : engine == "MySQL"    ? mysql_sessions(s_)
                                      : -1;
    }

private slots:
    // Runs once before the tests. A failure here makes Qt Test skip them all, so later code may
    // rely on these databases existing on each of the three servers.
    void initTestCase()
    {
        CORVANE_REQUIRE_DB_SERVERS(s_);
        // The creation order differs from the sorted order, and "Alpha" has a capital, which sorts
        // before lower case by code point (A is 65, b is 98). "gone" is the one that
        // failed_switch_keeps_the_closed_connection() drops and recreates.
        for (const char *name : {"zeta", "Alpha", "beta", "gone"}) {
            // PostgreSQL has no CREATE DATABASE IF NOT EXISTS, so an empty lookup result decides
            // whether to create. The double quotes below keep the capital in "Alpha", which would
            // otherwise be folded to lower case.
            if (psql(s_, QStringLiteral("SELECT 1 FROM pg_database WHERE datname = '%1'").arg(name))
                    .isEmpty())
                psql(s_, QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            mariadb(s_, QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1`").arg(name));
            QVERIFY(mongo_create_database(s_, name));
        }
        // The comparison is case-sensitive, so a server that stored "alpha" is caught here and not
        // as a puzzling failure in a later test.
        QVERIFY(server_listing("PostgreSQL").contains("Alpha"));
        QVERIFY(server_listing("MySQL").contains("Alpha"));
        QVERIFY(server_listing("MongoDB").contains("Alpha"));
    }

    // Runs before each data row. A server may notice a closed client with some delay, so the
    // counts are polled until the previous row's sessions are gone. MongoDB sessions are not
    // counted.
    void init()
    {
        QTRY_COMPARE_WITH_TIMEOUT(pg_sessions(s_), 0, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(mysql_sessions(s_), 0, WAIT_MS);
    }

    void lists_databases_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("dbname");
        QTest::addColumn<bool>("without_type");
        QTest::newRow("PostgreSQL") << "PostgreSQL"
                                    << "corvane_test" << false;
        // The engine column still says PostgreSQL, since it supplies the expected title and
        // listing; only the record passed to the view loses its "type".
        QTest::newRow("record without type is PostgreSQL") << "PostgreSQL"
                                                           << "corvane_test" << true;
        QTest::newRow("MySQL") << "MySQL"
                               << "corvane_test" << false;
        QTest::newRow("MongoDB") << "MongoDB"
                                 << "beta" << false;
    }
    void lists_databases()
    {
        QFETCH(QString, engine);
        QFETCH(QString, dbname);
        QFETCH(bool, without_type);
        // Created before the view so that a box raised while opening is recorded too.
        BoxRecorder boxes;
        Json params = record(engine, dbname);
        if (without_type)
            params.erase("type");
        auto view = open_view(params);
        QVERIFY(view);
        QCOMPARE(boxes.texts(), QStringList());
        // A busy cursor set during loading must have been restored by the time the view has
        // settled.
        QVERIFY(!QApplication::overrideCursor());

        QTreeWidgetItem *server = view->db_tree->topLevelItem(0);
        // Checked before the item is used: with an empty tree the pointer above is null, and this
        // comparison leaves the test first.
        QCOMPARE(view->db_tree->topLevelItemCount(), 1);
        QCOMPARE(
            server->text(0),
            QStringLiteral("%1 Server (%2)").arg(engine, QString::fromStdString(params["host"])));
        QVERIFY(server->isExpanded());
        // The server item carries no payload, unlike the database items checked below.
        QVERIFY(!server->data(0, Qt::UserRole).isValid());
        const QStringList listing = server_listing(engine);
        // List equality includes order, so the tree must keep the order of the server's listing.
        QCOMPARE(tree_databases(*view), listing);
        for (int i = 0; i < server->childCount(); ++i) {
            QTreeWidgetItem *db = server->child(i);
            // The payload is compared as dumped text, so member order counts too: for "Alpha" it
            // must be {"type":"database","name":"Alpha"}, with "type" first.
            const Json payload = db->data(0, Qt::UserRole).value<Json>();
            QCOMPARE(QString::fromStdString(payload.dump()),
                     QStringLiteral(R"({"type":"database","name":"%1"})").arg(db->text(0)));
            // An unopened database has exactly one child, a placeholder without payload, so
            // nothing below it has been loaded yet.
            QCOMPARE(db->childCount(), 1);
            QCOMPARE(db->child(0)->text(0), QStringLiteral("Loading..."));
            QVERIFY(!db->child(0)->data(0, Qt::UserRole).isValid());
        }
        const QStringList selector = selector_items(*view);
        // Unlike the tree, the selector is sorted by code point, so the same database can have
        // different positions in the two.
        QCOMPARE(selector, sorted_by_code_point(listing));
        QVERIFY(selector.indexOf("Alpha") < selector.indexOf("beta"));
        QVERIFY(selector.indexOf("beta") < selector.indexOf("zeta"));
        QCOMPARE(view->db_selector->currentText(), dbname);

        QVERIFY(view->current_conn);
        if (engine == "PostgreSQL") {
            QCOMPARE(QString::fromStdString(view->current_conn->postgres()->database_name()),
                     dbname);
            QCOMPARE(pg_sessions(s_), 1); // "dbname" made current without a second connection
            // The pattern also matches the aborted variant of the state, so listing the databases
            // must leave no transaction open of either kind.
            QCOMPARE(pg_sessions(s_, "state LIKE 'idle in transaction%'"), 0);
        } else if (engine == "MySQL") {
            QCOMPARE(QString::fromStdString(view->current_conn->mysql()->current_database()),
                     dbname);
            QCOMPARE(mysql_sessions(s_), 1);
        } else {
            QVERIFY(view->current_conn->mongo());
        }
        QVERIFY(!view->current_tunnel);
    }

    // Each row connects successfully although its dbname has no entry in the selector: a template,
    // no database at all, and a name MongoDB accepts without the database existing.
    void dbname_not_listed_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("dbname");
        QTest::newRow("PostgreSQL template") << "PostgreSQL"
                                             << "template1";
        QTest::newRow("MySQL without default database") << "MySQL"
                                                        << "";
        QTest::newRow("MongoDB database that does not exist") << "MongoDB"
                                                              << "nosuch";
    }
    void dbname_not_listed()
    {
        QFETCH(QString, engine);
        QFETCH(QString, dbname);
        BoxRecorder boxes;
        auto view = open_view(record(engine, dbname));
        QVERIFY(view);
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY(view->db_selector->count() > 0);
        // The list is filled but nothing is selected; showing the first entry would name a
        // database the connection is not using.
        QCOMPARE(view->db_selector->currentIndex(), -1);
        QCOMPARE(view->db_selector->currentText(), QString());
        if (engine == "PostgreSQL")
            QCOMPARE(QString::fromStdString(view->current_conn->postgres()->database_name()),
                     dbname);
        if (engine == "MySQL")
            QCOMPARE(QString::fromStdString(view->current_conn->mysql()->current_database()),
                     dbname);
        // For MongoDB both sides are -1, so this line checks only the SQL engines, which must have
        // exactly one session.
        QCOMPARE(sessions(engine), engine == "MongoDB" ? -1 : 1);
    }

    void switching_context_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL reconnects") << "PostgreSQL";
        QTest::newRow("MySQL reconnects") << "MySQL";
        QTest::newRow("MongoDB keeps its client") << "MongoDB";
    }
    void switching_context()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        auto view = open_view(record(engine, engine == "MongoDB" ? "zeta" : "corvane_test"));
        QVERIFY(view && view->current_conn);
        // "Alpha" comes twice on purpose: the second time the index does not change, so the
        // connection must be left alone.
        for (const QString name : {"beta", "Alpha", "Alpha"}) {
            // After a reconnect this pointer may dangle, so from then on only its address is
            // compared. The client is fetched from it now, while it is surely alive.
            const DbConnection *before = view->current_conn.get();
            const MongoClient *client_before = before->mongo();
            // Must be read before the index changes. It is false for "beta" and the first "Alpha",
            // true for the second.
            const bool same = view->db_selector->currentText() == name;
            view->db_selector->setCurrentIndex(view->db_selector->findText(name));
            QVERIFY(settle(*view));
            QCOMPARE(view->db_selector->currentText(), name);
            QVERIFY(view->current_conn);
            if (engine == "MongoDB") {
                // All three choices keep both the connection object and its client, since a
                // MongoDB client is not tied to one database.
                QCOMPARE(view->current_conn.get(), before);
                QCOMPARE(view->current_conn->mongo(), client_before);
                continue;
            }
            QCOMPARE(view->current_conn.get() == before, same);
            if (engine == "PostgreSQL")
                QCOMPARE(view->current_conn->postgres()->database_name(), name.toStdString());
            else
                QCOMPARE(view->current_conn->mysql()->current_database(), name.toStdString());
            // The replaced session may linger on the server for a moment, so the count is polled
            // until only the new one is left.
            QTRY_COMPARE_WITH_TIMEOUT(sessions(engine), 1, WAIT_MS);
        }
        QCOMPARE(boxes.texts(), QStringList());
    }

    void failed_switch_keeps_the_closed_connection_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("PostgreSQL") << "PostgreSQL"
                                    << "does not exist";
        QTest::newRow("MySQL") << "MySQL"
                               << "ERROR 1049";
    }
    void failed_switch_keeps_the_closed_connection()
    {
        QFETCH(QString, engine);
        QFETCH(QString, fragment);
        BoxRecorder boxes;
        auto view = open_view(record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        // The view must have listed "gone" before it is dropped, so that its selector still offers
        // a database the server no longer has.
        QVERIFY(selector_items(*view).contains("gone"));
        const DbConnection *before = view->current_conn.get();
        if (engine == "PostgreSQL")
            psql(s_, "DROP DATABASE gone");
        else
            mariadb(s_, "DROP DATABASE gone");
        view->db_selector->setCurrentIndex(view->db_selector->findText("gone"));
        QVERIFY(settle(*view));
        // Recreated before the box is checked, because a failing check returns at once and would
        // leave later rows without the database.
        if (engine == "PostgreSQL")
            psql(s_, "CREATE DATABASE gone");
        else
            mariadb(s_, "CREATE DATABASE gone");
        QCOMPARE(boxes.boxes.size(), size_t(1));
        const BoxRecorder::Box &box = boxes.boxes.front();
        QCOMPARE(box.title, QStringLiteral("Connection Error"));
        QVERIFY(box.critical);
        QVERIFY2(box.text.startsWith("Failed to connect to database 'gone':\n"),
                 qPrintable(box.text));
        QVERIFY2(box.text.contains(fragment), qPrintable(box.text));
        QVERIFY(box.detail.contains(engine == "PostgreSQL" ? "PostgreSQL client: connect"
                                                           : "MySQL client: connect"));
        // The busy cursor must be off while the box is showing, not just after it closes.
        QVERIFY(!box.busy_cursor);
        QVERIFY(!box.text.contains(engine == "PostgreSQL" ? s_.pg_password : s_.my_password));
        // The earlier connection stays, closed, until the next one replaces it.
        QCOMPARE(view->current_conn.get(), before);
        // The object is the same as before the switch, yet it no longer serves its old database:
        // the old session was closed before the new connection was tried.
        QVERIFY(!view->current_conn->serves_open("corvane_test"));
        QTRY_COMPARE_WITH_TIMEOUT(sessions(engine), 0, WAIT_MS);
        // Choosing a database again connects anew.
        view->db_selector->setCurrentIndex(view->db_selector->findText("beta"));
        QVERIFY(settle(*view));
        QVERIFY(view->current_conn->serves_open("beta"));
        // Still the one box from the failed switch, so reconnecting raised none.
        QCOMPARE(boxes.boxes.size(), size_t(1));
    }

    void connect_to_server_closes_the_old_connection_first_data()
    {
        QTest::addColumn<bool>("new_server_works");
        QTest::newRow("new server works") << true;
        QTest::newRow("new server fails") << false;
    }
    void connect_to_server_closes_the_old_connection_first()
    {
        QFETCH(bool, new_server_works);
        BoxRecorder boxes;
        const Json saved = record("PostgreSQL", "corvane_test");
        auto view = open_view(saved);
        QVERIFY(view && view->current_conn);
        // Kept for the failing row, where the tree must come out unchanged.
        const QString old_tree = dump_tree(view->db_tree);
        QCOMPARE(pg_sessions(s_), 1);

        Json other = record("MySQL", "beta");
        if (!new_server_works)
            other["password"] = "wrong-mysql-password";
        ModalScript modals;
        // The answer is queued before the click that brings up the dialog.
        modals.then(fill_dialog(other));
        view->conn_btn->click();
        QVERIFY(settle(*view));
        QVERIFY(modals.done());
        QCOMPARE(modals.seen.front().title, QStringLiteral("Connect to Database Server"));

        // Holds in both rows: the PostgreSQL session ends even when the new server refuses the
        // login.
        QTRY_COMPARE_WITH_TIMEOUT(pg_sessions(s_), 0, WAIT_MS);
        // The view takes over the new parameters in both rows, so after a failure they describe
        // the server that could not be reached.
        QCOMPARE(QString::fromStdString(view->server_params["type"]), QStringLiteral("MySQL"));
        if (new_server_works) {
            QCOMPARE(boxes.texts(), QStringList());
            QCOMPARE(view->db_tree->topLevelItem(0)->text(0),
                     QStringLiteral("MySQL Server (%1)").arg(s_.my_host));
            QCOMPARE(view->db_selector->currentText(), QStringLiteral("beta"));
            QCOMPARE(mysql_sessions(s_), 1);
        } else {
            QCOMPARE(boxes.boxes.size(), size_t(1));
            QVERIFY(boxes.boxes.front().text.startsWith("Failed to connect to server (MySQL):\n"));
            // After a failure the tree still shows the old server although there is no connection
            // behind it. This differs from a failed database switch, which keeps the closed
            // connection object.
            QCOMPARE(dump_tree(view->db_tree), old_tree);
            QVERIFY(!view->current_conn);
            QCOMPARE(mysql_sessions(s_), 0);
        }
    }

    void failures_show_connection_error_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("changes"); // JSON members replacing the record's
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QString>("step");
        QTest::newRow("PostgreSQL wrong password") << "PostgreSQL"
                                                   << R"({"password":"wrong-pg-Secret"})"
                                                   << "password authentication failed"
                                                   << "PostgreSQL client: connect";
        QTest::newRow("PostgreSQL unreachable") << "PostgreSQL"
                                                << R"({"port":"1"})"
                                                << "Connection refused"
                                                << "PostgreSQL client: connect";
        // The expected fragment is the bad port itself, so the message must show the user the
        // value that was rejected.
        QTest::newRow("PostgreSQL port not a number") << "PostgreSQL"
                                                      << R"({"port":"fifty"})"
                                                      << "fifty"
                                                      << "PostgreSQL client: connect";
        QTest::newRow("MySQL wrong password") << "MySQL"
                                              << R"({"password":"wrong-my-Secret"})"
                                              << "ERROR 1045"
                                              << "MySQL client: connect";
        QTest::newRow("MySQL unreachable") << "MySQL"
                                           << R"({"port":"1"})"
                                           << "ERROR 2002"
                                           << "MySQL client: connect";
        QTest::newRow("MongoDB unreachable: selection gives up") << "MongoDB"
                                                                 << R"({"port":"1"})"
                                                                 << "No suitable servers found"
                                                                 << "MongoDB client";
        QTest::newRow("MongoDB URI the client cannot read")
            << "MongoDB"
            << R"({"port":"abc","user":"u","password":"uri-Secret"})"
            << "Invalid MongoDB connection URI"
            << "MongoDB client";
        // The test server's SCRAM is incomplete: any credential fails, with its own wording.
        QTest::newRow("MongoDB credentials refused")
            << "MongoDB"
            << R"({"user":"u@ser","password":"p:a@ss-Secret"})"
            << ""
            << "MongoDB client: list databases";
    }
    void failures_show_connection_error()
    {
        QFETCH(QString, engine);
        QFETCH(QString, changes);
        QFETCH(QString, fragment);
        QFETCH(QString, step);
        BoxRecorder boxes;
        Json params = record(engine, "corvane_test");
        // Only the named top-level members are replaced: {"port":"1"} leaves host, user and
        // password as the record had them, and members the record lacks are added.
        params.update(Json::parse(changes.toStdString()));
        auto view = open_view(params);
        QVERIFY(view);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        const BoxRecorder::Box &box = boxes.boxes.front();
        QCOMPARE(box.title, QStringLiteral("Connection Error"));
        QVERIFY(box.critical);
        const QString start = QStringLiteral("Failed to connect to server (%1):\n").arg(engine);
        QVERIFY2(box.text.startsWith(start), qPrintable(box.text));
        // The refused-credentials row passes an empty fragment, which every text contains, so that
        // row rests on the start, the step and the source location.
        QVERIFY2(box.text.contains(fragment), qPrintable(box.text));
        // Then the diagnostic: the failing step and where it was raised.
        QVERIFY2(box.text.contains('\n' + step), qPrintable(box.text));
        QVERIFY2(box.text.contains(".cpp:"), qPrintable(box.text));
        // Covers the password just tried and the real ones of both SQL servers. Empty ones are
        // skipped, since every text contains an empty string and the check would fail.
        for (const QString &secret :
             {QString::fromStdString(params["password"]), s_.pg_password, s_.my_password}) {
            if (!secret.isEmpty()) {
                QVERIFY2(!box.text.contains(secret), qPrintable(box.text));
                QVERIFY(!box.detail.contains(secret));
            }
        }
        QVERIFY(!box.busy_cursor);
        QVERIFY(!QApplication::overrideCursor());
        // A first connection that fails leaves both the tree and the selector empty.
        QCOMPARE(view->db_tree->topLevelItemCount(), 0);
        QCOMPARE(view->db_selector->count(), 0);
    }

    void closing_the_tab_ends_the_server_session_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL") << "PostgreSQL";
        QTest::newRow("MySQL") << "MySQL";
    }
    void closing_the_tab_ends_the_server_session()
    {
        QFETCH(QString, engine);
        // Declared before the window, so it is destroyed after it.
        AppFixture app;
        MainWindow window;
        PostgresPlugin plugin;
        const int index
            = window.tabs->addTab(plugin.create_view(record(engine, "corvane_test")), "db");
        // Becomes null when the view is destroyed, which a plain pointer could not show. The tab
        // widget owns the view from addTab() on.
        QPointer<QWidget> watch(window.tabs->widget(index));
        // Without waiting for the connection to finish, the session count below could still be 0.
        QVERIFY(settle(*qobject_cast<DbViewerWidget *>(window.tabs->widget(index))));
        QCOMPARE(sessions(engine), 1);
        window.close_tab(index);
        // Two waits in turn: first for the view object to be destroyed, then for the server to
        // drop its session.
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(sessions(engine), 0, WAIT_MS);
    }
};

// Supplies a main() with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(TstDbViewer)
#include "tst_db_viewer.moc"
