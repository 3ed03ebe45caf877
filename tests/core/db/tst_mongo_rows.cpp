// DocumentRows and documents_to_result(): fetched MongoDB documents as table rows within a
// result budget, without a server or widgets.
#include "core/db/mongo/mongo_rows.h"

#include <QTest>

using namespace corvane;

namespace {

BsonDocument document(const char *json)
{
    bson_error_t error;
    bson_t *doc = bson_new_from_json(reinterpret_cast<const uint8_t *>(json), -1, &error);
    if (!doc)
        qFatal("bad fixture %s: %s", json, error.message);
    return BsonDocument(doc);
}

// Header line, then one line per row, cells joined by "|".
QStringList lines(const QueryResult &result)
{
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
    void union_of_fields_in_code_point_order()
    {
        std::vector<BsonDocument> docs;
        docs.push_back(document(R"({"name": "Ann", "age": 30, "note": null})"));
        docs.push_back(
            document(R"({"age": 31, "Zeta": true, "_id": {"$oid": "507f1f77bcf86cd799439011"}})"));
        docs.push_back(document(R"({"é": "x", "name": "Cy", "name": "repeated"})"));
        const QueryResult result = documents_to_result(docs);
        QVERIFY(result.has_rows);
        QCOMPARE(lines(result), QStringList({
                                    "Zeta|_id|age|name|note|é",
                                    "||30|Ann|None|",
                                    "True|507f1f77bcf86cd799439011|31|||",
                                    "|||Cy||x",
                                }));
    }

    // The budget counts the finished table: documents x the union of their fields, and the
    // bytes of the cell texts. The first document past it is not kept, nor any after it.
    void budget_cuts_at_a_whole_document_data()
    {
        QTest::addColumn<qint64>("max_cells");
        QTest::addColumn<qint64>("max_bytes");
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QString>("note"); // empty: not cut
        const qint64 big = qint64(1) << 40;
        // Documents: {a: "x"}, {a: "yy"}, {a: "z", b: 1}, {a: "w"}.
        QTest::newRow("everything fits")
            << qint64(10) << big << QStringList{"a|b", "x|", "yy|", "z|1", "w|"} << "";
        QTest::newRow("a new field widens every row")
            << qint64(5) << big << QStringList{"a", "x", "yy"}
            << "cut after row 2: the next row would have passed the limit of 5 cells";
        QTest::newRow("one cell") << qint64(1) << big << QStringList{"a", "x"} << "cut after row 1";
        QTest::newRow("text bytes") << big << qint64(4) << QStringList{"a", "x", "yy"}
                                    << "cut after row 2: the next row would have passed the "
                                       "limit of 4 bytes of cell text";
        QTest::newRow("not even the first")
            << big << qint64(0) << QStringList{""} << "cut after row 0";
    }

    void budget_cuts_at_a_whole_document()
    {
        QFETCH(qint64, max_cells);
        QFETCH(qint64, max_bytes);
        QFETCH(QStringList, table);
        QFETCH(QString, note);
        DocumentRows rows({std::size_t(max_cells), std::size_t(max_bytes)});
        const char *const docs[]
            = {R"({"a": "x"})", R"({"a": "yy"})", R"({"a": "z", "b": 1})", R"({"a": "w"})"};
        std::size_t taken = 0;
        for (const char *json : docs) {
            if (!rows.add(*document(json).get()))
                break;
            ++taken;
        }
        // Once full, nothing more is taken, whatever it holds.
        QCOMPARE(rows.add(*document("{}").get()), note.isEmpty());
        const QueryResult result = rows.take_result();
        QCOMPARE(taken, std::size_t(table.size() - 1));
        QCOMPARE(result.truncated, !note.isEmpty());
        QVERIFY2(note.isEmpty() ? result.truncation_note.isEmpty()
                                : result.truncation_note.contains(note),
                 qPrintable(result.truncation_note));
        if (note.isEmpty())
            table << "|"; // the empty document taken above
        QCOMPARE(lines(result), table);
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
