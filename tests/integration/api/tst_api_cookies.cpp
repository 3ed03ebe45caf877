// Cookie jars: what a response sets comes back on later requests as a browser would send it
// (domain, path, expiry, Secure), only within its own jar; the jar lists and deletes cookies.
#include "core/http/cookie_jar.h"
#include "core/http/request_worker.h"
#include "core/json.h"
#include "support/api_worker_fixture.h"
#include "support/test_env.h"

#include <QUrl>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The Cookie field the harness received, or "" when none was sent.
QString sent_cookie(const QString &url, const QString &jar, const QString &ca = QString())
{
    ApiRequest r;
    r.url = url;
    r.ca_file = ca;
    std::unique_ptr<ApiWorker> worker = make_worker(r, jar);
    const Result result = send(*worker);
    // A failed request comes back as text, so a comparison shows the reason and doesn't mistake it
    // for "no cookie sent", which is the empty string.
    if (!result.error.isEmpty())
        return QStringLiteral("error: ") + result.error;
    const Json echo = Json::parse(result.body.toStdString());
    // The echo lists the request's fields as [name, value] pairs. The first one spelled exactly
    // "Cookie" is returned, with all cookies the request carried in that one value.
    for (const Json &h : echo["headers"])
        if (h[0] == "Cookie")
            return QString::fromStdString(h[1].get<std::string>());
    return QString();
}

// Has the server set each of `fields` as a cookie in `jar`. Every field becomes one
// percent-encoded "c" parameter, so "a=1; Path=/" travels as "c=a%3D1%3B%20Path%3D%2F&" and its
// own separators can't split the query.
void set_cookies(const QString &base, const QString &jar, const QStringList &fields,
                 const QString &ca = QString())
{
    QString url = base + QStringLiteral("/set-cookie?");
    for (const QString &f : fields)
        url += QStringLiteral("c=") + QString::fromLatin1(QUrl::toPercentEncoding(f))
               + QLatin1Char('&');
    ApiRequest r;
    r.url = url;
    r.ca_file = ca;
    std::unique_ptr<ApiWorker> worker = make_worker(r, jar);
    CHECK_SUCCESS(send(*worker), 200);
}

} // namespace

// Each check sets cookies through one worker and reads them back through another, so what is sent
// again can only have come from the named jar. Every test and row uses its own jar name to keep
// their cookies apart.
class TstApiCookies : public QObject
{
    Q_OBJECT

private slots:
    void sent_back_as_a_browser_would_data()
    {
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // Without a Path attribute the cookie gets the default path of "/set-cookie", which is
        // "/", and so also matches "/echo".
        QTest::newRow("session cookie") << QStringList{"a=1"} << "/echo"
                                        << "a=1";
        // Both have the same path, and the one set later is expected first.
        QTest::newRow("two cookies") << QStringList{"a=1", "b=two"} << "/echo"
                                     << "b=two; a=1";
        // "/echo/in" covers "/echo/in/x" because the rest begins at a slash; "/echo/out" in the
        // next row only shares its first letters.
        QTest::newRow("path matches") << QStringList{"p=1; Path=/echo/in"} << "/echo/in/x"
                                      << "p=1";
        QTest::newRow("other path") << QStringList{"p=1; Path=/echo/in"} << "/echo/out"
                                    << "";
        // A Max-Age of zero expires the cookie at once, so setting it leaves nothing to send.
        QTest::newRow("expired") << QStringList{"old=1; Max-Age=0"} << "/echo"
                                 << "";
        QTest::newRow("expires later") << QStringList{"k=1; Max-Age=3600"} << "/echo"
                                       << "k=1";
        QTest::newRow("another domain is refused")
            << QStringList{"d=1; Domain=example.com"} << "/echo"
            << "";
        // Browsers and libcurl count plain HTTP to the loopback address as a secure context.
        QTest::newRow("secure from loopback") << QStringList{"s=1; Secure"} << "/echo"
                                              << "s=1";
    }

    void sent_back_as_a_browser_would()
    {
        QFETCH(QStringList, set);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        // The row's name serves as the jar's name, so no row sees cookies set by an earlier one.
        const QString jar = QString::fromLatin1(QTest::currentDataTag());
        set_cookies(http, jar, set);
        QCOMPARE(sent_cookie(http + path, jar), expected);
        // Another environment's jar has none of them.
        QCOMPARE(sent_cookie(http + path, jar + QStringLiteral(" other")), QString());
        // Clearing must also affect the next request, not just the listing: "session cookie" sent
        // "a=1" a moment ago and now sends nothing. QCOMPARE treats the null string here and an
        // empty one as equal.
        clear_jar(jar);
        QCOMPARE(sent_cookie(http + path, jar), QString());
    }

    // Follows two cookies from the wire into the jar's listing, deletes one, and checks that both
    // the listing and the next request have lost just that one.
    void secure_cookie_over_https_and_deletion()
    {
        CORVANE_REQUIRE_SERVICE(https, "CORVANE_TEST_HTTPS_URL");
        CORVANE_REQUIRE_SERVICE(ca, "CORVANE_TEST_CA");
        const QString jar = QStringLiteral("secure");
        set_cookies(https, jar, {"s=1; Secure; Path=/", "t=2; Path=/"}, ca);
        QCOMPARE(sent_cookie(https + QStringLiteral("/echo"), jar, ca), QStringLiteral("t=2; s=1"));

        const std::vector<Cookie> cookies = jar_cookies(jar);
        QCOMPARE(cookies.size(), std::size_t(2));
        // Looked up by name, so the test doesn't depend on the order in which the jar lists its
        // cookies.
        const auto s = std::find_if(cookies.begin(), cookies.end(),
                                    [](const Cookie &c) { return c.name == "s"; });
        QVERIFY(s != cookies.end());
        QVERIFY(s->secure);
        // The cookie set no Domain, so it belongs to the host of the request; the HTTPS test
        // address therefore has to use the name "localhost".
        QCOMPARE(s->domain, QStringLiteral("localhost"));
        QCOMPARE(s->value, QStringLiteral("1"));
        // `s` points into the local `cookies` vector, a copy that stays as it was, so the jar has
        // to be listed again to see the removal.
        remove_cookie(jar, *s);
        QCOMPARE(jar_cookies(jar).size(), std::size_t(1));
        QCOMPARE(sent_cookie(https + QStringLiteral("/echo"), jar, ca), QStringLiteral("t=2"));
    }

    // Two workers made without a jar name must share nothing: the first is given the cookie x=1,
    // and the second's echoed request must not mention one.
    void no_jar_keeps_nothing()
    {
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        ApiRequest r;
        r.url = http + QStringLiteral("/set-cookie?c=x%3D1");
        std::unique_ptr<ApiWorker> worker = make_worker(r);
        CHECK_SUCCESS(send(*worker), 200);
        ApiRequest echo;
        echo.url = http + QStringLiteral("/echo");
        std::unique_ptr<ApiWorker> again = make_worker(echo);
        const Result result = send(*again);
        QVERIFY(!result.body.contains(QLatin1String("Cookie")));
    }
};

QTEST_GUILESS_MAIN(TstApiCookies)
#include "tst_api_cookies.moc"
