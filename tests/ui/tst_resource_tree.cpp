// The resource tree driven through its real handlers: context menus, prompts and
// confirmations answered on the open dialogs, double-clicks and drops. After each operation
// both the tree and the bytes of config.json are checked.
#include "ui/resource_tree.h"
#include "ui/ui_fixture.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// JSON written with single quotes, so the tables need no escaping.
QByteArray js(const char *text)
{
    // For texts without apostrophes only, since each one becomes a double quote.
    return QByteArray(text).replace('\'', '"');
}

// Groups Zeta and alpha are explicit, beta exists only through a record, and "loose" has no
// group at all. Keys are listed in the order the file holds them.
const QByteArray R1
    = js("{'id':'r1','name':'one','type':'ssh','group':'alpha','params':{'host':'h1'}}");
const QByteArray R2 = js("{'id':'r2','name':'two','type':'database','group':'alpha','params':{}}");
const QByteArray R3 = js("{'id':'r3','name':'three','type':'ssh','group':'beta','params':{}}");
const QByteArray R4 = js("{'id':'r4','name':'loose','type':'ssh','params':{}}");

// Builds a configuration file in compact form. Null groups leave the key out altogether, while
// js("[]") writes an empty array. The "extra" key means nothing to the tree and is there to show
// that a rewrite keeps keys it does not use, in their place.
QByteArray config(const QByteArray &groups, const QList<QByteArray> &records)
{
    QByteArray text = "{";
    // Tests for null and not for empty, because a missing array and an empty one are different
    // cases.
    if (!groups.isNull())
        text += "\"groups\":" + groups + ",";
    QByteArrayList parts;
    for (const QByteArray &r : records)
        parts << r;
    text += "\"resources\":[" + parts.join(',') + "],\"extra\":[1,2]}";
    return text;
}

// Uses R1 to R4, so it has to stay below them: constants in one source file are initialised from
// top to bottom.
const QByteArray BASE = config(js("['Zeta','alpha']"), {R1, R2, R3, R4});

// The "Connections" half of the tree for BASE, fully expanded.
const QString BASE_TREE
    = QStringLiteral("Connections+{Zeta,alpha+{one,two},beta+{three},General+{loose}}");

// Lets the test hand a drop to the tree as the toolkit does at the end of a drag; a
// synthetic drop event would need a live drag to find its target.
class DropTree : public ResourceTree
{
public:
    using ResourceTree::dropEvent;
};

// "Connections/alpha/one" becomes three labels. The empty text is handled apart because split()
// would return one empty label for it; labels with a slash cannot be addressed.
QStringList path_of(const QString &text)
{
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('/'));
}

} // namespace

// Most tests come as a table and a runner. The runner opens a tree over a given file, finds an
// item by its path, forgets the file and performs one action. A file that exists afterwards was
// therefore written by that action, and its absence proves that nothing was saved.
class TstResourceTree : public QObject
{
    Q_OBJECT

private:
    // A shown tree over the given file, so that item positions are real.
    std::unique_ptr<DropTree> make_tree()
    {
        auto tree = std::make_unique<DropTree>();
        // Tall enough that free space remains below the last item, which point_of() needs for the
        // empty path.
        tree->resize(400, 700);
        tree->show();
        // Only a warning, because QVERIFY returns without a value and so cannot be used in a
        // function that returns one.
        if (!QTest::qWaitForWindowExposed(tree.get()))
            qWarning("tree window not exposed");
        // The caller owns the tree. Tests create the AppFixture first, so the tree is destroyed
        // before the fixture it was built on.
        return tree;
    }

    QPoint point_of(ResourceTree *tree, const QString &path)
    {
        if (path.isEmpty()) // empty space below every item
            return QPoint(20, tree->viewport()->height() - 10);
        QTreeWidgetItem *item = find_item(tree, path_of(path));
        // A missing item gives a point outside the viewport, so the action that follows hits no
        // item.
        return item ? tree->visualItemRect(item).center() : QPoint(-1, -1);
    }

private slots:
    void builds_from_store_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("connections");

        QTest::newRow("no file") << QByteArray() << QStringLiteral("Connections");
        // Text that cannot be parsed gives the same tree as no file at all.
        QTest::newRow("broken file")
            << QByteArray("{\"groups\": [") << QStringLiteral("Connections");
        // By code point capitals come before small letters, so "Zeta" precedes "alpha". "beta" is
        // shown although only a record names it, and General comes last because it merely collects
        // records without a group.
        QTest::newRow("groups sorted by code point, record-only groups included, General last")
            << BASE << BASE_TREE;
        // Once General is listed in the file it is sorted like any other group, here before "b",
        // and the record without a group goes into it.
        QTest::newRow("explicit General sorts among the groups")
            << config(js("['b','General']"), {R4, R3})
            << QStringLiteral("Connections+{General+{loose},b,beta+{three}}");
        // An empty group name is not the same as a missing one: the record stays out of General.
        // The empty label also comes after "beta", although an empty string would sort first.
        QTest::newRow("empty group string gets an empty label after the sorted groups")
            << config(QByteArray(), {js("{'id':'e','name':'blank','group':'','params':{}}"), R3})
            << QStringLiteral("Connections+{beta+{three},+{blank}}");
        // Groups are sorted but their records are not: r2 stands before r1 in the file, so "two"
        // comes before "one".
        QTest::newRow("stored order within a group")
            << config(QByteArray(), {R2, R3, R1})
            << QStringLiteral("Connections+{alpha+{two,one},beta+{three}}");
        // A group that is not a string counts as none, a missing name gives an empty label, and
        // the bare number 7 is left out.
        QTest::newRow("hand-edited shapes show without crashing")
            << config(QByteArray(),
                      {js("{'id':'x','name':'odd group','group':42}"), js("{'id':'y','group':'g'}"),
                       js("7"), js("{'name':'no id','group':'g'}")})
            << QStringLiteral("Connections+{g+{,no id},General+{odd group}}");
    }

    void builds_from_store()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, connections);
        AppFixture fx(file);
        ResourceTree tree;
        QCOMPARE(dump_tree(&tree), connections + QLatin1Char(' ') + TOOLS_DUMP);
        QCOMPARE(tree.topLevelItem(0), tree.conn_root);
        QCOMPARE(tree.topLevelItem(1), tree.tools_root);
        QVERIFY(tree.isHeaderHidden());
        QCOMPARE(tree.indentation(), 12);
        QCOMPARE(tree.dragDropMode(), QAbstractItemView::InternalMove);
        QCOMPARE(tree.contextMenuPolicy(), Qt::CustomContextMenu);
    }

    void payloads()
    {
        AppFixture fx(BASE);
        ResourceTree tree;
        // The two roots carry no payload, which sets them apart from groups, records and tools.
        QVERIFY(ResourceTree::item_payload(tree.conn_root).is_null());
        QVERIFY(ResourceTree::item_payload(tree.tools_root).is_null());
        QCOMPARE(ResourceTree::item_payload(find_item(&tree, {"Connections", "alpha"})),
                 Json::parse(js("{'type':'group','name':'alpha'}")));
        // A record's item carries the complete record under "data", so handlers can pass it on
        // without looking it up again.
        QCOMPARE(ResourceTree::item_payload(find_item(&tree, {"Connections", "alpha", "one"})),
                 Json({{"type", "resource"}, {"data", Json::parse(R1.toStdString())}}));
        QCOMPARE(ResourceTree::item_payload(find_item(&tree, {"Tools", "New SSH Connection"})),
                 Json::parse(js("{'type':'tool','tool_type':'ssh'}")));
        // Member order of the record survives the trip through the item.
        QCOMPARE(
            ResourceTree::item_payload(find_item(&tree, {"Connections", "alpha", "one"}))["data"]
                .dump(),
            Json::parse(R1.toStdString()).dump());
    }

    // Payloads go through QDataStream when a drag serialises the items: every value comes back
    // exactly, member order included, and nothing is written to the console.
    void payloads_stream_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("record") << QByteArray("{\"type\":\"resource\",\"data\":" + R1 + "}");
        // Values that are easily damaged on the way: the sign of negative zero, and the largest
        // unsigned and the smallest signed 64-bit integers, which a double could not hold exactly.
        QTest::newRow("numbers") << QByteArray(
            "[0.1,-0.0,1e300,18446744073709551615,-9223372036854775808]");
        // "z" stands before "a" so that a container which sorts its keys would be noticed.
        QTest::newRow("member order and nesting") << js("{'z':{'b':[],'a':{}},'a':null,'m':true}");
        QTest::newRow("non-ASCII text") << QByteArray("{\"n\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}");
    }

    void payloads_stream()
    {
        QFETCH(QByteArray, payload);
        const Json value = Json::parse(payload.toStdString());
        // Installed before anything is streamed, because Qt reports a type it cannot stream as a
        // console message.
        MessageCatcher messages;
        QByteArray bytes;
        {
            // The inner scope ends the writing stream before the bytes are read back.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << QVariant::fromValue(value);
        }
        QVariant back;
        QDataStream in(bytes);
        in >> back;
        QCOMPARE(in.status(), QDataStream::Ok);
        // Compared as text, because the order of members and the form of the numbers have to match
        // as well.
        QCOMPARE(back.value<Json>().dump(), value.dump());
        QCOMPARE(messages.lines, QStringList());
    }

    // What a drag of a resource item puts into its mime data reads back as the same payload.
    void drag_data_carries_the_payload()
    {
        AppFixture fx(BASE);
        ResourceTree tree;
        QTreeWidgetItem *item = find_item(&tree, {"Connections", "alpha", "one"});
        MessageCatcher messages;
        // mimeData() hands over a new object that the caller must delete.
        std::unique_ptr<QMimeData> mime(tree.model()->mimeData({tree.indexFromItem(item)}));
        QVERIFY(mime);
        // Qt's item format holds the row, the column and a map of roles for each item. They have
        // to be read in exactly this order and with these types.
        QDataStream in(mime->data(tree.model()->mimeTypes().value(0)));
        int row = -1, column = -1;
        QMap<int, QVariant> roles;
        in >> row >> column >> roles;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(roles.value(Qt::DisplayRole).toString(), QStringLiteral("one"));
        // The payload is kept under Qt::UserRole, next to the label.
        QCOMPARE(roles.value(Qt::UserRole).value<Json>(), ResourceTree::item_payload(item));
        QCOMPARE(messages.lines, QStringList());
    }

    void context_menu_entries_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("submenu");
        QTest::addColumn<QStringList>("entries"); // empty: no menu opens
        QTest::addColumn<QStringList>("submenu_entries");

        // "-" stands for a separator and a trailing " >" for an entry with a submenu.
        const QStringList group_menu{"Add Connection >", "Rename Group", "-", "Delete Group"};
        const QStringList resource_menu{
            "Connect", "Refresh Connection", "Edit Connection", "Rename Connection", "Duplicate",
            "-",       "Move to Group >",    "Delete"};
        QTest::newRow("empty space")
            << BASE << ""
            << "" << QStringList{"Add Group", "Import API Requests\u2026"} << QStringList();
        QTest::newRow("connections root")
            << BASE << "Connections"
            << "" << QStringList{"Add Group", "Import API Requests\u2026"} << QStringList();
        // The Tools root has no menu at all, nor do the tools below it; the empty list says that
        // nothing may open.
        QTest::newRow("tools root") << BASE << "Tools"
                                    << "" << QStringList() << QStringList();
        QTest::newRow("tool item") << BASE << "Tools/New API Request"
                                   << "" << QStringList() << QStringList();
        QTest::newRow("group") << BASE << "Connections/alpha"
                               << "Add Connection" << group_menu << QStringList{"Database", "SSH"};
        // The record's own group "alpha" is missing from the list. General is missing too, since
        // no record names it and the groups array does not list it.
        QTest::newRow("record lists the other groups")
            << BASE << "Connections/alpha/one"
            << "Move to Group" << resource_menu << QStringList{"Zeta", "beta"};
        // This record is in no named group, so nothing is left out and "alpha" is offered too.
        QTest::newRow("record without group lists every group")
            << BASE << "Connections/General/loose"
            << "Move to Group" << resource_menu << QStringList{"Zeta", "alpha", "beta"};
        // "beta" is the only group and the record is already in it. The submenu entry stays, with
        // nothing inside.
        QTest::newRow("no other group: empty submenu")
            << config(QByteArray(), {R3}) << "Connections/beta/three"
            << "Move to Group" << resource_menu << QStringList();
    }

    void context_menu_entries()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, item);
        QFETCH(QString, submenu);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, submenu_entries);
        AppFixture fx(file);
        auto tree = make_tree();
        fx.forget_file();

        // The path names the submenu to look into; where it is empty, only the entries of the menu
        // itself matter.
        PopupDriver popup(path_of(submenu));
        emit tree->customContextMenuRequested(point_of(tree.get(), item));
        QCOMPARE(popup.opened, !entries.isEmpty());
        QCOMPARE(popup.entries, entries);
        if (!submenu.isEmpty())
            QCOMPARE(popup.submenu_entries.value(0), submenu_entries);
        // Opening a menu and closing it again must not write the file.
        QVERIFY(!fx.exists());
    }

    void requests_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("menu"); // empty: double-click instead
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("arguments");

        const QString r1 = QString::fromLatin1(R1);
        QTest::newRow("connect") << "Connections/alpha/one" << QStringList{"Connect"} << "open"
                                 << r1;
        // Both entries send the same signal with the same record, so a receiver cannot tell them
        // apart.
        QTest::newRow("refresh connection is the same request")
            << "Connections/alpha/one" << QStringList{"Refresh Connection"} << "open" << r1;
        QTest::newRow("edit connection")
            << "Connections/alpha/one" << QStringList{"Edit Connection"} << "edit" << r1;
        QTest::newRow("add database connection to a group")
            << "Connections/alpha" << QStringList{"Add Connection", "Database"} << "create"
            << "database alpha";
        // "beta" is not in the groups array, yet its name is passed on like that of a listed
        // group.
        QTest::newRow("add ssh connection to a record-only group")
            << "Connections/beta" << QStringList{"Add Connection", "SSH"} << "create"
            << "ssh beta";
        QTest::newRow("double-click record")
            << "Connections/alpha/one" << QStringList() << "open" << r1;
        // A tool has no group of its own, so its request names General.
        QTest::newRow("double-click new api request")
            << "Tools/New API Request" << QStringList() << "create"
            << "api General";
        QTest::newRow("double-click new database connection")
            << "Tools/New Database Connection" << QStringList() << "create"
            << "database General";
        // Groups and roots ask for nothing when double-clicked; the empty signal name stands for
        // that.
        QTest::newRow("double-click group") << "Connections/alpha" << QStringList() << ""
                                            << "";
        QTest::newRow("double-click root") << "Tools" << QStringList() << ""
                                           << "";
    }

    void requests()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, menu);
        QFETCH(QString, signal);
        QFETCH(QString, arguments);
        AppFixture fx(BASE);
        auto tree = make_tree();
        fx.forget_file();

        // All three signals are watched in each row, so a request sent through the wrong one is
        // noticed too.
        QSignalSpy create(tree.get(), &ResourceTree::create_resource_requested);
        QSignalSpy open(tree.get(), &ResourceTree::open_resource_requested);
        QSignalSpy edit(tree.get(), &ResourceTree::edit_resource_requested);
        const QPoint at = point_of(tree.get(), item);
        if (menu.isEmpty()) {
            // A double-click counts for the item that the first click pressed.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        } else {
            PopupDriver popup(menu);
            // The menu is handled entirely inside this emit, so the driver has to exist before it
            // and can be asked right after it.
            emit tree->customContextMenuRequested(at);
            QVERIFY(popup.triggered);
        }

        // The sum makes sure that exactly one signal came, or none at all where the row names
        // none.
        QCOMPARE(create.count() + open.count() + edit.count(), signal.isEmpty() ? 0 : 1);
        // The two arguments, type and group, are joined with a space to match texts such as
        // "database alpha".
        if (signal == "create")
            QCOMPARE(create.at(0).at(0).toString() + ' ' + create.at(0).at(1).toString(),
                     arguments);
        if (signal == "open")
            QCOMPARE(open.at(0).at(0).value<Json>(), Json::parse(arguments.toStdString()));
        if (signal == "edit")
            QCOMPARE(edit.at(0).at(0).value<Json>(), Json::parse(arguments.toStdString()));
        QVERIFY(!fx.exists());
    }

    void operations_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("prompts"); // "Title|text|prefill" per dialog seen
        QTest::addColumn<QString>("connections"); // tree afterwards, or "unchanged": not rebuilt
        QTest::addColumn<QByteArray>("written");  // expected file, or null when not rewritten

        const QString unchanged = QStringLiteral("unchanged");
        const QStringList add_group{"Add Group"};
        const QString new_group = "New Group|Group Name:|";

        // The new name goes to the end of the groups array, while the tree shows it in sorted
        // order, after "beta" and before General.
        QTest::newRow("add group")
            << BASE << "" << add_group << QStringList{"ok:new"} << QStringList{new_group}
            << "Connections+{Zeta,alpha+{one,two},beta+{three},new,"
               "General+{loose}}"
            << config(js("['Zeta','alpha','new']"), {R1, R2, R3, R4});
        // The missing array is added after the last key of the file. The name keeps its spaces,
        // and a space sorts before any letter, so the new group comes first.
        QTest::newRow("add group on the root, no groups array yet")
            << config(QByteArray(), {R3}) << "Connections" << add_group
            << QStringList{"ok: spaced "} << QStringList{new_group}
            << "Connections+{ spaced ,beta+{three}}"
            << QByteArray(js("{'resources':[") + R3 + js("],'extra':[1,2],'groups':[' spaced ']}"));
        QTest::newRow("add group cancelled") << BASE << "" << add_group << QStringList{"cancel"}
                                             << QStringList{new_group} << unchanged << QByteArray();
        QTest::newRow("add group with empty name")
            << BASE << "" << add_group << QStringList{"ok:"} << QStringList{new_group} << unchanged
            << QByteArray();
        // The name is already there, so the file stays untouched, but the tree is still built
        // anew. It looks the same as before, and only the marks on the items show the difference.
        QTest::newRow("add existing group: rebuilt, not written")
            << BASE << "" << add_group << QStringList{"ok:alpha"} << QStringList{new_group}
            << BASE_TREE << QByteArray();

        const QStringList rename_group{"Rename Group"};
        // The name changes in the groups array, where it keeps its place, and in both records. In
        // the tree the group moves behind "beta".
        QTest::newRow("rename group")
            << BASE << "Connections/alpha" << rename_group << QStringList{"ok:gamma"}
            << QStringList{"Rename Group|New Name:|alpha"}
            << "Connections+{Zeta,beta+{three},gamma+{one,two},"
               "General+{loose}}"
            << config(js("['Zeta','gamma']"), {QByteArray(R1).replace("alpha", "gamma"),
                                               QByteArray(R2).replace("alpha", "gamma"), R3, R4});
        QTest::newRow("rename group to its own name")
            << BASE << "Connections/alpha" << rename_group << QStringList{"ok:alpha"}
            << QStringList{"Rename Group|New Name:|alpha"} << unchanged << QByteArray();
        QTest::newRow("rename group to empty")
            << BASE << "Connections/alpha" << rename_group << QStringList{"ok:"}
            << QStringList{"Rename Group|New Name:|alpha"} << unchanged << QByteArray();
        // "alpha" becomes "beta" in the array and in its two records. The merged group follows the
        // order of the file: one, two, three.
        QTest::newRow("rename group onto another merges them")
            << BASE << "Connections/alpha" << rename_group << QStringList{"ok:beta"}
            << QStringList{"Rename Group|New Name:|alpha"}
            << "Connections+{Zeta,beta+{one,two,three},General+{loose}}"
            << config(js("['Zeta','beta']"), {QByteArray(R1).replace("alpha", "beta"),
                                              QByteArray(R2).replace("alpha", "beta"), R3, R4});
        // The records shown under General have no group key to change, so they stay where they
        // are. All that happens is that "Misc" is added to the array.
        QTest::newRow("rename General of records without group adds an explicit group")
            << BASE << "Connections/General" << rename_group << QStringList{"ok:Misc"}
            << QStringList{"Rename Group|New Name:|General"}
            << "Connections+{Misc,Zeta,alpha+{one,two},beta+{three},General+{loose}}"
            << config(js("['Zeta','alpha','Misc']"), {R1, R2, R3, R4});

        const QStringList delete_group{"Delete Group"};
        // The group's entry and its records r1 and r2 go; r3, r4 and the extra key stay.
        QTest::newRow("delete group deletes its connections only")
            << BASE << "Connections/alpha" << delete_group << QStringList{"yes"}
            << QStringList{"Delete Group|Delete group 'alpha' and all its connections?|"}
            << "Connections+{Zeta,beta+{three},General+{loose}}"
            << config(js("['Zeta']"), {R3, R4});
        QTest::newRow("delete group answered no")
            << BASE << "Connections/alpha" << delete_group << QStringList{"no"}
            << QStringList{"Delete Group|Delete group "
                           "'alpha' and all its "
                           "connections?|"}
            << unchanged << QByteArray();
        // General is in no array, so only the record without a group is removed and the list of
        // groups stays the same.
        QTest::newRow("delete General deletes the records without group")
            << BASE << "Connections/General" << delete_group << QStringList{"yes"}
            << QStringList{"Delete Group|Delete group 'General' and all its connections?|"}
            << "Connections+{Zeta,alpha+{one,two},beta+{three}}"
            << config(js("['Zeta','alpha']"), {R1, R2, R3});
        // Only the entry in the array is removed, as no record belongs to "Zeta".
        QTest::newRow("delete empty explicit group")
            << BASE << "Connections/Zeta" << delete_group << QStringList{"yes"}
            << QStringList{"Delete Group|Delete group 'Zeta' and all its connections?|"}
            << "Connections+{alpha+{one,two},beta+{three},General+{loose}}"
            << config(js("['alpha']"), {R1, R2, R3, R4});

        const QStringList rename{"Rename Connection"};
        const QString rename_prompt = "Rename Connection|New Name:|one";
        QTest::newRow("rename connection")
            << BASE << "Connections/alpha/one" << rename << QStringList{"ok:uno"}
            << QStringList{rename_prompt}
            << "Connections+{Zeta,alpha+{uno,two},beta+{three},"
               "General+{loose}}"
            << config(js("['Zeta','alpha']"), {QByteArray(R1).replace("one", "uno"), R2, R3, R4});
        // Names need not be unique. Only r1 changes, since a record is known by its id.
        QTest::newRow("rename connection to another's name is allowed")
            << BASE << "Connections/alpha/one" << rename << QStringList{"ok:two"}
            << QStringList{rename_prompt}
            << "Connections+{Zeta,alpha+{two,two},beta+{three},General+{loose}}"
            << config(js("['Zeta','alpha']"), {QByteArray(R1).replace("one", "two"), R2, R3, R4});
        // An unchanged name counts as no change: neither a write nor a rebuild.
        QTest::newRow("rename connection to its own name")
            << BASE << "Connections/alpha/one" << rename << QStringList{"ok:one"}
            << QStringList{rename_prompt} << unchanged << QByteArray();
        QTest::newRow("rename connection to empty")
            << BASE << "Connections/alpha/one" << rename << QStringList{"ok:"}
            << QStringList{rename_prompt} << unchanged << QByteArray();

        const QStringList del{"Delete"};
        QTest::newRow("delete connection")
            << BASE << "Connections/alpha/one" << del << QStringList{"yes"}
            << QStringList{"Delete Connection|Delete one?|"}
            << "Connections+{Zeta,alpha+{two},beta+{three},"
               "General+{loose}}"
            << config(js("['Zeta','alpha']"), {R2, R3, R4});
        QTest::newRow("delete connection answered no")
            << BASE << "Connections/alpha/one" << del << QStringList{"no"}
            << QStringList{"Delete Connection|Delete one?|"} << unchanged << QByteArray();

        // The record is taken out and appended, so the file order becomes r2, r3, r4, r1, and
        // "one" stands behind "three" in its new group.
        QTest::newRow("move by menu goes last in file and group")
            << BASE << "Connections/alpha/one" << QStringList{"Move to Group", "beta"}
            << QStringList() << QStringList()
            << "Connections+{Zeta,alpha+{two},beta+{three,one},General+{loose}}"
            << config(js("['Zeta','alpha']"),
                      {R2, R3, R4, QByteArray(R1).replace("alpha", "beta")});
        // The record had no group key, so the key is added behind "params". General disappears
        // from the tree with its last record.
        QTest::newRow("move a record without group adds the key at its end")
            << BASE << "Connections/General/loose" << QStringList{"Move to Group", "Zeta"}
            << QStringList() << QStringList()
            << "Connections+{Zeta+{loose},alpha+{one,two},beta+{three}}"
            << config(js("['Zeta','alpha']"),
                      {R1, R2, R3,
                       js("{'id':'r4','name':'loose','type':'ssh','params':{},'group':'Zeta'}")});

        // Typed names are shown as typed: no markup in confirmations, no mnemonic in menus.
        const QByteArray marked = js("{'id':'m','name':'<b>db','group':'R&D','params':{}}");
        const QByteArray typed_names = config(js("['R&D','x']"), {marked});
        QTest::newRow("delete a connection named as markup")
            << typed_names << "Connections/R&D/<b>db" << del << QStringList{"yes"}
            << QStringList{"Delete Connection|Delete <b>db?|"} << "Connections+{R&D,x}"
            << config(js("['R&D','x']"), {});
        // The array stays in the file as an empty one; the key is not removed with its last group.
        QTest::newRow("delete a group named as markup")
            << config(js("['<i>g']"), {}) << "Connections/<i>g" << delete_group
            << QStringList{"yes"}
            << QStringList{"Delete Group|Delete group '<i>g' and all its connections?|"}
            << "Connections" << config(js("[]"), {});
        // "beta" existed only through this record, so it disappears once the record has moved. The
        // groups array is the same as before.
        QTest::newRow("move to a group named with an ampersand")
            << config(js("['R&D','x']"), {R3}) << "Connections/beta/three"
            << QStringList{"Move to Group", "R&D"} << QStringList() << QStringList()
            << "Connections+{R&D+{three},x}"
            << config(js("['R&D','x']"), {QByteArray(R3).replace("beta", "R&D")});

        // Without an id there is nothing to identify the record by. The menu entry can still be
        // chosen, but no prompt may open and nothing may change.
        const QByteArray odd = config(QByteArray(), {js("{'name':'no id','group':'g'}")});
        QTest::newRow("rename a record without id does nothing")
            << odd << "Connections/g/no id" << rename << QStringList() << QStringList()
            << "unchanged" << QByteArray();
        QTest::newRow("delete a record without id does nothing")
            << odd << "Connections/g/no id" << del << QStringList() << QStringList() << "unchanged"
            << QByteArray();
    }

    void operations()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, item);
        QFETCH(QStringList, menu);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, prompts);
        QFETCH(QString, connections);
        QFETCH(QByteArray, written);
        AppFixture fx(file);
        auto tree = make_tree();
        const QPoint at = point_of(tree.get(), item);
        const QString initial = dump_tree(tree.get());
        // Marks and forgetting the file come last before the action, so that building the tree
        // counts neither as a rebuild nor as a write.
        mark_items(tree.get());
        fx.forget_file();

        ModalScript script;
        for (const QString &word : answers)
            script.then(answer_from_word(word));
        PopupDriver popup(menu);
        emit tree->customContextMenuRequested(at);

        QVERIFY(popup.triggered);
        // All queued answers were used; the next line also catches a dialog that opened without an
        // answer planned for it.
        QVERIFY(script.done());
        QCOMPARE(script.seen_lines(), prompts);
        // The dump alone is not enough, because a rebuilt tree can look exactly like the old one.
        // The marks tell the two cases apart.
        if (connections == "unchanged") {
            QVERIFY(!was_rebuilt(tree.get()));
            QCOMPARE(dump_tree(tree.get()), initial);
        } else {
            QVERIFY(was_rebuilt(tree.get()));
            QCOMPARE(dump_tree(tree.get()), connections + ' ' + TOOLS_DUMP);
        }
        // Null means that the action must not write at all. Otherwise the file is compared byte
        // for byte, so the order of keys and the layout count as well.
        if (written.isNull())
            QVERIFY2(!fx.exists(), fx.bytes().constData());
        else
            QCOMPARE(fx.bytes(), AppFixture::layout_of(written));
    }

    void drops_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target"); // empty: empty space
        QTest::addColumn<QString>("connections");
        QTest::addColumn<QByteArray>("written");

        // The same result as moving by menu: r1 goes to the end of the file with its new group.
        const QByteArray moved_to_beta
            = config(js("['Zeta','alpha']"), {R2, R3, R4, QByteArray(R1).replace("alpha", "beta")});
        const QString moved_tree
            = "Connections+{Zeta,alpha+{two},beta+{three,one},General+{loose}}";
        QTest::newRow("record on another group")
            << "Connections/alpha/one"
            << "Connections/beta" << moved_tree << moved_to_beta;
        // Dropping on a record means dropping into that record's group.
        QTest::newRow("record on a record of another group")
            << "Connections/alpha/one"
            << "Connections/beta/three" << moved_tree << moved_to_beta;
        QTest::newRow("record on an empty explicit group")
            << "Connections/alpha/two"
            << "Connections/Zeta"
            << "Connections+{Zeta+{two},alpha+{one},beta+{three},General+{loose}}"
            << config(js("['Zeta','alpha']"),
                      {R1, R3, R4, QByteArray(R2).replace("alpha", "Zeta")});

        const QString unchanged = "unchanged";
        // For r1 these are its own group, a neighbour in that group, the record itself, both
        // roots, a tool and empty space: none of them names a different group.
        const QStringList ignored_targets{"Connections/alpha",
                                          "Connections/alpha/two",
                                          "Connections/alpha/one",
                                          "Connections",
                                          "Tools",
                                          "Tools/New SSH Connection",
                                          ""};
        for (const QString &target : ignored_targets)
            QTest::newRow(
                qPrintable("ignored: record on " + (target.isEmpty() ? "empty space" : target)))
                << "Connections/alpha/one" << target << unchanged << QByteArray();
        // Differs from the menu, where Move to Group does work for this record.
        QTest::newRow("ignored: record without group on a group")
            << "Connections/General/loose"
            << "Connections/alpha" << unchanged << QByteArray();
        // The target has no group, so there is no name to move the record to; General is not taken
        // as one.
        QTest::newRow("ignored: record on a record without group")
            << "Connections/alpha/one"
            << "Connections/General/loose" << unchanged << QByteArray();
        QTest::newRow("ignored: group on group") << "Connections/alpha"
                                                 << "Connections/beta" << unchanged << QByteArray();
        QTest::newRow("ignored: tool on group") << "Tools/New API Request"
                                                << "Connections/beta" << unchanged << QByteArray();
        // With no current item there is nothing to move, even though the target is a valid group.
        QTest::newRow("ignored: no current item")
            << ""
            << "Connections/beta" << unchanged << QByteArray();
    }

    void drops()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, connections);
        QFETCH(QByteArray, written);
        AppFixture fx(BASE);
        auto tree = make_tree();
        const QPoint at = point_of(tree.get(), target);
        // Makes sure that the point meant as empty space really has no item under it; otherwise
        // that row would test something else.
        QVERIFY(!target.isEmpty() || !tree->itemAt(at));
        // The dragged record is set as the current item here, as no real drag takes place that
        // could select it.
        tree->setCurrentItem(source.isEmpty() ? nullptr : find_item(tree.get(), path_of(source)));
        mark_items(tree.get());
        fx.forget_file();

        // The event only borrows the mime data, so the test keeps it and deletes it after the
        // drop.
        std::unique_ptr<QMimeData> mime(tree->model()->mimeData({tree->currentIndex()}));
        QDropEvent drop(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        // Starts as not accepted, so that isAccepted() below shows what the tree decided.
        drop.ignore();
        tree->dropEvent(&drop);

        QCOMPARE(drop.isAccepted(), !written.isNull());
        QCOMPARE(was_rebuilt(tree.get()), connections != "unchanged");
        // Takes the text before the first space, which is the Connections half. This works because
        // no label in BASE contains a space.
        QCOMPARE(dump_tree(tree.get()).section(' ', 0, 0),
                 connections == "unchanged" ? BASE_TREE : connections);
        if (written.isNull())
            QVERIFY2(!fx.exists(), fx.bytes().constData());
        else
            QCOMPARE(fx.bytes(), AppFixture::layout_of(written));
    }
};

QTEST_MAIN(TstResourceTree)
#include "tst_resource_tree.moc"
