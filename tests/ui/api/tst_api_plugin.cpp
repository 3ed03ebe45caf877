// The API plug-in behind the tool key "api": its names and factories, and what the shell's
// create, open and edit actions do with a tool that has no connection dialog.
#include "plugins/api_plugin.h"
#include "plugins/tool_table.h"
#include "ui/api/api_tester.h"
#include "ui/editor/code_editor.h"
#include "ui/main_window.h"
#include "ui/resource_tree.h"
#include "ui/theme_manager.h"
#include "ui/ui_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using namespace corvane;
using namespace corvane::test;

namespace {

const QByteArray RECORDS = QByteArray("{'groups':['alpha'],'resources':["
                                      "{'id':'r4','name':'web','type':'api','group':'alpha',"
                                      "'params':{'url':'http://example.invalid'}}"
                                      "],'theme':'Dark Slate'}")
                               .replace('\'', '"');

// A fresh view: nothing typed, nothing received.
void verify_empty_view(QWidget *view)
{
    auto *tester = qobject_cast<ApiTesterWidget *>(view);
    QVERIFY(tester);
    QCOMPARE(tester->method_combo->currentText(), QStringLiteral("GET"));
    QVERIFY(tester->url_input->text().isEmpty());
    QCOMPARE(tester->status_label->text(), QStringLiteral("Ready"));
    QVERIFY(tester->resp_body->toPlainText().isEmpty());
    QVERIFY(tester->send_btn->isEnabled());
}

QAction *create_new_action(MainWindow &window, const QString &entry)
{
    for (QAction *top : window.menuBar()->actions()) {
        if (!top->menu())
            continue;
        for (QAction *sub : top->menu()->actions()) {
            if (sub->menu() && sub->text() == QStringLiteral("Create New...")) {
                for (QAction *leaf : sub->menu()->actions())
                    if (leaf->text() == entry)
                        return leaf;
            }
        }
    }
    return nullptr;
}

} // namespace

class TstApiPlugin : public QObject
{
    Q_OBJECT

private slots:
    void contract()
    {
        std::unique_ptr<Plugin> plugin = create_plugin("api");
        QVERIFY(plugin);
        QVERIFY(dynamic_cast<ApiPlugin *>(plugin.get()));
        QCOMPARE(plugin->name(), QStringLiteral("API Trigger"));
        QCOMPARE(plugin->category(), QStringLiteral("API"));
        plugin->initialize(Json::object()); // a hook that must not need anything

        QWidget parent;
        QVERIFY(!plugin->get_connection_dialog(&parent, Json{{"url", "x"}}));
        QVERIFY(!plugin->get_connection_dialog());

        // Every call makes a new view; create_view fills it from a saved request's params.
        std::unique_ptr<QWidget> first(plugin->get_ui_widget());
        std::unique_ptr<QWidget> second(plugin->get_ui_widget());
        std::unique_ptr<QWidget> configured(plugin->create_view(Json{{"url", "http://x"}}));
        QVERIFY(first && second && first != second);
        QVERIFY(!first->parent());
        verify_empty_view(first.get());
        auto *filled = qobject_cast<ApiTesterWidget *>(configured.get());
        QVERIFY(filled);
        QCOMPARE(filled->url_input->text(), QStringLiteral("http://x"));
        QCOMPARE(filled->method_combo->currentText(), QStringLiteral("GET"));
        // Its editors keep the syntax colours they were made with across theme switches.
        QVERIFY(!offers_update_theme(first.get()));
        plugin->shutdown();
    }

    // A create request with a group still opens a tab, because there is no dialog, and saves
    // nothing; each request adds one more tab.
    void create_opens_tabs_and_saves_nothing()
    {
        AppFixture fx;
        MainWindow window;
        fx.forget_file();
        window.handle_create_resource(QStringLiteral("api"), QStringLiteral("General"));
        QAction *entry = create_new_action(window, QStringLiteral("API Request"));
        QVERIFY(entry);
        entry->trigger();
        QCOMPARE(window.tabs->count(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(window.tabs->tabText(i), QStringLiteral("API Trigger"));
            verify_empty_view(window.tabs->widget(i));
        }
        QCOMPARE(window.tabs->currentIndex(), 1);
        QVERIFY(!fx.exists());
        QVERIFY(get_config_manager().get_resources().empty());
    }

    void open_record_shows_its_request_and_edit_does_nothing()
    {
        AppFixture fx(RECORDS);
        MainWindow window;
        const Json record = get_config_manager().get_resources().at(0);
        window.handle_open_resource(record);
        QCOMPARE(window.tabs->count(), 1);
        QCOMPARE(window.tabs->tabText(0), QStringLiteral("web"));
        auto *tester = qobject_cast<ApiTesterWidget *>(window.tabs->widget(0));
        QVERIFY(tester);
        QCOMPARE(tester->url_input->text(), QStringLiteral("http://example.invalid"));
        QVERIFY(!tester->is_modified());

        const QByteArray before = fx.bytes();
        const QString status = window.statusBar()->currentMessage();
        ModalScript modals; // no dialog may open; one that did would stay unanswered
        modals.then(reject_dialog());
        window.handle_edit_resource(record);
        QTest::qWait(50);
        QVERIFY(modals.seen.empty());
        QCOMPARE(fx.bytes(), before);
        QCOMPARE(window.statusBar()->currentMessage(), status);
    }
};

QTEST_MAIN(TstApiPlugin)
#include "tst_api_plugin.moc"
