// The response body's pretty form must equal Python's json.dumps(json.loads(body), indent=4)
// for every body without fractions or duplicate keys, and survive huge and deep bodies.
#include "core/http/pretty_json.h"
#include "support/test_env.h"

#include <QProcess>
#include <QtTest>

using corvane::PrettyJson;

namespace {

// Python as the independent oracle; fails the test when it is missing or rejects the input.
QByteArray python_pretty(const QByteArray &input)
{
    const QString python = corvane::test::python3();
    if (python.isEmpty())
        return "python3 is needed as the layout oracle";
    QProcess proc;
    proc.start(python, {QStringLiteral("-c"),
                        QStringLiteral("import json,sys; sys.stdout.write(json.dumps("
                                       "json.loads(sys.stdin.buffer.read()), indent=4))")});
    if (!proc.waitForStarted())
        return "python3 did not start";
    proc.write(input);
    // Python reads its input to the end before parsing, so without closing the channel it would
    // wait for more until the timeout.
    proc.closeWriteChannel();
    // Generous: the 50 MB body takes Python a few seconds.
    if (!proc.waitForFinished(600000) || proc.exitCode() != 0)
        return "python3 failed: " + proc.readAllStandardError();
    return proc.readAllStandardOutput();
}

// For example, a depth of 3 gives [[[]]]; the innermost array is empty.
QByteArray nested_arrays(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// A one-line body of many small objects, the shape of typical API listings.
QByteArray large_listing(qsizetype size)
{
    QByteArray body = "[";
    // The loop stops after the object that reaches the size, so the body runs over by less than
    // one object, about 116 bytes. The 200 spare bytes hold that and the closing bracket without
    // another allocation.
    body.reserve(size + 200);
    for (int i = 0; body.size() < size; ++i) {
        if (i)
            body += ',';
        body += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"item \xC3\xA9 \xF0\x9F\x98\x80 "
                + QByteArray::number(i)
                + "\",\"tags\":[\"a\",\"b\"],\"ok\":true,\"n\":null,"
                  "\"big\":123456789012345678901234567890}";
    }
    body += ']';
    return body;
}

} // namespace

// Each outcome has its tests: Written is compared with Python where the two must agree and with
// fixed text where they differ, NotJson covers faulty input, and TooLarge covers valid input whose
// pretty form passes the limit.
class TstPrettyJson : public QObject
{
    Q_OBJECT

private slots:
    void matches_python_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("object order kept") << QByteArray(
            "{\"z\":1,\"a\":{\"y\":[3,2,1],\"b\":{\"d\":null,\"c\":true}},\"m\":false}");
        // Empty containers stay on one line as {} or [], at whatever depth; a break is written
        // just around members.
        QTest::newRow("empty containers")
            << QByteArray("{\"o\":{},\"a\":[],\"n\":[{},[],[[]],{\"x\":{}}]}");
        QTest::newRow("top level empty object") << QByteArray("{}");
        QTest::newRow("top level empty array") << QByteArray("[]");
        QTest::newRow("bare null") << QByteArray("null");
        QTest::newRow("bare true") << QByteArray("true");
        QTest::newRow("bare number") << QByteArray("42");
        // Python reads this as the integer 0 and prints "0", so here the sign is dropped, while
        // -0.0 keeps its spelling in fractions_and_duplicates_as_received().
        QTest::newRow("bare negative zero") << QByteArray("-0");
        QTest::newRow("bare string") << QByteArray("\"caf\xC3\xA9\"");
        QTest::newRow("surrounding white space") << QByteArray(" \r\n\t{ \"a\" : [ 1 , 2 ] }\n ");
        QTest::newRow("non-ascii escaped")
            << QByteArray("{\"k\xC3\xA9y\":\"\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF\xE2\x80\xA8\"}");
        QTest::newRow("astral as surrogate pair")
            << QByteArray("[\"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"]");
        QTest::newRow("escapes in input") << QByteArray("[\"\\ud83d\\ude00 \\u00e9 \\/ \\u0041\"]");
        // U+007F is ASCII, but Python escapes it like the other control characters; \b, \f, \n, \r
        // and \t keep their short forms.
        QTest::newRow("control characters")
            << QByteArray("[\"\\u0000\\u0001\\u001f\\u007f\",\"\\b\\f\\n\\r\\t\"]");
        QTest::newRow("quote backslash slash") << QByteArray("{\"q\\\"\":\"a\\\"b\\\\c/d\"}");
        // The largest and smallest signed and the largest unsigned 64-bit values; the next row
        // starts one past the unsigned maximum and one below the signed minimum, where a double
        // would round.
        QTest::newRow("64-bit edges")
            << QByteArray("[9223372036854775807,-9223372036854775808,18446744073709551615,0,-1]");
        QTest::newRow("integers beyond 64 bits") << QByteArray(
            "[18446744073709551616,-9223372036854775809,123456789012345678901234567890,"
            "-98765432109876543210987654321098765432109876543210]");
        // Python's recursion limit is 1000 by default, so deeper bodies are checked without it,
        // further down.
        QTest::newRow("nested 500 deep") << nested_arrays(500);
        QTest::newRow("objects in arrays in objects") << QByteArray(
            "{\"a\":[{\"b\":[1,{\"c\":[]}]},[{\"d\":\"e\"}]],\"f\":[[1,2],[3,[4,[5]]]]}");
    }

    void matches_python()
    {
        QFETCH(QByteArray, body);
        const PrettyJson ours = corvane::pretty_json(body.toStdString());
        QVERIFY2(ours.outcome == PrettyJson::Outcome::Written, ours.error.c_str());
        QCOMPARE(QByteArray::fromStdString(ours.text), python_pretty(body));
    }

    void not_json_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("white space only") << QByteArray(" \n ");
        QTest::newRow("html") << QByteArray("<html><body>hi</body></html>");
        QTest::newRow("unterminated") << QByteArray("{\"a\": [1, 2");
        QTest::newRow("trailing comma") << QByteArray("[1,]");
        QTest::newRow("two values") << QByteArray("{} {}");
        // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
        QTest::newRow("invalid utf-8") << QByteArray("[\"\xC3\x28\"]");
        // Python accepts this and NaN below, so for these rows it could not serve as the oracle.
        QTest::newRow("lone surrogate escape") << QByteArray("[\"\\ud800\"]");
        QTest::newRow("NaN") << QByteArray("NaN");
        QTest::newRow("single quotes") << QByteArray("['a']");
        // Must end in a parse error and not in an exhausted stack.
        QTest::newRow("unclosed 100000 deep") << QByteArray(100000, '[');
        QTest::newRow("wide number with a leading zero") << QByteArray("[01e400]");
        QTest::newRow("wide number then a fault") << QByteArray("[1e400,]");
    }

    void not_json()
    {
        QFETCH(QByteArray, body);
        const PrettyJson ours = corvane::pretty_json(body.toStdString());
        // A rejected body leaves no partial text behind, and the error says why.
        QVERIFY(ours.outcome == PrettyJson::Outcome::NotJson);
        QVERIFY(ours.text.empty());
        QVERIFY(!ours.error.empty());
    }

    // Numbers with a fraction or exponent keep their received spelling; duplicate keys are all
    // written, in order (a streaming pass does not know a later one is coming).
    void fractions_and_duplicates_as_received()
    {
        // Python would print 1.5, 100000.0 and 0.0025 for such numbers and keep just the last "d",
        // so the expected text is written out by hand.
        const PrettyJson ours = corvane::pretty_json(
            std::string("{\"f\":[1.50,1e5,-0.0,2.5E-3,1E+2],\"d\":1,\"d\":2}"));
        QVERIFY(ours.outcome == PrettyJson::Outcome::Written);
        QCOMPARE(
            QByteArray::fromStdString(ours.text),
            QByteArray("{\n    \"f\": [\n        1.50,\n        1e5,\n        -0.0,\n"
                       "        2.5E-3,\n        1E+2\n    ],\n    \"d\": 1,\n    \"d\": 2\n}"));
    }

    // JSON allows numbers beyond the range of a double; they are written as received, and
    // number text inside strings stays text.
    void numbers_beyond_double_as_received_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("pretty");
        QTest::newRow("bare") << QByteArray("1e400") << QByteArray("1e400");
        // The ordinary zeros between the wide numbers must not be mixed up with 1e-400, which as a
        // double is zero as well.
        QTest::newRow("among ordinary numbers")
            << QByteArray("[1e400,0.0,-1E+400,2,0.0,1e-400]")
            << QByteArray("[\n    1e400,\n    0.0,\n    -1E+400,\n    2,\n    0.0,\n    1e-400\n]");
        // The escaped quote keeps the string open, so the 0.0 behind it is text and not a number.
        QTest::newRow("400-digit integer and strings")
            << "{\"big\":" + QByteArray(400, '7') + ",\"s\":\"1e400 \\\" 0.0\"}"
            << "{\n    \"big\": " + QByteArray(400, '7') + ",\n    \"s\": \"1e400 \\\" 0.0\"\n}";
    }

    void numbers_beyond_double_as_received()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, pretty);
        const PrettyJson ours = corvane::pretty_json(body.toStdString());
        QVERIFY2(ours.outcome == PrettyJson::Outcome::Written, ours.error.c_str());
        QCOMPARE(QByteArray::fromStdString(ours.text), pretty);
    }

    // Deep nesting is written without recursion; expected text built independently.
    void deep_nesting_written()
    {
        const int depth = 3000; // about 36 MB of indentation
        QByteArray expected;
        // Each outer array opens on its own line, four spaces deeper than the last; the innermost
        // is the pair [] on one line, and the brackets then close in reverse. A depth of 3 would
        // give two opening lines, [] behind 8 spaces, and two closing lines.
        for (int i = 0; i < depth - 1; ++i)
            expected += QByteArray(4 * i, ' ') + "[\n";
        expected += QByteArray(4 * (depth - 1), ' ') + "[]";
        for (int i = depth - 2; i >= 0; --i)
            expected += "\n" + QByteArray(4 * i, ' ') + "]";

        // The limit is set to exactly the size of the expected text, so output that just fits must
        // still be written.
        const PrettyJson ours = corvane::pretty_json(nested_arrays(depth).toStdString(),
                                                     std::size_t(expected.size()));
        QVERIFY(ours.outcome == PrettyJson::Outcome::Written);
        QVERIFY(QByteArray::fromStdString(ours.text) == expected);
    }

    // 100,000 deep: the whole body is parsed (valid), but its pretty form (about 40 GB) is over
    // the limit, so the caller falls back to the text as received.
    void deep_nesting_over_limit_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Level i is indented by 4 * i spaces twice, on opening and on closing, which adds up to
        // about 4 * depth * depth bytes.
        QTest::newRow("arrays") << nested_arrays(100000);
        QByteArray objects = QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray(100000, '}');
        QTest::newRow("objects") << objects;
    }

    void deep_nesting_over_limit()
    {
        QFETCH(QByteArray, body);
        const PrettyJson ours = corvane::pretty_json(body.toStdString());
        QVERIFY2(ours.outcome == PrettyJson::Outcome::TooLarge, ours.error.c_str());
        QVERIFY(ours.text.empty());

        // Without its last bracket the body is invalid, and that must win over the size: running
        // into the limit may not end the parse early, or a broken body would be reported as too
        // large.
        QByteArray broken = body;
        broken.chop(1);
        QVERIFY(corvane::pretty_json(broken.toStdString()).outcome == PrettyJson::Outcome::NotJson);
    }

    void large_body_matches_python()
    {
        const QByteArray body = large_listing(50 * 1000 * 1000);
        const PrettyJson ours = corvane::pretty_json(body.toStdString());
        QVERIFY2(ours.outcome == PrettyJson::Outcome::Written, ours.error.c_str());
        const QByteArray expected = python_pretty(body);
        // Comparing sizes first gives a short, readable failure before the full comparison.
        QCOMPARE(qsizetype(ours.text.size()), expected.size());
        QVERIFY(QByteArray::fromStdString(ours.text) == expected);
    }

    void header_object()
    {
        QCOMPARE(corvane::pretty_json_object({}), std::string("{}"));
        const std::string text
            = corvane::pretty_json_object({{"Content-Type", "text/html; charset=\"utf-8\""},
                                           {"X-Caf\xC3\xA9", "\xF0\x9F\x98\x80"},
                                           {"X-Bad", "a\xFF"
                                                     "b"}});
        QCOMPARE(QByteArray::fromStdString(text),
                 QByteArray("{\n    \"Content-Type\": \"text/html; charset=\\\"utf-8\\\"\",\n"
                            "    \"X-Caf\\u00e9\": \"\\ud83d\\ude00\",\n"
                            "    \"X-Bad\": \"a\\ufffdb\"\n}"));
    }
};

QTEST_GUILESS_MAIN(TstPrettyJson)
#include "tst_pretty_json.moc"
