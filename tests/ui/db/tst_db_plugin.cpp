// The database tool without a server: the plug-in's factories, its place in the tool table and
// the explorer view as it is built.
#include "core/db/work/db_connection.h"
#include "core/ssh/tunnel/ssh_tunnel.h"
#include "plugins/postgres_plugin.h"
#include "plugins/tool_table.h"
#include "ui/db/db_connection_dialog.h"
#include "ui/db/db_message_box.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/ui_fixture.h"

#include "ui/db/results_view.h"
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStringListModel>
#include <QTest>
#include <QTreeWidget>

using namespace corvane;

// Checks what can be seen without a database server. Message boxes are redirected into boxes_, so
// a test can prove that none was raised, and no real box can stop the run waiting for a click.
class TstDbPlugin : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test uses one object for all the test methods, so texts collected by an earlier test
        // have to be dropped here.
        boxes_.clear();
        set_db_message_box([this](QWidget *, const DbMessage &m) { boxes_ << m.text; });
    }
    // The hook captures this, so it must not stay installed once the test object is gone.
    void cleanup() { set_db_message_box(nullptr); }

    void registered_as_database()
    {
        std::unique_ptr<Plugin> plugin = create_plugin("database");
        // The cast checks the concrete class behind the "database" key: the general explorer is
        // served by PostgresPlugin.
        QVERIFY(dynamic_cast<PostgresPlugin *>(plugin.get()));
        QCOMPARE(plugin->name(), QStringLiteral("Database Explorer"));
        QCOMPARE(plugin->category(), QStringLiteral("Database"));
    }

    // Params is JSON text. "null" stands for a new connection, with the default host and a Connect
    // button; a record fills in its own host and turns the button into Save.
    void connection_dialog_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("host");
        QTest::newRow("none") << "null"
                              << "Connect"
                              << "localhost";
        QTest::newRow("record") << R"({"type":"MySQL","host":"db"})"
                                << "Save"
                                << "db";
    }
    void connection_dialog()
    {
        QFETCH(QString, params);
        QFETCH(QString, button);
        QFETCH(QString, host);
        PostgresPlugin plugin;
        QWidget parent;
        // The dialog has both a parent and an owning pointer. It is declared after the parent and
        // so destroyed first, which takes it off the parent's child list; in the other order it
        // would be deleted twice.
        std::unique_ptr<ConnectionDialog> dialog(
            plugin.get_connection_dialog(&parent, Json::parse(params.toStdString())));
        auto *db_dialog = dynamic_cast<GenericDbConnectionDialog *>(dialog.get());
        QVERIFY(db_dialog);
        QCOMPARE(db_dialog->parentWidget(), &parent);
        QCOMPARE(db_dialog->connect_btn->text(), button);
        QCOMPARE(db_dialog->host_input->text(), host);
    }

    void default_view_is_empty()
    {
        PostgresPlugin plugin;
        // Created without a parent, as checked below, so the test has to own the widget.
        std::unique_ptr<QWidget> widget(plugin.get_ui_widget());
        auto *view = qobject_cast<DbViewerWidget *>(widget.get());
        QVERIFY(view);
        QVERIFY(view->parentWidget() == nullptr);
        QVERIFY(view->server_params.is_null());
        QVERIFY(!view->current_conn);
        QVERIFY(!view->current_tunnel);
        QCOMPARE(view->db_tree->topLevelItemCount(), 0);
        QCOMPARE(view->db_selector->count(), 0);
        // An empty combo box has no current item, which Qt reports as -1.
        QCOMPARE(view->db_selector->currentIndex(), -1);
        QVERIFY(boxes_.isEmpty());
    }

    void view_layout()
    {
        DbViewerWidget view;
        QCOMPARE(view.builtin_keywords.size(), 36);
        QCOMPARE(view.builtin_keywords.front(), QStringLiteral("SELECT"));
        QCOMPARE(view.builtin_keywords.mid(18, 2), (QStringList{"GROUP BY", "ORDER BY"}));
        QCOMPARE(view.builtin_keywords.back(), QStringLiteral("ILIKE"));
        // 36 keywords joined by a space give 35 separators. The other two spaces are those inside
        // "GROUP BY" and "ORDER BY", so no other keyword contains one. Adding a keyword changes
        // this number along with the size above.
        QCOMPARE(view.builtin_keywords.join(' ').count(' '), 37);
        auto *model = qobject_cast<QStringListModel *>(view.completer->model());
        QVERIFY(model);
        // Before any connection, completion offers the built-in keywords and nothing else.
        QCOMPARE(model->stringList(), view.builtin_keywords);
        QCOMPARE(view.query_edit->completer.data(), view.completer);

        QCOMPARE(view.conn_btn->text(), QStringLiteral("Connect to Server"));
        QCOMPARE(view.exec_btn->text(), QStringLiteral("Execute (Ctrl+Enter)"));
        QCOMPARE(view.export_btn->text(), QStringLiteral("Export CSV"));
        QCOMPARE(view.exec_btn->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
        QCOMPARE(view.db_tree->columnCount(), 1);
        QCOMPARE(view.db_tree->headerItem()->text(0), QStringLiteral("Database Server"));
        QCOMPARE(view.db_tree->indentation(), 12);
        QCOMPARE(view.db_selector->minimumWidth(), 200);
        QCOMPARE(view.db_selector->placeholderText(), QStringLiteral("Select Database Context"));
        QCOMPARE(view.query_edit->placeholderText(), QStringLiteral("SELECT * FROM ..."));

        // One horizontal splitter: sidebar (button over tree), then a vertical splitter with
        // the query area over the results; added width goes right.
        auto *outer = qobject_cast<QSplitter *>(view.layout()->itemAt(0)->widget());
        // The splitter is found as the first item of the view's layout, so putting anything ahead
        // of it there breaks the checks that follow.
        QVERIFY(outer);
        QCOMPARE(outer->orientation(), Qt::Horizontal);
        QCOMPARE(outer->count(), 2);
        // Comparing parents pins each control to its pane: button and tree in the left one, editor
        // and results in the two halves of the right one.
        QCOMPARE(view.conn_btn->parentWidget(), outer->widget(0));
        QCOMPARE(view.db_tree->parentWidget(), outer->widget(0));
        QCOMPARE(outer->widget(0)->layout()->contentsMargins(), QMargins());
        auto *right = qobject_cast<QSplitter *>(outer->widget(1));
        QVERIFY(right);
        QCOMPARE(right->orientation(), Qt::Vertical);
        QCOMPARE(view.results_table->parentWidget(), right->widget(1));
        QCOMPARE(view.query_edit->parentWidget(), right->widget(0));
        QCOMPARE(right->widget(0)->layout()->contentsMargins(), QMargins());
        QCOMPARE(outer->sizePolicy().horizontalStretch(), 0);
        // QSplitter keeps a stretch factor in the child's size policy, which is why it is read
        // from there.
        QCOMPARE(outer->widget(1)->sizePolicy().horizontalStretch(), 4);
        // findChild returns the first label in the query area, so a label added before "Context:"
        // would fail this.
        auto *context = right->widget(0)->findChild<QLabel *>();
        QVERIFY(context && context->text() == QStringLiteral("Context:"));

        // The theme hook is found by name, as the main window looks for it.
        QVERIFY(QMetaObject::invokeMethod(&view, "update_theme"));
    }

    // An engine the explorer does not handle still gets its root line in the tree, made from type
    // and host. It opens no connection, raises no message, and the given dbname does not reach the
    // selector.
    void unknown_engine_lists_nothing_and_closes_nothing()
    {
        PostgresPlugin plugin;
        std::unique_ptr<QWidget> widget(
            plugin.create_view(Json::parse(R"({"type":"Oracle","host":"ora","dbname":"x"})")));
        auto *view = qobject_cast<DbViewerWidget *>(widget.get());
        QVERIFY(view);
        QCOMPARE(test::dump_tree(view->db_tree), QStringLiteral("Oracle Server (ora)"));
        QCOMPARE(view->db_selector->count(), 0);
        QVERIFY(!view->current_conn);
        QVERIFY(boxes_.isEmpty());
    }

    void connect_button_opens_a_fresh_dialog_and_rejecting_changes_nothing()
    {
        DbViewerWidget view;
        // A saved host that differs from the dialog's default. If the button filled the dialog
        // from these parameters, "saved" would show up below instead of "localhost".
        view.server_params = Json::parse(R"({"type":"MySQL","host":"saved"})");
        test::ModalScript modals;
        QString shown_host, shown_button;
        // The script is set up before the click because the dialog is modal: the handler has to
        // act while it is open. It copies the texts out, since the comparisons come after the
        // dialog has closed.
        modals.then([&](QWidget *w) {
            // If some other window opens, both strings stay empty and the comparisons below fail.
            if (auto *d = qobject_cast<GenericDbConnectionDialog *>(w)) {
                shown_host = d->host_input->text();
                shown_button = d->connect_btn->text();
                QCOMPARE(d->parentWidget(), &view);
            }
            qobject_cast<QDialog *>(w)->reject();
        });
        view.conn_btn->click();
        // Proves that a dialog did appear; without it, a click that did nothing would only be
        // noticed through the empty strings.
        QVERIFY(modals.done());
        QCOMPARE(shown_host, QStringLiteral("localhost"));
        QCOMPARE(shown_button, QStringLiteral("Connect"));
        QVERIFY(view.server_params["host"] == "saved");
        QCOMPARE(view.db_tree->topLevelItemCount(), 0);
        QVERIFY(boxes_.isEmpty());
    }

private:
    // Texts of the message boxes raised during the current test, in order.
    QStringList boxes_;
};

QTEST_MAIN(TstDbPlugin)
#include "tst_db_plugin.moc"
