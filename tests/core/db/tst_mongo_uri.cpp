// The MongoDB connection URI built from a record and the BSON built from a filter value: no
// server needed, libmongoc's own URI parser and libbson's iterator serve as oracles.
#include "core/db/mongo/mongo_client.h"
#include "core/db/mongo/relaxed_literal.h"
#include "core/error.h"

#include <QtTest>

using corvane::BsonDocument;
using corvane::Json;

namespace {

// A typed, order-keeping description of a BSON document, so a test sees int32 from int64 and a
// plain member "$oid" from an ObjectId.
std::string describe(bson_iter_t *iter);

std::string describe_value(bson_iter_t *iter)
{
    bson_iter_t child;
    switch (bson_iter_type(iter)) {
    case BSON_TYPE_DOCUMENT:
        bson_iter_recurse(iter, &child);
        return "{" + describe(&child) + "}";
    case BSON_TYPE_ARRAY:
        bson_iter_recurse(iter, &child);
        return "[" + describe(&child) + "]";
    case BSON_TYPE_UTF8: {
        uint32_t length = 0;
        const char *text = bson_iter_utf8(iter, &length);
        return "utf8 \"" + std::string(text, length) + "\"";
    }
    case BSON_TYPE_INT32:
        return "int32 " + std::to_string(bson_iter_int32(iter));
    case BSON_TYPE_INT64:
        return "int64 " + std::to_string(bson_iter_int64(iter));
    case BSON_TYPE_DOUBLE:
        return "double " + QByteArray::number(bson_iter_double(iter)).toStdString();
    case BSON_TYPE_BOOL:
        return bson_iter_bool(iter) ? "bool true" : "bool false";
    case BSON_TYPE_NULL:
        return "null";
    case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t value;
        bson_iter_decimal128(iter, &value);
        char text[BSON_DECIMAL128_STRING];
        bson_decimal128_to_string(&value, text);
        return std::string("decimal128 ") + text;
    }
    case BSON_TYPE_OID: {
        char hex[25];
        bson_oid_to_string(bson_iter_oid(iter), hex);
        return std::string("oid ") + hex;
    }
    case BSON_TYPE_DATE_TIME:
        return "date " + std::to_string(bson_iter_date_time(iter));
    default:
        return "type " + std::to_string(bson_iter_type(iter));
    }
}

std::string describe(bson_iter_t *iter)
{
    std::string text;
    while (bson_iter_next(iter)) {
        if (!text.empty())
            text += ", ";
        text += std::string(bson_iter_key(iter)) + ": " + describe_value(iter);
    }
    return text;
}

std::string describe(const bson_t *document)
{
    bson_iter_t iter;
    if (!bson_iter_init(&iter, document))
        return "<invalid>";
    return "{" + describe(&iter) + "}";
}

Json nested_objects(int levels)
{
    Json value = Json::object();
    for (int i = 1; i < levels; ++i)
        value = Json{{"a", value}};
    return value;
}

} // namespace

class TstMongoUri : public QObject
{
    Q_OBJECT

private slots:
    void connection_uri_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("user");     // what the parser must read back
        QTest::addColumn<QString>("password"); // (null: no credentials in the URI)
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        QTest::newRow("reserved characters")
            << QByteArray("{\"host\":\"db.example\",\"port\":\"27018\",\"user\":\"a@b:c\","
                          "\"password\":\"p/s%x y?#[]\"}")
            << "mongodb://a%40b%3Ac:p%2Fs%25x%20y%3F%23%5B%5D@db.example:27018/"
            << "a@b:c"
            << "p/s%x y?#[]"
            << "db.example" << 27018;
        QTest::newRow("unreserved kept, non-ASCII as UTF-8 bytes")
            << QByteArray(
                   "{\"host\":\"h\",\"port\":\"1\",\"user\":\"Az09-._~\",\"password\":\"Jürgen€\"}")
            << "mongodb://Az09-._~:J%C3%BCrgen%E2%82%AC@h:1/"
            << "Az09-._~"
            << "Jürgen€"
            << "h" << 1;
        QTest::newRow("plus and equals are encoded")
            << QByteArray("{\"host\":\"h\",\"port\":\"2\",\"user\":\"u+v\",\"password\":\"a=b&c\"}")
            << "mongodb://u%2Bv:a%3Db%26c@h:2/"
            << "u+v"
            << "a=b&c"
            << "h" << 2;
        QTest::newRow("user without password: no credentials")
            << QByteArray(
                   "{\"host\":\"h\",\"port\":\"27017\",\"user\":\"admin\",\"password\":\"\"}")
            << "mongodb://h:27017/" << QString() << QString() << "h" << 27017;
        QTest::newRow("password without user: no credentials")
            << QByteArray("{\"host\":\"h\",\"port\":\"27017\",\"password\":\"secret\"}")
            << "mongodb://h:27017/" << QString() << QString() << "h" << 27017;
        QTest::newRow("absent host and port take the defaults")
            << QByteArray("{}") << "mongodb://localhost:27017/" << QString() << QString()
            << "localhost" << 27017;
        QTest::newRow("integer port") << QByteArray(
            "{\"host\":\"10.0.0.5\",\"port\":27019,\"user\":\"u\",\"password\":\"p\"}")
                                      << "mongodb://u:p@10.0.0.5:27019/"
                                      << "u"
                                      << "p"
                                      << "10.0.0.5" << 27019;
        QTest::newRow("dbname never reaches the URI")
            << QByteArray("{\"host\":\"h\",\"port\":\"5\",\"dbname\":\"admin\"}")
            << "mongodb://h:5/" << QString() << QString() << "h" << 5;
    }

    void connection_uri()
    {
        QFETCH(QByteArray, members);
        QFETCH(QString, expected);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(int, port);

        const std::string uri = corvane::mongo_connection_uri(Json::parse(members.toStdString()));
        QCOMPARE(QString::fromStdString(uri), expected);

        bson_error_t error;
        corvane::MongoUri parsed(mongoc_uri_new_with_error(uri.c_str(), &error));
        QVERIFY2(parsed, error.message);
        const char *parsed_user = mongoc_uri_get_username(parsed.get());
        const char *parsed_password = mongoc_uri_get_password(parsed.get());
        QCOMPARE(parsed_user ? QString::fromUtf8(parsed_user) : QString(), user);
        QCOMPARE(parsed_password ? QString::fromUtf8(parsed_password) : QString(), password);
        const mongoc_host_list_t *hosts = mongoc_uri_get_hosts(parsed.get());
        QVERIFY(hosts);
        QCOMPARE(QString::fromUtf8(hosts->host), host);
        QCOMPARE(int(hosts->port), port);
        QVERIFY(!hosts->next);
        QCOMPARE(mongoc_uri_get_database(parsed.get()), nullptr);
    }

    void filter_to_bson_data()
    {
        QTest::addColumn<QByteArray>("filter");
        QTest::addColumn<QString>("expected");

        QTest::newRow("$oid stays a plain member")
            << QByteArray("{\"_id\":{\"$oid\":\"5f1d7a0b2c3e4f5a6b7c8d9e\"}}")
            << "{_id: {$oid: utf8 \"5f1d7a0b2c3e4f5a6b7c8d9e\"}}";
        QTest::newRow("$date and $numberLong stay plain members")
            << QByteArray(
                   "{\"d\":{\"$date\":\"2020-01-01T00:00:00Z\"},\"n\":{\"$numberLong\":\"5\"}}")
            << "{d: {$date: utf8 \"2020-01-01T00:00:00Z\"}, n: {$numberLong: utf8 \"5\"}}";
        QTest::newRow("integers take the narrowest BSON type")
            << QByteArray("{\"a\":1,\"b\":-1,\"c\":2147483647,\"d\":2147483648,\"e\":-2147483649,"
                          "\"f\":9223372036854775807,\"g\":-9223372036854775808}")
            << "{a: int32 1, b: int32 -1, c: int32 2147483647, d: int64 2147483648, "
               "e: int64 -2147483649, f: int64 9223372036854775807, "
               "g: int64 -9223372036854775808}";
        QTest::newRow("unsigned beyond int64 stays exact")
            << QByteArray("{\"u\":9223372036854775808,\"v\":18446744073709551615}")
            << "{u: decimal128 9223372036854775808, v: decimal128 18446744073709551615}";
        QTest::newRow("double bool null")
            << QByteArray("{\"x\":1.5,\"y\":-0.25,\"t\":true,\"f\":false,\"z\":null}")
            << "{x: double 1.5, y: double -0.25, t: bool true, f: bool false, z: null}";
        QTest::newRow("nesting and array indexes in order")
            << QByteArray("{\"$or\":[{\"a\":{\"$gt\":1}},{\"b\":[\"x\",[],{}]}],\"c\":{\"d\":{"
                          "\"e\":[null]}}}")
            << "{$or: [0: {a: {$gt: int32 1}}, 1: {b: [0: utf8 \"x\", 1: [], 2: {}]}], "
               "c: {d: {e: [0: null]}}}";
        QTest::newRow("member order kept")
            << QByteArray("{\"z\":1,\"a\":2,\"m\":3}") << "{z: int32 1, a: int32 2, m: int32 3}";
        QTest::newRow("empty object and empty key") << QByteArray("{\"\":{}}") << "{: {}}";
        QTest::newRow("NUL inside a text value survives")
            << QByteArray("{\"s\":\"a\\u0000b\"}")
            << QStringLiteral("{s: utf8 \"a") + QChar(0) + QStringLiteral("b\"}");
    }

    void filter_to_bson()
    {
        QFETCH(QByteArray, filter);
        QFETCH(QString, expected);
        const BsonDocument document = corvane::json_to_bson(Json::parse(filter.toStdString()));
        QVERIFY(document);
        QCOMPARE(QString::fromStdString(describe(document.get())), expected);
    }

    // The shell's ObjectId and ISODate, as the filter reading carries them, become the BSON
    // types; a user's "$oid" member stays a member (the row above).
    void shell_values_to_bson()
    {
        const Json filter = corvane::read_filter("{_id: ObjectId('507f1f77bcf86cd799439011'), "
                                                 "at: {$lt: ISODate('1970-01-01T00:00:01Z')}}");
        QCOMPARE(QString::fromStdString(describe(corvane::json_to_bson(filter).get())),
                 QStringLiteral("{_id: oid 507f1f77bcf86cd799439011, at: {$lt: date 1000}}"));
        // Any other binary value has no form here.
        try {
            corvane::json_to_bson(Json{{"b", Json::binary({1, 2}, 9)}});
            QFAIL("a binary value was accepted");
        } catch (const corvane::Error &error) {
            QVERIFY2(QByteArray(error.what()).contains("no BSON form"), error.what());
        }
    }

    void nesting_limit()
    {
        QCOMPARE(QString::fromStdString(describe(corvane::json_to_bson(nested_objects(3)).get())),
                 QStringLiteral("{a: {a: {}}}"));
        QVERIFY(corvane::json_to_bson(nested_objects(100)));
        try {
            corvane::json_to_bson(nested_objects(101));
            QFAIL("101 levels were accepted");
        } catch (const corvane::Error &error) {
            QVERIFY2(QByteArray(error.what()).contains("100 levels"), error.what());
        }
    }

    void filter_errors_data()
    {
        QTest::addColumn<QByteArray>("filter");
        QTest::addColumn<QString>("text");
        QTest::newRow("array") << QByteArray("[{\"a\":1}]") << "must be a JSON object";
        QTest::newRow("number") << QByteArray("5") << "must be a JSON object";
        QTest::newRow("text") << QByteArray("\"{}\"") << "must be a JSON object";
        QTest::newRow("null") << QByteArray("null") << "must be a JSON object";
        QTest::newRow("NUL in a field name")
            << QByteArray("{\"ok\":{\"a\\u0000b\":1}}") << "NUL character";
    }

    void filter_errors()
    {
        QFETCH(QByteArray, filter);
        QFETCH(QString, text);
        try {
            corvane::json_to_bson(Json::parse(filter.toStdString()));
            QFAIL("the filter was accepted");
        } catch (const corvane::Error &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(text), error.what());
            QCOMPARE(QString::fromStdString(error.step()),
                     QStringLiteral("MongoDB client: filter"));
        }
    }

    void client_options_on_the_uri_object_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("direct");
        QTest::newRow("plain") << "mongodb://127.0.0.1:9/" << false;
        QTest::newRow("time-out in the text is overridden")
            << "mongodb://127.0.0.1:9/?serverSelectionTimeoutMS=3000" << false;
        QTest::newRow("direct connection") << "mongodb://127.0.0.1:9/" << true;
    }

    void client_options_on_the_uri_object()
    {
        QFETCH(QString, uri);
        QFETCH(bool, direct);
        // Making a client contacts no server: this needs none.
        corvane::MongoClient client(uri.toStdString(), direct);
        QCOMPARE(
            mongoc_uri_get_option_as_int32(client.uri(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 0),
            5000);
        QCOMPARE(mongoc_uri_get_option_as_bool(client.uri(), MONGOC_URI_DIRECTCONNECTION, false),
                 direct);
        QCOMPARE(mongoc_uri_has_option(client.uri(), MONGOC_URI_DIRECTCONNECTION), direct);
    }

    void client_rejects_a_bad_uri_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("wrong scheme") << "http://127.0.0.1:27017/";
        QTest::newRow("port not a number") << "mongodb://127.0.0.1:abc/";
        QTest::newRow("empty") << "";
        // libmongoc's own text would quote the password it cannot read.
        QTest::newRow("unescaped colon in the password") << "mongodb://user:se:cr@127.0.0.1:27017/";
    }

    void client_rejects_a_bad_uri()
    {
        QFETCH(QString, uri);
        try {
            corvane::MongoClient client(uri.toStdString(), false);
            QFAIL("the URI was accepted");
        } catch (const corvane::Error &error) {
            QVERIFY2(QByteArray(error.what()).startsWith("Invalid MongoDB connection URI: "),
                     error.what());
            QVERIFY2(!QByteArray(error.what()).contains("se:cr"), error.what());
            QCOMPARE(QString::fromStdString(error.step()),
                     QStringLiteral("MongoDB client: connect"));
        }
    }
};

QTEST_GUILESS_MAIN(TstMongoUri)
#include "tst_mongo_uri.moc"
