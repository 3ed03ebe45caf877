// The relaxed literal notation: the reader against Python's ast.literal_eval, the writer's
// round trips (and Python reading what it writes), deep nesting, and the filter reading order.
#include "core/db/mongo/filter_values.h"
#include "core/db/mongo/relaxed_literal.h"
#include "core/error.h"
#include "support/test_env.h"

#include <QProcess>
#include <QtTest>

#include <cmath>

using corvane::Json;
using corvane::read_filter;
using corvane::read_relaxed_literal;
using corvane::write_relaxed_literal;

namespace {

// Python's verdict on each text, one line each: "E" refused, "U" accepted but a value JSON
// cannot hold (set, bytes, complex, inf, non-text key, lone surrogate), "V <json>" the value.
const char *const ORACLE = R"PY(
import ast, json, sys
def conv(v):
    if isinstance(v, str):
        v.encode('utf-8')
    if v is None or isinstance(v, (bool, int, float, str)):
        return v
    if isinstance(v, (list, tuple)):
        return [conv(x) for x in v]
    if isinstance(v, dict) and all(isinstance(k, str) for k in v):
        return {conv(k): conv(x) for k, x in v.items()}
    raise TypeError(type(v).__name__)
for text in json.load(sys.stdin):
    try:
        value = ast.literal_eval(text)
    except Exception:
        print('E')
        continue
    try:
        print('V ' + json.dumps(conv(value), allow_nan=False))
    except Exception:
        print('U')
)PY";

QList<QByteArray> python_verdicts(const std::vector<std::string> &texts, QString &failure)
{
    const QString python = corvane::test::python3();
    if (python.isEmpty()) {
        failure = QStringLiteral("python3 is needed as the oracle");
        return {};
    }
    QProcess proc;
    proc.start(python, {QStringLiteral("-c"), QString::fromUtf8(ORACLE)});
    if (!proc.waitForStarted()) {
        failure = QStringLiteral("python3 did not start");
        return {};
    }
    proc.write(QByteArray::fromStdString(Json(texts).dump()));
    proc.closeWriteChannel();
    if (!proc.waitForFinished(-1) || proc.exitCode() != 0) {
        failure = QString::fromUtf8(proc.readAllStandardError());
        return {};
    }
    QList<QByteArray> lines = proc.readAllStandardOutput().split('\n');
    lines.removeLast();
    return lines;
}

// Equality that also tells integers from fractions and -0.0 from 0.0.
bool same_value(const Json &a, const Json &b)
{
    if (a.is_number_float() != b.is_number_float() || a.is_number() != b.is_number())
        return false;
    if (a.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        return x == y && std::signbit(x) == std::signbit(y);
    }
    if (a.is_array() || a.is_object()) {
        if (a.type() != b.type() || a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if ((a.is_object() && i.key() != j.key()) || !same_value(*i, *j))
                return false;
        }
        return true;
    }
    return a == b;
}

std::string nested(int depth, const char *open, const char *close, const char *inner = "")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

enum class Verdict { Agree, Stricter };

struct ReaderCase
{
    const char *name;
    std::string text;
    Verdict verdict;
};

std::vector<ReaderCase> reader_cases()
{
    using V = Verdict;
    return {
        // Accepted by both, same value.
        {"object", "{'a': 1}", V::Agree},
        {"double quotes", R"({"a": "b"})", V::Agree},
        {"words", "{'a': True, 'b': False, 'c': None}", V::Agree},
        {"trailing comma in list", "[1, 2, 3,]", V::Agree},
        {"trailing comma in object", "{'a': 1,}", V::Agree},
        {"tuple", "(1, 2)", V::Agree},
        {"one-tuple", "(1,)", V::Agree},
        {"nested tuples and lists", "((1, 2), [3, (4,)], {'k': (5, 6,)})", V::Agree},
        {"hex", "0x1F", V::Agree},
        {"hex upper prefix", "0XfF", V::Agree},
        {"negative hex", "-0x10", V::Agree},
        {"plus", "+5", V::Agree},
        {"minus", "-5", V::Agree},
        {"blank after sign", "- \t5", V::Agree},
        {"newline after sign inside brackets", "[-\n5]", V::Agree},
        {"zero", "0", V::Agree},
        {"zeros", "000", V::Agree},
        {"minus zero integer", "-0", V::Agree},
        {"minus zero fraction", "-0.0", V::Agree},
        {"fraction", "1.5", V::Agree},
        {"point first", ".5", V::Agree},
        {"point last", "5.", V::Agree},
        {"exponent", "1e5", V::Agree},
        {"exponent sign", "1E+5", V::Agree},
        {"signed small", "-.5e-3", V::Agree},
        {"point then exponent", "1.e5", V::Agree},
        {"leading zeros on a fraction", "0777.5", V::Agree},
        {"leading zeros before an exponent", "01e5", V::Agree},
        {"shortest double", "0.1", V::Agree},
        {"int64 max", "9223372036854775807", V::Agree},
        {"int64 min", "-9223372036854775808", V::Agree},
        {"uint64 max", "18446744073709551615", V::Agree},
        {"hex uint64 max", "0xFFFFFFFFFFFFFFFF", V::Agree},
        {"escaped single quote", "'it\\'s'", V::Agree},
        {"escaped double quote", R"("say \"hi\"")", V::Agree},
        {"other quote unescaped", "[\"'\", '\"']", V::Agree},
        {"backslash", "'a\\\\b'", V::Agree},
        {"named escapes", "'\\n\\r\\t\\a\\b\\f\\v'", V::Agree},
        {"hex and unicode escapes", "'\\x41\\u00e9\\U0001F600\\xff'", V::Agree},
        {"octal escapes", "'\\101\\0\\7\\777'", V::Agree},
        {"unknown escapes kept", "'\\q\\8\\9\\ '", V::Agree},
        {"line continuation in text", "'a\\\nb'", V::Agree},
        {"non-ASCII", "'é ✓ 😀 Ж'", V::Agree},
        {"raw C1 and line separator", "'\u0085\u2028'", V::Agree},
        {"nested", "{'a': {'b': [{'c': None}, []]}, 'd': {}}", V::Agree},
        {"repeated key: first place, last value", "{'a': 1, 'b': 2, 'a': 3}", V::Agree},
        {"line breaks inside brackets", "[\n 1,\r\n 2\r]", V::Agree},
        {"form feed inside brackets", "[\f1]", V::Agree},
        {"blank lines around", "\n\n{'a': 1}\n  \n", V::Agree},
        {"leading blanks", "  \t[]", V::Agree},
        {"empty object", "{}", V::Agree},
        {"dollar members", "{'_id': {'$oid': '65a1b2c3d4e5f60718293a4b'}}", V::Agree},
        {"numbers in a list", "[1, -2.5e-3, +0x1f, -0]", V::Agree},
        {"deepest allowed", nested(200, "[", "]"), V::Agree},
        {"deepest allowed, mixed", nested(100, "{'k': [", "]}", "1"), V::Agree},
        // Refused by both.
        {"lower-case true", "{'active': true}", V::Agree},
        {"lower-case null", "null", V::Agree},
        {"longer word", "Truex", V::Agree},
        {"name", "x", V::Agree},
        {"sign on a word", "-True", V::Agree},
        {"two signs", "--5", V::Agree},
        {"sign on a text", "-'a'", V::Agree},
        {"leading zeros on an integer", "0777", V::Agree},
        {"unterminated", "'abc", V::Agree},
        {"raw line break in text", "'a\nb'", V::Agree},
        {"missing comma", "[1 2]", V::Agree},
        {"only a comma", "[,]", V::Agree},
        {"object only a comma", "{,}", V::Agree},
        {"double comma", "[1,,2]", V::Agree},
        {"missing colon", "{'a' 1}", V::Agree},
        {"line break after sign at top", "-\n5", V::Agree},
        {"indented after blank line", "\n 5", V::Agree},
        {"short hex escape", "'\\x4'", V::Agree},
        {"short unicode escape", "'\\u12'", V::Agree},
        {"escape beyond Unicode", "'\\U00110000'", V::Agree},
        {"unclosed list", "[1, 2", V::Agree},
        {"extra brace", "{'a': 1}}", V::Agree},
        {"two values", "1 2", V::Agree},
        {"empty", "", V::Agree},
        {"blank", "   ", V::Agree},
        {"exponent without digits", "1e", V::Agree},
        {"hex without digits", "0x", V::Agree},
        {"bad hex digit", "0xg", V::Agree},
        {"two points", "5.5.5", V::Agree},
        {"too deep", nested(201, "[", "]"), V::Agree},
        // Python accepts these; the notation deliberately does not.
        {"empty tuple", "()", V::Stricter},
        {"grouping parentheses", "(5)", V::Stricter},
        {"integer key", "{1: 2}", V::Stricter},
        {"set", "{1, 2}", V::Stricter},
        {"bytes", "b'x'", V::Stricter},
        {"u prefix", "u'x'", V::Stricter},
        {"raw text", "r'\\d'", V::Stricter},
        {"complex", "1j", V::Stricter},
        {"underscores in digits", "1_000", V::Stricter},
        {"octal", "0o7", V::Stricter},
        {"binary", "0b1", V::Stricter},
        {"adjacent texts", "'a' 'b'", V::Stricter},
        {"triple quotes", "'''a'''", V::Stricter},
        {"named escape", "'\\N{BULLET}'", V::Stricter},
        {"lone surrogate", "'\\ud800'", V::Stricter},
        {"escaped surrogate pair stays two halves in Python", "'\\ud83d\\ude00'", V::Stricter},
        {"beyond uint64", "18446744073709551616", V::Stricter},
        {"below int64", "-9223372036854775809", V::Stricter},
        {"overflowing fraction", "1e400", V::Stricter},
        {"comment", "1 # note", V::Stricter},
        {"form feed at top", "\f5", V::Stricter},
        {"backslash continuation", "[1,\\\n2]", V::Stricter},
    };
}

// Values the writer must carry through its own reader (and Python's) unchanged.
std::vector<std::pair<const char *, Json>> writer_cases()
{
    std::string controls;
    for (int c = 0; c < 0x20; ++c)
        controls += static_cast<char>(c);
    controls += "\x7f\u0080\u0085\u009f\u2028\u2029";
    return {
        {"quotes and backslashes", Json("it's \"quoted\" \\ \\' \\\\")},
        {"control characters", Json(controls)},
        {"NUL inside", Json(std::string("a\0b", 3))},
        {"non-ASCII", Json("é ✓ 😀 Ж \u00a0 \u200d \U0010FFFF")},
        {"empty text", Json("")},
        {"words", Json::array({true, false, nullptr})},
        {"integers", Json::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max(),
                                  std::numeric_limits<std::uint64_t>::max()})},
        {"doubles", Json::array({0.1, 1.0, -0.0, 100.0, 1e16, 1e-7, 5e-324, 123456.789,
                                 1.7976931348623157e308, -2.5})},
        {"nested",
         Json::parse("{\"a\": {\"b\": [1, {\"c\": \"x'y\"}, []]}, \"e\": {}, \"\": [[]]}")},
        {"keys needing escapes", Json::parse("{\"it's\": 1, \"a\\\\b\": 2, \"line\\nbreak\": 3}")},
        {"order kept", Json::parse(R"({"z": 1, "a": 2, "m": 3})")},
    };
}

} // namespace

class TstRelaxedLiteral : public QObject
{
    Q_OBJECT

    QHash<QByteArray, QByteArray> verdicts_; // text -> Python's line

private slots:
    void initTestCase()
    {
        std::vector<std::string> texts;
        for (const auto &c : reader_cases())
            texts.push_back(c.text);
        for (const auto &[name, value] : writer_cases())
            texts.push_back(write_relaxed_literal(value));
        QString failure;
        const QList<QByteArray> lines = python_verdicts(texts, failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(lines.size(), qsizetype(texts.size()));
        for (std::size_t i = 0; i < texts.size(); ++i)
            verdicts_.insert(QByteArray::fromStdString(texts[i]), lines[qsizetype(i)]);
    }

    void reader_matches_python_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("stricter");
        for (const auto &c : reader_cases())
            QTest::newRow(c.name) << QByteArray::fromStdString(c.text)
                                  << (c.verdict == Verdict::Stricter);
    }

    void reader_matches_python()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, stricter);
        const QByteArray verdict = verdicts_.value(text);
        const auto mine = read_relaxed_literal(text.toStdString());
        if (stricter) {
            QVERIFY2(verdict == "U" || verdict.startsWith("V "),
                     "Python refuses it too: the row belongs with the others");
            QVERIFY2(!mine, mine ? mine->dump().c_str() : "");
            return;
        }
        if (verdict == "E") {
            QVERIFY2(!mine, mine ? mine->dump().c_str() : "");
            return;
        }
        QVERIFY2(verdict.startsWith("V "), verdict.constData());
        QVERIFY2(mine.has_value(), "refused, but Python reads it");
        const Json expected = Json::parse(verdict.mid(2).toStdString());
        QVERIFY2(same_value(*mine, expected),
                 (mine->dump() + " vs Python " + expected.dump()).c_str());
    }

    void reader_refuses_invalid_utf8_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("invalid byte in text") << QByteArray("'a\xff'");
        QTest::newRow("truncated sequence") << QByteArray("'\xc3'");
        QTest::newRow("encoded surrogate") << QByteArray("'\xed\xa0\x80'");
        QTest::newRow("overlong") << QByteArray("'\xc0\xaf'");
        QTest::newRow("NUL byte") << QByteArray("'a\0b'", 5);
    }

    void reader_refuses_invalid_utf8()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!read_relaxed_literal(std::string_view(text.constData(), size_t(text.size()))));
    }

    void writer_round_trips_data()
    {
        QTest::addColumn<Json>("value");
        for (const auto &[name, value] : writer_cases())
            QTest::newRow(name) << value;
    }

    void writer_round_trips()
    {
        QFETCH(Json, value);
        const std::string text = write_relaxed_literal(value);
        QVERIFY2(text.find_first_of("\n\r") == std::string::npos, text.c_str());
        for (const char *breaker : {"\u0085", "\u2028", "\u2029"})
            QVERIFY2(text.find(breaker) == std::string::npos, text.c_str());
        const auto back = read_relaxed_literal(text);
        QVERIFY2(back.has_value(), text.c_str());
        QVERIFY2(same_value(*back, value), (back->dump() + " from " + text).c_str());
        // Python, reading the same line, finds the same value.
        const QByteArray verdict = verdicts_.value(QByteArray::fromStdString(text));
        QVERIFY2(verdict.startsWith("V "), (verdict.toStdString() + " for " + text).c_str());
        QVERIFY2(same_value(Json::parse(verdict.mid(2).toStdString()), value), text.c_str());
    }

    void writer_layout_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("document") << Json::parse(R"({"a": 1, "b": [true, null, "x"]})")
                                  << QByteArray("{'a': 1, 'b': [True, None, 'x']}");
        QTest::newRow("empty containers")
            << Json::parse(R"({"o": {}, "a": []})") << QByteArray("{'o': {}, 'a': []}");
        QTest::newRow("quotes and backslash")
            << Json("it's a\\b \"q\"") << QByteArray("'it\\'s a\\\\b \"q\"'");
        QTest::newRow("control characters") << Json("\t\n\r\x01\x1f\x7f\u0085\u2028")
                                            << QByteArray("'\\t\\n\\r\\x01\\x1f\\x7f\\x85\\u2028'");
        QTest::newRow("invalid UTF-8 replaced") << Json(std::string("a\xff") + "b")
                                                << QByteArray("'a\xef\xbf\xbd"
                                                              "b'");
        QTest::newRow("whole doubles keep a point")
            << Json::array({1.0, -0.0, 1e16, 0.5}) << QByteArray("[1.0, -0.0, 1e+16, 0.5]");
    }

    void writer_layout()
    {
        QFETCH(Json, value);
        QFETCH(QByteArray, text);
        QCOMPARE(QByteArray::fromStdString(write_relaxed_literal(value)), text);
    }

    void deep_nesting_does_not_overflow_the_stack()
    {
        // Deep enough that one stack frame per level would overflow the stack (also under ASan).
        const int depth = 300000;
        QVERIFY(!read_relaxed_literal(nested(depth, "[", "]")));
        QVERIFY(!read_relaxed_literal(std::string(depth, '{')));
        QVERIFY(!read_relaxed_literal(nested(depth, "(", ",)")));

        Json deep = Json::array();
        Json *inner = &deep;
        for (int i = 1; i < depth; ++i)
            inner = &inner->emplace_back(Json::array());
        const std::string text = write_relaxed_literal(deep);
        QVERIFY(text == nested(depth, "[", "]"));

        // Too deep for every reading: the filter fails, saying so.
        for (const std::string &text :
             {nested(depth, "[", "]"), nested(corvane::MAX_LITERAL_DEPTH + 1, "[", "]")}) {
            const corvane::FilterReading reading = corvane::read_filter_text(text);
            QVERIFY(!reading.value);
            QCOMPARE(reading.reason, std::string("nesting deeper than 200 levels"));
            QCOMPARE(reading.stop, std::size_t(corvane::MAX_LITERAL_DEPTH));
        }
        const std::string deepest = nested(corvane::MAX_LITERAL_DEPTH, "{\"k\":", "}", "1");
        QVERIFY(read_filter(deepest) == Json::parse(deepest));
    }

    void filter_reading_order_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected"); // JSON
        QTest::newRow("exactly {}") << QByteArray("{}") << QByteArray("{}");
        QTest::newRow("JSON") << QByteArray(R"({"age": 30})") << QByteArray(R"({"age": 30})");
        QTest::newRow("relaxed") << QByteArray("{'age': 30}") << QByteArray(R"({"age": 30})");
        QTest::newRow("JSON and relaxed words mixed")
            << QByteArray("{'active': true, 'a': False}")
            << QByteArray(R"({"active": true, "a": false})");
        QTest::newRow("shell: lower-case words")
            << QByteArray("{'a': null, 'b': [true, false]}")
            << QByteArray(R"({"a": null, "b": [true, false]})");
        QTest::newRow("shell: keys without quotes")
            << QByteArray("{age: {$gt: 30}, _id2: 1, n\u00e4me: 'x'}")
            << QByteArray(R"({"age": {"$gt": 30}, "_id2": 1, "n\u00e4me": "x"})");
        QTest::newRow("shell: NumberLong") << QByteArray("{n: NumberLong(9007199254740993)}")
                                           << QByteArray(R"({"n": 9007199254740993})");
        QTest::newRow("JSON words fail JSON, then relaxed reads True")
            << QByteArray(R"({"a": True})") << QByteArray(R"({"a": true})");
        QTest::newRow("trailing comma: relaxed")
            << QByteArray(R"({"a": 1,})") << QByteArray(R"({"a": 1})");
        QTest::newRow("JSON first: a number beyond 64 bits stays JSON's fraction")
            << QByteArray(R"({"n": 18446744073709551616})")
            << QByteArray(R"({"n": 1.8446744073709552e19})");
        QTest::newRow("$oid stays a member (JSON)")
            << QByteArray(R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}})")
            << QByteArray(R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}})");
        QTest::newRow("$oid stays a member (relaxed)")
            << QByteArray("{'_id': {'$oid': '65a1'}}")
            << QByteArray(R"({"_id": {"$oid": "65a1"}})");
        QTest::newRow("not an object is passed on") << QByteArray("[1, 2]") << QByteArray("[1, 2]");
        QTest::newRow("relaxed tuple") << QByteArray("(1, 'a')") << QByteArray(R"([1, "a"])");
    }

    void filter_reading_order()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        const Json value = read_filter(text.toStdString());
        QVERIFY2(same_value(value, Json::parse(expected.toStdString())), value.dump().c_str());
    }

    // The shell's ObjectId and ISODate become values JSON has no type for (no reading of a
    // user's "$oid" member makes one).
    void filter_shell_values_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("object_id"); // hex, or empty
        QTest::addColumn<qint64>("millis");
        QTest::newRow("ObjectId") << QByteArray("{_id: ObjectId(\"507F1f77bcf86cd799439011\")}")
                                  << QByteArray("507f1f77bcf86cd799439011") << qint64(0);
        QTest::newRow("ISODate UTC") << QByteArray("{d: ISODate('2024-01-02T03:04:05.678Z')}")
                                     << QByteArray() << qint64(1704164645678);
        QTest::newRow("ISODate without offset is UTC")
            << QByteArray("{d: ISODate(\"2024-01-02T03:04:05\")}") << QByteArray()
            << qint64(1704164645000);
        QTest::newRow("ISODate with offset")
            << QByteArray("{d: ISODate('2024-01-02T04:04:05+01:00')}") << QByteArray()
            << qint64(1704164645000);
        QTest::newRow("ISODate date only")
            << QByteArray("{d: ISODate('1969-12-31')}") << QByteArray() << qint64(-86400000);
    }

    void filter_shell_values()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, object_id);
        QFETCH(qint64, millis);
        const Json filter = read_filter(text.toStdString());
        QCOMPARE(filter.size(), std::size_t(1));
        const Json &value = filter.front();
        if (!object_id.isEmpty()) {
            const auto bytes = corvane::object_id_of(value);
            QVERIFY(bytes);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes->data()), 12).toHex(),
                     object_id);
            QVERIFY(!corvane::date_of(value));
        } else {
            QCOMPARE(corvane::date_of(value), std::optional<std::int64_t>(millis));
            QVERIFY(!corvane::object_id_of(value));
        }
    }

    // A text that no reading accepts fails, naming the line and column where reading stopped.
    void filter_unreadable_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("garbage") << QByteArray("status = 'open'")
                                 << "reading stopped at line 1, column 1 (an unknown word)";
        QTest::newRow("misspelt word")
            << QByteArray("{'a': ture}") << "line 1, column 7 (an unknown word)";
        QTest::newRow("second line, column in characters")
            << QByteArray("{\n 'é': 1 'b': 2}") << "line 2, column 9 (expected \",\" or \"}\")";
        QTest::newRow("unclosed text")
            << QByteArray("{'a': 'x}") << "column 7 (a text without its closing quote)";
        QTest::newRow("text after the value")
            << QByteArray("{} {}") << "column 4 (text after the value)";
        QTest::newRow("key without quotes is not a value")
            << QByteArray("{a: b}") << "column 5 (an unknown word)";
        QTest::newRow("$oid stays no ObjectId")
            << QByteArray("{_id: $oid('65a1')}") << "column 7 (unexpected character)";
    }

    void filter_unreadable()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            const Json value = read_filter(text.toStdString());
            QFAIL(("read as " + value.dump()).c_str());
        } catch (const corvane::Error &error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith("The filter cannot be read: "),
                     error.what());
            QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(TstRelaxedLiteral)
#include "tst_relaxed_literal.moc"
