// The packed cell texts of an SQL result: every cell reads back exactly as appended, whatever
// its length and wherever the storage had to start a new block.
#include "core/db/results/query_result.h"

#include <QtTest>

#include <algorithm>
#include <string>
#include <vector>

using corvane::QueryResult;

namespace {

// Cell lengths from `lengths`, repeated `rows` times over `columns` columns; every cell's text
// names its own position so a mix-up shows.
std::vector<std::string> cell_texts(const std::vector<std::size_t> &lengths, std::size_t count)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = lengths[i % lengths.size()];
        std::string text = std::to_string(i) + ":";
        while (text.size() < length)
            text += static_cast<char>('a' + (text.size() + i) % 26);
        texts.push_back(length == 0 ? std::string()
                                    : text.substr(0, std::max(length, std::size_t(1))));
    }
    return texts;
}

} // namespace

class TstQueryResult : public QObject
{
    Q_OBJECT

private slots:
    void cells_read_back_data()
    {
        QTest::addColumn<std::vector<std::size_t>>("lengths");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("short texts") << std::vector<std::size_t>{1, 7, 12} << 3 << 4;
        QTest::newRow("empty cells among others")
            << std::vector<std::size_t>{0, 5, 0, 0, 9} << 5 << 30000;
        QTest::newRow("many cells over several blocks")
            << std::vector<std::size_t>{6, 11, 23, 9, 8, 19, 19, 1, 1, 2} << 10 << 200000;
        QTest::newRow("cells larger than a block")
            << std::vector<std::size_t>{3, 9u << 20, 0, 70000, 5u << 20} << 5 << 3;
        QTest::newRow("only empty cells") << std::vector<std::size_t>{0} << 2 << 3;
    }
    void cells_read_back()
    {
        QFETCH(std::vector<std::size_t>, lengths);
        QFETCH(int, columns);
        QFETCH(int, rows);
        const std::vector<std::string> texts = cell_texts(lengths, std::size_t(columns * rows));
        QueryResult result;
        QStringList headers;
        for (int c = 0; c < columns; ++c)
            headers << QStringLiteral("c%1").arg(c);
        result.start_rows(headers);
        std::size_t bytes = 0;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const std::string &text = texts[std::size_t(r * columns + c)];
                result.append_cell(text);
                bytes += text.size();
            }
            result.end_row();
        }
        QCOMPARE(result.row_count(), std::size_t(rows));
        QCOMPARE(result.text_bytes(), bytes);
        // Moved as the view does: the texts go with it.
        const QueryResult moved = std::move(result);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::size_t row = i / std::size_t(columns), column = i % std::size_t(columns);
            if (moved.cell_utf8(i) != texts[i] || moved.cell_utf8(row, column) != texts[i]) {
                if (wrong++ == 0)
                    qWarning("cell %zu reads \"%.40s\" instead of \"%.40s\"", i,
                             std::string(moved.cell_utf8(i)).c_str(), texts[i].c_str());
            }
        }
        QCOMPARE(wrong, std::size_t(0));
        QCOMPARE(moved.cell(std::size_t(rows - 1), std::size_t(columns - 1)),
                 QString::fromStdString(texts.back()));
    }

    void start_rows_forgets_earlier_cells()
    {
        QueryResult result;
        result.start_rows({"a"});
        result.append_cell(std::string(100000, 'x'));
        result.end_row();
        result.start_rows({"b", "c"});
        result.append_cell("one");
        result.append_cell("");
        result.end_row();
        QCOMPARE(result.row_count(), std::size_t(1));
        QCOMPARE(result.text_bytes(), std::size_t(3));
        QCOMPARE(result.cell_utf8(0, 0), std::string_view("one"));
        QCOMPARE(result.cell_utf8(0, 1), std::string_view());
    }

    // Which cells were NULL: the text "None" alone cannot tell, wherever the cell lies.
    void nulls_are_remembered_data()
    {
        QTest::addColumn<std::vector<std::size_t>>("nulls"); // row-major positions
        QTest::addColumn<int>("cells");
        QTest::newRow("none") << std::vector<std::size_t>{} << 10;
        QTest::newRow("first and last") << std::vector<std::size_t>{0, 9} << 10;
        QTest::newRow("around word edges") << std::vector<std::size_t>{63, 64, 127, 128} << 200;
        QTest::newRow("one far in") << std::vector<std::size_t>{70001} << 70010;
    }
    void nulls_are_remembered()
    {
        QFETCH(std::vector<std::size_t>, nulls);
        QFETCH(int, cells);
        QueryResult result;
        result.start_rows({"a", "b"});
        for (std::size_t i = 0; i < std::size_t(cells); ++i) {
            const bool null = std::find(nulls.begin(), nulls.end(), i) != nulls.end();
            // Every other cell holds the text "None" without being NULL.
            result.append_cell(null || i % 2 == 0 ? "None" : "x", null);
            if (i % 2 == 1)
                result.end_row();
        }
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < std::size_t(cells) + 100; ++i)
            if (result.is_null(i))
                found.push_back(i);
        QCOMPARE(found, nulls);
        for (std::size_t i : nulls)
            QCOMPARE(result.cell_utf8(i), std::string_view("None"));

        result.start_rows({"c"});
        result.append_cell("None");
        result.end_row();
        QVERIFY(!result.is_null(0));
        for (std::size_t i : nulls)
            QVERIFY(!result.is_null(i));
    }
};

QTEST_MAIN(TstQueryResult)
#include "tst_query_result.moc"
