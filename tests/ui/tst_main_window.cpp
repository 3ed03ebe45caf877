// The main window and the resource actions, driven through menus, the tree and the answered
// dialogs, with a test plug-in behind the tool keys.
#include "plugins/tool_table.h"
#include "support/ssh_fixture.h"
#include "ui/main_window.h"
#include "ui/resource_tree.h"
#include "ui/test_plugin.h"
#include "ui/ui_fixture.h"

#include <QDockWidget>
#include <QMenuBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Turns single quotes into double quotes, so JSON can be written in C++ literals without escaping.
// Every apostrophe is replaced, so a value cannot contain one.
QByteArray js(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// The tests rely on positions and oddities here: r1 and r2 share the name "one" but differ in type
// and host, "Test ssh" is also the title of the default ssh view, and the last record has no id.
// With five records, the first one added gets index 5.
const QByteArray RECORDS
    = js("{'groups':['alpha'],'resources':["
         "{'id':'r1','name':'one','type':'ssh','group':'alpha','params':{'host':'h1'}},"
         "{'id':'r2','name':'one','type':'database','group':'alpha','params':{'host':'h2'}},"
         "{'id':'r3','name':'Test ssh','type':'ssh','group':'alpha','params':{}},"
         "{'id':'r4','name':'web','type':'api','group':'alpha','params':{}},"
         "{'name':'no id','type':'ssh','group':'alpha','params':{}}"
         "],'theme':'Dark Slate'}");

// Follows the labels from the menu bar downwards and returns the action of the last one. A label
// that is not found gives null, as does an empty path; if a label occurs twice on a level, the
// later action wins.
QAction *menu_action(MainWindow &window, const QStringList &path)
{
    QList<QAction *> actions = window.menuBar()->actions();
    QAction *found = nullptr;
    for (const QString &text : path) {
        // Cleared for each level, otherwise a missing label would return the action of the level
        // above.
        found = nullptr;
        for (QAction *action : actions)
            if (action->text() == text)
                found = action;
        if (!found)
            return nullptr;
        // An action without a menu leaves the list as it is, so a path should go on only after a
        // submenu entry.
        if (found->menu())
            actions = found->menu()->actions();
    }
    return found;
}

// Titles as the user reads them. The raw tab text may hold doubled ampersands, because a single
// one marks a shortcut letter in a tab.
QStringList tab_titles(const MainWindow &window)
{
    QStringList titles;
    for (int i = 0; i < window.tabs->count(); ++i)
        titles << shown_text(window.tabs->tabText(i));
    return titles;
}

// Reads what is on disk at the moment of the call. After forget_file() there is something to parse
// only once the program has written again.
Json file_json(const AppFixture &fx)
{
    return Json::parse(fx.bytes().toStdString());
}

} // namespace

// The tests share two pieces of process-wide state: the ToolScript values, which steer the test
// plug-ins and record their calls, and the table of tool factories. init() sets both up before
// each test row and cleanup() empties the table again, so a test may change either without undoing
// it.
class TstMainWindow : public QObject
{
    Q_OBJECT

private:
    void install_plugins(bool api_too = true)
    {
        for (const char *key : {"api", "ssh", "database"}) {
            // A copy of the key that the factory can capture by value, because the factory stays
            // in the table after this loop has ended.
            const std::string k = key;
            if (k == "api" && !api_too)
                set_tool_factory(k, nullptr);
            else
                set_tool_factory(k, [k] { return std::make_unique<TestPlugin>(k); });
        }
    }

    // Emits the tree's context-menu request on an item and walks the menu path.
    bool context_menu(MainWindow &window, const QStringList &item, const QStringList &path)
    {
        ResourceTree *tree = window.resource_tree;
        // Created before the signal is emitted: the menu opens and closes inside the emit, so the
        // driver has to be waiting already, and its result can be read straight after.
        PopupDriver popup(path);
        // The position is in viewport coordinates, as visualItemRect() gives it. It is meaningful
        // only for an item that is laid out, which is why callers show the window first.
        emit tree->customContextMenuRequested(tree->visualItemRect(find_item(tree, item)).center());
        return popup.triggered;
    }

    void double_click(MainWindow &window, const QStringList &item)
    {
        ResourceTree *tree = window.resource_tree;
        const QPoint at = tree->visualItemRect(find_item(tree, item)).center();
        // A double-click counts for the item that the first click pressed.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }

private slots:
    void init()
    {
        // Reset comes first, so that calls recorded by an earlier row are not counted in this one.
        ToolScript::reset();
        install_plugins();
    }

    void cleanup()
    {
        for (const char *key : {"api", "ssh", "database"})
            set_tool_factory(key, nullptr);
        // Views may be destroyed only when the event loop runs again, so the count is polled. A
        // view that outlives its window makes the test fail here.
        QTRY_COMPARE(ToolScript::views_alive, 0);
    }

    void first_start()
    {
        AppFixture fx;
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Corvane"));
        QCOMPARE(window.size(), QSize(1400, 900));
        QCOMPARE(window.centralWidget(), window.tabs);
        QCOMPARE(window.tabs->count(), 0);
        QVERIFY(window.tabs->tabsClosable());
        QVERIFY(window.tabs->isMovable());
        QCOMPARE(window.resource_dock->windowTitle(), QStringLiteral("Resource Explorer"));
        QCOMPARE(window.resource_dock->parentWidget(), &window);
        QCOMPARE(window.resource_dock->widget(), window.resource_tree);
        QCOMPARE(window.dockWidgetArea(window.resource_dock), Qt::LeftDockWidgetArea);
        QCOMPARE(window.resource_dock->allowedAreas(),
                 Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
        // The closable flag is absent on purpose: features() must equal exactly these two.
        QCOMPARE(window.resource_dock->features(),
                 QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        // An empty root is dumped as its bare label. Once it has expanded children, it becomes
        // "Connections+{...}".
        QCOMPARE(dump_tree(window.resource_tree), QStringLiteral("Connections ") + TOOLS_DUMP);
        QCOMPARE(window.status_bar, window.statusBar());
        QCOMPARE(window.status_bar->currentMessage(), QStringLiteral("Ready"));

        QStringList bar;
        for (QAction *action : window.menuBar()->actions())
            bar << action->text();
        QCOMPARE(bar, (QStringList{"Resources", "View"}));
        // In these lists "-" stands for a separator and a trailing " >" for an entry that opens a
        // submenu.
        QCOMPARE(menu_texts(menu_action(window, {"Resources"})->menu()),
                 (QStringList{"New Group", "-", "Expand All", "Collapse All", "-",
                              "Create New... >", "Import from ~/.ssh/config…"}));
        QCOMPARE(menu_texts(menu_action(window, {"Resources", "Create New..."})->menu()),
                 (QStringList{"API Request", "SSH Connection", "Database Connection"}));
        QCOMPARE(menu_texts(menu_action(window, {"View"})->menu()),
                 (QStringList{"Theme >", "-", "History…", "Clear history"}));
        QCOMPARE(window.history_action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
        QCOMPARE(window.theme_menu, menu_action(window, {"View", "Theme"})->menu());

        // The only write of a first start is the theme.
        QCOMPARE(fx.bytes(), QByteArray("{\n    \"theme\": \"Dark Slate\"\n}"));
    }

    void dock_moves_and_floats_but_cannot_close()
    {
        AppFixture fx;
        MainWindow window;
        // A child of a hidden window is never visible, so without showing the window the checks on
        // the close button would pass for the wrong reason.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Qt gives the button of its built-in dock title bar this object name. The button exists
        // even when the dock cannot be closed; it is only hidden.
        auto *close = window.resource_dock->findChild<QAbstractButton *>(
            QStringLiteral("qt_dockwidget_closebutton"));
        QVERIFY(close);
        QVERIFY(!close->isVisible());

        window.addDockWidget(Qt::RightDockWidgetArea, window.resource_dock);
        QCOMPARE(window.dockWidgetArea(window.resource_dock), Qt::RightDockWidgetArea);
        window.resource_dock->setFloating(true);
        QVERIFY(window.resource_dock->isFloating());
        // Checked again because floating changes the dock's title bar, and the button must not
        // appear with it.
        QVERIFY(!close->isVisible());
    }

    void expand_collapse_and_rebuild()
    {
        AppFixture fx(RECORDS);
        MainWindow window;
        ResourceTree *tree = window.resource_tree;
        // The state right after construction serves as the reference: the tree starts fully
        // expanded, and Expand All must lead back to the same text.
        const QString expanded = dump_tree(tree);
        QVERIFY(expanded.startsWith("Connections+{alpha+{"));

        menu_action(window, {"Resources", "Collapse All"})->trigger();
        // "+" marks an expanded item, so its absence shows that both roots and all groups are
        // collapsed.
        QVERIFY(!dump_tree(tree).contains('+'));
        menu_action(window, {"Resources", "Expand All"})->trigger();
        QCOMPARE(dump_tree(tree), expanded);

        // Any change rebuilds the tree, fully expanded, whatever the user collapsed.
        menu_action(window, {"Resources", "Collapse All"})->trigger();
        // Makes sure that the file read at the end was written by New Group. The groups still
        // include "alpha" then, because the program writes from what it holds in memory.
        fx.forget_file();
        // The answers are queued before the action is triggered, because trigger() does not return
        // until the modal prompt has been closed.
        ModalScript script;
        script.then(type_text("beta"));
        menu_action(window, {"Resources", "New Group"})->trigger();
        QVERIFY(script.done());
        QCOMPARE(script.seen_lines(), QStringList{"New Group|Group Name:|"});
        // Expected is the earlier dump with "beta" added after "alpha". Everything else, Tools
        // included, must be expanded as at the start, although Collapse All ran just before.
        QCOMPARE(dump_tree(tree),
                 QString(expanded).replace("Connections+{alpha+{one,one,Test ssh,web,no id}",
                                           "Connections+{alpha+{one,one,Test ssh,web,no id},beta"));
        QCOMPARE(file_json(fx)["groups"], Json::parse(js("['alpha','beta']").toStdString()));
    }

    void create_data()
    {
        QTest::addColumn<QString>("trigger"); // tool:<label> | group:<group>:<entry> | menu:<entry>
        QTest::addColumn<bool>("has_dialog");
        QTest::addColumn<QByteArray>("dialog_result");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QByteArray>("saved"); // the new record without its id, or null

        // A dialog is noted as "title|text|prefill"; the test dialog has only a title.
        const QString dialog = "Test Dialog||";
        // The password is there to be followed: it must reach the new tab and the secret store but
        // not the file.
        const QByteArray params = js("{'host':'h','password':'s3'}");
        // "accept" closes the plug-in's dialog and "ok:box" types "box" into the name prompt. A
        // tool entry names no group, so the record is saved under General.
        QTest::newRow("new ssh connection from the tools")
            << "tool:New SSH Connection" << true << params << QStringList{"accept", "ok:box"}
            << QStringList{dialog, "Save Connection|Connection Name:|New ssh Connection"}
            << QStringList{"box"}
            << js("{'name':'box','type':'ssh','group':'General','params':{'host':'h','password':'"
                  "s3'}}");
        // The spaces around "db" have to survive in the tab title and in the saved name alike.
        QTest::newRow("database key stays lower case in the prompt, name not trimmed")
            << "tool:New Database Connection" << true << params << QStringList{"accept", "ok: db "}
            << QStringList{dialog, "Save Connection|Connection Name:|New database Connection"}
            << QStringList{" db "}
            << js("{'name':' db "
                  "','type':'database','group':'General','params':{'host':'h','password':'s3'}}");
        // The same two dialogs as from the tools, but the group is the one whose menu was used.
        QTest::newRow("add connection on a group saves in that group")
            << "group:alpha:SSH" << true << params << QStringList{"accept", "ok:x"}
            << QStringList{dialog, "Save Connection|Connection Name:|New ssh Connection"}
            << QStringList{"x"}
            << js("{'name':'x','type':'ssh','group':'alpha','params':{'host':'h','password':'s3'}"
                  "}");
        QTest::newRow("dialog rejected")
            << "group:alpha:Database" << true << params << QStringList{"reject"}
            << QStringList{dialog} << QStringList() << QByteArray();
        // An accepted dialog whose result is an empty object counts as no result: the name prompt
        // is not even opened.
        QTest::newRow("dialog gives nothing")
            << "tool:New SSH Connection" << true << js("{}") << QStringList{"accept"}
            << QStringList{dialog} << QStringList() << QByteArray();
        QTest::newRow("name prompt cancelled")
            << "tool:New SSH Connection" << true << params << QStringList{"accept", "cancel"}
            << QStringList{dialog, "Save Connection|Connection Name:|New ssh Connection"}
            << QStringList() << QByteArray();
        // Confirming an empty name has the same effect as cancelling the prompt: no tab and no
        // record.
        QTest::newRow("empty name")
            << "tool:New SSH Connection" << true << params << QStringList{"accept", "ok:"}
            << QStringList{dialog, "Save Connection|Connection Name:|New ssh Connection"}
            << QStringList() << QByteArray();
        // With no dialog to ask for parameters, a tab with the default title opens and nothing is
        // saved.
        QTest::newRow("tool without dialog opens its default view")
            << "tool:New API Request" << false << params << QStringList() << QStringList()
            << QStringList{"Test api"} << QByteArray();
        // The plug-in does have a dialog in this row, yet no prompt is expected: this menu skips
        // it, and also the saving.
        QTest::newRow("create new entry opens the default view without asking")
            << "menu:SSH Connection" << true << params << QStringList() << QStringList()
            << QStringList{"Test ssh"} << QByteArray();
        QTest::newRow("create new database entry")
            << "menu:Database Connection" << true << params << QStringList() << QStringList()
            << QStringList{"Test database"} << QByteArray();
    }

    void create()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, has_dialog);
        QFETCH(QByteArray, dialog_result);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, prompts);
        QFETCH(QStringList, tabs);
        QFETCH(QByteArray, saved);
        // Set here, after init() has reset the script and before any action asks the plug-in.
        ToolScript::has_dialog = has_dialog;
        ToolScript::dialog_result = Json::parse(dialog_result.toStdString());

        AppFixture fx(RECORDS);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Has to be read before forget_file(), since afterwards there is no file until the program
        // writes one.
        const Json before = file_json(fx);
        fx.forget_file();
        // Marked after the window has built its tree, so that was_rebuilt() reports only a rebuild
        // caused by the action under test.
        mark_items(window.resource_tree);

        ModalScript script;
        for (const QString &word : answers)
            script.then(answer_from_word(word));
        // "group:alpha:SSH" becomes "group", "alpha" and "SSH", so labels used in these rows must
        // not contain a colon.
        const QStringList parts = trigger.split(':');
        if (parts[0] == "tool")
            double_click(window, {"Tools", parts[1]});
        else if (parts[0] == "group")
            QVERIFY(context_menu(window, {"Connections", parts[1]}, {"Add Connection", parts[2]}));
        else
            menu_action(window, {"Resources", "Create New...", parts[1]})->trigger();

        QVERIFY(script.done());
        QCOMPARE(script.seen_lines(), prompts);
        QCOMPARE(tab_titles(window), tabs);
        // The new tab must be the current one, not merely present.
        if (!tabs.isEmpty())
            QCOMPARE(window.tabs->currentIndex(), tabs.size() - 1);
        for (QWidget *parent : ToolScript::dialog_parents)
            QCOMPARE(parent, &window);
        // A null input means that a new connection is being made; edit() checks that an existing
        // one passes its parameters instead. Rows that open no dialog have nothing to loop over.
        for (const Json &given : ToolScript::dialog_inputs)
            QVERIFY(given.is_null());
        QCOMPARE(window.status_bar->currentMessage(), QStringLiteral("Ready"));

        // Null, as opposed to empty, marks the rows that save nothing. For them the file must not
        // come back and the tree must keep its items.
        if (saved.isNull()) {
            QVERIFY(!fx.exists());
            QVERIFY(!was_rebuilt(window.resource_tree));
            return;
        }
        // The new connection's tab got everything it connects with, the password included.
        QCOMPARE(ToolScript::view_params.back().dump(), ToolScript::dialog_result.dump());
        const Json file = file_json(fx);
        // A new record is appended, so the five records become six and the last one is the new
        // one.
        QCOMPARE(file["resources"].size(), before["resources"].size() + 1);
        Json record = file["resources"].back();
        const QString id = QString::fromStdString(record["id"].get<std::string>());
        // A random UUID without dashes: 12 hex digits, the version digit 4, 3 more, a variant
        // digit from 8 to b, then 15, which makes 32.
        QVERIFY2(
            QRegularExpression("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$").match(id).hasMatch(),
            qPrintable(id));
        // The id differs on each run and has been checked above, so it is taken out. The dumps are
        // compared as text, which makes the order of the members count as well.
        record.erase("id");
        Json expected = Json::parse(saved.toStdString());
        expected["params"].erase("password"); // the secret goes to the secret store instead
        QCOMPARE(record.dump(), expected.dump());
        // Secrets are filed under the record's id and the parameter's name. at() throws if the
        // entry is missing, which also fails the test.
        QCOMPARE(fx.secrets->entries().at({id.toStdString(), "password"}), std::string("s3"));
        // The tree was rebuilt and shows the new record in its group.
        const QString group = QString::fromStdString(expected["group"].get<std::string>());
        const QString name = QString::fromStdString(expected["name"].get<std::string>());
        QVERIFY(find_item(window.resource_tree, {"Connections", group, name}));
        QVERIFY(was_rebuilt(window.resource_tree));
    }

    void create_without_plugin_does_nothing()
    {
        // Takes away the factory that init() has just installed. Both ways of creating an ssh
        // connection must then do nothing, without a dialog, a tab or a write.
        set_tool_factory("ssh", nullptr);
        AppFixture fx;
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        fx.forget_file();
        double_click(window, {"Tools", "New SSH Connection"});
        menu_action(window, {"Resources", "Create New...", "SSH Connection"})->trigger();
        QCOMPARE(window.tabs->count(), 0);
        QVERIFY(ToolScript::dialog_inputs.empty());
        QVERIFY(!fx.exists());
    }

    void open_finds_tabs_by_title()
    {
        AppFixture fx(RECORDS);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        fx.forget_file();

        // Two records are called "one"; the parameters checked below show that the first of them,
        // with host h1, was opened.
        double_click(window, {"Connections", "alpha", "one"});
        QCOMPARE(tab_titles(window), QStringList{"one"});
        QCOMPARE(ToolScript::view_params.size(), size_t(1));
        QCOMPARE(ToolScript::view_params[0], Json::parse(js("{'host':'h1'}").toStdString()));

        menu_action(window, {"Resources", "Create New...", "SSH Connection"})->trigger();
        QCOMPARE(tab_titles(window), (QStringList{"one", "Test ssh"}));
        QCOMPARE(window.tabs->currentIndex(), 1);

        // "Connect" on the open record, and the other record with the same name, switch to
        // the first tab titled "one" without building a view.
        QVERIFY(context_menu(window, {"Connections", "alpha", "one"}, {"Connect"}));
        QCOMPARE(window.tabs->currentIndex(), 0);
        // Moves away from the tab first, so that a switch back to index 0 can be noticed.
        window.tabs->setCurrentIndex(1);
        // Looking up "one" by name would find the first record again, so the second is taken by
        // its position in the group. That is also why the menu is driven here directly and not
        // through context_menu().
        QTreeWidgetItem *second
            = find_item(window.resource_tree, {"Connections", "alpha"})->child(1);
        PopupDriver popup({"Refresh Connection"});
        emit window.resource_tree->customContextMenuRequested(
            window.resource_tree->visualItemRect(second).center());
        QVERIFY(popup.triggered);
        QCOMPARE(window.tabs->currentIndex(), 0);
        // A record named like a default-view tab switches to that tab.
        double_click(window, {"Connections", "alpha", "Test ssh"});
        QCOMPARE(window.tabs->currentIndex(), 1);
        // Still the two views from the start: Connect, Refresh Connection and the double-click on
        // "Test ssh" only switched tabs.
        QCOMPARE(ToolScript::view_params.size(), size_t(2));

        // A record without a plug-in does nothing.
        set_tool_factory("api", nullptr);
        double_click(window, {"Connections", "alpha", "web"});
        QCOMPARE(window.tabs->count(), 2);

        // Closing the tab destroys its view; opening again builds a fresh one.
        QPointer<QWidget> view = window.tabs->widget(0);
        auto *close = qobject_cast<QAbstractButton *>(
            window.tabs->tabBar()->tabButton(0, QTabBar::RightSide));
        QVERIFY(close);
        close->click();
        QCOMPARE(tab_titles(window), QStringList{"Test ssh"});
        // Polled, because the view may be destroyed only in a later pass of the event loop.
        QTRY_VERIFY(view.isNull());
        // The one left belongs to the "Test ssh" tab.
        QCOMPARE(ToolScript::views_alive, 1);
        double_click(window, {"Connections", "alpha", "one"});
        // The reopened connection goes to the end and does not return to its former place.
        QCOMPARE(tab_titles(window), (QStringList{"Test ssh", "one"}));
        QCOMPARE(window.tabs->currentIndex(), 1);
        QCOMPARE(ToolScript::view_params.size(), size_t(3));

        // Opening, switching and closing tabs must not write the configuration.
        QVERIFY(!fx.exists());
    }

    // A name with an ampersand is the tab's title as typed, and finds its tab again.
    void tab_title_shown_as_typed()
    {
        // The names are chosen to collide: "R&D" with its ampersand escaped for a tab reads
        // "R&&D", the second record's real name. A search that compared raw tab text could pick
        // the wrong tab.
        AppFixture fx(js("{'resources':[{'id':'a','name':'R&D','type':'ssh','group':'g'},"
                         "{'id':'b','name':'R&&D','type':'ssh','group':'g'}]}"));
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        double_click(window, {"Connections", "g", "R&D"});
        double_click(window, {"Connections", "g", "R&&D"});
        QCOMPARE(tab_titles(window), (QStringList{"R&D", "R&&D"}));
        double_click(window, {"Connections", "g", "R&D"});
        QCOMPARE(tab_titles(window), (QStringList{"R&D", "R&&D"}));
        QCOMPARE(window.tabs->currentIndex(), 0);
        // Three double-clicks but two views: the third one found the tab of the first.
        QCOMPARE(ToolScript::view_params.size(), size_t(2));
    }

    void edit_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("has_dialog");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QByteArray>("params"); // expected params in the file, or null

        // The dialog returns a port and a password, and only the port is expected in the file. The
        // old host is gone too, because the result replaces the parameters and is not merged into
        // them.
        QTest::newRow("accepted") << "one" << true << QStringList{"accept"} << js("{'port':22}");
        QTest::newRow("rejected") << "one" << true << QStringList{"reject"} << QByteArray();
        QTest::newRow("plug-in without dialog") << "one" << false << QStringList() << QByteArray();
        // A dialog is available here but no answer is queued: without an id the record cannot be
        // edited, so the dialog must not open.
        QTest::newRow("record without id") << "no id" << true << QStringList() << QByteArray();
    }

    void edit()
    {
        QFETCH(QString, record);
        QFETCH(bool, has_dialog);
        QFETCH(QStringList, answers);
        QFETCH(QByteArray, params);
        ToolScript::has_dialog = has_dialog;
        ToolScript::dialog_result = Json::parse(js("{'port':22,'password':'pw'}").toStdString());

        AppFixture fx(RECORDS);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Json before = file_json(fx);
        fx.forget_file();
        mark_items(window.resource_tree);

        ModalScript script;
        for (const QString &word : answers)
            script.then(answer_from_word(word));
        QVERIFY(context_menu(window, {"Connections", "alpha", record}, {"Edit Connection"}));
        QVERIFY(script.done());
        // Catches a dialog that opened although none was expected; for the rows without answers
        // the count must be zero.
        QCOMPARE(script.seen.size(), answers.size());
        QCOMPARE(window.tabs->count(), 0);

        if (params.isNull()) {
            QVERIFY(!fx.exists());
            QCOMPARE(window.status_bar->currentMessage(), QStringLiteral("Ready"));
            QVERIFY(!was_rebuilt(window.resource_tree));
            return;
        }
        // The dialog starts from the parameters the record has now, here {"host":"h1"}.
        QCOMPARE(ToolScript::dialog_inputs.at(0), Json::parse(js("{'host':'h1'}").toStdString()));
        QCOMPARE(ToolScript::dialog_parents.at(0), &window);
        Json expected = before;
        // The record "one" that was edited is the first in the file. Comparing the whole file also
        // shows that the other records, the group and the theme were left alone.
        expected["resources"][0]["params"] = Json::parse(params.toStdString());
        QCOMPARE(file_json(fx).dump(), expected.dump());
        QCOMPARE(fx.secrets->entries().at({"r1", "password"}), std::string("pw"));
        QCOMPARE(window.status_bar->currentMessage(), QStringLiteral("Updated one"));
        QVERIFY(was_rebuilt(window.resource_tree));
    }

    // The named hosts of ~/.ssh/config become saved connections in the group the user names;
    // hosts already saved are skipped, and a second import changes nothing the user edited.
    void imports_ssh_config()
    {
        AppFixture fx(RECORDS);
        QVERIFY(test::write_file(fx.dir.filePath(QStringLiteral("ssh_config")),
                                 "Host h1\n  HostName x\nHost web1 web1.lan\n  User ops\n"
                                 "Host *.corp\nMatch all\n  User m\nHost db2\n"));
        MainWindow window;
        const QString import = QStringLiteral("Import from ~/.ssh/config…");
        // Reads the store and not the tree, in stored order, and only the group typed into the
        // import prompt.
        const auto saved_hosts = [] {
            QStringList hosts;
            for (const Json &record : get_config_manager().get_resources())
                if (record["group"] == "imported")
                    hosts << QString::fromStdString(record["params"]["host"].get<std::string>());
            return hosts;
        };

        ModalScript script;
        // Two dialogs follow each other: the prompt for the group name and the box with the
        // result.
        script.then(type_text(QStringLiteral("imported"))).then(press(QMessageBox::Ok));
        menu_action(window, {"Resources", import})->trigger();
        QVERIFY(script.done());
        // Entry 1 is the result box. value() gives an empty string if it never opened, so the
        // comparison fails without reading past the end.
        QCOMPARE(script.seen_lines().value(1),
                 QStringLiteral("Import from ~/.ssh/config|Added 3 SSH connection(s) to "
                                "\"imported\".\n\nNot read:\nline 6: Match blocks are not read|"));
        QCOMPARE(saved_hosts(), (QStringList{"web1", "web1.lan", "db2"}));
        QVERIFY(find_item(window.resource_tree, {"Connections", "imported", "web1.lan"}));
        // The five records from the start hold indexes 0 to 4, so the first imported host is at 5.
        Json web1 = get_config_manager().get_resources()[5];
        // Only the host is taken over: the user stays empty although the block for web1 says "User
        // ops". The id is copied from the record because it is not known in advance.
        QCOMPARE(web1.dump(), Json::parse(R"({"id":")" + web1["id"].get<std::string>()
                                          + R"(","name":"web1","type":"ssh","group":"imported",)"
                                            R"("params":{"host":"web1","user":"","password":"",)"
                                            R"("key_file":""}})")
                                  .dump());

        // Stands for a later edit by the user, which the second import must not overwrite.
        web1["params"]["user"] = "me";
        get_config_manager().update_resource(web1);
        const std::string before = get_config_manager().get_resources().dump();
        ModalScript again;
        // A different group name, to show that hosts are recognised wherever they are saved.
        again.then(type_text(QStringLiteral("elsewhere"))).then(press(QMessageBox::Ok));
        menu_action(window, {"Resources", import})->trigger();
        QVERIFY(again.done());
        QVERIFY(again.seen_lines().value(1).contains(QStringLiteral("No new hosts")));
        QCOMPARE(get_config_manager().get_resources().dump(), before);
    }

    void create_new_twice_opens_two_tabs()
    {
        AppFixture fx;
        MainWindow window;
        // Comes after the window is built, because a first start writes the theme to the file.
        fx.forget_file();
        for (int i = 0; i < 2; ++i)
            menu_action(window, {"Resources", "Create New...", "SSH Connection"})->trigger();
        // Two tabs with the same title: this menu always adds one, whereas opening a saved record
        // switches to a tab that already has its title.
        QCOMPARE(tab_titles(window), (QStringList{"Test ssh", "Test ssh"}));
        QCOMPARE(ToolScript::view_params.size(), size_t(2));
        QVERIFY(ToolScript::dialog_inputs.empty());
        QVERIFY(!fx.exists());
    }
};

// The .moc file is included below because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(TstMainWindow)
#include "tst_main_window.moc"
