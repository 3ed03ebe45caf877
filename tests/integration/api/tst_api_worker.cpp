// ApiWorker against the harness's real HTTP(S) server: what goes on the wire, what comes back,
// and that every run reports exactly once, in one of the two result shapes.
#include "core/http/api_worker.h"
#include "support/api_worker_fixture.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

using corvane::ApiWorker;
using corvane::Json;
using corvane::TextMap;
using corvane::test::Result;
using corvane::test::send;

namespace {

Json parse(const QString &text)
{
    return Json::parse(text.toStdString());
}

// The value of the first request header of that name in the echo document, or nullopt.
std::optional<std::string> echoed_header(const Json &echo, const std::string &name)
{
    // The echo document lists headers as [name, value] pairs, so a repeated field keeps all its
    // entries. Names are compared without case because HTTP field names have none, and the first
    // match wins.
    for (const auto &pair : echo.at("headers")) {
        if (QString::fromStdString(pair[0].get<std::string>())
                .compare(QString::fromStdString(name), Qt::CaseInsensitive)
            == 0)
            return pair[1].get<std::string>();
    }
    // nullopt keeps a missing header apart from one that arrived without a value. Callers rely on
    // this when they pass a marker such as "absent" to value_or().
    return std::nullopt;
}

// Adds 1 for each pair whose name matches, ignoring case. echoed_header() stops at the first match
// and so cannot tell a replaced default from a second copy sent after it; a count of 1 can.
int count_header(const Json &echo, const std::string &name)
{
    int n = 0;
    for (const auto &pair : echo.at("headers"))
        n += QString::fromStdString(pair[0].get<std::string>())
                 .compare(QString::fromStdString(name), Qt::CaseInsensitive)
             == 0;
    return n;
}

// The encoding cases: spaces, "+", "&", "=", non-ASCII, and a key repeated from the URL.
const TextMap TRICKY = {{"q", "a b"},
                        {"plus", "1+1"},
                        {"amp", "a&b=c"},
                        {"k=y", "v"},
                        {QString::fromUtf8("\xC3\xBC"), QString::fromUtf8("\xC3\xA9 \xE2\x82\xAC")},
                        {"x", "2"}};
// TRICKY in its own order, form-encoded: "a b" turns into a+b, "1+1" into 1%2B1, and the key "k=y"
// into k%3Dy so that its "=" does not end the key. The query test and the form body test both
// compare against this text, so it must change together with TRICKY.
const char TRICKY_ENCODED[] = "q=a+b&plus=1%2B1&amp=a%26b%3Dc&k%3Dy=v&%C3%BC=%C3%A9+%E2%82%AC&x=2";

// Builds TRICKY as a list of [key, value] arrays, the shape of "args" in the echo document. A list
// keeps the order and can hold the same key twice, which an object could not.
Json tricky_pairs_json()
{
    Json pairs = Json::array();
    for (const auto &[k, v] : TRICKY)
        pairs.push_back({k.toStdString(), v.toStdString()});
    return pairs;
}

} // namespace

// A test builds an ApiWorker, runs it with send(), checks the shape of the Result with
// CHECK_SUCCESS or CHECK_FAILURE, and then looks at the details. The /echo route answers with a
// JSON account of the request as the server received it, so parsing r.body shows what was really
// sent.
class TstApiWorker : public QObject
{
    Q_OBJECT

    QString http_;
    // Used with ca_ by the two certificate tests at the end; the other tests talk to http_.
    QString https_;
    QString ca_;

private slots:
    // Qt Test runs this once before the other slots, so they can count on the three members.
    // Routes are appended directly and bring their own leading slash.
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        CORVANE_REQUIRE_SERVICE(https, "CORVANE_TEST_HTTPS_URL");
        CORVANE_REQUIRE_SERVICE(ca, "CORVANE_TEST_CA");
        http_ = http;
        https_ = https;
        ca_ = ca;
    }

    // Qt Test pairs this table with methods() by name. empty_body_announced says whether a request
    // without a body must still carry Content-Length: 0; of the methods listed, GET alone must
    // not.
    void methods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("empty_body_announced");
        QTest::newRow("GET") << "GET" << false;
        QTest::newRow("POST") << "POST" << true;
        QTest::newRow("PUT") << "PUT" << true;
        QTest::newRow("DELETE") << "DELETE" << true;
        QTest::newRow("PATCH") << "PATCH" << true;
        QTest::newRow("OPTIONS") << "OPTIONS" << true;
    }

    // Without a body nothing claims a content type; methods that may carry one say it is empty.
    void methods()
    {
        QFETCH(QString, method);
        QFETCH(bool, empty_body_announced);
        ApiWorker worker(method, http_ + "/echo", TextMap{}, TextMap{});
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        const Json echo = parse(r.body);
        QCOMPARE(echo.at("method").get<std::string>(), method.toStdString());
        QCOMPARE(echo.at("body").get<std::string>(), std::string());
        QVERIFY(!echoed_header(echo, "Content-Type"));
        // The marker "absent" makes a missing header fail the comparison with a readable value.
        // For GET the header must not be there at all, not even as 0.
        if (empty_body_announced)
            QCOMPARE(echoed_header(echo, "Content-Length").value_or("absent"), "0");
        else
            QVERIFY(!echoed_header(echo, "Content-Length"));
        // Only the prefix is compared, so the part after the slash can change without touching
        // this test.
        QVERIFY(echoed_header(echo, "User-Agent").value_or("").starts_with("Corvane/"));
    }

    // The answer to a HEAD request describes the body that a GET would have returned.
    // Content-Length is therefore at least 100000 here although r.body is empty.
    void head_reports_headers_without_body()
    {
        ApiWorker worker("HEAD", http_ + "/json/100000");
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        QCOMPARE(r.body, QString());
        const Json headers = parse(r.headers);
        QCOMPARE(headers.at("Content-Type").get<std::string>(), "application/json");
        QVERIFY(std::stoi(headers.at("Content-Length").get<std::string>()) >= 100000);
    }

    // The query already in the URL stays as typed and the parameters follow after an "&". The key
    // x is in both places on purpose: the parameter must not replace the one in the URL.
    void query_parameters_form_encoded_after_existing_query()
    {
        ApiWorker worker("GET", http_ + "/echo?x=1&y=a+b", TRICKY, TextMap{});
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        const Json echo = parse(r.body);
        QCOMPARE(QString::fromStdString(echo.at("query").get<std::string>()),
                 QStringLiteral("x=1&y=a+b&") + TRICKY_ENCODED);
        // The server's own form decoding gives back exactly what was put in, in order.
        Json expected = Json::array({{"x", "1"}, {"y", "a b"}});
        // The list ends up with x twice, first "1" from the URL and last "2" from TRICKY.
        // Comparing lists therefore checks the order and the duplicate as well as the values.
        for (const auto &pair : tricky_pairs_json())
            expected.push_back(pair);
        QCOMPARE(echo.at("args"), expected);
    }

    // An absent map and an empty one are different values of the optional, but both must leave the
    // URL alone.
    void url_kept_without_parameters_data()
    {
        QTest::addColumn<std::optional<TextMap>>("params");
        QTest::newRow("absent") << std::optional<TextMap>();
        QTest::newRow("empty") << std::optional<TextMap>(TextMap{});
    }

    void url_kept_without_parameters()
    {
        QFETCH(std::optional<TextMap>, params);
        // %20 next to "+" and the trailing "&" are what a parse and rebuild of the query would be
        // likely to change, for example by writing both spaces alike or dropping the last "&".
        ApiWorker worker("GET", http_ + "/echo?keep=%20a+b&", params);
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        QCOMPARE(parse(r.body).at("query").get<std::string>(), "keep=%20a+b&");
    }

    void form_body()
    {
        // The constructor takes method, URL, query parameters, headers, credentials, form fields
        // and JSON value in this order. The form fields must come out in the same encoding as
        // query parameters.
        ApiWorker worker("POST", http_ + "/echo", TextMap{}, TextMap{}, std::nullopt, TRICKY);
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        const Json echo = parse(r.body);
        QCOMPARE(echo.at("body").get<std::string>(), std::string(TRICKY_ENCODED));
        QCOMPARE(echoed_header(echo, "Content-Type").value_or(""),
                 "application/x-www-form-urlencoded");
    }

    void json_body()
    {
        const Json value
            = {{"name", "caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"n", {1, 2}}, {"z", nullptr}};
        ApiWorker worker("PUT", http_ + "/echo", TextMap{}, TextMap{}, std::nullopt, std::nullopt,
                         value);
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        const Json echo = parse(r.body);
        QCOMPARE(echo.at("method").get<std::string>(), "PUT");
        // The sent body is parsed before the comparison, so the test fixes its meaning and leaves
        // spacing and escapes on the wire open.
        QCOMPARE(Json::parse(echo.at("body").get<std::string>()), value);
        QCOMPARE(echoed_header(echo, "Content-Type").value_or(""), "application/json");
        // Non-ASCII in a JSON response shows as \u escapes.
        QVERIFY(r.body.contains(QStringLiteral("caf\\u00e9 \\ud83d\\ude00")));
    }

    void no_body_cases_data()
    {
        QTest::addColumn<std::optional<TextMap>>("data");
        QTest::addColumn<std::optional<Json>>("json");
        QTest::newRow("empty form") << std::optional<TextMap>(TextMap{}) << std::optional<Json>();
        // Json() is a JSON null inside an optional that does hold a value. It counts as no body,
        // just like an absent optional, so a bare null cannot be sent this way.
        QTest::newRow("json null") << std::optional<TextMap>() << std::optional<Json>(Json());
        QTest::newRow("neither") << std::optional<TextMap>() << std::optional<Json>();
    }

    void no_body_cases()
    {
        QFETCH(std::optional<TextMap>, data);
        QFETCH(std::optional<Json>, json);
        ApiWorker worker("POST", http_ + "/echo", TextMap{}, TextMap{}, std::nullopt, data, json);
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        const Json echo = parse(r.body);
        QCOMPARE(echo.at("body").get<std::string>(), std::string());
        QVERIFY(!echoed_header(echo, "Content-Type"));
    }

    void header_entries_replace_defaults()
    {
        // "accept" is in lower case to show that an entry replaces a default whatever its
        // spelling. Content-Type competes with the type that the JSON body would otherwise set.
        const TextMap headers = {{"User-Agent", "mine/1"},
                                 {"accept", "text/plain"},
                                 {"Content-Type", "application/vnd.test+json"},
                                 {"X-Empty", ""},
                                 {"X-Unicode", QString::fromUtf8("\xC3\xA9")}};
        ApiWorker worker("POST", http_ + "/echo", TextMap{}, headers, std::nullopt, std::nullopt,
                         Json{{"a", 1}});
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        const Json echo = parse(r.body);
        QCOMPARE(echoed_header(echo, "User-Agent").value_or(""), "mine/1");
        QCOMPARE(count_header(echo, "User-Agent"), 1);
        QCOMPARE(echoed_header(echo, "Accept").value_or(""), "text/plain");
        QCOMPARE(count_header(echo, "Accept"), 1);
        QCOMPARE(echoed_header(echo, "Content-Type").value_or(""), "application/vnd.test+json");
        QCOMPARE(count_header(echo, "Content-Type"), 1);
        // The marker tells a header that arrived without a value from one that was left out of the
        // request.
        QCOMPARE(echoed_header(echo, "X-Empty").value_or("absent"), "");
        // A JSON body goes out in compact form, without spaces or line breaks, unlike the indented
        // text in which responses are shown.
        QCOMPARE(echo.at("body").get<std::string>(), "{\"a\":1}");
    }

    void basic_credentials_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("status");
        // The password holds a colon and a non-ASCII letter. Basic credentials are joined as
        // user:password and split at the first colon, so a colon is allowed in the password; the
        // route spells the same password percent-encoded as p%C3%A4%3Ass.
        QTest::newRow("match, replaces a table entry")
            << "user" << QString::fromUtf8("p\xC3\xA4:ss") << "/basic-auth/user/p%C3%A4%3Ass"
            << 200;
        QTest::newRow("wrong password is a result") << "user"
                                                    << "nope"
                                                    << "/basic-auth/user/pw" << 401;
    }

    void basic_credentials()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, route);
        QFETCH(int, status);
        // The entry is in lower case and must give way to the credentials. If it were sent
        // instead, or ahead of them, the server would see a Bearer token and the matching row
        // would not get its 200.
        const TextMap headers = {{"authorization", "Bearer stale"}};
        ApiWorker worker("GET", http_ + route, TextMap{}, headers,
                         ApiWorker::Credentials{user, password});
        const Result r = send(worker);
        CHECK_SUCCESS(r, status);
        // A refused login still has a JSON body, with the flag set to false, so the same check
        // serves both rows.
        QCOMPARE(parse(r.body).at("authenticated").get<bool>(), status == 200);
        if (status == 401)
            QCOMPARE(parse(r.headers).at("WWW-Authenticate").get<std::string>(),
                     "Basic realm=\"test\"");
    }

    // Credentials with an empty user and password are still credentials, unlike an absent
    // optional. Joined they are the single character ":", whose Base64 form is Og==.
    void empty_basic_credentials_still_sent()
    {
        ApiWorker worker("GET", http_ + "/echo", TextMap{}, TextMap{},
                         ApiWorker::Credentials{QString(), QString()});
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        QCOMPARE(echoed_header(parse(r.body), "Authorization").value_or(""), "Basic Og==");
    }

    // The view turns a Bearer token into an ordinary header entry.
    void bearer_as_header_entry()
    {
        // With an empty token the value ends in a space, and the check at the end expects that
        // space to be kept.
        ApiWorker worker("GET", http_ + "/echo", TextMap{}, TextMap{{"Authorization", "Bearer "}});
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        QCOMPARE(echoed_header(parse(r.body), "Authorization").value_or(""), "Bearer ");
    }

    // Spaces and non-ASCII characters typed into the URL are percent-encoded; a fragment is not
    // sent, also when parameters follow.
    void url_typed_loosely_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        // The percent codes here have lower-case hex digits (%c3%a9), whereas parameters are
        // encoded with upper-case ones, as in TRICKY_ENCODED. Paths are compared as raw text, so
        // the case matters. The y=2 at the end comes from the parameter map.
        QTest::newRow("space and non-ASCII in the path, fragment dropped")
            << QString::fromUtf8("/echo/a b/caf\xC3\xA9?x=1#frag") << "/echo/a%20b/caf%c3%a9"
            << "x=1&y=2";
        // A space typed into the URL becomes %20 even in the query, while a space in a parameter
        // becomes "+". So "q=a b&r= c" is sent as q=a%20b&r=%20c, and the parameter follows as
        // &y=2.
        QTest::newRow("space in the query is %20, not +") << "/echo?q=a b&r= c"
                                                          << "/echo"
                                                          << "q=a%20b&r=%20c&y=2";
    }

    // Spaces and non-ASCII characters typed into the URL are percent-encoded; a fragment is not
    // sent, also when parameters follow.
    void url_typed_loosely()
    {
        QFETCH(QString, typed);
        QFETCH(QString, path);
        QFETCH(QString, query);
        ApiWorker worker("GET", http_ + typed, TextMap{{"y", "2"}});
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        const Json echo = parse(r.body);
        QCOMPARE(QString::fromStdString(echo.at("path").get<std::string>()), path);
        QCOMPARE(QString::fromStdString(echo.at("query").get<std::string>()), query);
    }

    void redirects_followed_to_final_response()
    {
        ApiWorker worker("GET", http_ + "/redirect/5", TextMap{{"a", "1"}});
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        QCOMPARE(parse(r.body).at("path").get<std::string>(), "/echo");
        const Json headers = parse(r.headers);
        // Location belongs to the redirect answers on the way. Finding it here would mean that
        // headers of earlier responses were mixed into those of the last one.
        QVERIFY(!headers.contains("Location"));
        QCOMPARE(headers.at("Content-Type").get<std::string>(), "application/json");
    }

    // 303 turns every method but HEAD into GET without a body, 301 and 302 do so for POST;
    // everything else keeps method and body. A body that is dropped takes its type along.
    void redirected_method_and_body_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("final_method");
        QTest::addColumn<QString>("final_body");
        QTest::addColumn<bool>("body_kept");
        // Only body_kept is listed; the expected body follows from it, "a=1" when kept and nothing
        // when dropped. POST and PUT on 301 show the difference between methods: POST turns into
        // GET, PUT stays PUT with its body.
        const struct
        {
            const char *method;
            int code;
            const char *final_method;
            bool body_kept;
        } rows[] = {
            {"POST", 301, "GET", false},    {"POST", 302, "GET", false},
            {"POST", 303, "GET", false},    {"POST", 307, "POST", true},
            {"POST", 308, "POST", true},    {"PUT", 301, "PUT", true},
            {"PUT", 302, "PUT", true},      {"PUT", 303, "GET", false},
            {"PUT", 307, "PUT", true},      {"DELETE", 302, "DELETE", true},
            {"DELETE", 303, "GET", false},  {"DELETE", 308, "DELETE", true},
            {"PATCH", 301, "PATCH", true},  {"PATCH", 303, "GET", false},
            {"OPTIONS", 303, "GET", false}, {"GET", 303, "GET", false},
            {"GET", 307, "GET", true},
        };
        // The row name is made of method and code, such as "POST on 301", which is different for
        // each row and so points to the failing case.
        for (const auto &row : rows)
            QTest::newRow(qPrintable(QStringLiteral("%1 on %2").arg(row.method).arg(row.code)))
                << row.method << row.code << row.final_method << (row.body_kept ? "a=1" : "")
                << row.body_kept;
    }

    void redirected_method_and_body()
    {
        QFETCH(QString, method);
        QFETCH(int, code);
        QFETCH(QString, final_method);
        QFETCH(QString, final_body);
        QFETCH(bool, body_kept);
        // GET sends its form body too, as typed; a 303 still drops it.
        ApiWorker worker(method, http_ + "/redirect-status/" + QString::number(code), TextMap{},
                         TextMap{{"Content-Language", "en"}}, std::nullopt, TextMap{{"a", "1"}});
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        const Json echo = parse(r.body);
        QCOMPARE(echo.at("method").get<std::string>(), final_method.toStdString());
        QCOMPARE(echo.at("body").get<std::string>(), final_body.toStdString());
        QCOMPARE(echoed_header(echo, "Content-Type").value_or("<absent>"),
                 body_kept ? "application/x-www-form-urlencoded" : "<absent>");
        // Content-Language was given by the caller, but it describes the body. It must go when the
        // body goes, even though other caller headers have no such tie.
        QCOMPARE(echoed_header(echo, "Content-Language").value_or("<absent>"),
                 body_kept ? "en" : "<absent>");
    }

    // HEAD stays HEAD on every redirect.
    void head_redirected_stays_head()
    {
        for (int code : {301, 302, 303, 307, 308}) {
            ApiWorker worker("HEAD", http_ + "/redirect-status/" + QString::number(code));
            const Result r = send(worker);
            CHECK_SUCCESS(r, 200);
            // A HEAD response has no body to echo the request in, so the method seen by the server
            // is read from the X-Method response header. A missing header gives an empty string
            // and fails the comparison.
            QCOMPARE(parse(r.headers).value("X-Method", ""), std::string("HEAD"));
        }
    }

    // Credentials go to the host they were typed for, never to one a redirect names.
    void credentials_stay_with_their_host_data()
    {
        QTest::addColumn<bool>("other_host");
        QTest::addColumn<bool>("basic");
        QTest::newRow("same host, Basic") << false << true;
        QTest::newRow("same host, header entry") << false << false;
        QTest::newRow("other host, Basic") << true << true;
        QTest::newRow("other host, header entry") << true << false;
    }

    void credentials_stay_with_their_host()
    {
        QFETCH(bool, other_host);
        QFETCH(bool, basic);
        QString target = http_ + "/echo";
        if (other_host)
            target.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
        const TextMap headers = basic ? TextMap{} : TextMap{{"Authorization", "Bearer secret"}};
        std::optional<ApiWorker::Credentials> auth;
        if (basic)
            auth = ApiWorker::Credentials{"user", "secret"};
        // The target travels as an ordinary query parameter, so it is percent-encoded on the way
        // to /redirect-to. The credentials are meant for the host in http_, the one this first
        // request goes to.
        ApiWorker worker("GET", http_ + "/redirect-to", TextMap{{"url", target}}, headers, auth);
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        // Only the presence of the header is compared, so one line covers both the Basic and the
        // header entry rows.
        QCOMPARE(bool(echoed_header(parse(r.body), "Authorization")), !other_host);
    }

    void too_many_redirects()
    {
        // Five redirects are followed in the test above and 31 must fail, so a change of the limit
        // has to stay between these two.
        ApiWorker worker("GET", http_ + "/redirect/31");
        const Result r = send(worker);
        CHECK_FAILURE(r);
    }

    void error_statuses_are_results_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
    }

    void error_statuses_are_results()
    {
        QFETCH(int, code);
        ApiWorker worker("GET", http_ + "/status/" + QString::number(code));
        const Result r = send(worker);
        CHECK_SUCCESS(r, code);
        // The exact text fixes how JSON is shown: four spaces of indentation, a space after the
        // colon and no line break at the end.
        QCOMPARE(r.body, QStringLiteral("{\n    \"status\": %1\n}").arg(code));
        QVERIFY(parse(r.headers).contains("Content-Length"));
    }

    void body_text_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("text");
        QTest::newRow("bare null") << "/literal/null"
                                   << "null";
        // The spaces around the number are dropped, but its 23 digits must stay as they are. The
        // value does not fit in 64 bits, and passing it through a double would lose digits.
        QTest::newRow("bare number") << "/literal/%20-12345678901234567890123%20"
                                     << "-12345678901234567890123";
        QTest::newRow("bare string") << "/literal/%22%C3%A9%22"
                                     << "\"\\u00e9\"";
        QTest::newRow("empty body") << "/bytes/0"
                                    << "";
        QTest::newRow("plain text") << "/bytes/5"
                                    << "aaaaa";
        // The route decodes to {"a":}, which fails to parse as JSON. Such a body is still a
        // success and is shown unchanged.
        QTest::newRow("not quite json") << "/literal/%7B%22a%22:%7D"
                                        << "{\"a\":}";
        QTest::newRow("utf-8 declared")
            << "/charset/utf-8" << QString::fromUtf8("caf\xC3\xA9 \xC3\xBC");
        // The charset rows expect the same text from different bytes; é is the single byte E9 in
        // Latin-1 but C3 A9 in UTF-8. A decoder that ignored the declared charset would fail here.
        QTest::newRow("latin-1 declared")
            << "/charset/iso-8859-1" << QString::fromUtf8("caf\xC3\xA9 \xC3\xBC");
        QTest::newRow("windows-1252 declared")
            << "/charset/cp1252" << QString::fromUtf8("caf\xC3\xA9 \xC3\xBC");
        QTest::newRow("utf-16 declared")
            << "/charset/utf-16" << QString::fromUtf8("caf\xC3\xA9 \xC3\xBC");
        // Without a declared charset the bytes are read as UTF-8. Both accented letters are
        // expected as U+FFFD (EF BF BD), the replacement character, and the request still
        // succeeds.
        QTest::newRow("undeclared is utf-8 with replacement")
            << "/charset/undeclared" << QString::fromUtf8("caf\xEF\xBF\xBD \xEF\xBF\xBD");
    }

    void body_text()
    {
        QFETCH(QString, route);
        QFETCH(QString, text);
        ApiWorker worker("GET", http_ + route);
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        QCOMPARE(r.body, text);
    }

    void repeated_header_fields_joined_in_order()
    {
        ApiWorker worker("GET", http_ + "/headers/repeat");
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        const Json headers = parse(r.headers);
        std::vector<std::string> names;
        // The names are collected in the order of the JSON text, which works only because Json
        // keeps members in the order they were inserted. With sorted keys, Content-Length would
        // come before Server.
        for (const auto &[name, value] : headers.items())
            names.push_back(name);
        const std::vector<std::string> expected
            = {"Server", "Date", "Content-Type", "Content-Length", "X-Dup", "X-Other"};
        QCOMPARE(names, expected);
        QCOMPARE(headers.at("X-Dup").get<std::string>(), "one, two");
        QVERIFY(r.headers.startsWith(QStringLiteral("{\n    \"Server\": \"CorvaneTest/1.0")));
    }

    void large_and_deep_bodies()
    {
        ApiWorker large("GET", http_ + "/json/20000000");
        const Result big = send(large);
        CHECK_SUCCESS(big, 200);
        const Json items = parse(big.body);
        QVERIFY(items.size() > 100000);
        QCOMPARE(items.at(7).at("name").get<std::string>(), "item \xC3\xA9 7");
        // The start of the text shows that a body of this size is still indented like a small one.
        QVERIFY(big.body.startsWith(QStringLiteral("[\n    {\n        \"id\": 0,\n")));

        // Valid, but its pretty form would be tens of gigabytes: shown as received.
        ApiWorker deep("GET", http_ + "/nested/100000");
        // At four spaces per level, the opening brackets alone would need about 4 × 100000² / 2 =
        // 20 billion spaces, and the closing ones as many again.
        const Result r = send(deep);
        CHECK_SUCCESS(r, 200);
        QCOMPARE(r.body, QString(100000, u'[') + QString(100000, u']'));
    }

    void oversized_body_fails()
    {
        // One byte over the limit is the smallest body that must fail. The result is then a
        // failure with a message, not a body cut off at the limit.
        ApiWorker worker("GET", http_ + "/bytes/" + QString::number(ApiWorker::MAX_BODY_BYTES + 1));
        const Result r = send(worker);
        CHECK_FAILURE(r);
        QVERIFY2(r.error.contains(QStringLiteral("larger than")), qPrintable(r.error));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("url");
        QTest::addColumn<TextMap>("headers");
        QTest::addColumn<QString>("error_part");
        QTest::newRow("connection refused") << "GET"
                                            << "http://127.0.0.1:1/" << TextMap{} << "";
        // The .invalid domain is reserved and never resolves in the public DNS, so this row does
        // not depend on any real host.
        QTest::newRow("bad host") << "GET"
                                  << "http://no-such-host.invalid/" << TextMap{} << "";
        QTest::newRow("no scheme") << "GET"
                                   << "127.0.0.1/echo" << TextMap{} << "Invalid URL";
        QTest::newRow("no scheme, name") << "GET"
                                         << "example.com/echo" << TextMap{} << "Invalid URL";
        QTest::newRow("no host") << "GET"
                                 << "http://" << TextMap{} << "Invalid URL";
        QTest::newRow("empty url") << "GET"
                                   << "" << TextMap{} << "Invalid URL";
        QTest::newRow("other protocol") << "GET"
                                        << "file:///etc/passwd" << TextMap{} << "";
        // A line break in the method would end the request line early and let the rest pass as a
        // header of its own. The next row does the same through a header value.
        QTest::newRow("method with line break") << "GET / HTTP/1.1\r\nX: y\r\n"
                                                << "%1/echo" << TextMap{} << "Invalid HTTP method";
        QTest::newRow("header value with line break")
            << "GET"
            << "%1/echo" << TextMap{{"X-A", "1\r\nX-B: 2"}} << "line breaks";
        QTest::newRow("header name not a token")
            << "GET"
            << "%1/echo" << TextMap{{"X A", "1"}} << "Invalid header name";
    }

    void failures()
    {
        QFETCH(QString, method);
        QFETCH(QString, url);
        QFETCH(TextMap, headers);
        QFETCH(QString, error_part);
        // "%1" in a row stands for the base URL of the server. It is filled in only where it
        // occurs, because arg() on a string without a place marker prints a warning.
        ApiWorker worker(method, url.contains("%1") ? url.arg(http_) : url, TextMap{}, headers);
        const Result r = send(worker);
        CHECK_FAILURE(r);
        QVERIFY2(r.error.contains(error_part), qPrintable(r.error));
    }

    void self_signed_certificate_refused()
    {
        // No CA file is set, so the server's certificate has no known issuer. The message must
        // name the certificate, which tells this failure from a server that cannot be reached.
        ApiWorker worker("GET", https_ + "/echo");
        const Result r = send(worker);
        CHECK_FAILURE(r);
        QVERIFY2(r.error.contains(QStringLiteral("certificate"), Qt::CaseInsensitive),
                 qPrintable(r.error));
    }

    void certificate_accepted_with_its_ca()
    {
        ApiWorker worker("GET", https_ + "/echo");
        // The CA must be set before send() starts the request. The URL is the same as in the test
        // above, so the CA file alone makes the difference between refusal and success.
        worker.set_ca_file(ca_);
        const Result r = send(worker);
        CHECK_SUCCESS(r, 200);
        QCOMPARE(parse(r.body).at("path").get<std::string>(), "/echo");
    }
};

// The worker needs an event loop but no widgets, so a plain QCoreApplication is enough and the
// test runs without a display.
QTEST_GUILESS_MAIN(TstApiWorker)
#include "tst_api_worker.moc"
