// The schema tree below a table: its columns and indexes, loaded on the worker when the table is
// first expanded, checked against what psql's \d and the mariadb client's SHOW statements say;
// F5 brings back what was expanded with fresh children.
#include "integration/db/db_viewer_fixture.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/ui_fixture.h"

#include <QComboBox>
#include <QTest>
#include <QTreeWidget>

using namespace corvane;
using namespace corvane::test;

namespace {

// Looks at direct children only and returns the first whose column 0 text matches. A null parent
// gives null, so lookups can be chained and only the last result needs a check.
QTreeWidgetItem *child_named(QTreeWidgetItem *parent, const QString &text)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    }
    return nullptr;
}

// The item at `path` below the server item, each step found by its text.
QTreeWidgetItem *item_at(const DbViewerWidget &view, const QStringList &path)
{
    // The path starts below the first top-level item, so the server's own name is never part of
    // `path`. A step that isn't found turns `item` null, and child_named carries that null through
    // the remaining steps.
    QTreeWidgetItem *item = view.db_tree->topLevelItem(0);
    for (const QString &text : path)
        item = child_named(item, text);
    return item;
}

// Expands the items of `path` one after the other, each load over before the next.
QTreeWidgetItem *expand_path(DbViewerWidget &view, const QStringList &path)
{
    QTreeWidgetItem *item = view.db_tree->topLevelItem(0);
    for (const QString &text : path) {
        item = child_named(item, text);
        // Unlike item_at, this has to stop at once, because the next line calls a method on the
        // item.
        if (!item)
            return nullptr;
        item->setExpanded(true);
        // The children of the item just expanded may still be the "Loading..." placeholder, so the
        // next name can be looked up only after the load. A load that does not settle gives null,
        // just like a missing item.
        if (!settle(view))
            return nullptr;
    }
    return item;
}

// A null item gives an empty list, so a missing group fails a comparison instead of crashing the
// test.
QStringList child_texts(const QTreeWidgetItem *item)
{
    QStringList texts;
    for (int i = 0; item && i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

// (name, type) of the "Columns" group's items, read from their payloads.
QStringList shown_columns(QTreeWidgetItem *table)
{
    QStringList columns;
    // Without a "Columns" group the list stays empty. Each entry has the form "name|type", for
    // example "a|integer", which is also the form the two describe functions build.
    QTreeWidgetItem *group = child_named(table, "Columns");
    for (int i = 0; group && i < group->childCount(); ++i) {
        const Json payload = group->child(i)->data(0, Qt::UserRole).value<Json>();
        columns << QString::fromStdString(payload.value("name", "") + "|"
                                          + payload.value("data_type", ""));
    }
    return columns;
}

// Each entry is the index name, a space and the definition, as in "code_key UNIQUE, BTREE (code)".
// The order of the items is kept, so the comparisons also check the order of the tree.
QStringList shown_indexes(QTreeWidgetItem *table)
{
    QStringList indexes;
    QTreeWidgetItem *group = child_named(table, "Indexes");
    for (int i = 0; group && i < group->childCount(); ++i) {
        const Json payload = group->child(i)->data(0, Qt::UserRole).value<Json>();
        // The "No indexes" item carries no object as payload. It is skipped here, so a table
        // without indexes gives an empty list, and the test checks that item by its text.
        if (payload.is_object())
            indexes << QString::fromStdString(payload.value("name", "") + " "
                                              + payload.value("definition", ""));
    }
    return indexes;
}

// psql's \d of a table: its "Column|Type" pairs and its index lines ("name" then the rest).
struct Described
{
    QStringList columns;
    QStringList indexes;
};

Described psql_describe(const DbServers &s, const QString &database, const QString &table)
{
    // -A gives unaligned output with "|" between the cells, and -X keeps a user's psqlrc from
    // changing it. -t is left out on purpose of the parsing below, which counts on a title and a
    // header line.
    const QStringList lines = run_tool("psql",
                                       {"-h", s.pg_host, "-p", s.pg_port, "-U", s.pg_user, "-d",
                                        database, "-AX", "-c", "\\d " + table},
                                       "PGPASSWORD", s.pg_password);
    Described described;
    // A title line, the header, a line per column ("name|type|collation|nullable|default"),
    // then footers such as "Indexes:" with one indented line per index.
    enum { Title, Header, Rows, IndexLines, Footer } at = Title;
    // The order of the branches matters: "Indexes:" is tested before the row and index branches,
    // since otherwise it would fall through to the last one and end the section it starts.
    for (const QString &line : lines) {
        if (at == Title) {
            at = Header;
        } else if (at == Header) {
            at = Rows;
        } else if (line == "Indexes:") {
            at = IndexLines;
        } else if (at == Rows && line.contains('|')) {
            const QStringList cells = line.split('|');
            // Only the first two cells are used, so a "|" inside a default value does no harm.
            // "price|numeric(10,2)|||" becomes "price|numeric(10,2)".
            described.columns << cells.value(0) + "|" + cells.value(1);
        } else if (at == IndexLines && line.startsWith("    \"")) {
            // `    "name" PRIMARY KEY, btree (id)`
            const int close = line.indexOf('"', 5);
            // The name starts at 5, after four spaces and the quote. For `    "items_pkey" PRIMARY
            // KEY, btree (id)` the closing quote is at 15, so the name is the 10 characters from
            // 5, and the rest starts at 17, past the quote and the space.
            described.indexes << line.mid(5, close - 5) + " " + line.mid(close + 2);
        } else {
            // Any other line ends the current section. Check constraints are also printed as
            // indented lines with a quoted name, and this state keeps them from being taken for
            // indexes.
            at = Footer;
        }
    }
    return described;
}

// The same from the mariadb client: SHOW COLUMNS and SHOW INDEX.
Described mariadb_describe(const DbServers &s, const QString &database, const QString &table)
{
    Described described;
    // Every line is read as a row, so this relies on output without a header line, with tabs
    // between the cells.
    for (const QString &line : mariadb(s, "SHOW COLUMNS FROM `" + database + "`.`" + table + "`")) {
        const QStringList cells = line.split('\t');
        described.columns << cells.value(0) + "|" + cells.value(1);
    }
    // Table, Non_unique, Key_name, Seq_in_index, Column_name, ..., Index_type (the 11th).
    QStringList order;
    // SHOW INDEX gives one row per indexed column, not per index. The rows are therefore grouped
    // by key name: `order` holds each name once, `parts` its columns in row order, and `heads` the
    // text before the column list.
    std::map<QString, QStringList> parts;
    std::map<QString, QString> heads;
    for (const QString &line : mariadb(s, "SHOW INDEX FROM `" + database + "`.`" + table + "`")) {
        const QStringList cells = line.split('\t');
        const QString name = cells.value(2);
        // The first row of an index settles its head; later rows only add their column. Non_unique
        // is "0" for a unique index, and PRIMARY is tested first because it is unique as well.
        if (!parts.count(name)) {
            order << name;
            heads[name] = (name == "PRIMARY"       ? QStringLiteral("PRIMARY KEY, ")
                           : cells.value(1) == "0" ? QStringLiteral("UNIQUE, ")
                                                   : QString())
                          + cells.value(10);
        }
        // The key name_price comes as two rows, which leave the parts "name" and "price" and end
        // up as "(name, price)".
        parts[name] << cells.value(4);
    }
    // The primary key goes first and the others follow by name. For d_my.items that gives PRIMARY,
    // code_key, name_price, note_text. The lists are compared element by element, so this has to
    // be the order the tree shows.
    std::sort(order.begin(), order.end(), [](const QString &a, const QString &b) {
        return (a == "PRIMARY") != (b == "PRIMARY") ? a == "PRIMARY" : a < b;
    });
    for (const QString &name : order)
        described.indexes << name + " " + heads[name] + " (" + parts[name].join(", ") + ")";
    return described;
}

} // namespace

// Each test opens its own view and compares the tree with what a separate client session reports.
// The tables made in initTestCase are shared, while tests that alter a table create one of their
// own first, so they don't disturb the others.
class TstDbTableDetail : public QObject
{
    Q_OBJECT

private:
    DbServers s_;

private slots:
    void initTestCase()
    {
        // Has to come first, because the statements below reach the servers through s_.
        CORVANE_REQUIRE_DB_SERVERS(s_);
        // A dropped column, types with lengths and precisions, a primary key, a unique
        // constraint, a unique index, an index over two columns and a partial one; a table of
        // the same name in another schema with other columns; a table without indexes.
        psql(s_, "DROP SCHEMA IF EXISTS d_one CASCADE; DROP SCHEMA IF EXISTS d_two CASCADE; "
                 "CREATE SCHEMA d_one; CREATE SCHEMA d_two; "
                 "CREATE TABLE d_one.items (id serial PRIMARY KEY, gone int, "
                 "name varchar(40) NOT NULL, price numeric(10,2), tags text[], "
                 "\"Mixed Case\" timestamp with time zone, code char(3) UNIQUE); "
                 "ALTER TABLE d_one.items DROP COLUMN gone; "
                 "CREATE UNIQUE INDEX items_name_key2 ON d_one.items (lower(name)); "
                 "CREATE INDEX items_name_price ON d_one.items (name, price DESC); "
                 "CREATE INDEX items_cheap ON d_one.items (price) WHERE price < 10; "
                 "CREATE TABLE d_two.items (other bigint); "
                 "CREATE TABLE d_two.bare (v int)");
        // The database is kept between runs and only these two tables are dropped and made anew,
        // so other tables in d_my can still be there. The FULLTEXT key gives an index whose type
        // is not BTREE.
        mariadb(s_, "CREATE DATABASE IF NOT EXISTS d_my; USE d_my; DROP TABLE IF EXISTS items; "
                    "DROP TABLE IF EXISTS bare; "
                    "CREATE TABLE items (id int AUTO_INCREMENT PRIMARY KEY, name varchar(40) NOT "
                    "NULL, price decimal(10,2), note text, code char(3), UNIQUE KEY code_key "
                    "(code), KEY name_price (name, price), FULLTEXT KEY note_text (note)); "
                    "CREATE TABLE bare (v int)");
    }

    void columns_and_indexes_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("table");
        QTest::newRow("PostgreSQL") << "PostgreSQL"
                                    << "corvane_test"
                                    << "d_one"
                                    << "items";
        // Catches a lookup by table name alone: d_two.items has the single column "other", and the
        // columns of d_one.items must not show up in it.
        QTest::newRow("PostgreSQL same name, other schema") << "PostgreSQL"
                                                            << "corvane_test"
                                                            << "d_two"
                                                            << "items";
        QTest::newRow("PostgreSQL no indexes") << "PostgreSQL"
                                               << "corvane_test"
                                               << "d_two"
                                               << "bare";
        // Database and schema are the same name here because the tree has a schema level for MySQL
        // too, and the path to a table passes through both.
        QTest::newRow("MySQL") << "MySQL"
                               << "d_my"
                               << "d_my"
                               << "items";
        QTest::newRow("MySQL no indexes") << "MySQL"
                                          << "d_my"
                                          << "d_my"
                                          << "bare";
    }
    void columns_and_indexes()
    {
        QFETCH(QString, engine);
        QFETCH(QString, database);
        QFETCH(QString, schema);
        QFETCH(QString, table);
        const bool pg = engine == "PostgreSQL";
        BoxRecorder boxes;
        // The view starts outside the row's database: in "postgres", or for MySQL with no database
        // named. The selector check near the end therefore shows that expanding the tree moved the
        // context.
        auto view = open_view(s_.record(engine, pg ? "postgres" : ""));
        QVERIFY(view && view->current_conn);
        QTreeWidgetItem *table_item = expand_path(*view, {database, schema});
        QVERIFY(table_item);
        // The table is looked up without expanding it, so that its placeholder can still be
        // checked.
        table_item = child_named(table_item, table);
        QVERIFY2(table_item, qPrintable(child_texts(item_at(*view, {database, schema})).join(',')));
        // Not loaded with the tables: the load starts when the table is expanded, and the
        // tree waits for the worker's answer.
        QCOMPARE(child_texts(table_item), QStringList{"Loading..."});
        table_item->setExpanded(true);
        // Nothing has run the event loop since the expansion, so the placeholder must still be
        // there. A load done on the spot would already have replaced it.
        QCOMPARE(child_texts(table_item), QStringList{"Loading..."});
        QVERIFY(view->work_running());
        QVERIFY(settle(*view));

        const Described expected = pg ? psql_describe(s_, database, schema + "." + table)
                                      : mariadb_describe(s_, database, table);
        // Guards the comparisons below: if the client tool returned nothing, an empty tree would
        // match it and the test would pass.
        QVERIFY(!expected.columns.isEmpty());
        QCOMPARE(child_texts(table_item), QStringList({"Columns", "Indexes"}));
        QCOMPARE(shown_columns(table_item), expected.columns);
        QCOMPARE(shown_indexes(table_item), expected.indexes);
        // shown_indexes leaves the placeholder item out, so two empty lists say nothing about it
        // and its text is checked separately.
        if (expected.indexes.isEmpty())
            QCOMPARE(child_texts(child_named(table_item, "Indexes")), QStringList{"No indexes"});
        // The item texts say the same as the payloads.
        const QTreeWidgetItem *first = child_named(table_item, "Columns")->child(0);
        // "id|integer" must be shown as "id: integer". value(0) returns a copy, so the replacement
        // leaves `expected` as it was.
        QCOMPARE(first->text(0), expected.columns.value(0).replace('|', ": "));
        QCOMPARE(view->db_selector->currentText(), database);
        QCOMPARE(boxes.texts(), QStringList());
    }

    // Loaded once: collapsing and expanding again keeps the children of the first load.
    void loaded_on_first_expansion_only()
    {
        psql(s_, "DROP TABLE IF EXISTS d_two.grows; CREATE TABLE d_two.grows (a int)");
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        QTreeWidgetItem *table = expand_path(*view, {"corvane_test", "d_two", "grows"});
        QVERIFY(table);
        QCOMPARE(shown_columns(table), QStringList{"a|integer"});
        const QTreeWidgetItem *group = child_named(table, "Columns");
        // The change is made in another session, so a second load would show the column b and give
        // itself away.
        psql(s_, "ALTER TABLE d_two.grows ADD COLUMN b text");
        table->setExpanded(false);
        table->setExpanded(true);
        // Checked right after the expansion, before any waiting: no load may even have started.
        QVERIFY(!view->work_running());
        // Compares the pointers, so a group rebuilt with the same content would fail as well.
        QCOMPARE(child_named(table, "Columns"), group);
        QCOMPARE(shown_columns(table), QStringList{"a|integer"});
    }

    // F5 lists everything again: the expanded tables (and the groups open below them) come
    // back expanded with fresh children, in the context database and in another one, and the
    // context stays.
    void refresh_keeps_expansion_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL") << "PostgreSQL";
        QTest::newRow("MySQL") << "MySQL";
    }
    void refresh_keeps_expansion()
    {
        QFETCH(QString, engine);
        const bool pg = engine == "PostgreSQL";
        auto server = [&](const QString &sql) { return pg ? psql(s_, sql) : mariadb(s_, sql); };
        // One table in the record's database, one in another database.
        const QStringList here = pg ? QStringList{"corvane_test", "d_two", "fresh"}
                                    : QStringList{"corvane_test", "corvane_test", "fresh"};
        const QStringList there
            = pg ? QStringList{"d_other", "public", "far"} : QStringList{"d_my", "d_my", "far"};
        // PostgreSQL refuses DROP DATABASE and CREATE DATABASE inside a transaction, and several
        // statements sent as one query run as one, so each has a call of its own. The IF EXISTS
        // covers a database left by a run that failed before its last line.
        if (pg) {
            psql(s_, "DROP DATABASE IF EXISTS d_other");
            psql(s_, "CREATE DATABASE d_other");
            // A PostgreSQL session works in one database only, so the table in d_other needs a
            // psql connected there. MariaDB reaches both databases from one session through
            // qualified names.
            run_tool("psql",
                     {"-h", s_.pg_host, "-p", s_.pg_port, "-U", s_.pg_user, "-d", "d_other", "-AtX",
                      "-c", "CREATE TABLE public.far (x int)"},
                     "PGPASSWORD", s_.pg_password);
            psql(s_, "DROP TABLE IF EXISTS d_two.fresh; CREATE TABLE d_two.fresh (a int)");
        } else {
            server("DROP TABLE IF EXISTS corvane_test.fresh; CREATE TABLE corvane_test.fresh (a "
                   "int); DROP TABLE IF EXISTS d_my.far; CREATE TABLE d_my.far (x int)");
        }
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        view->show();
        view->activateWindow();
        // The F5 key press below is meant for the focused tree, and a widget can take the focus
        // only in an active window.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        // The other database is expanded first and the record's own one last, so that the selector
        // ends on corvane_test, as checked below.
        QTreeWidgetItem *far = expand_path(*view, there);
        QVERIFY(far);
        // Only this group is opened and the one below `fresh` stays closed, so the checks after F5
        // can tell a restored state from everything being opened.
        child_named(far, "Columns")->setExpanded(true);
        QTreeWidgetItem *fresh = expand_path(*view, here);
        QVERIFY(fresh);
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("corvane_test"));
        QCOMPARE(shown_columns(fresh), QStringList{"a|" + QString(pg ? "integer" : "int(11)")});

        if (pg) {
            psql(s_, "ALTER TABLE d_two.fresh ADD COLUMN b text; CREATE INDEX fresh_a ON "
                     "d_two.fresh (a)");
            run_tool("psql",
                     {"-h", s_.pg_host, "-p", s_.pg_port, "-U", s_.pg_user, "-d", "d_other", "-AtX",
                      "-c", "ALTER TABLE public.far ADD COLUMN y int"},
                     "PGPASSWORD", s_.pg_password);
        } else {
            server("ALTER TABLE corvane_test.fresh ADD COLUMN b text, ADD INDEX fresh_a (a); "
                   "ALTER TABLE d_my.far ADD COLUMN y int");
        }
        view->db_tree->setFocus();
        QTest::keyClick(view->db_tree, Qt::Key_F5);
        QVERIFY(settle(*view));

        // F5 builds the items anew, so the old pointers must not be used any more. Both tables are
        // found again by their names.
        fresh = item_at(*view, here);
        far = item_at(*view, there);
        QVERIFY(fresh && far);
        QVERIFY(fresh->isExpanded() && fresh->parent()->isExpanded());
        QVERIFY(far->isExpanded() && far->parent()->isExpanded());
        QCOMPARE(shown_columns(fresh),
                 QStringList({"a|" + QString(pg ? "integer" : "int(11)"), "b|text"}));
        // Only the number and the name are compared, since the engines word the definition
        // differently. The space after "fresh_a" makes sure the whole name matched.
        QCOMPARE(shown_indexes(fresh).size(), 1);
        QVERIFY(shown_indexes(fresh).value(0).startsWith("fresh_a "));
        QCOMPARE(shown_columns(far).size(), 2);
        QVERIFY(child_named(far, "Columns")->isExpanded());
        QVERIFY(!child_named(fresh, "Columns")->isExpanded());
        // The context is where it was, for the tree and for the next statement.
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("corvane_test"));
        // The selector is only what the view shows. This asks the server which database the view's
        // connection really works in.
        view->query_edit->setPlainText(pg ? "SELECT current_database()" : "SELECT DATABASE()");
        view->execute_query();
        QVERIFY(settle(*view));
        QCOMPARE(shown_text(*view, 0, 0), QStringLiteral("corvane_test"));
        QCOMPARE(boxes.texts(), QStringList());
        // PostgreSQL does not drop a database that has sessions in it, so this also needs the view
        // to have left d_other. A failed check returns earlier and leaves the database to the DROP
        // at the start of the next run.
        if (pg)
            psql(s_, "DROP DATABASE d_other");
    }

    // A double-click on a table previews it and leaves it as it was; on a database item it
    // still expands it (and so loads it).
    void double_click()
    {
        BoxRecorder boxes;
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        view->resize(900, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTreeWidgetItem *db = item_at(*view, {"corvane_test"});
        QVERIFY(db);
        // The rectangle is taken anew for each click, because expanding an item moves the ones
        // below it. It is in viewport coordinates, so the clicks go to the viewport and not to the
        // tree widget.
        const auto double_click = [&](QTreeWidgetItem *item) {
            const QRect rect = view->db_tree->visualItemRect(item);
            // A double-click counts for the item that the first click pressed.
            QTest::mouseClick(view->db_tree->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseDClick(view->db_tree->viewport(), Qt::LeftButton, {}, rect.center());
        };
        double_click(db);
        QVERIFY(db->isExpanded());
        // The schemas are found only once the load started by the double-click is over.
        QVERIFY(settle(*view));
        QTreeWidgetItem *schema = child_named(db, "d_two");
        QVERIFY(schema);
        double_click(schema);
        QVERIFY(schema->isExpanded());
        // No wait is needed here: the tables are already below their schema when the load of the
        // database has ended.
        QTreeWidgetItem *table = child_named(schema, "bare");
        QVERIFY(table);
        double_click(table);
        QVERIFY(settle(*view));
        QVERIFY(!table->isExpanded());
        // The placeholder is still there, so the preview did not load the columns and indexes
        // either.
        QCOMPARE(child_texts(table), QStringList{"Loading..."});
        QCOMPARE(view->query_edit->toPlainText(),
                 QStringLiteral(R"(SELECT * FROM "d_two"."bare" LIMIT 100;)"));
        QCOMPARE(boxes.texts(), QStringList());
    }

    // A collection shows its indexes as the server lists them; no columns.
    void mongo_indexes()
    {
        QVERIFY(mongo_create_database(s_, "d_mongo"));
        const std::string uri = "mongodb://" + s_.mongo_host.toStdString() + ":"
                                + s_.mongo_port.toStdString() + "/?serverSelectionTimeoutMS=5000";
        mongoc_client_t *client = mongoc_client_new(uri.c_str());
        QVERIFY(client);
        // One unique index on "seed", descending, so that both the direction and the uniqueness
        // have to appear in the definition. The command is allocated here and freed by
        // bson_destroy below.
        bson_t *command = BCON_NEW("createIndexes", BCON_UTF8("items"), "indexes", "[", "{", "key",
                                   "{", "seed", BCON_INT32(-1), "}", "name", BCON_UTF8("seed_down"),
                                   "unique", BCON_BOOL(true), "}", "]");
        bson_error_t error;
        mongoc_database_t *db = mongoc_client_get_database(client, "d_mongo");
        // The result is kept and checked only after the cleanup: a failing QVERIFY2 returns from
        // the function and would skip the destroy calls.
        const bool created
            = mongoc_database_write_command_with_opts(db, command, nullptr, nullptr, &error);
        bson_destroy(command);
        // What the server lists, for the comparison.
        QStringList listed;
        mongoc_collection_t *collection = mongoc_client_get_collection(client, "d_mongo", "items");
        mongoc_cursor_t *cursor = mongoc_collection_find_indexes_with_opts(collection, nullptr);
        const bson_t *index = nullptr;
        // The document belongs to the cursor and is valid only until the next step, so the name is
        // copied into a QString at once.
        while (mongoc_cursor_next(cursor, &index)) {
            bson_iter_t iter;
            if (bson_iter_init_find(&iter, index, "name"))
                listed << QString::fromUtf8(bson_iter_utf8(&iter, nullptr));
        }
        // The cursor, the collection and the database all use the client, so they are destroyed
        // before it.
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(collection);
        mongoc_database_destroy(db);
        mongoc_client_destroy(client);
        QVERIFY2(created, error.message);
        // Makes sure the server's list is not empty, since two empty lists would compare equal
        // below.
        QVERIFY(listed.contains("seed_down"));

        BoxRecorder boxes;
        auto view = open_view(s_.record("MongoDB", "d_mongo"));
        QTreeWidgetItem *items = expand_path(*view, {"d_mongo", "Collections", "items"});
        QVERIFY(items);
        QCOMPARE(child_texts(items), QStringList{"Indexes"});
        QStringList names;
        QString seed_definition;
        for (const QString &line : shown_indexes(items)) {
            // The line is cut at its first space: `seed_down unique, { "seed" : -1 }` gives the
            // name "seed_down" and the rest as the definition. An index name with a space in it
            // would be cut too early.
            names << line.section(' ', 0, 0);
            if (names.last() == "seed_down")
                seed_definition = line.section(' ', 1);
        }
        // Compares the order too, so the tree must keep the one in which the server lists its
        // indexes.
        QCOMPARE(names, listed);
        QCOMPARE(seed_definition, QStringLiteral(R"(unique, { "seed" : -1 })"));
        QCOMPARE(boxes.texts(), QStringList());
    }
};

// Makes the main function with the application object that widgets need and runs the slots in the
// order of their declaration. The moc file is included below because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_MAIN(TstDbTableDetail)
#include "tst_db_table_detail.moc"
