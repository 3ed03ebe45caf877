// documents_to_result(): fetched MongoDB documents as table rows, without a server or widgets.
#include "core/db/mongo_rows.h"

#include <QTest>

using namespace corvane;

namespace {

// Parses a JSON fixture with libbson. A fixture that doesn't parse stops the whole run through
// qFatal() with libbson's message, so it can't pass for a failed comparison.
BsonDocument document(const char *json)
{
    bson_error_t error;
    // A length of -1 makes libbson take the text up to its terminating NUL.
    bson_t *doc = bson_new_from_json(reinterpret_cast<const uint8_t *>(json), -1, &error);
    if (!doc)
        qFatal("bad fixture %s: %s", json, error.message);
    return BsonDocument(doc);
}

// Header line, then one line per row, cells joined by "|".
QStringList lines(const QueryResult &result)
{
    // The header line is there even without columns, as an empty string, so row n of the result is
    // at index n + 1.
    QStringList out{result.headers.join('|')};
    for (std::size_t row = 0; row < result.row_count(); ++row) {
        QStringList cells;
        for (std::size_t column = 0; column < result.column_count(); ++column)
            cells << result.cell(row, column);
        out << cells.join('|');
    }
    return out;
}

} // namespace

class TstMongoRows : public QObject
{
    Q_OBJECT

private slots:
    // Columns are the union of all documents' fields. By code point "Z" (0x5A) comes before "_"
    // (0x5F), "a" (0x61) and "é" (0xE9), whatever order the documents use.
    void union_of_fields_in_code_point_order()
    {
        std::vector<BsonDocument> docs;
        docs.push_back(document(R"({"name": "Ann", "age": 30, "note": null})"));
        docs.push_back(document(R"({"age": 31, "Zeta": true, "_id": {"$oid": "507f1f77bcf86cd799439011"}})"));
        docs.push_back(document(R"({"é": "x", "name": "Cy", "name": "repeated"})"));
        const QueryResult result = documents_to_result(docs);
        QVERIFY(result.has_rows);
        // A null field shows as "None" while a field the document lacks gives an empty cell, so
        // row one ends in "None|". Of the repeated "name" the first value, "Cy", is kept.
        QCOMPARE(lines(result), QStringList({
                                    "Zeta|_id|age|name|note|é",
                                    "||30|Ann|None|",
                                    "True|507f1f77bcf86cd799439011|31|||",
                                    "|||Cy||x",
                                }));
    }

    void no_documents_no_columns()
    {
        const QueryResult result = documents_to_result({});
        QCOMPARE(result.column_count(), std::size_t(0));
        QCOMPARE(result.row_count(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TstMongoRows)
#include "tst_mongo_rows.moc"
