// Cell texts of MongoDB values: one row per BSON type and the tricky values of each, and
// documents/arrays that read back through the relaxed reader to the value libbson sees.
#include "core/db/mongo/relaxed_literal.h"
#include "core/db/results/cell_text.h"

#include <QtTest>

#include <cmath>
#include <limits>

using corvane::bson_cell_text;
using corvane::Json;

namespace {

// The bytes of a document whose field "v" holds the value under test.
template <typename Fill> QByteArray doc(Fill &&fill)
{
    // The buffer belongs to the bson_t, so the QByteArray must copy it before bson_destroy
    // releases it. Returning plain bytes spares the callers any cleanup.
    bson_t b;
    bson_init(&b);
    fill(&b);
    QByteArray bytes(reinterpret_cast<const char *>(bson_get_data(&b)), qsizetype(b.len));
    bson_destroy(&b);
    return bytes;
}

// A document built from (relaxed or canonical) extended JSON: handy for nested values.
QByteArray from_json(const char *json)
{
    // The length of -1 makes libbson measure the text itself. Bad JSON ends the whole run through
    // qFatal, since it would be a mistake in the test data and not a test result.
    bson_error_t error;
    bson_t *b = bson_new_from_json(reinterpret_cast<const std::uint8_t *>(json), -1, &error);
    if (!b)
        qFatal("bad test JSON %s: %s", json, error.message);
    QByteArray bytes(reinterpret_cast<const char *>(bson_get_data(b)), qsizetype(b->len));
    bson_destroy(b);
    return bytes;
}

// Takes 24 hex digits. The result is a plain value, so nothing has to be freed.
bson_oid_t oid(const char *hex)
{
    bson_oid_t o;
    bson_oid_init_from_string(&o, hex);
    return o;
}

bson_decimal128_t decimal(const char *text)
{
    bson_decimal128_t d;
    bson_decimal128_from_string(text, &d);
    return d;
}

// The iterator at "v" of `bytes`; the bytes must outlive it.
bool find_v(const QByteArray &bytes, bson_t &b, bson_iter_t &it)
{
    // bson_init_static borrows the bytes without copying, and the iterator points into the same
    // memory. That is why the caller supplies both b and it. False means a bad length or no field
    // "v".
    return bson_init_static(&b, reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                            std::size_t(bytes.size()))
           && bson_iter_init_find(&it, &b, "v");
}

// Stricter than the == of the JSON type, which takes 2 and 2.0 as equal and also 0.0 and -0.0. A
// cell text that lost the ".0" or the minus sign would slip through there.
bool same_value(const Json &a, const Json &b)
{
    if (a.is_number_float() != b.is_number_float() || a.is_number() != b.is_number())
        return false;
    if (a.is_number_float())
        return a.get<double>() == b.get<double>()
               && std::signbit(a.get<double>()) == std::signbit(b.get<double>());
    if (a.is_structured()) {
        if (a.type() != b.type() || a.size() != b.size())
            return false;
        // Equal sizes were checked above, so j cannot run past its end. Walking both sides
        // together also makes the order of keys count. key() is valid for objects alone, hence the
        // is_object() test before it.
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if ((a.is_object() && i.key() != j.key()) || !same_value(*i, *j))
                return false;
        return true;
    }
    // Left over here are integers, strings, booleans and null, for which plain equality is exact.
    return a == b;
}

// One row per value: the document holding it as "v", and its cell text.
void add_cell_rows()
{
    // These helpers wrap one value each as field "v". The -1 arguments tell libbson to take the
    // length of a key or text from its terminating zero.
    const auto utf8 = [](const char *s) {
        return doc([s](bson_t *b) { bson_append_utf8(b, "v", -1, s, -1); });
    };
    const auto i32
        = [](int v) { return doc([v](bson_t *b) { bson_append_int32(b, "v", -1, v); }); };
    const auto i64
        = [](std::int64_t v) { return doc([v](bson_t *b) { bson_append_int64(b, "v", -1, v); }); };
    const auto dbl
        = [](double v) { return doc([v](bson_t *b) { bson_append_double(b, "v", -1, v); }); };
    const auto date = [](std::int64_t v) {
        return doc([v](bson_t *b) { bson_append_date_time(b, "v", -1, v); });
    };
    const auto dec = [](const char *v) {
        return doc([v](bson_t *b) {
            // The append call takes a pointer, so the parsed decimal needs a named variable.
            const bson_decimal128_t d = decimal(v);
            bson_append_decimal128(b, "v", -1, &d);
        });
    };

    QTest::newRow("text") << utf8("hello") << "hello";
    // Text at the top of a cell is shown raw, without quotes or escapes. Inside a document or an
    // array it is quoted, as the rows further down show.
    QTest::newRow("text kept as it is") << utf8("a, 'b'\n\"c\"\t") << "a, 'b'\n\"c\"\t";
    QTest::newRow("empty text") << utf8("") << "";
    QTest::newRow("non-ASCII text") << utf8("Zoë ✓ 😀") << "Zoë ✓ 😀";
    QTest::newRow("int32") << i32(-42) << "-42";
    QTest::newRow("int32 max") << i32(2147483647) << "2147483647";
    QTest::newRow("int64 min") << i64(std::numeric_limits<std::int64_t>::min())
                               << "-9223372036854775808";
    // This is 2^53 + 1. Going through a double would turn it into 9007199254740992.
    QTest::newRow("int64 beyond doubles") << i64(9007199254740993) << "9007199254740993";
    QTest::newRow("true") << doc([](bson_t *b) { bson_append_bool(b, "v", -1, true); }) << "True";
    QTest::newRow("false") << doc([](bson_t *b) { bson_append_bool(b, "v", -1, false); })
                           << "False";
    QTest::newRow("null") << doc([](bson_t *b) { bson_append_null(b, "v", -1); }) << "None";
    QTest::newRow("undefined") << doc([](bson_t *b) { bson_append_undefined(b, "v", -1); })
                               << "None";
    QTest::newRow("double") << dbl(1.5) << "1.5";
    // The ".0" must stay, as it is all that tells a whole double from an integer in the cell.
    QTest::newRow("whole double") << dbl(2.0) << "2.0";
    QTest::newRow("shortest double") << dbl(0.1) << "0.1";
    QTest::newRow("third") << dbl(1.0 / 3) << "0.3333333333333333";
    // Large and small values switch to an exponent with a sign and at least two digits, the way
    // Python prints floats: 1e+16 and 1e-07.
    QTest::newRow("large double") << dbl(1e16) << "1e+16";
    QTest::newRow("small double") << dbl(1e-7) << "1e-07";
    QTest::newRow("negative zero") << dbl(-0.0) << "-0.0";
    QTest::newRow("NaN") << dbl(std::nan("")) << "nan";
    QTest::newRow("infinity") << dbl(-HUGE_VAL) << "-inf";
    QTest::newRow("ObjectId lower case") << doc([](bson_t *b) {
        const bson_oid_t o = oid("65A1B2C3D4E5F60718293A4B");
        bson_append_oid(b, "v", -1, &o);
    }) << "65a1b2c3d4e5f60718293a4b";
    // 1704164645678 splits into 1704164645 seconds and 678 milliseconds.
    QTest::newRow("date") << date(1704164645678) << "2024-01-02T03:04:05.678Z";
    QTest::newRow("epoch") << date(0) << "1970-01-01T00:00:00.000Z";
    // The division into days and milliseconds has to round down. Rounding toward zero would put -1
    // on 1970-01-01 with a negative time of day.
    QTest::newRow("just before epoch") << date(-1) << "1969-12-31T23:59:59.999Z";
    QTest::newRow("leap day") << date(951868799999) << "2000-02-29T23:59:59.999Z";
    // 1900 is divisible by 100 but not by 400, so March 1 directly follows February 28. The row
    // above covers 2000, which does have a leap day.
    QTest::newRow("1900 is no leap year") << date(-2203891200000) << "1900-03-01T00:00:00.000Z";
    QTest::newRow("year 1") << date(-62135596800000) << "0001-01-01T00:00:00.000Z";
    QTest::newRow("year 0") << date(-62167219200000) << "0000-01-01T00:00:00.000Z";
    // Years outside 0 to 9999 take a sign and at least six digits. One millisecond before year 0
    // therefore gives -000001, and the first moment after 9999 gives +010000.
    QTest::newRow("before year 0") << date(-62167219200001) << "-000001-12-31T23:59:59.999Z";
    QTest::newRow("last of year 9999") << date(253402300799999) << "9999-12-31T23:59:59.999Z";
    QTest::newRow("year 10000") << date(253402300800000) << "+010000-01-01T00:00:00.000Z";
    QTest::newRow("binary") << doc([](bson_t *b) {
        const std::uint8_t bytes[] = {0x00, 0xff, 0x10, 0xab};
        bson_append_binary(b, "v", -1, BSON_SUBTYPE_BINARY, bytes, 4);
    }) << "00ff10ab";
    // Zero bytes give an empty text, and the null pointer is fine to pass because no byte is read.
    QTest::newRow("empty binary") << doc([](bson_t *b) {
        bson_append_binary(b, "v", -1, BSON_SUBTYPE_BINARY, nullptr, 0);
    }) << "";
    // The trailing zero is part of a decimal's value as stored, so the text must not shorten 1.10
    // to 1.1.
    QTest::newRow("decimal keeps its digits") << dec("1.10") << "1.10";
    QTest::newRow("decimal large")
        << dec("-123456789012345678901234567890.12") << "-123456789012345678901234567890.12";
    QTest::newRow("decimal NaN") << dec("NaN") << "NaN";
    QTest::newRow("regex") << doc([](bson_t *b) { bson_append_regex(b, "v", -1, "^a.*", "i"); })
                           << "/^a.*/i";
    QTest::newRow("code") << doc([](bson_t *b) {
        bson_append_code(b, "v", -1, "function () { return 1; }");
    }) << "function () { return 1; }";
    QTest::newRow("symbol") << doc([](bson_t *b) { bson_append_symbol(b, "v", -1, "sym", -1); })
                            << "sym";
    QTest::newRow("timestamp") << doc([](bson_t *b) {
        bson_append_timestamp(b, "v", -1, 1700000000, 7);
    }) << "Timestamp(1700000000, 7)";
    QTest::newRow("min key") << doc([](bson_t *b) { bson_append_minkey(b, "v", -1); }) << "MinKey";
    QTest::newRow("max key") << doc([](bson_t *b) { bson_append_maxkey(b, "v", -1); }) << "MaxKey";
    QTest::newRow("DBPointer") << doc([](bson_t *b) {
        const bson_oid_t o = oid("65a1b2c3d4e5f60718293a4b");
        bson_append_dbpointer(b, "v", -1, "users", &o);
    }) << "DBPointer('users', 65a1b2c3d4e5f60718293a4b)";
    // Backslashes pass two layers here: the C++ literal gives JSON, whose value is x'y\z. In the
    // cell the quote and the backslash are each escaped, giving 'x\'y\\z'.
    QTest::newRow("document") << from_json(
        "{\"v\": {\"a\": 1, \"b\": \"x'y\\\\z\", \"c\": [true, null, false], \"d\": {}}}")
                              << "{'a': 1, 'b': 'x\\'y\\\\z', 'c': [True, None, False], 'd': {}}";
    QTest::newRow("array") << from_json(R"({"v": [1, "two", 3.5, [], 2.0]})")
                           << "[1, 'two', 3.5, [], 2.0]";
    QTest::newRow("empty document") << from_json(R"({"v": {}})") << "{}";
    QTest::newRow("empty array") << from_json(R"({"v": []})") << "[]";
    // Characters below U+0100 without a short escape use two hex digits, so U+0085 becomes \x85,
    // while U+2028 needs the four-digit form. Keys are escaped like values, as it's shows.
    QTest::newRow("control characters and key escapes")
        << from_json("{\"v\": {\"it's\": \"a\\nb\\r\\t\\u0000\\u007f\\u0085\\u2028\"}}")
        << "{'it\\'s': 'a\\nb\\r\\t\\x00\\x7f\\x85\\u2028'}";
    // The base64 text AP8= stands for the bytes 00 ff. The 64-bit integer and the NaN stay
    // unquoted because they are numbers, whereas the decimal is quoted.
    QTest::newRow("other types inside are quoted cell texts")
        << from_json("{\"v\": {\"_id\": {\"$oid\": \"65a1b2c3d4e5f60718293a4b\"}, "
                     "\"at\": {\"$date\": {\"$numberLong\": \"1704164645678\"}}, "
                     "\"bin\": {\"$binary\": {\"base64\": \"AP8=\", \"subType\": \"00\"}}, "
                     "\"dec\": {\"$numberDecimal\": \"1.10\"}, "
                     "\"n\": {\"$numberLong\": \"9007199254740993\"}, "
                     "\"nan\": {\"$numberDouble\": \"NaN\"}}}")
        << "{'_id': '65a1b2c3d4e5f60718293a4b', 'at': '2024-01-02T03:04:05.678Z', "
           "'bin': '00ff', 'dec': '1.10', 'n': 9007199254740993, 'nan': nan}";
}

} // namespace

// The rows fix the exact cell text of single values. The other tests cover what a table cannot:
// the ends of the date range, broken UTF-8, reading containers back, and extreme nesting.
class TstCellText : public QObject
{
    Q_OBJECT

private slots:
    void cell_text_data()
    {
        QTest::addColumn<QByteArray>("bson");
        QTest::addColumn<QString>("text");
        add_cell_rows();
    }

    // find_v borrows the fetched bytes, which stay alive until the end of the function and so
    // outlast the iterator.
    void cell_text()
    {
        QFETCH(QByteArray, bson);
        QFETCH(QString, text);
        bson_t b;
        bson_iter_t it;
        QVERIFY(find_v(bson, b, it));
        QCOMPARE(bson_cell_text(it), text);
    }

    // Far outside any calendar a server sends, yet valid BSON: no overflow, still ISO-shaped.
    void extreme_dates_data()
    {
        QTest::addColumn<qint64>("millis");
        QTest::newRow("earliest") << std::numeric_limits<qint64>::min();
        QTest::newRow("latest") << std::numeric_limits<qint64>::max();
    }

    void extreme_dates()
    {
        QFETCH(qint64, millis);
        const QString text = QString::fromStdString(corvane::iso_utc_millis(millis));
        // The sign is required, since both dates lie far outside the years 0 to 9999. The number
        // of year digits is open above six: the extremes are about 292 million years away from
        // 1970.
        static const QRegularExpression iso(
            QStringLiteral(R"(^[+-]\d{6,}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
        QVERIFY2(iso.match(text).hasMatch(), qPrintable(text));
        QCOMPARE(text.startsWith(u'-'), millis < 0);
    }

    void invalid_utf8_text()
    {
        const QByteArray bson = doc([](bson_t *b) {
            // The length of 3 is given because the text is not valid UTF-8. The literal is split
            // in two since b is a hex digit and would otherwise be read as part of the \xff
            // escape.
            bson_append_utf8(b, "v", -1,
                             "a\xff"
                             "b",
                             3);
        });
        bson_t b;
        bson_iter_t it;
        QVERIFY(find_v(bson, b, it));
        // One bad byte gives one replacement character, and the text after it is kept.
        QCOMPARE(bson_cell_text(it), QStringLiteral("a\uFFFDb"));

        const QByteArray nested = doc([](bson_t *b) {
            bson_t child;
            bson_append_document_begin(b, "v", -1, &child);
            bson_append_utf8(&child, "k", -1,
                             "a\xff"
                             "b",
                             3);
            // The child has to be closed before the parent is used, as this completes the parent's
            // length.
            bson_append_document_end(b, &child);
        });
        // b and it can be reused because a static bson_t owns no memory. From here on they refer
        // to the nested bytes.
        QVERIFY(find_v(nested, b, it));
        QCOMPARE(bson_cell_text(it), QStringLiteral("{'k': 'a\uFFFDb'}"));
    }

    // A document's or array's cell reads back through the relaxed reader to the same value that
    // libbson itself writes as relaxed extended JSON (for the types both notations share).
    void containers_read_back_data()
    {
        QTest::addColumn<QByteArray>("bson");
        QTest::newRow("flat") << from_json(R"({"v": {"a": 1, "b": "t", "c": true, "d": null}})");
        // The values sit on edges: 2147483648 is one past the 32-bit range, followed by the
        // smallest 64-bit integer, a whole double, negative zero and the smallest positive double.
        QTest::newRow("numbers") << from_json(
            R"({"v": [0, -1, 2147483648, -9223372036854775808, 0.1, 2.0, -0.0, 1e300, 5e-324]})");
        QTest::newRow("texts") << from_json(
            "{\"v\": [\"'\", \"\\\"\", \"\\\\\", \"\\\\'\", \"a\\nb\", \"\\u0001\\u001f\", \"é😀\", "
            "\"\\u2029\", \"\"]}");
        QTest::newRow("nested") << from_json("{\"v\": {\"a\": [{\"b\": {\"c\": [[], {}, [1, [2, "
                                             "[3]]]]}}], \"key with 'quote'\": {}}}");
    }

    void containers_read_back()
    {
        QFETCH(QByteArray, bson);
        bson_t b;
        bson_iter_t it;
        QVERIFY(find_v(bson, b, it));
        const std::string cell = corvane::bson_cell_text_utf8(it);
        const auto value = corvane::read_relaxed_literal(cell);
        QVERIFY2(value.has_value(), cell.c_str());

        // libbson's own relaxed extended JSON of the whole document, member "v".
        char *json = bson_as_relaxed_extended_json(&b, nullptr);
        // Both sides start from the same BSON, so the reader's result is held against libbson's
        // view and not against a hand-written expectation.
        const Json expected = Json::parse(json).at("v");
        // libbson allocated the string, so it must go back through bson_free and not free or
        // delete.
        bson_free(json);
        QVERIFY2(same_value(*value, expected), (cell + " vs libbson " + expected.dump()).c_str());
    }

    void deep_documents_do_not_overflow_the_stack()
    {
        // Far deeper than a server stores, as a hostile server could still send it. Written as
        // raw bytes: each level is {"k": <next>}, the innermost {"x": 1}.
        const int depth = 100000;
        // BSON stores its integers with the lowest byte first, whatever the byte order of the
        // machine running the test.
        const auto put_int32 = [](QByteArray &out, std::int32_t v) {
            for (int i = 0; i < 4; ++i)
                out += char((v >> (8 * i)) & 0xff);
        };
        QByteArray bytes;
        // The innermost document takes 4 bytes of length, 1 of type, 2 for the key with its zero,
        // 4 for the value and 1 terminator, 12 in all. A wrapping level adds the same without a
        // value of its own: 4 + 1 + 2 + 1 = 8.
        const std::int32_t innermost = 12, per_level = 8;
        put_int32(bytes, innermost + per_level * depth); // top level {"v": ...}
        for (int level = 0; level < depth; ++level) {
            // 0x03 is the BSON type of an embedded document, and 0x10 below is a 32-bit integer.
            bytes += '\x03';
            bytes += level == 0 ? "v" : "k";
            bytes += '\0';
            // The length covers what is still nested inside. At level 0 that is 12 + 8 * 99999 =
            // 800004, and at the last level it is 12, the innermost document alone.
            put_int32(bytes, innermost + per_level * (depth - 1 - level));
        }
        bytes += '\x10';
        bytes += "x";
        bytes += '\0';
        put_int32(bytes, 1);
        // The terminators of all documents fall together at the end: one for each of the depth
        // wrapping levels and one for the innermost.
        bytes += QByteArray(depth + 1, '\0');

        bson_t b;
        bson_iter_t it;
        QVERIFY(find_v(bytes, b, it));
        const std::string cell = corvane::bson_cell_text_utf8(it);
        std::string expected;
        // Starts at 1 because level 0 is the field "v", whose name is not part of the cell. That
        // leaves depth - 1 opening pieces and as many closing braces.
        for (int level = 1; level < depth; ++level)
            expected += "{'k': ";
        expected += "{'x': 1}" + std::string(std::size_t(depth - 1), '}');
        // Compared through QVERIFY, so a failure reports the expression and not two texts of about
        // 700000 characters.
        QVERIFY(cell == expected);
    }
};

QTEST_GUILESS_MAIN(TstCellText)
#include "tst_cell_text.moc"
