// The database explorer view's schema browser (loading databases into the tree, completion
// words, table previews) and its CSV export, against the harness's servers.
#include "core/db/results/shown_cell_text.h"
#include "core/db/work/db_connection.h"
#include "integration/db/db_viewer_fixture.h"
#include "plugins/postgres_plugin.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/ui_fixture.h"

#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Root writes into any folder whatever its mode; this thread gives up that override (and the
// one for reading) for its lifetime, so that a folder's permissions count as for any user.
class WithoutFileOverride
{
public:
    // Raises no error itself: when either system call fails, ok() stays false and the caller has
    // to check it. Linux keeps capabilities per thread, so this lowers them for the constructing
    // thread, and threads started from it meanwhile inherit the lowered set.
    WithoutFileOverride()
    {
        // Version 3 of this interface passes 64 capability bits as two 32-bit structures, which is
        // why both data arrays have two elements.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        // Work on a copy: saved_ has to keep the original sets for the destructor.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // The two capabilities are numbers 1 and 2, so the mask is 2 | 4 = 6. Both lie below 32,
        // so the first of the two structures holds them.
        const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        // Clear the effective set alone. The permitted set keeps both bits, and without them there
        // the destructor could not raise the capabilities again.
        lowered[0].effective &= ~mask;
        ok_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    // Must run on the thread that built the object, since the call changes the calling thread.
    // After a failed constructor there is nothing to restore.
    ~WithoutFileOverride()
    {
        if (ok_)
            syscall(SYS_capset, &header_, saved_);
    }
    bool ok() const { return ok_; }

private:
    // Zero initialisation matters here: a pid of 0 means the calling thread.
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
};

// Searches the children of the first top-level item for an exact, case-sensitive name. Gives null
// when the tree is empty or the name is not listed, which the tests also use to check that a
// dropped database is gone.
QTreeWidgetItem *database_item(const DbViewerWidget &view, const QString &name)
{
    QTreeWidgetItem *server = view.db_tree->topLevelItem(0);
    for (int i = 0; server && i < server->childCount(); ++i) {
        if (server->child(i)->text(0) == name)
            return server->child(i);
    }
    return nullptr;
}

// The items below a database item: "schema" lines and indented "  table" lines.
QStringList subtree(const QTreeWidgetItem *db)
{
    // Needs a non-null item. Lines keep the order of the tree, so callers can check sorting with
    // mid(). The two-space indent tells a table from a schema of the same name: contains("  seen")
    // matches a second-level item and nothing else.
    QStringList lines;
    for (int i = 0; i < db->childCount(); ++i) {
        lines << db->child(i)->text(0);
        for (int j = 0; j < db->child(i)->childCount(); ++j)
            lines << "  " + db->child(i)->child(j)->text(0);
    }
    return lines;
}

// The outcome of settle() is dropped, so work that never ends shows up in the caller's next check,
// not here.
void run_in_view(DbViewerWidget &view, const QString &text)
{
    view.query_edit->setPlainText(text);
    view.execute_query();
    settle(view);
}

// The cast gives null for a missing model or one of another type; both are reported as an empty
// list.
QStringList completion_words(const DbViewerWidget &view)
{
    auto *model = qobject_cast<QStringListModel *>(view.completer->model());
    return model ? model->stringList() : QStringList();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() once before
// the rest; if that fails or skips, the others do not run. Each test opens its own view, but the
// servers are shared, so a test that adds tables or databases drops them again or clears leftovers
// before it starts.
class TstDbBrowse : public QObject
{
    Q_OBJECT

private:
    // Filled by initTestCase() and just read afterwards.
    DbServers s_;

private slots:
    void initTestCase()
    {
        // On a missing service the macro returns from this slot, so it has to stand here directly
        // and not in a helper.
        CORVANE_REQUIRE_DB_SERVERS(s_);
        // Dropping first lets the suite run repeatedly against one server. The contents are chosen
        // for the tree checks: "zed" exists in both schemas, "Upper" is created after "zed" but
        // must be listed before it, and the view "seen" must not be listed.
        psql(s_, "DROP SCHEMA IF EXISTS b_two CASCADE; DROP SCHEMA IF EXISTS a_one CASCADE; "
                 "CREATE SCHEMA a_one; CREATE SCHEMA b_two; CREATE TABLE b_two.zed (v int); "
                 "CREATE TABLE b_two.\"Upper\" (v int); CREATE TABLE a_one.zed (v int); "
                 "CREATE VIEW a_one.seen AS SELECT 1 AS v; INSERT INTO b_two.\"Upper\" VALUES "
                 "(7), (8)");
        // Needs a call of its own: psql sends one -c string as a single transaction, and
        // PostgreSQL refuses CREATE DATABASE inside one. On a repeated run the database exists
        // already; the command then fails, which run_tool() reports as a warning, and the old one
        // is used.
        psql(s_, "CREATE DATABASE b_empty");
        // The helper selects no database, hence the USE. Inside backquotes a doubled backquote
        // stands for one, so the table is named t`q, which preview() looks for.
        mariadb(s_, "CREATE DATABASE IF NOT EXISTS b_my; USE b_my; DROP TABLE IF EXISTS `t``q`; "
                    "CREATE TABLE `t``q` (v int); INSERT INTO `t``q` VALUES (5); "
                    "CREATE OR REPLACE VIEW vw AS SELECT 1");
        QVERIFY(mongo_create_database(s_, "b_mongo"));
    }

    void schema_items_and_completion()
    {
        // Declared before the view, so that boxes shown while it connects are recorded too and the
        // recorder outlives the view.
        BoxRecorder boxes;
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        QTreeWidgetItem *db = database_item(*view, "corvane_test");
        QVERIFY(db);
        // Expanding starts the load and returns before it is over; the children may be read after
        // settle().
        db->setExpanded(true);
        QVERIFY(settle(*view));
        const QStringList tree = subtree(db);
        // Had the view "seen" been listed, it would push "b_two" out of these three lines.
        // Comparing a slice leaves room for further schemas, such as public, after these.
        QCOMPARE(tree.mid(0, 3), QStringList({"a_one", "  zed", "b_two"}));
        QCOMPARE(tree.mid(3, 2), QStringList({"  Upper", "  zed"}));
        QVERIFY(!tree.contains("  seen"));
        // Child 1 is b_two and its child 0 is "Upper". The dump is compared as text, so the order
        // of the keys counts as well as their values.
        const Json table = db->child(1)->child(0)->data(0, Qt::UserRole).value<Json>();
        QCOMPARE(QString::fromStdString(table.dump()),
                 QStringLiteral(R"({"type":"table","schema":"b_two","table":"Upper"})"));
        QCOMPARE(QString::fromStdString(db->child(0)->data(0, Qt::UserRole).value<Json>().dump()),
                 QStringLiteral(R"({"type":"schema","name":"a_one"})"));
        const QStringList words = completion_words(*view);
        // The built-in keywords come first and in their own order; names from the database follow
        // them.
        QCOMPARE(words.mid(0, view->builtin_keywords.size()), view->builtin_keywords);
        QCOMPARE(words.count("zed"), 2); // duplicates kept
        // The pattern also matches "idle in transaction (aborted)". A browse that left its
        // transaction open would be counted here.
        QCOMPARE(pg_sessions(s_, "state LIKE 'idle in transaction%'"), 0);

        // Collapsing and expanding loads again; a new table appears.
        psql(s_, "CREATE TABLE a_one.added (v int)");
        // Collapse first: setting an expanded item to expanded again changes nothing and so would
        // load nothing.
        db->setExpanded(false);
        QVERIFY(settle(*view));
        db->setExpanded(true);
        QVERIFY(settle(*view));
        QCOMPARE(subtree(db).mid(0, 3), QStringList({"a_one", "  added", "  zed"}));
        QVERIFY(completion_words(*view).contains("added"));
        psql(s_, "DROP TABLE a_one.added");

        // An empty database: the message item, the completion words stay.
        QTreeWidgetItem *empty = database_item(*view, "b_empty");
        empty->setExpanded(true);
        QVERIFY(settle(*view));
        QCOMPARE(subtree(empty), QStringList{"No tables/collections found"});
        // Expanding a database also makes it the selector's current one.
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("b_empty"));
        QVERIFY(completion_words(*view).contains("added"));
        QCOMPARE(pg_sessions(s_, "state LIKE 'idle in transaction%'"), 0);
        QCOMPARE(boxes.texts(), QStringList());
    }

    // F5 and the tree's "Refresh" entry list the databases again and reload the expanded ones;
    // the context and the one connection stay as they were.
    void refresh_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("other"); // another database, expanded too
        QTest::newRow("PostgreSQL") << "PostgreSQL"
                                    << "b_empty";
        QTest::newRow("MySQL") << "MySQL"
                               << "b_my";
    }
    // Runs once per engine. The server is changed through the command-line clients behind the
    // view's back, so what the view shows afterwards can come from its own reload alone.
    void refresh()
    {
        QFETCH(QString, engine);
        QFETCH(QString, other);
        const bool pg = engine == "PostgreSQL";
        auto server = [&](const QString &sql) { return pg ? psql(s_, sql) : mariadb(s_, sql); };
        // PostgreSQL tables are qualified by schema within the connected database. In MySQL the
        // qualifier is the database itself, which the helper does not select.
        const QString new_table = pg ? "a_one.r_new" : "corvane_test.r_new";
        // Clears what an aborted run may have left. The statements go in separate calls because
        // PostgreSQL does not allow DROP DATABASE in a transaction either.
        server("DROP DATABASE IF EXISTS b_refreshed");
        server("DROP TABLE IF EXISTS " + new_table);
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        view->show();
        view->activateWindow();
        // Keyboard focus takes effect in an active window, and the F5 below depends on it.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        database_item(*view, other)->setExpanded(true);
        QVERIFY(settle(*view));
        // Expanding the other database moved the selector there. Go back, so that the check after
        // the refresh has a context to compare with.
        view->db_selector->setCurrentIndex(view->db_selector->findText("corvane_test"));
        QVERIFY(settle(*view));
        database_item(*view, "corvane_test")->setExpanded(true);
        QVERIFY(settle(*view));
        QVERIFY(!subtree(database_item(*view, "corvane_test")).contains("  r_new"));

        server("CREATE DATABASE b_refreshed");
        server("CREATE TABLE " + new_table + " (v int)");
        view->db_tree->setFocus();
        QTest::keyClick(view->db_tree, Qt::Key_F5);
        QVERIFY(settle(*view));
        QVERIFY(database_item(*view, "b_refreshed"));
        QVERIFY(view->db_selector->findText("b_refreshed") >= 0);
        // Look the items up again after a refresh instead of keeping pointers from before it, as
        // the tree may have been filled anew.
        QTreeWidgetItem *context = database_item(*view, "corvane_test");
        QVERIFY(context->isExpanded());
        QVERIFY2(subtree(context).contains("  r_new"), qPrintable(subtree(context).join(',')));
        QVERIFY(database_item(*view, other)->isExpanded());
        // An expanded item must hold loaded content, not the placeholder. For b_empty that is the
        // message item, for b_my its real children.
        QVERIFY(!database_item(*view, other)->child(0)->text(0).startsWith("Loading"));
        QVERIFY(!database_item(*view, "b_refreshed")->isExpanded());
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("corvane_test"));
        // Both counts span all databases of the server and leave out the client's own session, so
        // 1 means that the refresh opened no second connection and left none behind.
        QCOMPARE(pg ? pg_sessions(s_) : mysql_sessions(s_), 1);
        // Ask the server as well: the selector's text alone would not show which database the
        // connection is really in.
        run_in_view(*view, pg ? "SELECT current_database()" : "SELECT DATABASE()");
        QCOMPARE(shown_text(*view, 0, 0), QStringLiteral("corvane_test"));

        // The tree's context menu does the same; what was dropped goes.
        server("DROP DATABASE b_refreshed");
        server("DROP TABLE " + new_table);
        // Has to exist before the event that opens the menu is sent.
        PopupDriver menu({"Refresh"});
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                                view->db_tree->viewport()->mapToGlobal(QPoint(5, 5)));
        // Sent to the viewport, which is the widget that receives such events in a scroll area;
        // the position is therefore in viewport coordinates.
        QApplication::sendEvent(view->db_tree->viewport(), &click);
        QVERIFY(settle(*view));
        QVERIFY(menu.opened);
        QCOMPARE(menu.entries, QStringList{"Refresh"});
        QVERIFY(menu.triggered);
        QVERIFY(!database_item(*view, "b_refreshed"));
        QVERIFY(!subtree(database_item(*view, "corvane_test")).contains("  r_new"));
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("corvane_test"));
        QCOMPARE(boxes.texts(), QStringList());
    }

    void preview_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("result");
        // Without the double quotes PostgreSQL would fold the name to "upper" and not find the
        // table.
        QTest::newRow("PostgreSQL upper case")
            << "PostgreSQL"
            << "corvane_test"
            << "Upper"
            << R"(SELECT * FROM "b_two"."Upper" LIMIT 100;)" << QStringList({"7", "8"});
        QTest::newRow("MySQL backquote doubled")
            << "MySQL"
            << "b_my"
            << "t`q"
            << "SELECT * FROM `b_my`.`t``q` LIMIT 100;" << QStringList({"5"});
    }
    void preview()
    {
        QFETCH(QString, engine);
        QFETCH(QString, database);
        QFETCH(QString, table);
        QFETCH(QString, query);
        QFETCH(QStringList, result);
        BoxRecorder boxes;
        // Start in a database other than the previewed one, or in none for MySQL, so that the
        // preview has to get to the right one.
        Json record = s_.record(engine, "postgres");
        if (engine == "MySQL")
            record["dbname"] = "";
        auto view = open_view(record);
        QTreeWidgetItem *db = database_item(*view, database);
        QVERIFY(db);
        db->setExpanded(true);
        QVERIFY(settle(*view));
        QTreeWidgetItem *found = nullptr;
        for (int i = 0; i < db->childCount(); ++i)
            for (int j = 0; j < db->child(i)->childCount(); ++j)
                if (db->child(i)->child(j)->text(0) == table)
                    found = db->child(i)->child(j);
        QVERIFY2(found, qPrintable(subtree(db).join(',')));
        // The database b_my holds the view vw, which must not be offered as a table.
        QVERIFY(!subtree(db).contains("  vw"));
        // Expanding already selected the database. Clearing the selector makes the check below
        // prove that the double click sets it.
        view->db_selector->setCurrentIndex(-1);
        QVERIFY(settle(*view));
        // Emitting the signal stands in for the mouse, so the item need not be visible or scrolled
        // to.
        emit view->db_tree->itemDoubleClicked(found, 0);
        QVERIFY(settle(*view));
        QCOMPARE(view->query_edit->toPlainText(), query);
        QCOMPARE(view->db_selector->currentText(), database);
        QStringList cells;
        for (int r = 0; r < view->results_table->rowCount(); ++r)
            cells << shown_text(*view, r, 0);
        QCOMPARE(cells, result);
        QCOMPARE(boxes.texts(), QStringList());
    }

    void mongo_collections_and_unsupported_preview()
    {
        BoxRecorder boxes;
        QVERIFY(mongo_create_database(s_, "b_mongo"));
        mongoc_init();
        {
            const std::string uri = "mongodb://" + s_.mongo_host.toStdString() + ":"
                                    + s_.mongo_port.toStdString() + "/";
            mongoc_client_t *client = mongoc_client_new(uri.c_str());
            // Inserting a document creates the collection. Together with "items" from
            // mongo_create_database() this gives the three names expected in the tree.
            for (const char *name : {"with.dot", "Big"}) {
                mongoc_collection_t *c = mongoc_client_get_collection(client, "b_mongo", name);
                bson_t *doc = BCON_NEW("v", BCON_INT32(1));
                bson_error_t error;
                QVERIFY(mongoc_collection_insert_one(c, doc, nullptr, nullptr, &error));
                bson_destroy(doc);
                mongoc_collection_destroy(c);
            }
            mongoc_client_destroy(client);
        }
        auto view = open_view(s_.record("MongoDB", "Alpha-none"));
        const QStringList before = completion_words(*view);
        QTreeWidgetItem *db = database_item(*view, "b_mongo");
        QVERIFY(db);
        db->setExpanded(true);
        QVERIFY(settle(*view));
        QCOMPARE(subtree(db), QStringList({"Collections", "  Big", "  items", "  with.dot"}));
        QCOMPARE(completion_words(*view), before); // the selector shows another database
        // Child 0 is the "Collections" group, and child 2 in it is "with.dot".
        QTreeWidgetItem *dotted = db->child(0)->child(2);
        emit view->db_tree->itemDoubleClicked(dotted, 0);
        QVERIFY(settle(*view));
        // The name goes into the query as it is. With its extra dot the text no longer fits
        // db.<collection>.find(...), so the query is shown in the editor but refused with the box
        // checked below.
        QCOMPARE(view->query_edit->toPlainText(),
                 QStringLiteral("db.with.dot.find({}).limit(100)"));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Query Execution Error"));
        QVERIFY(boxes.boxes[0].text.contains(
            "Unsupported MongoDB query format. Use: db.<collection>.find({...}).limit(100)"));
    }

    // Texts are readable without dragging column borders; a very long one is capped.
    void results_fit_their_columns()
    {
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        ResultsView *table = view->results_table;
        // Measures in the table's own font. The checks ask for a column strictly wider than its
        // text, so that some margin is left around it.
        const auto text_width = [&](int row, int column) {
            return table->fontMetrics().horizontalAdvance(shown_text(*view, row, column));
        };
        view->query_edit->setPlainText("SELECT 'Grace Hopper, rear admiral' AS name, 1 AS n, "
                                       "repeat('x', 500) AS long_text");
        view->execute_query();
        QVERIFY(settle(*view));
        QCOMPARE(table->rowCount(), 1);
        QVERIFY(table->columnWidth(0) > text_width(0, 0));
        QVERIFY(table->columnWidth(1) < table->columnWidth(0));
        // 500 characters would need far more room; the column stops at the cap of 420 pixels.
        QCOMPARE(table->columnWidth(2), 420);

        // The one-line message of a statement without rows.
        view->query_edit->setPlainText("CREATE TEMP TABLE fit_probe (a int)");
        view->execute_query();
        QVERIFY(settle(*view));
        QCOMPARE(shown_text(*view, 0, 0),
                 QStringLiteral("Query executed successfully. Rows affected: -1"));
        QVERIFY(table->columnWidth(0) > text_width(0, 0));
    }

    void export_csv()
    {
        BoxRecorder boxes;
        QTemporaryDir dir;
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        QStringList asked;
        QString answer;
        // Replaces the file dialog. Both variables are captured by reference: "answer" can be set
        // later, just before each export, and each call adds three strings to "asked", which makes
        // the number of calls countable.
        view->save_file_dialog
            = [&](QWidget *, const QString &title, const QString &start, const QString &filter) {
                  asked << title << start << filter;
                  return answer;
              };
        // No rows: the warning, no dialog.
        view->query_edit->setPlainText("SELECT 1 AS a WHERE false");
        view->execute_query();
        QVERIFY(settle(*view));
        view->export_results();
        QVERIFY(settle(*view));
        QCOMPARE(asked, QStringList());
        QCOMPARE(boxes.texts(), QStringList{"No results to export."});

        // Each cell tries one rule: a comma, a quote, a line feed, outer blanks, NULL and a
        // boolean, then an empty text, non-ASCII text and a lone carriage return.
        view->query_edit->setPlainText(
            "SELECT * FROM (VALUES ('a,b', 'say \"hi\"', E'two\\nlines', ' blank ', NULL::text, "
            "true), ('', 'é€', E'cr\\r', 'x', 'y', false)) AS t(c1, c2, c3, c4, c5, c6)");
        view->execute_query();
        QVERIFY(settle(*view));
        answer = dir.filePath("out.csv");
        view->export_results();
        QVERIFY(settle(*view));
        // Exactly three strings also means that the dialog was asked once, and not for the empty
        // result before.
        QCOMPARE(asked, QStringList({"Export Results", "", "CSV Files (*.csv);;All Files (*)"}));
        QCOMPARE(boxes.texts().last(), "Successfully exported into " + answer);
        QFile file(answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Commas, quotes and line breaks cause quoting, while outer blanks do not. A quote is
        // doubled, so say "hi" becomes "say ""hi""". Rows end in CR LF, but the line feed inside a
        // cell stays as it is. NULL is written as None, and an empty text among several columns as
        // nothing at all.
        QCOMPARE(bytes, QByteArray("c1,c2,c3,c4,c5,c6\r\n"
                                   "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\", blank ,None,True\r\n"
                                   ",é€,\"cr\r\",x,y,False\r\n"));
        // Python's csv module reads the same cells back.
        const QString py = python3();
        QVERIFY(!py.isEmpty());
        QProcess reader;
        reader.start(py, {"-c",
                          "import csv,sys,json; print(json.dumps(list(csv.reader(open("
                          "sys.argv[1], newline='', encoding='utf-8')))))",
                          answer});
        QVERIFY(reader.waitForFinished(WAIT_MS));
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(),
                 QStringLiteral("[[\"c1\", \"c2\", \"c3\", \"c4\", \"c5\", \"c6\"], "
                                "[\"a,b\", \"say \\\"hi\\\"\", \"two\\nlines\", \" blank \", "
                                "\"None\", \"True\"], [\"\", \"\\u00e9\\u20ac\", \"cr\\r\", \"x\", "
                                "\"y\", \"False\"]]"));

        // A one-column table with an empty cell; then an unwritable folder.
        view->display_results({"Info"}, {{""}});
        view->export_results();
        QVERIFY(settle(*view));
        QFile again(answer);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), QByteArray("Info\r\n\"\"\r\n"));

        // A folder that does not exist: the system's reason in the box.
        answer = dir.filePath("missing/denied.csv");
        // Count from here, so that each failed export can be shown to add exactly one box.
        const std::size_t shown = boxes.boxes.size();
        view->export_results();
        QVERIFY(settle(*view));
        QCOMPARE(boxes.boxes.size(), shown + 1);
        QCOMPARE(boxes.boxes.back().title, QStringLiteral("Export Error"));
        QVERIFY2(boxes.boxes.back().text.contains("denied.csv"),
                 qPrintable(boxes.boxes.back().text));
        QVERIFY(boxes.boxes.back().critical);
        QVERIFY2(boxes.boxes.back().text.contains("No such file or directory"),
                 qPrintable(boxes.boxes.back().text));

        // A folder without write permission, with root's override of it dropped meanwhile.
        const QString locked = dir.filePath("locked");
        QVERIFY(QDir().mkdir(locked));
        // Reading and entering stay allowed, so the folder can still be listed below; creating a
        // file in it is not.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        answer = locked + "/denied.csv";
        {
            // The block ends the override's absence before the checks below and before the
            // temporary folder is removed. If a QVERIFY returns early, the destructor still
            // restores it.
            WithoutFileOverride unprivileged;
            QVERIFY(unprivileged.ok());
            view->export_results();
            QVERIFY(settle(*view));
        }
        QCOMPARE(boxes.boxes.size(), shown + 2);
        QCOMPARE(boxes.boxes.back().title, QStringLiteral("Export Error"));
        QVERIFY2(boxes.boxes.back().text.contains("Permission denied"),
                 qPrintable(boxes.boxes.back().text));
        QVERIFY(!QFile::exists(answer));
        // The failed export must not leave a partial or temporary file under another name either.
        QCOMPARE(QDir(locked).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // What the table shows is what the export writes: cells edited in place included, next to
    // cells that still show the server's text (plain, quoted and non-ASCII ones).
    void export_writes_edited_cells()
    {
        BoxRecorder boxes;
        QTemporaryDir dir;
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        const QString path = dir.filePath("edited.csv");
        view->save_file_dialog
            = [&](QWidget *, const QString &, const QString &, const QString &) { return path; };
        view->query_edit->setPlainText(
            "SELECT * FROM (VALUES (1, 'plain', 'a,b'), (2, 'Zoë', 'x\"y'), (3, NULL, 'z')) "
            "AS t(id, name, note) ORDER BY id");
        view->execute_query();
        QVERIFY(settle(*view));
        QAbstractItemModel *model = view->results_table->model();
        // The delegate commits an edit in place through the model, as here.
        QVERIFY(model->setData(model->index(0, 1), "edited, now", Qt::EditRole));
        QVERIFY(model->setData(model->index(2, 2), "", Qt::EditRole));
        QVERIFY(model->setData(model->index(1, 0), "two", Qt::DisplayRole));
        QCOMPARE(shown_text(*view, 0, 1), QStringLiteral("edited, now"));
        view->export_results();
        QVERIFY(settle(*view));
        QCOMPARE(boxes.texts(), QStringList{"Successfully exported into " + path});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // In the first row the edited cell gains quotes and the untouched "a,b" keeps its own. In
        // the last, NULL is still None while the emptied cell leaves nothing after the comma.
        QCOMPARE(file.readAll(), QByteArray("id,name,note\r\n"
                                            "1,\"edited, now\",\"a,b\"\r\n"
                                            "two,Zoë,\"x\"\"y\"\r\n"
                                            "3,None,\r\n"));
    }

    // A long value shows only its first part in the cell, but the export (like an edit) writes
    // it whole; MariaDB's binary values are hex in the cell and the file alike.
    void export_writes_long_and_binary_cells_whole()
    {
        BoxRecorder boxes;
        QTemporaryDir dir;
        auto view = open_view(s_.record("MySQL", "corvane_test"));
        const QString path = dir.filePath("long.csv");
        view->save_file_dialog
            = [&](QWidget *, const QString &, const QString &, const QString &) { return path; };
        view->query_edit->setPlainText("SELECT REPEAT('ab', 15000) AS t, 0x00FF0A AS b, "
                                       "b'1010' AS bits, 'plain' AS e");
        view->execute_query();
        QVERIFY(settle(*view));
        QAbstractItemModel *model = view->results_table->model();
        // The value has 30,000 characters. One more than the limit shows that the cell holds a
        // shortened form.
        QCOMPARE(shown_text(*view, 0, 0).size(), SHOWN_CELL_TEXT_LIMIT + 1);
        QCOMPARE(shown_text(*view, 0, 1), QStringLiteral("0x00FF0A"));
        // The bits 1010 are 10, shown as a whole byte with two hex digits: 0x0A.
        QCOMPARE(shown_text(*view, 0, 2), QStringLiteral("0x0A"));
        // Long enough to be shortened in the cell too, so that the export is seen to take the
        // edited value and not the shown text.
        const QString edited = QString(12'000, u'e');
        QVERIFY(model->setData(model->index(0, 3), edited, Qt::EditRole));
        QCOMPARE(shown_text(*view, 0, 3).size(), SHOWN_CELL_TEXT_LIMIT + 1);
        view->export_results();
        QVERIFY(settle(*view));
        QCOMPARE(boxes.texts(), QStringList{"Successfully exported into " + path});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Both long values appear in full, 30,000 and 12,000 characters, and nothing needs quotes.
        QCOMPARE(file.readAll(), "t,b,bits,e\r\n" + QByteArray("ab").repeated(15000)
                                     + ",0x00FF0A,0x0A," + edited.toUtf8() + "\r\n");
    }
};

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// generated meta-object code, because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(TstDbBrowse)
#include "tst_db_browse.moc"
