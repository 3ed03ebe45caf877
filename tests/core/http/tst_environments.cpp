// Environments: {{name}} resolution in every part of a request, undefined names reported
// before anything is sent, and storage that keeps secret values out of config.json.
#include "core/config/config_manager.h"
#include "core/error.h"
#include "core/http/environments.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvane;

namespace {

// The environment shared by the tests, built afresh on each call so that a test may change its
// copy. Its variables are a plain one, a secret one at index 1, which
// stored_without_secret_values() edits by position, and one that is defined but empty, to tell an
// empty value from an undefined name. The non-ASCII letter in the secret shows up any step that
// loses UTF-8.
Environment staging()
{
    return Environment{"env1",
                       QStringLiteral("staging"),
                       {{QStringLiteral("host"), QStringLiteral("api.staging.test"), false},
                        {QStringLiteral("token"), QStringLiteral("s3cr\u00e9t"), true},
                        {QStringLiteral("empty"), QString(), false}}};
}

// Returns nothing when the file cannot be opened, which would satisfy a check that some text is
// absent; check first for text that must be there.
QByteArray file_bytes(const QTemporaryDir &dir)
{
    QFile f(dir.filePath(QStringLiteral("config.json")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The first three tests work on values in memory: single texts, a whole request, and the error for
// undefined names. The last one takes a store through a series of saves, each of which replaces
// the whole list, and looks at config.json and the secret store after them.
class TstEnvironments : public QObject
{
    Q_OBJECT

private slots:
    void resolve_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mask");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QStringList>("undefined");
        // Single braces are ordinary text; it takes a double pair to make a variable.
        QTest::newRow("no variable")
            << "https://x/{y}" << false << "https://x/{y}" << QStringList();
        QTest::newRow("one") << "https://{{host}}/a" << false << "https://api.staging.test/a"
                             << QStringList();
        QTest::newRow("spaces inside braces")
            << "{{ host }}" << false << "api.staging.test" << QStringList();
        QTest::newRow("twice and adjacent")
            << "{{host}}{{host}}" << false << "api.staging.testapi.staging.test" << QStringList();
        QTest::newRow("empty value") << "a{{empty}}b" << false << "ab" << QStringList();
        QTest::newRow("secret shown") << "Bearer {{token}}" << false
                                      << QString::fromUtf8("Bearer s3cr\xc3\xa9t") << QStringList();
        // With the mask on, bullets stand in for a secret's value, here six for a value of six
        // characters; the text around it stays.
        QTest::newRow("secret masked")
            << "Bearer {{token}}" << true
            << QString::fromUtf8("Bearer \u2022\u2022\u2022\u2022\u2022\u2022") << QStringList();
        // An undefined placeholder stays in the text as typed, while the list names it once, in
        // order of first appearance: nope occurs twice but is listed once, before other.
        QTest::newRow("undefined once each")
            << "{{nope}}/{{host}}/{{nope}}/{{other}}" << false
            << "{{nope}}/api.staging.test/{{nope}}/{{other}}" << QStringList{"nope", "other"};
        QTest::newRow("names are exact")
            << "{{Host}}" << false << "{{Host}}" << QStringList{"Host"};
    }

    void resolve_text()
    {
        QFETCH(QString, text);
        QFETCH(bool, mask);
        QFETCH(QString, resolved);
        QFETCH(QStringList, undefined);
        const Environment env = staging();
        QStringList missing;
        // The qualification is needed: inside the class the slot of the same name hides the free
        // function. The call fills missing, so the list is compared afterwards.
        QCOMPARE(corvane::resolve_text(text, &env, missing, mask), resolved);
        QCOMPARE(missing, undefined);
    }

    void resolve_every_part()
    {
        ApiRequest r;
        r.url = QStringLiteral("https://{{host}}/v1");
        // A key may hold variables as well as a value; the empty one leaves just "k".
        r.params = {{QStringLiteral("k{{empty}}"), QStringLiteral("{{host}}")}};
        r.headers = {{QStringLiteral("X-Host"), QStringLiteral("{{host}}")}};
        r.body_kind = ApiRequest::BodyKind::Raw;
        r.raw_body = "tok={{token}}";
        r.auth_kind = ApiRequest::AuthKind::Bearer;
        r.token = QStringLiteral("{{token}}");
        // The user field plays no part in bearer authentication, yet it is resolved too, so
        // resolution does not depend on the kind chosen.
        r.user = QStringLiteral("{{host}}");
        const Environment env = staging();
        const ApiRequest out = resolve_request(r, &env);
        QCOMPARE(out.url, QStringLiteral("https://api.staging.test/v1"));
        QCOMPARE(out.params.at(0).first, QStringLiteral("k"));
        QCOMPARE(out.params.at(0).second, QStringLiteral("api.staging.test"));
        QCOMPARE(out.headers.at(0).second, QStringLiteral("api.staging.test"));
        // The raw body is bytes, so the value must go in as UTF-8.
        QCOMPARE(out.raw_body, QString::fromUtf8("tok=s3cr\xc3\xa9t").toUtf8());
        QCOMPARE(out.token, QString::fromUtf8("s3cr\xc3\xa9t"));
        QCOMPARE(out.user, QStringLiteral("api.staging.test"));
    }

    void undefined_is_an_error_naming_it()
    {
        ApiRequest r;
        r.url = QStringLiteral("https://{{host}}/{{version}}");
        r.headers = {{QStringLiteral("X"), QStringLiteral("{{tenant}}")}};
        const Environment env = staging();
        try {
            resolve_request(r, &env);
            // QFAIL records the failure and leaves the slot, so a call that returns normally
            // cannot pass unnoticed.
            QFAIL("no error for undefined variables");
        } catch (const Error &e) {
            // Names from all parts are gathered into one message, those of the URL before those of
            // the headers; host is defined and so not named.
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Undefined variables: {{version}}, {{tenant}} (environment "
                                    "\"staging\")"));
        }
        try {
            // A null environment is allowed and defines nothing; the message then says that none
            // is selected.
            resolve_request(r, nullptr);
            QFAIL("no error without an environment");
        } catch (const Error &e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QLatin1String("no environment selected")));
        }
    }

    void stored_without_secret_values()
    {
        QTemporaryDir dir;
        auto owned = std::make_unique<MemorySecretStore>();
        // The raw pointer lets the test look into the store after ownership has moved to config,
        // and is valid only while config lives. The directory is declared first so that it is
        // removed last.
        MemorySecretStore *secrets = owned.get();
        ConfigManager config(std::move(owned), dir.path());
        EnvironmentStore store(config);
        store.save({staging()});

        const QByteArray file = file_bytes(dir);
        QVERIFY(file.contains("api.staging.test"));
        QVERIFY(file.contains("\"token\""));
        // The search stops before the accented letter, so it would find the value whether that
        // letter were written as UTF-8 or as an escape.
        QVERIFY(!file.contains("s3cr"));
        // A secret is addressed by the environment's id and "env:" plus the variable's name.
        QCOMPARE(secrets->entries().at({"env1", "env:token"}), std::string("s3cr\xc3\xa9t"));
        // Loading joins both places again, so the result equals what was saved, secret value and
        // flag included.
        QCOMPARE(store.load(), std::vector<Environment>{staging()});

        // No longer secret: the value moves to the file and its entry goes.
        Environment plain = staging();
        plain.variables[1].secret = false;
        plain.variables[1].value = QStringLiteral("visible");
        store.save({plain});
        QVERIFY(!secrets->entries().contains({"env1", "env:token"}));
        QVERIFY(file_bytes(dir).contains("visible"));
        // Removed environments take their secrets with them.
        store.save({staging()});
        // Puts the secret back, so that the empty save below has something to remove.
        QVERIFY(secrets->entries().contains({"env1", "env:token"}));
        store.save({});
        QVERIFY(secrets->entries().empty());
        QVERIFY(store.load().empty());

        // A new environment gets an id, so its secrets have an address.
        Environment fresh{
            {}, QStringLiteral("local"), {{QStringLiteral("pw"), QStringLiteral("x"), true}}};
        store.save({fresh});
        const std::vector<Environment> loaded = store.load();
        QCOMPARE(loaded.size(), std::size_t(1));
        // The empty id was replaced on saving by one of 32 characters, and the secret is found
        // again under it.
        QCOMPARE(loaded[0].id.size(), std::size_t(32));
        QCOMPARE(loaded[0].variables.at(0).value, QStringLiteral("x"));

        store.set_selected(QStringLiteral("local"));
        // A second store on the same config sees the choice, so it is kept in the config and not
        // in the store object.
        QCOMPARE(EnvironmentStore(config).selected(), QStringLiteral("local"));
    }
};

QTEST_GUILESS_MAIN(TstEnvironments)
#include "tst_environments.moc"
