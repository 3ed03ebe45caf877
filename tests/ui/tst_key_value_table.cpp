// The key/value table: its layout, the two buttons, and get_data over tables of row states.
#include "ui/common_widgets/key_value_table.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace corvane;

namespace {

using Pairs = KeyValueTable::Pairs;

// One row as handed to add_row. Tests pass whole lists of these as a data column, which is why the
// type is declared to the meta-type system further down.
struct Row
{
    QString key, value, desc;
    bool active;
};

// The check box is not the cell widget itself but a child of a holder widget in column 0. Returns
// null both for a cell without a widget and for a widget without a check box.
QCheckBox *check_box(const KeyValueTable &table, int row)
{
    QWidget *holder = table.table->cellWidget(row, 0);
    return holder ? holder->findChild<QCheckBox *>() : nullptr;
}

// "key|value|description|on" per row.
QStringList dump(const KeyValueTable &table)
{
    QStringList rows;
    for (int row = 0; row < table.table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 1; column < table.table->columnCount(); ++column) {
            const QTableWidgetItem *item = table.table->item(row, column);
            cells << (item ? item->text() : QStringLiteral("<none>"));
        }
        const QCheckBox *box = check_box(table, row);
        cells << (!box ? QStringLiteral("<no box>") : box->isChecked() ? "on" : "off");
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

// QTest::addColumn and QFETCH need both types known as meta-types. Declaring Row also covers
// QList<Row>, as Qt derives list types from their element type.
Q_DECLARE_METATYPE(Row)
Q_DECLARE_METATYPE(corvane::KeyValueTable::Pairs)

namespace QTest {
// QCOMPARE finds this specialisation and prints pairs as {b=2,a=1} on a mismatch. Qt Test frees
// the result with delete[], so it has to be a fresh copy from qstrdup.
template <> char *toString(const corvane::KeyValueTable::Pairs &pairs)
{
    QStringList parts;
    for (const auto &[key, value] : pairs)
        parts << key + QLatin1Char('=') + value;
    return qstrdup(qPrintable(QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}')));
}
} // namespace QTest

// Rows go in through add_row, the buttons or direct edits of the inner QTableWidget. They are read
// back with dump, which shows every cell, and with get_data, which gives only the pairs that
// count.
class TstKeyValueTable : public QObject
{
    Q_OBJECT

private slots:
    void new_table()
    {
        KeyValueTable table;
        QCOMPARE(table.headers, (QStringList{"Key", "Value", "Description"}));
        // One more column than labels: the check box column comes first and has an empty header,
        // so label n sits in column n + 1.
        QCOMPARE(table.table->columnCount(), 4);
        QStringList labels;
        for (int column = 0; column < 4; ++column)
            labels << table.table->horizontalHeaderItem(column)->text();
        QCOMPARE(labels, (QStringList{"", "Key", "Value", "Description"}));
        QHeaderView *header = table.table->horizontalHeader();
        QCOMPARE(header->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(header->sectionResizeMode(1), QHeaderView::Stretch);
        QCOMPARE(header->sectionResizeMode(2), QHeaderView::Stretch);
        QCOMPARE(header->sectionResizeMode(3), QHeaderView::Interactive);
        QCOMPARE(table.table->columnWidth(0), 30);
        QCOMPARE(dump(table), QStringList{"|||on"});
        // The table starts with one blank, checked row. It yields no pair because its key is
        // empty.
        QVERIFY(table.get_data().empty());
        QCOMPARE(table.add_btn->text(), QStringLiteral("Add Row"));
        QCOMPARE(table.clear_btn->text(), QStringLiteral("Clear All"));
    }

    void buttons()
    {
        KeyValueTable table;
        table.add_row("a", "1", "first", false);
        table.add_btn->click();
        // The row added by code lands after the blank starting row, and the button adds another
        // blank one at the end.
        QCOMPARE(dump(table), (QStringList{"|||on", "a|1|first|off", "|||on"}));
        table.clear_btn->click();
        // Clearing leaves one blank row and not an empty table, so there is still a line to type
        // in.
        QCOMPARE(dump(table), QStringList{"|||on"});
    }

    void two_labels_have_no_description()
    {
        // With two labels there is no description column. The third argument of add_row is dropped
        // instead of being written outside the table.
        KeyValueTable table({"Name", "Content"});
        table.add_row("k", "v", "ignored");
        QCOMPARE(table.table->columnCount(), 3);
        QCOMPARE(dump(table), (QStringList{"||on", "k|v|on"}));
        QCOMPARE(table.get_data(), (Pairs{{"k", "v"}}));
    }

    // Each row of data holds table rows and the pairs expected from them. Order matters in the
    // comparison, because a key keeps the place where it was first seen.
    void get_data_data()
    {
        QTest::addColumn<QList<Row>>("rows");
        QTest::addColumn<Pairs>("expected");

        QTest::newRow("active rows in order")
            << QList<Row>{{"b", "2", "", true}, {"a", "1", "", true}}
            << Pairs{{"b", "2"}, {"a", "1"}};
        QTest::newRow("unchecked row skipped")
            << QList<Row>{{"a", "1", "", false}, {"b", "2", "", true}} << Pairs{{"b", "2"}};
        // A key of spaces and tabs is trimmed to nothing and counts as empty. An empty value is no
        // reason to skip a row, so "k" stays.
        QTest::newRow("empty or blank key skipped")
            << QList<Row>{{"", "1", "", true}, {" \t ", "2", "", true}, {"k", "", "", true}}
            << Pairs{{"k", ""}};
        QTest::newRow("trimmed") << QList<Row>{{"  key ", "\t a value \n", "", true}}
                                 << Pairs{{"key", "a value"}};
        // " x" is trimmed to "x" and so overwrites 1 with 3, while the pair stays ahead of y. The
        // last row is unchecked, so its 4 never counts.
        QTest::newRow("first place, last value") << QList<Row>{{"x", "1", "", true},
                                                               {"y", "2", "", true},
                                                               {" x", "3", "", true},
                                                               {"x", "4", "", false}}
                                                 << Pairs{{"x", "3"}, {"y", "2"}};
        QTest::newRow("keys compare exactly")
            << QList<Row>{{"Accept", "a", "", true}, {"accept", "b", "", true}}
            << Pairs{{"Accept", "a"}, {"accept", "b"}};
        QTest::newRow("description never read")
            << QList<Row>{{"", "", "lonely description", true}, {"k", "v", "note", true}}
            << Pairs{{"k", "v"}};
    }

    void get_data()
    {
        QFETCH(QList<Row>, rows);
        QFETCH(Pairs, expected);
        // The blank starting row stays above the added ones, so every case also shows that it adds
        // nothing to the result.
        KeyValueTable table;
        for (const Row &row : rows)
            table.add_row(row.key, row.value, row.desc, row.active);
        QCOMPARE(table.get_data(), expected);
    }

    void follows_what_the_user_changes()
    {
        KeyValueTable table;
        // Types into the blank row that every new table has. The next add_row leaves out
        // description and state, and its pair shows that a row is checked by default.
        table.table->item(0, 1)->setText("q");
        table.table->item(0, 2)->setText("1");
        table.add_row("r", "2");
        QCOMPARE(table.get_data(), (Pairs{{"q", "1"}, {"r", "2"}}));
        check_box(table, 0)->click();
        QCOMPARE(table.get_data(), (Pairs{{"r", "2"}}));
        // Rows whose cells are missing or hold no check box count as off or empty.
        delete table.table->takeItem(1, 2);
        // With the value item gone, the value reads as empty but the row still counts. The item
        // was deleted by the test because takeItem hands over ownership.
        QCOMPARE(table.get_data(), (Pairs{{"r", ""}}));
        // Replaces the holder by a plain widget, so there is a cell widget but no check box in it.
        // Removing the widget below covers the other way to have none.
        table.table->setCellWidget(1, 0, new QWidget);
        QVERIFY(table.get_data().empty());
        table.table->removeCellWidget(1, 0);
        QVERIFY(table.get_data().empty());
    }
};

QTEST_MAIN(TstKeyValueTable)
#include "tst_key_value_table.moc"
