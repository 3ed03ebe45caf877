// curl itself is the oracle of curl import and export: for every command of the table the
// request our worker sends (after importing the command) and the one curl sends are captured
// by the harness server's echo and compared; so is the command we export for the imported
// request, run by curl. Method, path, query, the header fields that describe the request,
// body bytes and multipart parts must agree.
#include "core/http/curl_command.h"
#include "core/http/request_worker.h"
#include "core/json.h"
#include "support/api_worker_fixture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace corvane;
using namespace corvane::test;

namespace {

// What a captured request is compared by.
Json normalised(const Json &echo)
{
    // Holds the kept header fields as [name, value] pairs; index 0 is the key for the sort and the
    // removal further down. The at() calls throw when a key is missing, so callers first check
    // that the capture is an object.
    Json headers = Json::array();
    bool multipart = false;
    for (const Json &h : echo.at("headers")) {
        std::string name = h.at(0).get<std::string>();
        std::string value = h.at(1).get<std::string>();
        // Header names are case-insensitive in HTTP, so X-Test and x-test must compare equal.
        // Values keep their case.
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        // Each program's own default agent; one the command sets is compared.
        if (name == "user-agent" && (value.starts_with("curl/") || value.starts_with("Corvane/")))
            continue;
        // "Expect: 100-continue" is curl's transport negotiation for bodies, which the worker
        // turns off on purpose; it changes nothing of what the server gets.
        if (name == "expect")
            continue;
        // An empty body with or without its length is the same request.
        if (name == "content-length" && value == "0")
            continue;
        // Cuts "multipart/form-data; boundary=abc" down to "multipart/form-data". The flag is only
        // acted on after the loop, because Content-Length may come before Content-Type in the
        // capture.
        if (name == "content-type" && value.starts_with("multipart/")) {
            multipart = true;
            value = value.substr(0, value.find(';'));
        }
        headers.push_back(Json::array({name, value}));
    }
    // Field order is not part of the request, except among fields of one name.
    std::stable_sort(headers.begin(), headers.end(),
                     [](const Json &a, const Json &b) { return a.at(0) < b.at(0); });
    if (multipart) // the boundary, and with it the length, is random
        headers.erase(std::remove_if(headers.begin(), headers.end(),
                                     [](const Json &h) { return h.at(0) == "content-length"; }),
                      headers.end());
    // A multipart body is compared by its parsed parts, since its raw bytes contain the random
    // boundary. Any other body is compared as base64, so a single changed byte, including a zero
    // byte or a line break, shows up.
    Json out = Json::object();
    out["method"] = echo.at("method");
    out["path"] = echo.at("path");
    out["query"] = echo.at("query");
    out["headers"] = headers;
    if (multipart)
        out["parts"] = echo.at("parts");
    else
        out["body_base64"] = echo.at("body_base64");
    return out;
}

// Runs each table command through both senders and compares the captures. initTestCase must come
// first, as Qt Test guarantees: it fills the addresses that expand puts into the commands and
// writes the files they name. Those relative names resolve in dir_ on both sides, through the
// import's directory argument and through bash's working directory.
class TstCurlOracle : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    QString http_;
    QString https_;
    QString ca_;

    QString expand(QString command) const
    {
        // QString::replace edits in place, which is why the command is taken by value. A command
        // without a placeholder comes back unchanged.
        return command.replace(QLatin1String("{URL}"), http_)
            .replace(QLatin1String("{HTTPS}"), https_)
            .replace(QLatin1String("{CA}"), ca_)
            .replace(QLatin1String("{DIR}"), dir_.path());
    }

    // curl runs in the test's own folder and HOME, so no ~/.curlrc takes part.
    Json run_curl(const QString &command)
    {
        // A real bash parses the command, so quoting, line continuations and $'...' mean what they
        // mean in a terminal. The result is an object only if curl succeeded and printed one; a
        // failed exit gives null and unparsable output a discarded value, and both fail the
        // callers' is_object() check.
        QProcess bash;
        bash.setWorkingDirectory(dir_.path());
        // Starts from the system environment so that PATH still finds bash and curl; only HOME is
        // replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_.path());
        bash.setProcessEnvironment(env);
        bash.start(QStringLiteral("bash"),
                   {QStringLiteral("-c"), command + QStringLiteral(" -s -q")});
        // QVERIFY contains a bare return, which does not compile in a function returning Json,
        // hence the void lambda. The wait has no time limit of its own.
        [&] { QVERIFY(bash.waitForFinished(-1)); }();
        const QByteArray out = bash.readAllStandardOutput();
        if (bash.exitCode() != 0) {
            qWarning() << command << bash.readAllStandardError();
            return Json();
        }
        // The last argument turns parse exceptions off, so a reply that is not JSON reaches the
        // caller as a discarded value instead of ending the test with an exception.
        return Json::parse(out.toStdString(), nullptr, false);
    }

    Json run_ours(const ApiRequest &request)
    {
        // A send error is only logged here. The verdict comes from parsing the body, by the same
        // rule as in run_curl, so the caller can check both sides alike.
        std::unique_ptr<ApiWorker> worker = make_worker(request);
        const Result result = send(*worker);
        if (!result.error.isEmpty())
            qWarning() << "our send failed:" << result.error;
        return Json::parse(result.body.toStdString(), nullptr, false);
    }

private slots:
    void initTestCase()
    {
        // The macro provides the value under the given name as a local of this function, so each
        // is copied into a member for the later slots.
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        CORVANE_REQUIRE_SERVICE(https, "CORVANE_TEST_HTTPS_URL");
        CORVANE_REQUIRE_SERVICE(ca, "CORVANE_TEST_CA");
        http_ = http;
        https_ = https;
        ca_ = ca;
        QVERIFY(dir_.isValid());
        // The file is closed, and so flushed, when f goes out of scope at the end of each call;
        // curl and the importer then read complete contents.
        const auto write = [&](const char *name, const QByteArray &bytes) {
            QFile f(dir_.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        write("body.bin", QByteArray("bin\r\nary\0\xff\xfe tail", 17));
        // With -d @lines.txt curl drops carriage returns and line feeds, so the body becomes
        // "one=1two=2three=3".
        write("lines.txt", "one=1\r\ntwo=2\nthree=3\n");
        // The number is above the signed 64-bit maximum and has more digits than a double keeps.
        // Parsing and rewriting the JSON on the way could alter it, and the byte comparison would
        // show that.
        write("body.json", "{\"from\": \"file\", \"n\": 12345678901234567890}\n");
        write("upload.txt", "uploaded text\nsecond line\n");
        // The length is given because the data starts with a zero byte: 3 control bytes plus the 5
        // of " data" make 8. Without it the array would be built as a C string and come out empty.
        write("data.bin", QByteArray("\x00\x01\x02 data", 8));
        // There is no final newline, since --data-urlencode would encode it as part of the value.
        write("value.txt", "hello world & more");
    }

    void same_request_as_curl_data()
    {
        QTest::addColumn<QString>("command");
        // fromUtf8 turns the hex escapes of the non-ASCII row into single characters. The
        // conversion to QString is also needed because the column was declared with that type.
        const auto row = [](const char *name, const char *command) {
            QTest::newRow(name) << QString::fromUtf8(command);
        };
        row("plain get", "curl {URL}/echo");
        row("query", "curl '{URL}/echo?a=1&b=two&c='");
        row("percent escapes", "curl '{URL}/echo/a%20b?x=%2F&y=%C3%A9'");
        row("one header", "curl -H 'X-Test: 1' {URL}/echo");
        row("two headers", "curl -H 'X-A: a' --header 'X-B: b  c' {URL}/echo");
        // The semicolon is curl's notation for sending a header with no value; "X-Empty:" would
        // remove the header instead.
        row("empty header", "curl -H 'X-Empty;' {URL}/echo");
        row("header replaces default", "curl -H 'Accept: text/plain' {URL}/echo");
        row("put", "curl -X PUT {URL}/echo");
        row("delete", "curl --request DELETE {URL}/echo");
        row("clustered method", "curl -XPATCH {URL}/echo");
        row("options", "curl -X OPTIONS {URL}/echo");
        row("post without data", "curl -X POST {URL}/echo");
        row("data", "curl -d 'a=1&b=2' {URL}/echo");
        row("data twice", "curl -d a=1 --data b=2 {URL}/echo");
        row("data ascii", "curl --data-ascii 'x=y z' {URL}/echo");
        row("empty data", "curl -d '' {URL}/echo");
        row("data raw keeps @", "curl --data-raw '@literal' {URL}/echo");
        row("data binary file", "curl --data-binary @body.bin {URL}/echo");
        row("data file loses line breaks", "curl -d @lines.txt {URL}/echo");
        row("data urlencode", "curl --data-urlencode 'q=hello world&x' {URL}/echo");
        row("data urlencode bare", "curl --data-urlencode 'a b/c' {URL}/echo");
        row("data urlencode file", "curl --data-urlencode text@value.txt {URL}/echo");
        row("data with own type", "curl -H 'Content-Type: text/plain' -d 'plain text' {URL}/echo");
        // -G moves the data to the query, after what the URL already has: z=0&a=1&b=x+y. The plus
        // sign must stay as written.
        row("get with data", "curl -G -d a=1 -d 'b=x+y' '{URL}/echo?z=0'");
        row("json", "curl --json '{\"a\": 1, \"b\": [true, null]}' {URL}/echo");
        row("json file", "curl --json @body.json {URL}/echo");
        row("put with data", "curl -X PUT -d 'x' {URL}/echo");
        row("basic user", "curl -u user:pass {URL}/echo");
        row("password with colon", "curl -u 'user:pa:ss' {URL}/echo");
        row("non-ascii credentials", "curl --user '\xc3\xa9t\xc3\xa9:m\xc3\xbc' {URL}/echo");
        row("agent", "curl -A 'MyAgent/1.0' {URL}/echo");
        row("referer", "curl -e 'http://ref.example/page' {URL}/echo");
        row("cookie", "curl -b 'session=abc; theme=dark' {URL}/echo");
        row("bearer header", "curl -H 'Authorization: Bearer abc.def' {URL}/echo");
        row("oauth2 bearer", "curl --oauth2-bearer tok123 {URL}/echo");
        row("form fields", "curl -F 'a=1' -F 'b=two words' {URL}/echo");
        row("form file", "curl -F 'file=@upload.txt' {URL}/echo");
        row("form file typed", "curl -F 'file=@upload.txt;type=text/csv' {URL}/echo");
        row("form file renamed", "curl -F 'file=@data.bin;filename=renamed.bin' {URL}/echo");
        row("form value from file", "curl -F 'text=<value.txt' {URL}/echo");
        // --form-string takes the value literally, where -F would read '@' as a file to upload.
        row("form string", "curl --form-string 'x=@not-a-file' -F y=1 {URL}/echo");
        row("follow redirects", "curl -L {URL}/redirect/2");
        row("307 keeps body", "curl -L -d 'a=1' {URL}/redirect-status/307");
        row("303 drops body", "curl -L -d 'a=1' {URL}/redirect-status/303");
        row("compressed", "curl --compressed {URL}/echo");
        row("insecure", "curl -k {HTTPS}/echo");
        row("private ca", "curl --cacert {CA} {HTTPS}/echo");
        row("flag cluster", "curl -sSL -H 'X-C: 1' {URL}/redirect/1");
        row("line continuations", "curl \\\n  -H 'X-Line: y' \\\n  -d 'k=v' \\\n  {URL}/echo");
        // After C++ unescaping the shell sees \"hi\" and \$HOME, so the header value is: say "hi"
        // $HOME. An importer that expanded the variable would send something else.
        row("double quotes", "curl -H \"X-Quote: say \\\"hi\\\" \\$HOME\" {URL}/echo");
        row("ansi-c quoting", "curl --data-raw $'line1\\nline2\\ttab \\'q\\'' {URL}/echo");
        row("url option", "curl --url {URL}/echo -X POST -d z=1");
        row("options after url", "curl {URL}/echo -H 'X-After: 1'");
    }

    void same_request_as_curl()
    {
        QFETCH(QString, command);
        // Both sides get the same expanded text, so any difference comes from the import or the
        // send.
        const QString expanded = expand(command);
        const CurlImport imported = parse_curl_command(expanded, dir_.path());
        const Json theirs = run_curl(expanded);
        QVERIFY2(theirs.is_object(), "curl's request was not captured");
        const Json ours = run_ours(imported.request);
        QVERIFY2(ours.is_object(), "our request was not captured");
        QCOMPARE(QString::fromStdString(normalised(ours).dump(2)),
                 QString::fromStdString(normalised(theirs).dump(2)));

        // Our export, run by curl, sends what we send.
        const QString exported = to_curl_command(imported.request, true);
        // This point is reached only when our request matched curl's, because QCOMPARE leaves the
        // slot on a mismatch. Agreeing with ours therefore also means agreeing with the original
        // command.
        const Json again = run_curl(exported);
        QVERIFY2(again.is_object(), qPrintable(exported));
        QCOMPARE(QString::fromStdString(normalised(again).dump(2)),
                 QString::fromStdString(normalised(ours).dump(2)));
    }

    // Requests composed in the tab (not imported) export to commands that send the same.
    void export_of_composed_requests()
    {
        // The URL already has a query when params adds "a b&c", which has to be encoded to stay
        // one value. The apostrophe tests shell quoting, and 0.10 would lose its last digit if the
        // JSON were reformatted. The outer spaces of the text and token must be treated alike by
        // worker and export.
        ApiRequest json;
        json.method = QStringLiteral("PATCH");
        json.url = http_ + QStringLiteral("/echo?x=1");
        json.params = {{QStringLiteral("q"), QStringLiteral("a b&c")}};
        json.headers = {{QStringLiteral("X-Who"), QStringLiteral("it's me")}};
        json.body_kind = ApiRequest::BodyKind::Json;
        json.json_text = QStringLiteral(" {\"n\": 0.10, \"s\": \"caf\u00e9\"} ");
        json.auth_kind = ApiRequest::AuthKind::Bearer;
        json.token = QStringLiteral("  t0k  ");

        // The value "=&" would split into other fields if left unencoded, and the apostrophe in
        // the password would end a single-quoted shell argument.
        ApiRequest form;
        form.method = QStringLiteral("POST");
        form.url = http_ + QStringLiteral("/echo");
        form.body_kind = ApiRequest::BodyKind::Form;
        form.form = {{QStringLiteral("a"), QStringLiteral("1 2")},
                     {QStringLiteral("b"), QStringLiteral("=&")}};
        form.auth_kind = ApiRequest::AuthKind::Basic;
        form.user = QStringLiteral("u");
        form.password = QStringLiteral("p'w");

        // A request without body or credentials, over HTTPS; ca_file has to carry over into the
        // exported command as well.
        ApiRequest empty_post;
        empty_post.method = QStringLiteral("DELETE");
        empty_post.url = https_ + QStringLiteral("/echo");
        empty_post.ca_file = ca_;

        // No hand-written command exists here, so the worker's own request is the reference for
        // the exported one. The first failing check leaves the slot, and the remaining requests
        // are not run.
        for (const ApiRequest &r : {json, form, empty_post}) {
            const Json ours = run_ours(r);
            QVERIFY(ours.is_object());
            const QString command = to_curl_command(r, true);
            const Json theirs = run_curl(command);
            QVERIFY2(theirs.is_object(), qPrintable(command));
            QCOMPARE(QString::fromStdString(normalised(theirs).dump(2)),
                     QString::fromStdString(normalised(ours).dump(2)));
        }
    }
};

} // namespace

// Supplies a main with a core application and no display, which is enough for QProcess. The moc
// include has to follow because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstCurlOracle)
#include "tst_curl_oracle.moc"
