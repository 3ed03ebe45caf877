// The cell menu's copy formats (CSV, JSON, SQL INSERT) and the table a one-table SELECT reads.
#include "core/db/results/cell_copy.h"

#include <QtTest>

using namespace corvane;

namespace {

// id (number), name (text), note (text): a NULL, a quote, a comma, a backslash, a line break.
CopiedCells sample()
{
    // The vectors run in parallel: numeric has one flag per column, and nulls has the same shape
    // as rows. A cell's text alone does not say whether it is NULL, so the "None" in the second
    // row counts as NULL through its flag.
    CopiedCells cells;
    cells.headers = {"id", "name", "note"};
    cells.numeric = {true, false, false};
    cells.rows = {{"1", "O'Brien", "a,b"}, {"2.5e3", "None", "back\\slash\nline"}};
    cells.nulls = {{false, false, false}, {false, true, false}};
    return cells;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class TstCellCopy : public QObject
{
    Q_OBJECT

private slots:
    // Fields are quoted where they hold a comma or a line break, while the apostrophe needs
    // nothing. Records end in CRLF, the last one too, the line break inside a cell stays a bare
    // LF, and the NULL appears as its text, None.
    void csv_as_the_export_writes()
    {
        QCOMPARE(cells_as_csv(sample()),
                 QStringLiteral("id,name,note\r\n1,O'Brien,\"a,b\"\r\n2.5e3,None,\"back\\slash\n"
                                "line\"\r\n"));
    }

    // Python's json module is the oracle of what the text holds.
    void json_objects_in_column_order()
    {
        const QString json = cells_as_json(sample());
        QProcess python;
        // Printing the items as a list of pairs shows the key order and the Python types: 1 comes
        // back as an integer, 2.5e3 as the float 2500.0, and the NULL as None rather than the
        // string 'None'.
        python.start("python3", {"-c", "import json,sys; d=json.load(sys.stdin); "
                                       "print(repr([list(r.items()) for r in d]))"});
        QVERIFY(python.waitForStarted());
        python.write(json.toUtf8());
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished());
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
                 QStringLiteral("[[('id', 1), ('name', \"O'Brien\"), ('note', 'a,b')], "
                                "[('id', 2500.0), ('name', None), ('note', "
                                "'back\\\\slash\\nline')]]"));
        // A number column's cell that is no number stays a string.
        CopiedCells odd = sample();
        // NaN is no JSON number, so writing it bare because the column is numeric would give
        // invalid JSON.
        odd.rows[0][0] = "NaN";
        QVERIFY(cells_as_json(odd).contains("\"id\": \"NaN\""));
    }

    void insert_statements_data()
    {
        // The engine travels as an int and is cast back in the test.
        QTest::addColumn<int>("engine");
        QTest::addColumn<QString>("statements");
        // Number cells are written as they stand, so 2.5e3 keeps its spelling. The quote in
        // O'Brien is doubled, and the backslash and the line break go into the literal unchanged.
        QTest::newRow("PostgreSQL")
            << int(DbEngine::PostgreSQL)
            << "INSERT INTO public.people (\"id\", \"name\", \"note\") VALUES (1, 'O''Brien', "
               "'a,b');\nINSERT INTO public.people (\"id\", \"name\", \"note\") VALUES (2.5e3, "
               "NULL, 'back\\slash\nline');";
        // In this dialect a backslash starts an escape inside a string, so a single one would
        // change the stored text.
        QTest::newRow("MariaDB: backslashes doubled, backquoted names")
            << int(DbEngine::MySQL)
            << "INSERT INTO public.people (`id`, `name`, `note`) VALUES (1, 'O''Brien', "
               "'a,b');\nINSERT INTO public.people (`id`, `name`, `note`) VALUES (2.5e3, NULL, "
               "'back\\\\slash\nline');";
    }
    void insert_statements()
    {
        QFETCH(int, engine);
        QFETCH(QString, statements);
        // The table name goes in exactly as given, without added quotes. Column names are quoted
        // in the engine's style.
        QCOMPARE(cells_as_insert(sample(), "public.people", DbEngine(engine)), statements);
    }

    void one_table_select_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("table"); // empty: none
        QTest::newRow("plain") << "SELECT * FROM people"
                               << "people";
        // The table comes back as written, with schema and quotes but without its alias, so it can
        // be put into an INSERT directly. The closing semicolon does not count as a second
        // statement.
        QTest::newRow("qualified, quoted, alias, clauses")
            << "select id, name\nfrom public.\"My Table\" AS t where id > 3 order by 1 limit 5;"
            << "public.\"My Table\"";
        QTest::newRow("backquoted") << "SELECT a FROM `db`.`t`"
                                    << "`db`.`t`";
        // The commas and parentheses before FROM must not be taken for a list of tables or a
        // subquery.
        QTest::newRow("functions in the list") << "SELECT count(*), max(id) FROM people GROUP BY x"
                                               << "people";
        QTest::newRow("join") << "SELECT * FROM a JOIN b ON a.id = b.id"
                              << "";
        QTest::newRow("two tables") << "SELECT * FROM a, b"
                                    << "";
        QTest::newRow("subquery") << "SELECT * FROM (SELECT 1) s"
                                  << "";
        QTest::newRow("union") << "SELECT a FROM t UNION SELECT a FROM u"
                               << "";
        QTest::newRow("no table") << "SELECT 1"
                                  << "";
        QTest::newRow("not a select") << "UPDATE t SET a = 1"
                                      << "";
        QTest::newRow("two statements") << "SELECT * FROM a; SELECT * FROM b"
                                        << "";
    }
    void one_table_select()
    {
        QFETCH(QString, sql);
        QFETCH(QString, table);
        // "No table" and an empty name look the same after value_or, which suffices because no row
        // expects an empty name.
        QCOMPARE(single_select_table(sql).value_or(QString()), table);
    }
};

QTEST_GUILESS_MAIN(TstCellCopy)
#include "tst_cell_copy.moc"
