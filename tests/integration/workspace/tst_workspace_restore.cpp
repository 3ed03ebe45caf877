// The workspace against the harness's servers: a window's tabs and their content come back in
// the next window, lazily and without connecting anything but the tab in sight; a deleted
// record leaves its text; a damaged file never stops the start; no secret reaches the file;
// closing with connected SSH sessions asks once.
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_worker.h"
#include "plugins/api_plugin.h"
#include "support/ssh_fixture.h"
#include "support/test_env.h"
#include "ui/api/api_tester.h"
#include "ui/common_widgets/key_value_table.h"
#include "ui/db/db_viewer.h"
#include "ui/db/results_view.h"
#include "ui/editor/code_editor.h"
#include "ui/main_window.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/terminal_emulator.h"
#include "ui/ui_fixture.h"
#include "ui/workspace/key_value_rows.h"
#include "ui/workspace/workspace_tabs.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QUrl>
#include <QUuid>

using namespace corvane;

namespace {

constexpr int WAIT_MS = 20000;

QStringList titles(const MainWindow &window)
{
    QStringList list;
    for (int i = 0; i < window.tabs->count(); ++i)
        list << window.tabs->tabText(i);
    return list;
}

Json make_record(const char *name, const char *type, Json params)
{
    return Json{{"id", QUuid::createUuid().toString(QUuid::Id128).toStdString()},
                {"name", name},
                {"type", type},
                {"group", "Work"},
                {"params", std::move(params)}};
}

// QCOMPARE cannot print a Json: both sides as text, empty when they are equal.
std::string json_difference(const Json &actual, const Json &expected)
{
    return actual == expected ? std::string() : actual.dump() + " != " + expected.dump();
}

} // namespace

class TstWorkspaceRestore : public QObject
{
    Q_OBJECT

    Json pg_params_, ssh_params_;
    std::unique_ptr<QTemporaryDir> home_;

    // The secrets one run types or stores; none may appear in the workspace file.
    static constexpr const char *BASIC_PASSWORD = "pw-Basic-7f3a9c";
    static constexpr const char *BEARER_TOKEN = "tok-Bearer-51d0e2";
    static constexpr const char *HEADER_CREDENTIAL = "hdr-Credential-c44b1";
    static constexpr const char *URL_PASSWORD = "url-Pass-9e01d";

    // A window with an API tab composed in full, a database tab and an SSH tab, in the order
    // SSH, API, database (moved by the tab bar), the API tab current.
    void compose(MainWindow &window, const Json &db, const Json &ssh)
    {
        ApiPlugin api;
        window.open_plugin_tab(api);
        auto *view = qobject_cast<ApiTesterWidget *>(window.tabs->widget(0));
        QVERIFY(view);
        view->method_combo->setCurrentText("PUT");
        QTest::keyClicks(
            view->url_input,
            QStringLiteral("https://alice:%1@example.test/v1/items").arg(URL_PASSWORD));
        set_key_value_rows(*view->params_table,
                           Json::parse(R"([[true,"q","42",""],[false,"off","1","note"]])"));
        set_key_value_rows(
            *view->headers_table,
            Json::array({Json::array({true, "X-Trace", "abc", ""}),
                         Json::array({true, "Authorization",
                                      std::string("Basic ") + HEADER_CREDENTIAL, ""})}));
        view->auth_type_combo->setCurrentIndex(1);
        view->auth_user->setText("alice");
        view->auth_pass->setText(BASIC_PASSWORD);
        view->auth_token->setText(BEARER_TOKEN);
        view->rb_json->click();
        QTest::keyClicks(view->body_json_edit, "{\"name\": \"draft ");
        view->body_json_edit->insertPlainText(QString::fromUtf8("ünïcode\"}"));

        window.handle_open_resource(db);
        auto *dbv = qobject_cast<DbViewerWidget *>(window.tabs->widget(1));
        QVERIFY(dbv);
        QTRY_VERIFY_WITH_TIMEOUT(dbv->db_selector->count() > 0, WAIT_MS);
        dbv->query_edit->setPlainText("SELECT 42;\n-- still drafting");
        QTextCursor cursor = dbv->query_edit->textCursor();
        cursor.setPosition(7);
        dbv->query_edit->setTextCursor(cursor);

        window.handle_open_resource(ssh);
        QVERIFY(qobject_cast<SSHTerminalWidget *>(window.tabs->widget(2)));
        window.tabs->tabBar()->moveTab(2, 0);
        window.tabs->setCurrentIndex(1);
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(pg_host, "CORVANE_TEST_PG_HOST");
        CORVANE_REQUIRE_SERVICE(pg_port, "CORVANE_TEST_PG_PORT");
        CORVANE_REQUIRE_SERVICE(pg_user, "CORVANE_TEST_PG_USER");
        CORVANE_REQUIRE_SERVICE(pg_password, "CORVANE_TEST_PG_PASSWORD");
        CORVANE_REQUIRE_SERVICE(pg_db, "CORVANE_TEST_PG_DB");
        CORVANE_REQUIRE_SERVICE(ssh_host, "CORVANE_TEST_SSH_HOST");
        CORVANE_REQUIRE_SERVICE(ssh_user, "CORVANE_TEST_SSH_USER");
        CORVANE_REQUIRE_SERVICE(ssh_password, "CORVANE_TEST_SSH_PASSWORD");
        CORVANE_REQUIRE_SERVICE(host_key_pub, "CORVANE_TEST_SSH_HOST_KEY_PUB");
        pg_params_ = Json{{"type", "PostgreSQL"},          {"host", pg_host.toStdString()},
                          {"port", pg_port.toStdString()}, {"dbname", pg_db.toStdString()},
                          {"user", pg_user.toStdString()}, {"password", pg_password.toStdString()},
                          {"sslmode", "prefer"},           {"use_ssh", false}};
        ssh_params_ = Json{{"host", ssh_host.toStdString()},
                           {"user", ssh_user.toStdString()},
                           {"password", ssh_password.toStdString()},
                           {"key_file", ""}};
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toUtf8());
        QDir().mkpath(home_->path() + "/.ssh");
        QVERIFY(test::write_file(home_->path() + "/.ssh/known_hosts",
                                 test::known_hosts_line(ssh_host, host_key_pub)));
        KnownHostsStore::set_default_path(home_->path() + "/.ssh/known_hosts");
        SshConfig::set_default_path(home_->path() + "/.ssh/config");
    }

    // Tabs in their order, the one in sight built and the others only when shown, each with
    // its content; the window's size; the SSH tab disconnected until Enter.
    void tabs_and_content_come_back()
    {
        test::AppFixture app;
        const Json db = make_record("Orders DB", "database", pg_params_);
        const Json ssh = make_record("Bastion", "ssh", ssh_params_);
        get_config_manager().add_resource(db);
        get_config_manager().add_resource(ssh);
        {
            MainWindow window;
            window.restore_workspace();
            window.show();
            window.resize(1111, 777);
            compose(window, db, ssh);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(window.save_workspace_now());
        }

        MainWindow window;
        window.restore_workspace();
        window.show();
        QCOMPARE(titles(window), (QStringList{"Bastion", "API Trigger", "Orders DB"}));
        QCOMPARE(window.tabs->currentIndex(), 1);
        QCOMPARE(window.size(), QSize(1111, 777));
        // The tab in sight is built once the window has been painted; the others stay.
        ApiTesterWidget *api = nullptr;
        QTRY_VERIFY((api = qobject_cast<ApiTesterWidget *>(window.tabs->widget(1))));
        QVERIFY(qobject_cast<RestoredTab *>(window.tabs->widget(0)));
        QVERIFY(qobject_cast<RestoredTab *>(window.tabs->widget(2)));
        QCOMPARE(api->method_combo->currentText(), "PUT");
        // The checked parameter rows are the URL's query.
        QCOMPARE(api->url_input->text(), "https://alice:%3Csecret%3E@example.test/v1/items?q=42");
        QCOMPARE(api->params_table->get_data(), (TextMap{{"q", "42"}}));
        QCOMPARE(json_difference(key_value_rows(*api->params_table),
                                 Json::parse(R"([[true,"q","42",""],[false,"off","1","note"]])")),
                 std::string());
        QCOMPARE(json_difference(
                     key_value_rows(*api->headers_table),
                     Json::parse(R"([[true,"X-Trace","abc",""],[true,"Authorization","",""]])")),
                 std::string());
        QCOMPARE(api->auth_type_combo->currentIndex(), 1);
        QCOMPARE(api->auth_user->text(), "alice");
        QCOMPARE(api->auth_pass->text(), QString());
        QCOMPARE(api->auth_token->text(), QString());
        QVERIFY(api->rb_json->isChecked());
        QCOMPARE(api->body_json_edit->toPlainText(),
                 QString::fromUtf8("{\"name\": \"draft ünïcode\"}"));

        window.tabs->setCurrentIndex(2);
        auto *dbv = qobject_cast<DbViewerWidget *>(window.tabs->widget(2));
        QVERIFY(dbv);
        QCOMPARE(dbv->query_edit->toPlainText(), "SELECT 42;\n-- still drafting");
        QCOMPARE(dbv->query_edit->textCursor().position(), 7);
        // Shown, it has not connected; Run connects to the saved context and runs the text.
        QVERIFY(!dbv->work_running());
        QCOMPARE(dbv->db_selector->count(), 0);
        QTest::mouseClick(dbv->exec_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dbv->results_table->rowCount(), 1, WAIT_MS);
        QCOMPARE(dbv->results_table->model()->index(0, 0).data().toString(), "42");
        QCOMPARE(dbv->db_selector->currentText(), QString::fromStdString(pg_params_["dbname"]));
        QCOMPARE(window.tabs->tabText(2), "Orders DB");

        window.tabs->setCurrentIndex(0);
        auto *sshv = qobject_cast<SSHTerminalWidget *>(window.tabs->widget(0));
        QVERIFY(sshv);
        QCOMPARE(sshv->host_input->text(), QString::fromStdString(ssh_params_["host"]));
        QCOMPARE(sshv->user_input->text(), QString::fromStdString(ssh_params_["user"]));
        QCOMPARE(sshv->port_input->value(), 22);
        QVERIFY(!sshv->worker);
        QVERIFY(sshv->terminal->toPlainText().contains("press Enter to connect"));
        // Enter connects, as in a tab whose session ended.
        QTest::keyClick(sshv->terminal, Qt::Key_Return);
        QVERIFY(sshv->worker);
        QTRY_VERIFY_WITH_TIMEOUT(sshv->terminal->toPlainText().contains(u'$'), WAIT_MS);
    }

    // A tab whose saved connection was deleted keeps its text in a plain editor.
    void deleted_record_leaves_its_text()
    {
        test::AppFixture app;
        const Json db = make_record("Gone DB", "database", pg_params_);
        get_config_manager().add_resource(db);
        {
            MainWindow window;
            window.restore_workspace();
            window.handle_open_resource(db);
            auto *dbv = qobject_cast<DbViewerWidget *>(window.tabs->widget(0));
            QVERIFY(dbv);
            dbv->query_edit->setPlainText("DELETE FROM drafts WHERE keep = false;");
            QVERIFY(window.save_workspace_now());
        }
        get_config_manager().delete_resource(db["id"].get<std::string>());

        MainWindow window;
        window.restore_workspace();
        QCOMPARE(titles(window), QStringList{"Gone DB"});
        OrphanTextTab *orphan = nullptr;
        QTRY_VERIFY((orphan = qobject_cast<OrphanTextTab *>(window.tabs->widget(0))));
        QCOMPARE(orphan->editor->toPlainText(), "DELETE FROM drafts WHERE keep = false;");
        // And it stays a tab of the workspace, text included.
        orphan->editor->appendPlainText("-- more");
        QVERIFY(window.save_workspace_now());
        MainWindow again;
        again.restore_workspace();
        OrphanTextTab *kept = nullptr;
        QTRY_VERIFY((kept = qobject_cast<OrphanTextTab *>(again.tabs->widget(0))));
        QCOMPARE(kept->editor->toPlainText(), "DELETE FROM drafts WHERE keep = false;\n-- more");
    }

    void damaged_file_starts_empty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("cut short")
            << QByteArray("{\"version\":1,\"tabs\":[{\"tool\":\"api\",\"sta");
        QTest::newRow("not an object") << QByteArray("[1,2,3]");
        QTest::newRow("tabs not a list") << QByteArray(R"({"version":1,"tabs":"api"})");
    }

    // The window opens empty, and the unreadable file is kept aside rather than overwritten.
    void damaged_file_starts_empty()
    {
        QFETCH(QByteArray, bytes);
        test::AppFixture app;
        MainWindow probe;
        const QString path = probe.workspace_path();
        QVERIFY(test::write_file(path, bytes));
        MainWindow window;
        window.restore_workspace();
        QCOMPARE(window.tabs->count(), 0);
        QCOMPARE(test::read_file(path + ".damaged"), bytes);
        QVERIFY(window.save_workspace_now());
        QVERIFY(Json::parse(test::read_file(path).toStdString()).is_object());
    }

    // Every secret the run used is absent from the workspace file's bytes, in the encodings a
    // writer could have used.
    void no_secret_in_the_file()
    {
        test::AppFixture app;
        const Json db = make_record("Orders DB", "database", pg_params_);
        const Json ssh = make_record("Bastion", "ssh", ssh_params_);
        get_config_manager().add_resource(db);
        get_config_manager().add_resource(ssh);
        MainWindow window;
        window.restore_workspace();
        compose(window, db, ssh);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(window.save_workspace_now());
        const QByteArray bytes = test::read_file(window.workspace_path());
        QVERIFY(bytes.contains("alice")); // the file does hold the request
        const QList<QByteArray> secrets{BASIC_PASSWORD,
                                        BEARER_TOKEN,
                                        HEADER_CREDENTIAL,
                                        URL_PASSWORD,
                                        QByteArray::fromStdString(pg_params_["password"]),
                                        QByteArray::fromStdString(ssh_params_["password"])};
        for (const QByteArray &secret : secrets) {
            QVERIFY2(!bytes.contains(secret), secret.constData());
            QVERIFY2(!bytes.contains(secret.toBase64()), secret.constData());
            QVERIFY2(!bytes.contains(QUrl::toPercentEncoding(QString::fromUtf8(secret))),
                     secret.constData());
        }
    }

    // Closing with connected SSH sessions asks once, naming them; Cancel keeps the window.
    void quit_lists_connected_sessions_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("close") << "close" << true;
    }

    void quit_lists_connected_sessions()
    {
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        test::AppFixture app;
        const Json one = make_record("Bastion A", "ssh", ssh_params_);
        const Json two = make_record("Bastion B", "ssh", ssh_params_);
        const Json idle = make_record("Idle", "ssh", Json{{"host", "127.0.0.1"}, {"port", 1}});
        MainWindow window;
        window.show();
        for (const Json &record : {one, two, idle})
            window.handle_open_resource(record);
        for (int i = 0; i < 2; ++i) {
            auto *view = qobject_cast<SSHTerminalWidget *>(window.tabs->widget(i));
            QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains(u'$'), WAIT_MS);
        }
        auto *refused = qobject_cast<SSHTerminalWidget *>(window.tabs->widget(2));
        QTRY_VERIFY_WITH_TIMEOUT(refused->connect_btn->isEnabled(), WAIT_MS);

        test::ModalScript modals;
        modals.then([answer](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            for (QAbstractButton *button : box ? box->buttons() : QList<QAbstractButton *>())
                if (button->text().compare(answer, Qt::CaseInsensitive) == 0)
                    return button->click();
            w->close();
        });
        QCloseEvent event;
        QApplication::sendEvent(&window, &event);
        QCOMPARE(modals.seen.size(), std::size_t(1));
        QCOMPARE(modals.seen[0].title, "Close Corvane");
        QVERIFY(modals.seen[0].text.contains("Bastion A"));
        QVERIFY(modals.seen[0].text.contains("Bastion B"));
        QVERIFY(!modals.seen[0].text.contains("Idle"));
        QCOMPARE(event.isAccepted(), closes);

        // With no session left connected nothing is asked.
        for (int i = 0; i < 2; ++i)
            qobject_cast<SSHTerminalWidget *>(window.tabs->widget(i))->worker->stop();
        QTRY_VERIFY_WITH_TIMEOUT(
            qobject_cast<SSHTerminalWidget *>(window.tabs->widget(1))->connect_btn->isEnabled(),
            WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(
            qobject_cast<SSHTerminalWidget *>(window.tabs->widget(0))->connect_btn->isEnabled(),
            WAIT_MS);
        QCloseEvent second;
        QApplication::sendEvent(&window, &second);
        QCOMPARE(modals.seen.size(), std::size_t(1));
        QVERIFY(second.isAccepted());
    }
};

QTEST_MAIN(TstWorkspaceRestore)
#include "tst_workspace_restore.moc"
