// Restored tabs that were never shown stay their saved state: closing the window neither builds
// them (no database view made, no connection tried, no box) nor changes what the workspace file
// holds for them, and the file keeps the tab the user was in.
#include "core/config/config_manager.h"
#include "ui/db/db_message_box.h"
#include "ui/db/db_viewer.h"
#include "ui/main_window.h"
#include "ui/ui_fixture.h"
#include "ui/workspace/workspace_tabs.h"

#include <QFile>
#include <QTabWidget>
#include <QTest>

using namespace corvane;

namespace {

Json read_json(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

} // namespace

class TstWorkspacePlaceholders : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { set_db_message_box(nullptr); }

    void closing_keeps_unshown_tabs_as_saved_data()
    {
        QTest::addColumn<int>("current");
        QTest::newRow("first tab in sight") << 0;
        QTest::newRow("last tab in sight") << 3;
    }
    void closing_keeps_unshown_tabs_as_saved()
    {
        QFETCH(int, current);
        test::AppFixture app;
        // Nothing listens on the discard port: a view built for it would try and fail.
        const Json db{{"id", "d0000000000000000000000000000001"},
                      {"name", "Orders DB"},
                      {"type", "database"},
                      {"group", "Work"},
                      {"params",
                       {{"type", "PostgreSQL"},
                        {"host", "127.0.0.1"},
                        {"port", "9"},
                        {"dbname", "app"},
                        {"user", "me"},
                        {"sslmode", "disable"},
                        {"use_ssh", false}}}};
        const Json ssh{{"id", "50000000000000000000000000000002"},
                       {"name", "Bastion"},
                       {"type", "ssh"},
                       {"group", "Work"},
                       {"params", {{"host", "127.0.0.1"}, {"user", "me"}, {"key_file", ""}}}};
        get_config_manager().add_resource(db);
        get_config_manager().add_resource(ssh);
        const Json tabs = Json::array(
            {Json{{"tool", "text"}, {"title", "Notes"}, {"state", {{"text", "first draft"}}}},
             Json{{"tool", "database"},
                  {"title", "Orders DB"},
                  {"record", db["id"]},
                  {"state", {{"editor", "SELECT 1;\n-- kept"}, {"cursor", 3}, {"context", "app"}}}},
             Json{{"tool", "ssh"},
                  {"title", "Bastion"},
                  {"record", ssh["id"]},
                  {"state", {{"folder", "/srv/exports"}}}},
             Json{{"tool", "text"}, {"title", "Later"}, {"state", {{"text", "second draft"}}}}});
        const QString path = app.dir.filePath("workspace.json");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(
                Json{{"version", 1}, {"current", current}, {"tabs", tabs}}.dump(1)));
        }
        QStringList boxes;
        set_db_message_box([&](QWidget *, const DbMessage &message) {
            boxes << message.title + ": " + message.text;
        });

        MainWindow window;
        window.restore_workspace();
        QCOMPARE(window.workspace_path(), path);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.tabs->currentIndex(), current);
        // The tab in sight is built right after the first paint.
        QTRY_VERIFY(!qobject_cast<RestoredTab *>(window.tabs->widget(current)));
        QVERIFY(window.close());

        for (int i = 0; i < window.tabs->count(); ++i)
            QCOMPARE(qobject_cast<RestoredTab *>(window.tabs->widget(i)) != nullptr, i != current);
        QVERIFY(window.findChildren<DbViewerWidget *>().isEmpty());
        QTest::qWait(100);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("; ")));

        const Json saved = read_json(path);
        QVERIFY(saved.is_object());
        QCOMPARE(saved.value("current", -1), current);
        QCOMPARE(saved["tabs"].size(), tabs.size());
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (int(i) != current)
                QCOMPARE(saved["tabs"][i].dump(), tabs[i].dump());
        // The tab in sight was built from its entry and wrote its text back.
        QCOMPARE(
            saved["tabs"][std::size_t(current)].value("state", Json::object()).value("text", ""),
            tabs[std::size_t(current)]["state"]["text"].get<std::string>());
    }
};

QTEST_MAIN(TstWorkspacePlaceholders)
#include "tst_workspace_placeholders.moc"
