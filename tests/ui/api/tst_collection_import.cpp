// Importing other clients' collections: a Postman v2.1 collection and a .http file, each
// written for the test with every kind of field, become groups, saved requests (secrets in the
// secret store) and an environment; what cannot be carried over is listed.
#include "core/config/config_manager.h"
#include "core/error.h"
#include "core/http/collection_import.h"
#include "ui/api/collection_import_action.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvane;

namespace {

const char *const POSTMAN = R"json({
  "info": {"name": "Shop", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
  "auth": {"type": "bearer", "bearer": [{"key": "token", "value": "{{token}}"}]},
  "variable": [{"key": "base", "value": "https://shop.test"}, {"key": "token", "value": "t-1"}],
  "item": [
    {"name": "Orders", "item": [
      {"name": "List", "request": {"method": "GET",
        "header": [{"key": "Accept", "value": "application/json"}, {"key": "X-Off", "value": "1", "disabled": true}],
        "url": {"raw": "{{base}}/orders?page=2", "query": [{"key": "page", "value": "2"}, {"key": "debug", "value": "1", "disabled": true}]}}},
      {"name": "Archive", "item": [
        {"name": "Create", "event": [{"listen": "test", "script": {"exec": ["pm.test()"]}}],
         "request": {"method": "post", "url": "{{base}}/orders",
          "auth": {"type": "basic", "basic": [{"key": "username", "value": "ann"}, {"key": "password", "value": "pw"}]},
          "body": {"mode": "raw", "raw": "{\"n\": 1}", "options": {"raw": {"language": "json"}}}}}
      ]}
    ]},
    {"name": "Login", "request": {"method": "POST", "url": "{{base}}/login",
      "body": {"mode": "urlencoded", "urlencoded": [{"key": "u", "value": "ann"}, {"key": "skip", "value": "x", "disabled": true}]}}},
    {"name": "Upload", "request": {"method": "PUT", "url": "{{base}}/files",
      "body": {"mode": "formdata", "formdata": [{"key": "note", "value": "hi", "type": "text"}, {"key": "f", "src": "/tmp/a.png", "type": "file"}]}}},
    {"name": "Plain", "request": {"method": "PATCH", "url": "{{base}}/text", "body": {"mode": "raw", "raw": "hello"}}},
    {"name": "Graph", "request": {"method": "POST", "url": "{{base}}/gql", "auth": {"type": "oauth2"},
      "body": {"mode": "graphql", "graphql": {"query": "{a}"}}}}
  ]
})json";

const char *const HTTP_FILE = "@host = api.test\n"
                              "@version = v2\n"
                              "\n"
                              "### List users\n"
                              "GET https://{{host}}/{{version}}/users HTTP/1.1\n"
                              "    ?page=1\n"
                              "    &size=10\n"
                              "Accept: application/json\n"
                              "\n"
                              "###\n"
                              "# @name createUser\n"
                              "POST https://{{host}}/users\n"
                              "Content-Type: application/json\n"
                              "\n"
                              "{\n  \"name\": \"ann\"\n}\n"
                              "\n"
                              "### Plain text\n"
                              "// a comment line\n"
                              "PUT https://{{host}}/note\n"
                              "Content-Type: text/plain\n"
                              "\n"
                              "line one\nline two\n"
                              "### From file\n"
                              "POST https://{{host}}/upload\n"
                              "\n"
                              "< ./payload.json\n"
                              "###\n"
                              "https://{{host}}/health?id={{$guid}}\n";

} // namespace

class TstCollectionImport : public QObject
{
    Q_OBJECT

private slots:
    void postman()
    {
        const CollectionImport c = import_postman(QByteArray(POSTMAN), QStringLiteral("Shop"));
        QCOMPARE(c.requests.size(), std::size_t(6));
        const auto &list = c.requests[0];
        QCOMPARE(list.group, QStringLiteral("Shop / Orders"));
        QCOMPARE(list.name, QStringLiteral("List"));
        QCOMPARE(list.request.url, QStringLiteral("{{base}}/orders?page=2"));
        QVERIFY(list.request.params.empty()); // the raw URL carries the query
        QCOMPARE(list.request.headers, TextMap({{"Accept", "application/json"}}));
        // The collection's auth is inherited.
        QCOMPARE(list.request.auth_kind, ApiRequest::AuthKind::Bearer);
        QCOMPARE(list.request.token, QStringLiteral("{{token}}"));

        const auto &create = c.requests[1];
        QCOMPARE(create.group, QStringLiteral("Shop / Orders / Archive"));
        QCOMPARE(create.request.method, QStringLiteral("POST"));
        QCOMPARE(create.request.body_kind, ApiRequest::BodyKind::Json);
        QCOMPARE(create.request.json_text, QStringLiteral("{\"n\": 1}"));
        QCOMPARE(create.request.auth_kind, ApiRequest::AuthKind::Basic);
        QCOMPARE(create.request.user, QStringLiteral("ann"));
        QCOMPARE(create.request.password, QStringLiteral("pw"));

        QCOMPARE(c.requests[2].group, QStringLiteral("Shop"));
        QCOMPARE(c.requests[2].request.body_kind, ApiRequest::BodyKind::Form);
        QCOMPARE(c.requests[2].request.form, TextMap({{"u", "ann"}}));
        const auto &upload = c.requests[3].request;
        QCOMPARE(upload.body_kind, ApiRequest::BodyKind::Multipart);
        QCOMPARE(upload.parts.size(), std::size_t(2));
        QCOMPARE(upload.parts[0], (FormPart{"note", "hi", false, {}, {}}));
        QCOMPARE(upload.parts[1], (FormPart{"f", "/tmp/a.png", true, {}, {}}));
        QCOMPARE(c.requests[4].request.body_kind, ApiRequest::BodyKind::Raw);
        QCOMPARE(c.requests[4].request.raw_body, QByteArray("hello"));
        QCOMPARE(c.requests[5].request.body_kind, ApiRequest::BodyKind::None);

        QVERIFY(c.environment);
        QCOMPARE(c.environment->name, QStringLiteral("Shop"));
        QCOMPARE(c.environment->variables.size(), std::size_t(2));
        QCOMPARE(c.environment->variables[0].name, QStringLiteral("base"));
        QCOMPARE(c.environment->variables[0].value, QStringLiteral("https://shop.test"));

        const QString notes = c.not_carried.join(QLatin1Char('\n'));
        QVERIFY2(notes.contains(QLatin1String("\"Create\": its scripts")), qPrintable(notes));
        QVERIFY(notes.contains(QLatin1String("disabled query parameter \"debug\"")));
        QVERIFY(notes.contains(QLatin1String("authentication \"oauth2\"")));
        QVERIFY(notes.contains(QLatin1String("the kind \"graphql\"")));
        QCOMPARE(c.not_carried.size(), 4);
    }

    void not_a_collection_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("not json") << QByteArray("{oops");
        QTest::newRow("no items") << QByteArray("{\"info\": {\"schema\": \"v2.1.0\"}}");
        QTest::newRow("version 1") << QByteArray("{\"info\": {\"schema\": \"v1\"}, \"item\": []}");
    }

    void not_a_collection()
    {
        QFETCH(QByteArray, file);
        QVERIFY_THROWS_EXCEPTION(Error, import_postman(file, QStringLiteral("x")));
    }

    void http_file()
    {
        const CollectionImport c
            = import_http_file(QString::fromLatin1(HTTP_FILE), QStringLiteral("users"));
        QCOMPARE(c.requests.size(), std::size_t(5));
        for (const ImportedRequest &r : c.requests)
            QCOMPARE(r.group, QStringLiteral("users"));
        QCOMPARE(c.requests[0].name, QStringLiteral("List users"));
        QCOMPARE(c.requests[0].request.method, QStringLiteral("GET"));
        QCOMPARE(c.requests[0].request.url,
                 QStringLiteral("https://{{host}}/{{version}}/users?page=1&size=10"));
        QCOMPARE(c.requests[0].request.headers, TextMap({{"Accept", "application/json"}}));
        QCOMPARE(c.requests[0].request.body_kind, ApiRequest::BodyKind::None);
        QCOMPARE(c.requests[1].name, QStringLiteral("createUser"));
        QCOMPARE(c.requests[1].request.body_kind, ApiRequest::BodyKind::Json);
        QCOMPARE(c.requests[1].request.json_text, QStringLiteral("{\n  \"name\": \"ann\"\n}"));
        QCOMPARE(c.requests[2].request.body_kind, ApiRequest::BodyKind::Raw);
        QCOMPARE(c.requests[2].request.raw_body, QByteArray("line one\nline two"));
        QCOMPARE(c.requests[3].request.body_kind, ApiRequest::BodyKind::None);
        QCOMPARE(c.requests[4].request.method, QStringLiteral("GET"));
        QCOMPARE(c.requests[4].name, QStringLiteral("GET https://{{host}}/health?id={{$guid}}"));
        QVERIFY(c.environment);
        QCOMPARE(c.environment->variables,
                 (std::vector<EnvVariable>{{"host", "api.test", false}, {"version", "v2", false}}));
        QCOMPARE(c.not_carried.size(), 2);
        QVERIFY(c.not_carried[0].contains(QLatin1String("< ./payload.json")));
        QVERIFY(c.not_carried[1].contains(QLatin1String("{{$guid}}")));
    }

    // Stored: records in their groups with the Basic password in the secret store, and the
    // variables as an environment; a second import gets an environment of its own.
    void stored_as_records_and_environment()
    {
        QTemporaryDir dir;
        auto owned = std::make_unique<MemorySecretStore>();
        MemorySecretStore *secrets = owned.get();
        ConfigManager config(std::move(owned), dir.path());
        const QString path = dir.filePath(QStringLiteral("Shop.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(POSTMAN);
        f.close();

        const QString summary = import_collection_file(config, path);
        QVERIFY2(summary.startsWith(QLatin1String("Imported 6 request(s).")), qPrintable(summary));
        const Json records = config.get_resources();
        QCOMPARE(records.size(), std::size_t(6));
        QCOMPARE(records[1]["group"], Json("Shop / Orders / Archive"));
        QCOMPARE(records[1]["type"], Json("api"));
        QCOMPARE(ApiRequest::from_params(records[1]["params"]).json_text,
                 QStringLiteral("{\"n\": 1}"));
        QCOMPARE(secrets->entries().at({records[1]["id"].get<std::string>(), "password"}),
                 std::string("pw"));
        QFile written(config.file_path());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(!written.readAll().contains("\"pw\""));

        import_collection_file(config, path);
        const std::vector<Environment> envs = EnvironmentStore(config).load();
        QCOMPARE(envs.size(), std::size_t(2));
        QCOMPARE(envs[0].name, QStringLiteral("Shop"));
        QCOMPARE(envs[1].name, QStringLiteral("Shop (2)"));
    }
};

QTEST_GUILESS_MAIN(TstCollectionImport)
#include "tst_collection_import.moc"
