// The file layout must equal what Python's json.dumps(value, indent=4) writes, byte for byte.
#include "core/config/json_text.h"
#include "support/test_env.h"

#include <QProcess>
#include <QtTest>

using corvane::Json;

// Checks the two halves of the file format: to_config_text against the output of a real Python,
// and parse_json_text against input it has to refuse.
class TstJsonText : public QObject
{
    Q_OBJECT

private slots:
    void matches_python_data()
    {
        QTest::addColumn<QByteArray>("input");
        // Inputs are compact UTF-8 JSON; both writers reformat them.
        QTest::newRow("latin letter") << QByteArray("{\"name\": \"Caf\\u00e9 é\"}");
        QTest::newRow("emoji needs surrogates") << QByteArray("{\"e\": \"\xF0\x9F\x98\x80 x\"}");
        QTest::newRow("bmp edge") << QByteArray("[\"\xEF\xBF\xBF\", \"\xE2\x80\xA8\"]");
        QTest::newRow("control characters")
            << QByteArray("[\"\\u0000\\u0001\\u001f\\u007f\", \"\\b\\f\\n\\r\\t\"]");
        QTest::newRow("quotes backslash slash") << QByteArray("{\"q\": \"a\\\"b\\\\c/d\"}");
        QTest::newRow("empty containers") << QByteArray("{\"o\": {}, \"a\": [], \"n\": [{}, []]}");
        QTest::newRow("nested order kept") << QByteArray(
            "{\"z\": 1, \"a\": {\"y\": [3, 2, 1], \"b\": {\"d\": null, \"c\": true}}}");
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so integers must not pass
        // through floating point. The next but one is the smallest 64-bit integer.
        QTest::newRow("numbers and literals")
            << QByteArray("[0, -1, 9007199254740993, -9223372036854775808, true, false, null]");
        QTest::newRow("empty top level object") << QByteArray("{}");
        QTest::newRow("key escapes") << QByteArray("{\"k\xC3\xA9y\\n\": \"v\"}");
    }

    void matches_python()
    {
        QFETCH(QByteArray, input);
        // A missing interpreter fails the test instead of skipping it, since nothing else here
        // knows the right layout.
        const QString python = corvane::test::python3();
        if (python.isEmpty())
            QFAIL("python3 is needed as the layout oracle");

        QProcess proc;
        proc.start(python, {QStringLiteral("-c"),
                            QStringLiteral("import json,sys; sys.stdout.write(json.dumps("
                                           "json.loads(sys.stdin.buffer.read().decode('utf-8')),"
                                           " indent=4))")});
        QVERIFY(proc.waitForStarted());
        proc.write(input);
        // Python reads its input to the end, so without closing the channel it would wait and
        // waitForFinished() would time out.
        proc.closeWriteChannel();
        QVERIFY(proc.waitForFinished());
        QCOMPARE(proc.exitCode(), 0);
        const QByteArray expected = proc.readAllStandardOutput();

        const auto parsed = corvane::parse_json_text(input.toStdString());
        QVERIFY2(parsed.value.has_value(), parsed.error.c_str());
        const std::string ours = corvane::to_config_text(*parsed.value);
        QCOMPARE(QByteArray::fromStdString(ours), expected);
    }

    void rejects_what_is_not_json_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("syntax") << QByteArray("{\"a\": ");
        // C3 opens a two-byte sequence, but 28 is not a continuation byte.
        QTest::newRow("invalid utf-8") << QByteArray("{\"a\": \"\xC3\x28\"}");
        QTest::newRow("trailing garbage") << QByteArray("{} x");
    }

    void rejects_what_is_not_json()
    {
        QFETCH(QByteArray, input);
        const auto parsed = corvane::parse_json_text(input.toStdString());
        // A refusal has two sides: no value, and a message that a caller can show.
        QVERIFY(!parsed.value.has_value());
        QVERIFY(!parsed.error.empty());
    }
};

QTEST_GUILESS_MAIN(TstJsonText)
#include "tst_json_text.moc"
