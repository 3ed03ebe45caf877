// The results table's cell item over a packed SQL result: it shows, edits, copies and streams
// like the toolkit's default item, and an edit in place replaces the result's text.
#include "core/db/results/query_result.h"
#include "core/db/results/shown_cell_text.h"
#include "ui/db/result_cell_item.h"
#include "ui/db/result_cells.h"
#include "ui/db/whole_cell_copy.h"

#include <QAbstractItemDelegate>
#include <QClipboard>
#include <QDataStream>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

using namespace corvane;

namespace {

// One row: the given texts as the result's cells.
QueryResult one_row(const QStringList &texts)
{
    QueryResult result;
    QStringList headers;
    for (qsizetype i = 0; i < texts.size(); ++i)
        headers << QStringLiteral("c%1").arg(i);
    result.start_rows(headers);
    for (const QString &text : texts) {
        const QByteArray bytes = text.toUtf8();
        result.append_cell(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    }
    result.end_row();
    return result;
}

// A one-row table whose cells are items over `result`; the cells are the table's.
const QueryResult &fill(QTableWidget &table, QueryResult result)
{
    auto *cells = new ResultCells(std::move(result), &table);
    table.setColumnCount(int(cells->result().column_count()));
    table.setRowCount(1);
    for (std::uint32_t i = 0; i < cells->result().column_count(); ++i)
        table.setItem(0, int(i), new (*cells) ResultCellItem(&cells->result(), i));
    return cells->result();
}

} // namespace

class TstResultCellItem : public QObject
{
    Q_OBJECT

private slots:
    void shows_the_results_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << "name 12";
        QTest::newRow("non-ASCII") << QStringLiteral("Zoë € 😀");
        QTest::newRow("empty") << QString();
        QTest::newRow("line break and quote") << "a\n\"b\"";
    }
    void shows_the_results_text()
    {
        QFETCH(QString, text);
        QTableWidget table;
        fill(table, one_row({"before", text, "after"}));
        const QTableWidgetItem *item = table.item(0, 1);
        QCOMPARE(item->text(), text);
        QCOMPARE(table.model()->data(table.model()->index(0, 1), Qt::DisplayRole).toString(), text);
        QCOMPARE(table.model()->data(table.model()->index(0, 1), Qt::EditRole).toString(), text);
        QCOMPARE(table.item(0, 0)->text(), QStringLiteral("before"));
        QCOMPARE(table.item(0, 2)->text(), QStringLiteral("after"));
        // The default item's type and flags: editable, selectable, and so on.
        const QTableWidgetItem plain;
        QCOMPARE(item->type(), plain.type());
        QCOMPARE(item->flags(), plain.flags());
        const auto *cell = static_cast<const ResultCellItem *>(item);
        QVERIFY(cell->result_text().has_value());
        QCOMPARE(
            QString::fromUtf8(cell->result_text()->data(), qsizetype(cell->result_text()->size())),
            text);
    }

    // A NULL shows the text "None" like the text 'None', but in a muted italic style until it
    // is edited; the text 'None' keeps the table's plain style.
    void null_cells_are_drawn_apart()
    {
        QueryResult result;
        result.start_rows({"null", "text", "edited null"});
        result.append_cell("None", true);
        result.append_cell("None", false);
        result.append_cell("None", true);
        result.end_row();
        QTableWidget table;
        fill(table, std::move(result));
        table.item(0, 2)->setText(QStringLiteral("None"));

        QTableWidgetItem *null = table.item(0, 0);
        QTableWidgetItem *text = table.item(0, 1);
        QTableWidgetItem *edited = table.item(0, 2);
        for (QTableWidgetItem *item : {null, text, edited})
            QCOMPARE(item->text(), QStringLiteral("None"));
        QVERIFY(static_cast<ResultCellItem *>(null)->shows_null());
        QVERIFY(!static_cast<ResultCellItem *>(text)->shows_null());
        QVERIFY(!static_cast<ResultCellItem *>(edited)->shows_null());
        QVERIFY(null->data(Qt::FontRole).value<QFont>().italic());
        QVERIFY(null->data(Qt::ForegroundRole).isValid());
        for (QTableWidgetItem *item : {text, edited}) {
            QVERIFY(!item->data(Qt::FontRole).isValid());
            QVERIFY(!item->data(Qt::ForegroundRole).isValid());
        }
        // A colour the item is given itself still wins.
        QTableWidgetItem *coloured = null;
        coloured->setForeground(QColor(Qt::red));
        QCOMPARE(coloured->foreground().color(), QColor(Qt::red));
        coloured->setData(Qt::ForegroundRole, QVariant());

        // On screen: the NULL cell's pixels differ from the text cell's, the edited one's not.
        table.horizontalHeader()->hide();
        table.verticalHeader()->hide();
        for (int column = 0; column < 3; ++column)
            table.setColumnWidth(column, 80);
        table.resize(300, 60);
        table.clearSelection();
        table.setCurrentItem(nullptr);
        const QImage shot = table.viewport()->grab().toImage();
        auto cell
            = [&](int column) { return shot.copy(table.visualItemRect(table.item(0, column))); };
        QVERIFY(cell(0) != cell(1));
        QCOMPARE(cell(2), cell(1));
    }

    void edit_in_place_replaces_the_text()
    {
        QTableWidget table;
        fill(table, one_row({"left", "old text", "right"}));
        table.show();
        QSignalSpy changed(&table, &QTableWidget::itemChanged);
        QTableWidgetItem *item = table.item(0, 1);
        table.setCurrentItem(item);
        table.editItem(item);
        auto *editor = table.viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("old text"));
        editor->setText(QStringLiteral("new text"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits and closes through a queued call.
        QCoreApplication::processEvents();
        QCOMPARE(item->text(), QStringLiteral("new text"));
        QCOMPARE(item->data(Qt::EditRole).toString(), QStringLiteral("new text"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!static_cast<ResultCellItem *>(item)->result_text().has_value());
        QCOMPARE(table.item(0, 0)->text(), QStringLiteral("left"));
        QCOMPARE(table.item(0, 2)->text(), QStringLiteral("right"));

        // Set through the item itself, as code would; an empty text stays empty.
        table.item(0, 0)->setText(QString());
        QCOMPARE(table.item(0, 0)->text(), QString());
        QCOMPARE(changed.count(), 2);
    }

    void copies_keep_text_and_roles_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("result text") << false;
        QTest::newRow("edited text") << true;
    }
    void copies_keep_text_and_roles()
    {
        QFETCH(bool, edited);
        QTableWidget table;
        const QueryResult &result = fill(table, one_row({QStringLiteral("résumé")}));
        QTableWidgetItem *item = table.item(0, 0);
        item->setToolTip(QStringLiteral("tip"));
        if (edited)
            item->setText(QStringLiteral("mine"));
        const QString text = edited ? QStringLiteral("mine") : QStringLiteral("résumé");

        std::unique_ptr<QTableWidgetItem> copy(item->clone());
        QCOMPARE(copy->text(), text);
        QCOMPARE(copy->toolTip(), QStringLiteral("tip"));
        QCOMPARE(copy->flags(), item->flags());

        QByteArray stream;
        {
            QDataStream out(&stream, QIODevice::WriteOnly);
            out << *item;
        }
        QTableWidgetItem plain;
        ResultCellItem other(&result, 0);
        {
            QDataStream in(stream);
            in >> plain;
        }
        {
            QDataStream in(stream);
            in >> other;
        }
        for (const QTableWidgetItem *read : {&plain, static_cast<QTableWidgetItem *>(&other)}) {
            QCOMPARE(read->text(), text);
            QCOMPARE(read->toolTip(), QStringLiteral("tip"));
        }
        QVERIFY(!other.result_text().has_value());
    }

    // A long value shows a bounded prefix (painting it whole makes every repaint slow); the
    // tooltip names its length, and editing, copies and the clipboard keep the whole value.
    void long_text_shows_a_prefix_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("result text") << false;
        QTest::newRow("edited text") << true;
    }
    void long_text_shows_a_prefix()
    {
        QFETCH(bool, edited);
        const QString whole = QString(30'000, u'a') + QStringLiteral("é end");
        QTableWidget table;
        new WholeCellCopy(&table);
        fill(table, one_row({edited ? QStringLiteral("short") : whole, QStringLiteral("x")}));
        QTableWidgetItem *item = table.item(0, 0);
        if (edited)
            item->setText(whole);
        const QModelIndex index = table.model()->index(0, 0);
        const QString shown = index.data(Qt::DisplayRole).toString();
        QCOMPARE(shown, whole.left(SHOWN_CELL_TEXT_LIMIT) + QChar(0x2026));
        QCOMPARE(item->text(), shown);
        QCOMPARE(index.data(Qt::EditRole).toString(), whole);
        QVERIFY2(index.data(Qt::ToolTipRole).toString().contains("30005 characters"),
                 qPrintable(index.data(Qt::ToolTipRole).toString()));
        // A short neighbour has no tooltip; a tooltip set by code wins.
        QVERIFY(!table.item(0, 1)->data(Qt::ToolTipRole).isValid());

        std::unique_ptr<QTableWidgetItem> copy(item->clone());
        QCOMPARE(copy->data(Qt::EditRole).toString(), whole);
        QByteArray stream;
        {
            QDataStream out(&stream, QIODevice::WriteOnly);
            out << *item;
        }
        QTableWidgetItem plain;
        {
            QDataStream in(stream);
            in >> plain;
        }
        QCOMPARE(plain.data(Qt::EditRole).toString(), whole);

        // Ctrl+C on the table puts the whole value on the clipboard.
        table.show();
        table.setCurrentItem(item);
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(&table, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), whole);

        item->setToolTip(QStringLiteral("mine"));
        QCOMPARE(item->toolTip(), QStringLiteral("mine"));
    }

    // Items made ahead (on the connection's worker) are placed in order; the table ends the
    // life of those it took, the store that of the rest (the leak check sees any it missed),
    // and a store that outlives the table leaves the table's items alone.
    void made_items_are_placed_and_the_rest_ended()
    {
        QueryResult result;
        result.start_rows({"a", "b"});
        for (int row = 0; row < 3; ++row) {
            result.append_cell(std::to_string(2 * row + 1));
            result.append_cell(std::to_string(2 * row + 2));
            result.end_row();
        }
        auto store = std::make_shared<CellItemStore>(std::move(result));
        store->make_items();
        {
            QTableWidget table(3, 2);
            auto *cells = new ResultCells(store, &table);
            for (std::uint32_t index = 0; index < 3; ++index)
                table.setItem(int(index / 2), int(index % 2), cells->take_item(index));
            QCOMPARE(table.item(0, 0)->text(), QStringLiteral("1"));
            QCOMPARE(table.item(1, 0)->text(), QStringLiteral("3"));
            QCOMPARE(table.item(1, 1), nullptr);
            table.item(0, 1)->setText("edited");
            QCOMPARE(table.item(0, 1)->text(), QStringLiteral("edited"));
        }
        QCOMPARE(store->result().cell(2, 1), QStringLiteral("6"));
    }
};

QTEST_MAIN(TstResultCellItem)
#include "tst_result_cell_item.moc"
