// The JSON request body: typed text is checked and written compactly with every number exactly
// as typed, however long or precise; a value built in code is written compactly too.
#include "core/error.h"
#include "core/http/json_body.h"

#include <QtTest>

using corvane::Json;
using corvane::JsonBody;

// Two ways lead to a body: from_text() for typed text, which throws corvane::Error on a fault, and
// the constructor for a Json value. Both are checked through text(), the compact form that is
// sent.
class TstJsonBody : public QObject
{
    Q_OBJECT

private slots:
    void typed_text_data()
    {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<QByteArray>("sent");
        // With 21 digits the id is past the 64-bit range, and as a double it would lose its last
        // digits.
        QTest::newRow("integer beyond 64 bits") << QByteArray("{\"id\": 123456789012345678901}")
                                                << QByteArray("{\"id\":123456789012345678901}");
        // A number read and printed again would turn 1.50 into 1.5 and 1e5 into 100000.0, so the
        // spelling itself has to survive.
        QTest::newRow("fractions keep their digits")
            << QByteArray("[0.1, 1.50, 2.5E-3, 1e5, -0.0, 0.0]")
            << QByteArray("[0.1,1.50,2.5E-3,1e5,-0.0,0.0]");
        // A double ends near 1.8e308, so 1e400 would overflow and 1e-400 would become zero; the
        // true 0.0 beside them must stay distinct.
        QTest::newRow("beyond double range")
            << QByteArray("{\"big\": 1e400, \"neg\": -1E+400, \"tiny\": 1e-400, \"zero\": 0.0}")
            << QByteArray("{\"big\":1e400,\"neg\":-1E+400,\"tiny\":1e-400,\"zero\":0.0}");
        QTest::newRow("400-digit integer") << "[" + QByteArray(400, '9') + ", 0.0]"
                                           << "[" + QByteArray(400, '9') + ",0.0]";
        // The escaped quote does not end the string, so the 1e400 after it is still text, unlike
        // the one under "n".
        QTest::newRow("number text inside strings untouched")
            << QByteArray("{\"s\": \"1e400 0.0 \\\"1e400\", \"n\": 1e400}")
            << QByteArray("{\"s\":\"1e400 0.0 \\\"1e400\",\"n\":1e400}");
        QTest::newRow("strings as UTF-8, escapes the writer needs")
            << QByteArray("{\"k\\u00e9y\": \"caf\xC3\xA9 \\n\\t\\u0001 \\/ \\\\\"}")
            << QByteArray("{\"k\xC3\xA9y\":\"caf\xC3\xA9 \\n\\t\\u0001 / \\\\\"}");
        QTest::newRow("nesting, order and literals")
            << QByteArray(" {\"z\": [[], {}, [null, true, false]], \"a\": {\"b\": -12}}\n")
            << QByteArray("{\"z\":[[],{},[null,true,false]],\"a\":{\"b\":-12}}");
        QTest::newRow("bare number") << QByteArray("1e400") << QByteArray("1e400");
        QTest::newRow("null") << QByteArray("null") << QByteArray("null");
    }

    void typed_text()
    {
        QFETCH(QByteArray, typed);
        QFETCH(QByteArray, sent);
        const JsonBody body = JsonBody::from_text(typed.toStdString());
        QCOMPARE(QByteArray::fromStdString(body.text()), sent);
        // Of the rows, just the bare null counts as a null body.
        QCOMPARE(body.is_null(), sent == "null");
    }

    void faults_data()
    {
        QTest::addColumn<QByteArray>("typed");
        QTest::newRow("syntax") << QByteArray("{\"a\": }");
        // Numbers too wide for a double are still held to the JSON grammar, which forbids a
        // leading zero.
        QTest::newRow("leading zero beyond double range") << QByteArray("[01e400]");
        QTest::newRow("trailing comma after a wide number") << QByteArray("[1e400,]");
        QTest::newRow("two values") << QByteArray("1 2");
        QTest::newRow("unterminated string") << QByteArray("[\"1e400]");
    }

    void faults()
    {
        QFETCH(QByteArray, typed);
        try {
            JsonBody::from_text(typed.toStdString());
            QFAIL("accepted");
        } catch (const corvane::Error &e) {
            QVERIFY2(QByteArray(e.what()).contains("parse error"), e.what());
        }
    }

    void value_from_code()
    {
        // The inner {1, 2.5} becomes an array, since its first element is no string, while the
        // pairs starting with a string make an object. Members keep the order given, b before a.
        const JsonBody body(Json{{"b", {1, 2.5}}, {"a", nullptr}});
        QCOMPARE(QByteArray::fromStdString(body.text()), QByteArray("{\"b\":[1,2.5],\"a\":null}"));
        QVERIFY(JsonBody(Json()).is_null());
    }
};

QTEST_GUILESS_MAIN(TstJsonBody)
#include "tst_json_body.moc"
