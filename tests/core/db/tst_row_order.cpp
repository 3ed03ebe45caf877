// Sorting and filtering the fetched rows of a result: numbers by value, texts by code point,
// NULL where PostgreSQL puts it, edits read as what the cell shows, equal cells in the order
// they had.
#include "core/db/results/row_order.h"

#include <QtTest>

#include <atomic>

using namespace corvane;

namespace {

// One column; "\\N" stands for NULL.
QueryResult column_of(const QStringList &cells, ColumnKind kind)
{
    QueryResult result;
    result.start_rows({"v"});
    if (kind != ColumnKind::Unknown)
        result.column_kinds = {kind};
    for (const QString &cell : cells) {
        const bool null = cell == "\\N";
        const QByteArray text = null ? QByteArray("None") : cell.toUtf8();
        result.append_cell(std::string_view(text.constData(), std::size_t(text.size())), null);
        result.end_row();
    }
    return result;
}

QStringList shown(const QueryResult &result, const std::vector<std::uint32_t> &rows)
{
    QStringList texts;
    for (const std::uint32_t row : rows)
        texts << (result.is_null(row) ? QStringLiteral("\\N") : result.cell(row, 0));
    return texts;
}

std::vector<std::uint32_t> all_rows(const QueryResult &result)
{
    std::vector<std::uint32_t> rows(result.row_count());
    for (std::uint32_t i = 0; i < rows.size(); ++i)
        rows[i] = i;
    return rows;
}

} // namespace

Q_DECLARE_METATYPE(corvane::ColumnKind)

class TstRowOrder : public QObject
{
    Q_OBJECT

private slots:
    void sorts_a_column_data()
    {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("sorted");
        const QStringList numbers{"10", "9", "\\N", "-2.5", "100", "0"};
        QTest::newRow("numbers by value") << numbers << ColumnKind::Number << false
                                          << QStringList{"-2.5", "0", "9", "10", "100", "\\N"};
        QTest::newRow("numbers descending, NULL first")
            << numbers << ColumnKind::Number << true
            << QStringList{"\\N", "100", "10", "9", "0", "-2.5"};
        QTest::newRow("the same texts typed as text sort by code point")
            << numbers << ColumnKind::Text << false
            << QStringList{"-2.5", "0", "10", "100", "9", "\\N"};
        QTest::newRow("no type: numbers when every value is one")
            << numbers << ColumnKind::Unknown << false
            << QStringList{"-2.5", "0", "9", "10", "100", "\\N"};
        QTest::newRow("no type: texts when one value is none")
            << QStringList{"10", "9", "x"} << ColumnKind::Unknown << false
            << QStringList{"10", "9", "x"};
        // Beyond a double's 53 bits the digits decide; NaN above every number, as PostgreSQL.
        QTest::newRow("exact decimals and NaN") << QStringList{"NaN",
                                                               "9007199254740993",
                                                               "Infinity",
                                                               "9007199254740992",
                                                               "-Infinity",
                                                               "12345678901234567890.5",
                                                               "12345678901234567890.25"}
                                                << ColumnKind::Number << false
                                                << QStringList{"-Infinity",
                                                               "9007199254740992",
                                                               "9007199254740993",
                                                               "12345678901234567890.25",
                                                               "12345678901234567890.5",
                                                               "Infinity",
                                                               "NaN"};
        QTest::newRow("code point order, not the locale's")
            << QStringList{"b", "Z", "é", "a", "", "\\N", "Ä"} << ColumnKind::Text << false
            << QStringList{"", "Z", "a", "b", "Ä", "é", "\\N"};
        QTest::newRow("texts descending") << QStringList{"b", "\\N", "a", "c"} << ColumnKind::Text
                                          << true << QStringList{"\\N", "c", "b", "a"};
    }
    void sorts_a_column()
    {
        QFETCH(QStringList, cells);
        QFETCH(ColumnKind, kind);
        QFETCH(bool, descending);
        QFETCH(QStringList, sorted);
        const QueryResult result = column_of(cells, kind);
        std::vector<std::uint32_t> rows = all_rows(result);
        QVERIFY(sort_rows(rows, result, {}, 0, descending));
        QCOMPARE(shown(result, rows), sorted);
    }

    // Equal cells keep the order they had, in both directions: a second sort by another
    // column orders within the first.
    void equal_cells_keep_their_order()
    {
        QueryResult result;
        result.start_rows({"group", "id"});
        result.column_kinds = {ColumnKind::Text, ColumnKind::Number};
        const char *rows[][2] = {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"a", "4"}, {"b", "5"}};
        for (const auto &row : rows) {
            result.append_cell(row[0]);
            result.append_cell(row[1]);
            result.end_row();
        }
        for (const bool descending : {false, true}) {
            std::vector<std::uint32_t> order = all_rows(result);
            QVERIFY(sort_rows(order, result, {}, 0, descending));
            QStringList ids;
            for (const std::uint32_t row : order)
                ids << result.cell(row, 1);
            const QStringList expected = descending ? QStringList{"1", "3", "5", "2", "4"}
                                                    : QStringList{"2", "4", "1", "3", "5"};
            QCOMPARE(ids, expected);
        }
    }

    // An edit sorts as the text it now shows; an edited NULL is no NULL any more, and a
    // number column with an edited word puts it after the numbers.
    void edits_sort_as_shown()
    {
        const QueryResult result = column_of({"5", "\\N", "7", "1"}, ColumnKind::Number);
        const CellEdits edits{{1, "3"}, {2, "many"}};
        std::vector<std::uint32_t> rows = all_rows(result);
        QVERIFY(sort_rows(rows, result, edits, 0, false));
        QCOMPARE(rows, (std::vector<std::uint32_t>{3, 1, 0, 2}));
    }

    void filters_rows_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QList<int>>("columns");
        QTest::addColumn<QList<int>>("kept");
        QTest::newRow("any column") << "ada" << QList<int>{0, 1} << QList<int>{0, 2};
        QTest::newRow("ASCII letters in either case")
            << "LOVE" << QList<int>{0, 1} << QList<int>{0};
        QTest::newRow("one chosen column") << "ada" << QList<int>{1} << QList<int>{2};
        QTest::newRow("other characters exactly") << "zoë" << QList<int>{0, 1} << QList<int>{1};
        QTest::newRow("no such text") << "xyz" << QList<int>{0, 1} << QList<int>{};
        QTest::newRow("empty keeps all") << "" << QList<int>{0} << QList<int>{0, 1, 2, 3};
        // NULL shows "None" and is found as such, like the cell text it is.
        QTest::newRow("the text of a NULL") << "none" << QList<int>{1} << QList<int>{3};
    }
    void filters_rows()
    {
        QFETCH(QString, needle);
        QFETCH(QList<int>, columns);
        QFETCH(QList<int>, kept);
        QueryResult result;
        result.start_rows({"name", "note"});
        const char *rows[][2]
            = {{"Ada Lovelace", "first"}, {"Zoë", "ZOË"}, {"Grace", "knew Ada"}, {"Alan", nullptr}};
        for (const auto &row : rows) {
            result.append_cell(row[0]);
            result.append_cell(row[1] ? row[1] : "None", !row[1]);
            result.end_row();
        }
        std::vector<std::size_t> searched(columns.begin(), columns.end());
        const QByteArray bytes = needle.toUtf8();
        const auto found = filter_rows(
            result, {}, std::string_view(bytes.constData(), std::size_t(bytes.size())), searched,
            nullptr);
        QVERIFY(found);
        QCOMPARE(std::vector<int>(found->begin(), found->end()),
                 std::vector<int>(kept.begin(), kept.end()));
    }

    // Long cells are searched many bytes at a time: a match is found wherever it starts (at
    // the edges of such a stride and at the cell's end too), ASCII letters match in either case
    // and nothing else is folded (bit 0x20 turns "[" into "{" and "@" into "`").
    void finds_matches_anywhere_in_long_cells_data()
    {
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<bool>("found");
        const QByteArray pad(40, '-');
        for (const int at : {0, 1, 15, 16, 17, 31, 32, 33}) {
            QTest::addRow("at %d", at) << pad.left(at) + "Abc" + pad << QByteArray("aBC") << true;
            QTest::addRow("broken at %d", at)
                << pad.left(at) + "Abx" + pad << QByteArray("abc") << false;
        }
        QTest::newRow("at the very end") << pad + "xyZ" << QByteArray("xyz") << true;
        QTest::newRow("cut by the end") << pad + "xy" << QByteArray("xyz") << false;
        QTest::newRow("first of many candidates fails")
            << pad + "aaaaaaaaaaaaaaaaaaab" + pad << QByteArray("ab") << true;
        QTest::newRow("brace is no bracket") << pad + "{x" + pad << QByteArray("[x") << false;
        QTest::newRow("bracket found") << pad + "[x" + pad << QByteArray("[X") << true;
        QTest::newRow("backquote is no at sign") << pad + "`a" + pad << QByteArray("@a") << false;
        QTest::newRow("digit exactly") << pad + "\x10" + "7" + pad << QByteArray("0") << false;
        QTest::newRow("other letters exactly")
            << pad + "\xc3\x89t\xc3\xa9" + pad << QByteArray("\xc3\xa9t\xc3\xa9") << false;
        QTest::newRow("other letters found")
            << pad + "\xc3\xa9T\xc3\xa9" + pad << QByteArray("\xc3\xa9t\xc3\xa9") << true;
    }
    void finds_matches_anywhere_in_long_cells()
    {
        QFETCH(QByteArray, cell);
        QFETCH(QByteArray, needle);
        QFETCH(bool, found);
        QueryResult result;
        result.start_rows({"before", "v", "after"});
        for (int row = 0; row < 3; ++row) {
            result.append_cell("q");
            result.append_cell(row == 1
                                   ? std::string_view(cell.constData(), std::size_t(cell.size()))
                                   : std::string_view("zzzz"));
            result.append_cell("q");
            result.end_row();
        }
        const std::string_view text(needle.constData(), std::size_t(needle.size()));
        const std::vector<std::uint32_t> expected
            = found ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{};
        QCOMPARE(*filter_rows(result, {}, text, {0, 1, 2}, nullptr), expected);
        // An edited row is searched cell by cell: the same answers.
        const CellEdits edits{{4, cell.toStdString()}};
        QCOMPARE(*filter_rows(result, edits, text, {1}, nullptr), expected);
    }

    // Cells lie back to back in the packed text: a match must not run from one into the next,
    // in rows that straddle the end of a text block too (many rows fill several blocks), and
    // in a result large enough to be scanned in parts, which join in row order.
    void matches_stay_inside_one_cell()
    {
        QueryResult result;
        result.start_rows({"a", "b", "c"});
        constexpr std::size_t ROWS = 300'000;
        for (std::size_t row = 0; row < ROWS; ++row) {
            result.append_cell("xa");
            result.append_cell(row % 1000 == 7 ? "abx" : "bx");
            result.append_cell(std::string(row % 13, 'y') + "q");
            result.end_row();
        }
        QVERIFY(result.text_bytes() > (std::size_t(1) << 17)); // more than one block
        const auto across = filter_rows(result, {}, "ab", {0, 1, 2}, nullptr);
        QVERIFY(across);
        QCOMPARE(across->size(), ROWS / 1000);
        for (std::size_t i = 0; i < across->size(); ++i)
            QCOMPARE((*across)[i], std::uint32_t(i * 1000 + 7));
        // "xq" would run from column b into c; "yq" is inside c, in rows with a y.
        QCOMPARE(filter_rows(result, {}, "xq", {0, 1, 2}, nullptr)->size(), std::size_t(0));
        const auto inside = filter_rows(result, {}, "yq", {2}, nullptr);
        QCOMPARE(inside->size(), ROWS - (ROWS + 12) / 13);
        QCOMPARE(filter_rows(result, {}, "yq", {0, 1}, nullptr)->size(), std::size_t(0));
    }

    // A filter inside rows already sorted keeps their order; edits count as their new text.
    void filter_within_keeps_order_and_reads_edits()
    {
        const QueryResult result = column_of({"cab", "abc", "xyz", "bca"}, ColumnKind::Text);
        const std::vector<std::uint32_t> within{3, 2, 1, 0};
        const CellEdits edits{{2, "ab here"}};
        const auto found = filter_rows(result, edits, "ab", {0}, &within);
        QVERIFY(found);
        QCOMPARE(*found, (std::vector<std::uint32_t>{2, 1, 0}));
    }

    // Work asked to stop says so instead of handing back a partial order.
    void stops_when_asked()
    {
        QStringList many;
        for (int i = 0; i < 20000; ++i)
            many << QString::number(i % 97);
        const QueryResult result = column_of(many, ColumnKind::Number);
        const std::atomic<bool> stop{true};
        std::vector<std::uint32_t> rows = all_rows(result);
        QVERIFY(!sort_rows(rows, result, {}, 0, false, &stop));
        QVERIFY(!filter_rows(result, {}, "1", {0}, nullptr, &stop));
        RowOrderRequest request;
        request.sort_column = 0;
        QVERIFY(!order_rows(result, {}, request, &stop));
        const std::atomic<bool> go{false};
        const auto ordered = order_rows(result, {}, request, &go);
        QVERIFY(ordered);
        QCOMPARE(ordered->size(), std::size_t(20000));
        QCOMPARE(result.cell((*ordered)[0], 0), QStringLiteral("0"));
        QCOMPARE(result.cell(ordered->back(), 0), QStringLiteral("96"));
    }
};

QTEST_GUILESS_MAIN(TstRowOrder)
#include "tst_row_order.moc"
