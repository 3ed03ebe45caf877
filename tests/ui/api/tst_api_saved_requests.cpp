// Saved API requests: a tab stores its request as an "api" record (secrets in the secret
// store, never in the file), opens again from it, marks unsaved changes in its title, keeps
// what a newer version wrote, and the tree duplicates it.
#include "core/config/config_manager.h"
#include "ui/api/api_tester.h"
#include "ui/common_widgets/key_value_table.h"
#include "ui/editor/code_editor.h"
#include "ui/main_window.h"
#include "ui/resource_tree.h"
#include "ui/ui_fixture.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

ApiTesterWidget *tester_at(MainWindow &window, int index)
{
    return qobject_cast<ApiTesterWidget *>(window.tabs->widget(index));
}

// A request that uses every part of a saved record.
ApiRequest full_request(ApiRequest::AuthKind auth)
{
    ApiRequest r;
    r.method = QStringLiteral("PUT");
    r.url = QStringLiteral("https://api.example.test/items/7");
    r.params = {{QStringLiteral("q"), QStringLiteral("caf\u00e9")}};
    r.headers = {{QStringLiteral("X-Trace"), QStringLiteral("1")}};
    r.body_kind = ApiRequest::BodyKind::Json;
    r.json_text = QStringLiteral("{\"n\": 1}");
    r.auth_kind = auth;
    r.user = QStringLiteral("ann");
    r.password = QStringLiteral("pw-\u00fc");
    r.token = QStringLiteral("tok-123");
    r.ca_file = QStringLiteral("/tmp/ca.pem");
    r.insecure = true;
    r.follow_redirects = false;
    // What the tab does not send is not kept: only the chosen kind's secret is stored.
    if (auth != ApiRequest::AuthKind::Basic)
        r.password.clear();
    if (auth != ApiRequest::AuthKind::Bearer)
        r.token.clear();
    return r;
}

// Saves through the tab's own prompts: the name, then the group.
void save_as(ApiTesterWidget *tester, const QString &name, const QString &group)
{
    ModalScript modals;
    modals.then(type_text(name)).then(type_text(group));
    tester->save_request();
    QVERIFY(modals.done());
}

} // namespace

// Counts the style changes of the widget it watches.
class StyleChanges : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        return false;
    }
};

class TstApiSavedRequests : public QObject
{
    Q_OBJECT

private slots:
    void save_and_open_again_data()
    {
        QTest::addColumn<int>("auth");
        QTest::addColumn<QString>("secret_field");
        QTest::newRow("basic password") << int(ApiRequest::AuthKind::Basic) << "password";
        QTest::newRow("bearer token") << int(ApiRequest::AuthKind::Bearer) << "token";
    }

    void save_and_open_again()
    {
        QFETCH(int, auth);
        QFETCH(QString, secret_field);
        const ApiRequest typed = full_request(ApiRequest::AuthKind(auth));
        const QString secret = secret_field == "password" ? typed.password : typed.token;

        AppFixture fx(QByteArray("{\"groups\":[\"alpha\"]}"));
        Json saved;
        {
            MainWindow window;
            window.handle_create_resource(QStringLiteral("api"), QString());
            ApiTesterWidget *tester = tester_at(window, 0);
            QVERIFY(tester);
            tester->set_request(typed);
            save_as(tester, QStringLiteral("items"), QStringLiteral("alpha"));

            const Json resources = get_config_manager().get_resources();
            QCOMPARE(resources.size(), std::size_t(1));
            saved = resources.at(0);
            QCOMPARE(saved["type"], Json("api"));
            QCOMPARE(saved["name"], Json("items"));
            QCOMPARE(saved["group"], Json("alpha"));
            QCOMPARE(saved["params"]["method"], Json("PUT"));
            QCOMPARE(saved["params"]["auth_kind"],
                     Json(auth == int(ApiRequest::AuthKind::Basic) ? "basic" : "bearer"));
            // The secret is in the secret store under the record's id, never in the file.
            const auto entry = fx.secrets->entries().find(
                {saved["id"].get<std::string>(), secret_field.toStdString()});
            QVERIFY(entry != fx.secrets->entries().end());
            QCOMPARE(QString::fromStdString(entry->second), secret);
            QVERIFY(!fx.bytes().isEmpty());
            QVERIFY(!QString::fromUtf8(fx.bytes()).contains(secret));
            // The parameters are the URL's query in the tab, and so in the record.
            QVERIFY(
                fx.bytes().contains("\"url\": \"https://api.example.test/items/7?q=caf%C3%A9\""));

            // The tab now is the record's: its title, and the unsaved mark while edited.
            QCOMPARE(window.tabs->tabText(0), QStringLiteral("items"));
            QVERIFY(window.resource_tree
                        ->findItems(QStringLiteral("items"), Qt::MatchExactly | Qt::MatchRecursive)
                        .size()
                    == 1);
            const QString shown_url = tester->url_input->text();
            tester->url_input->setText(shown_url + QStringLiteral("&changed"));
            QVERIFY(tester->is_modified());
            QCOMPARE(window.tabs->tabText(0), QStringLiteral("items *"));
            tester->url_input->setText(shown_url);
            QCOMPARE(window.tabs->tabText(0), QStringLiteral("items"));

            // Save again updates the same record.
            tester->method_combo->setCurrentText(QStringLiteral("PATCH"));
            QCOMPARE(window.tabs->tabText(0), QStringLiteral("items *"));
            ModalScript none; // saving a saved request asks nothing
            none.then(reject_dialog());
            tester->save_request();
            QVERIFY(none.seen.empty());
            QCOMPARE(window.tabs->tabText(0), QStringLiteral("items"));
            QCOMPARE(get_config_manager().get_resources().size(), std::size_t(1));
            saved = get_config_manager().get_resources().at(0);
            QCOMPARE(saved["params"]["method"], Json("PATCH"));
        }

        // A restart: a new store over the same file and secret store.
        auto secrets = std::make_unique<MemorySecretStore>();
        for (const auto &[key, value] : fx.secrets->entries())
            secrets->put(key, value);
        set_theme_manager(nullptr); // it holds on to the store it was made with
        set_config_manager(std::make_unique<ConfigManager>(std::move(secrets), fx.dir.path()));
        set_theme_manager(std::make_unique<ThemeManager>());
        MainWindow window;
        const Json record = get_config_manager().get_resources().at(0);
        window.handle_open_resource(record);
        ApiTesterWidget *tester = tester_at(window, 0);
        QVERIFY(tester);
        ApiRequest expected = typed;
        expected.method = QStringLiteral("PATCH");
        expected.url = QStringLiteral("https://api.example.test/items/7?q=caf%C3%A9");
        expected.params.clear();
        QVERIFY(tester->request() == expected);
        QVERIFY(!tester->is_modified());
        // Opening it again switches to its tab, also while it shows the unsaved mark.
        tester->url_input->setText(QStringLiteral("http://other.test/"));
        window.handle_open_resource(record);
        QCOMPARE(window.tabs->count(), 1);
    }

    // A record an older version wrote (no params) opens as an empty request; members a newer
    // version wrote survive a save by this one.
    void older_and_newer_records()
    {
        AppFixture fx(QByteArray("{'resources':["
                                 "{'id':'old1','name':'old','type':'api','group':'g'},"
                                 "{'id':'new1','name':'new','type':'api','group':'g','params':"
                                 "{'url':'http://a.test/','scripts':{'pre':'x()'},'method':'POST'}}"
                                 "]}")
                          .replace('\'', '"'));
        MainWindow window;
        const Json resources = get_config_manager().get_resources();
        window.handle_open_resource(resources.at(0));
        ApiTesterWidget *old_tab = tester_at(window, 0);
        QVERIFY(old_tab);
        QVERIFY(old_tab->request() == ApiRequest());

        window.handle_open_resource(resources.at(1));
        ApiTesterWidget *new_tab = tester_at(window, 1);
        QVERIFY(new_tab);
        QCOMPARE(new_tab->method_combo->currentText(), QStringLiteral("POST"));
        new_tab->url_input->setText(QStringLiteral("http://b.test/"));
        new_tab->save_request();
        const Json params = get_config_manager().get_resources().at(1)["params"];
        QCOMPARE(params["url"], Json("http://b.test/"));
        QCOMPARE(params["scripts"], Json::parse("{\"pre\":\"x()\"}"));
        // The record an older version could not read is untouched.
        QCOMPARE(get_config_manager().get_resources().at(0), resources.at(0));
    }

    void duplicate_copies_record_and_secrets()
    {
        AppFixture fx;
        Json record = Json::object();
        record["id"] = "a1";
        record["name"] = "login";
        record["type"] = "api";
        record["group"] = "auth";
        record["params"] = full_request(ApiRequest::AuthKind::Basic).to_params();
        get_config_manager().add_resource(record);

        ResourceTree tree;
        tree.duplicate_resource(get_config_manager().get_resources().at(0));
        const Json resources = get_config_manager().get_resources();
        QCOMPARE(resources.size(), std::size_t(2));
        const Json &copy = resources.at(1);
        QVERIFY(copy["id"] != record["id"]);
        QCOMPARE(copy["id"].get<std::string>().size(), std::size_t(32));
        QCOMPARE(copy["name"], Json("login copy"));
        QCOMPARE(copy["group"], Json("auth"));
        QCOMPARE(copy["params"], resources.at(0)["params"]);
        const auto entry = fx.secrets->entries().find({copy["id"].get<std::string>(), "password"});
        QVERIFY(entry != fx.secrets->entries().end());
        QCOMPARE(QString::fromStdString(entry->second),
                 full_request(ApiRequest::AuthKind::Basic).password);
    }

    // An unsaved tab asked to save and then cancelled stays unsaved and stores nothing.
    // Typing a URL restyles nothing; the red mark of "Do not verify the certificate" follows
    // the box. Under an application style sheet, as the themes set one.
    void insecure_mark_follows_the_box_alone()
    {
        AppFixture fx;
        const QString sheet = qApp->styleSheet();
        qApp->setStyleSheet(QStringLiteral("QCheckBox { padding: 1px; }"));
        {
            ApiTesterWidget view;
            StyleChanges changes;
            view.insecure_check->installEventFilter(&changes);
            QTest::keyClicks(view.url_input, QStringLiteral("http://a.example/x"));
            QCOMPARE(changes.count, 0);

            view.insecure_check->setChecked(true);
            QVERIFY(changes.count > 0);
            QVERIFY(view.insecure_check->styleSheet().contains(QLatin1String("#c62828")));
            QVERIFY(!view.insecure_label->isHidden());
            changes.count = 0;
            QTest::keyClicks(view.url_input, QStringLiteral("/y"));
            QCOMPARE(changes.count, 0);
            QVERIFY(view.insecure_check->styleSheet().contains(QLatin1String("#c62828")));

            view.insecure_check->setChecked(false);
            QVERIFY(view.insecure_check->styleSheet().isEmpty());
            QVERIFY(view.insecure_label->isHidden());
        }
        qApp->setStyleSheet(sheet);
    }

    void cancelled_save_stores_nothing()
    {
        AppFixture fx;
        MainWindow window;
        fx.forget_file();
        window.handle_create_resource(QStringLiteral("api"), QString());
        ApiTesterWidget *tester = tester_at(window, 0);
        tester->url_input->setText(QStringLiteral("http://x.test/"));
        ModalScript modals;
        modals.then(reject_dialog());
        tester->save_request();
        QVERIFY(modals.done());
        QVERIFY(get_config_manager().get_resources().empty());
        QVERIFY(!fx.exists());
        QCOMPARE(window.tabs->tabText(0), QStringLiteral("API Trigger"));
    }
};

QTEST_MAIN(TstApiSavedRequests)
#include "tst_api_saved_requests.moc"
