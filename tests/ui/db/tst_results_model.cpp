// The results grid's model over a packed result: it shows, edits and copies cells as the
// toolkit's default table items did, reads the result in place, and keeps edits as an overlay
// that follows its rows through a local sort.
#include "core/db/results/query_result.h"
#include "core/db/results/shown_cell_text.h"
#include "ui/db/results_model.h"
#include "ui/db/results_view.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidgetItem>
#include <QtTest>

using namespace corvane;

namespace {

// One row per entry of `rows`; the columns c0, c1, ...
std::shared_ptr<const QueryResult> packed(const std::vector<QStringList> &rows)
{
    auto result = std::make_shared<QueryResult>();
    QStringList headers;
    for (qsizetype i = 0; i < rows.front().size(); ++i)
        headers << QStringLiteral("c%1").arg(i);
    result->start_rows(headers);
    for (const QStringList &row : rows) {
        for (const QString &text : row) {
            const QByteArray bytes = text.toUtf8();
            result->append_cell(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        }
        result->end_row();
    }
    return result;
}

} // namespace

class TstResultsModel : public QObject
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
        ResultsModel model;
        const auto result = packed({{"before", text, "after"}});
        model.set_result(result);
        // Read in place: the model holds the same result, not a copy of it.
        QCOMPARE(model.result().get(), result.get());
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("c1"));
        QCOMPARE(model.index(0, 1).data(Qt::DisplayRole).toString(), text);
        QCOMPARE(model.index(0, 1).data(Qt::EditRole).toString(), text);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("before"));
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("after"));
        // The default item's flags: editable, selectable, and so on.
        const QTableWidgetItem plain;
        QCOMPARE(model.flags(model.index(0, 1)), plain.flags());
    }

    // A NULL shows the text "None" like the text 'None', but in a muted italic style until it
    // is edited; the text 'None' keeps the grid's plain style.
    void null_cells_are_drawn_apart()
    {
        auto result = std::make_shared<QueryResult>();
        result->start_rows({"null", "text", "edited null"});
        result->append_cell("None", true);
        result->append_cell("None", false);
        result->append_cell("None", true);
        result->end_row();
        ResultsView table;
        table.set_result(result);
        ResultsModel *model = table.results_model();
        QVERIFY(model->setData(model->index(0, 2), QStringLiteral("None")));

        for (int column = 0; column < 3; ++column)
            QCOMPARE(model->index(0, column).data().toString(), QStringLiteral("None"));
        QVERIFY(model->shows_null(0, 0));
        QVERIFY(!model->shows_null(0, 1));
        QVERIFY(!model->shows_null(0, 2));
        QVERIFY(model->index(0, 0).data(Qt::FontRole).value<QFont>().italic());
        QVERIFY(model->index(0, 0).data(Qt::ForegroundRole).isValid());
        for (int column : {1, 2}) {
            QVERIFY(!model->index(0, column).data(Qt::FontRole).isValid());
            QVERIFY(!model->index(0, column).data(Qt::ForegroundRole).isValid());
        }

        // On screen: the NULL cell's pixels differ from the text cell's, the edited one's not.
        table.horizontalHeader()->hide();
        table.verticalHeader()->hide();
        for (int column = 0; column < 3; ++column)
            table.setColumnWidth(column, 80);
        table.resize(300, 60);
        table.clearSelection();
        table.setCurrentIndex(QModelIndex());
        const QImage shot = table.viewport()->grab().toImage();
        auto cell
            = [&](int column) { return shot.copy(table.visualRect(model->index(0, column))); };
        QVERIFY(cell(0) != cell(1));
        QCOMPARE(cell(2), cell(1));
    }

    // The grid's own editor writes into the overlay; the result keeps the server's text.
    void edit_in_place_replaces_the_text()
    {
        ResultsView table;
        const auto result = packed({{"left", "old text", "right"}});
        table.set_result(result);
        table.show();
        ResultsModel *model = table.results_model();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        const QModelIndex index = model->index(0, 1);
        table.setCurrentIndex(index);
        table.edit(index);
        auto *editor = table.viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("old text"));
        editor->setText(QStringLiteral("new text"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits and closes through a queued call.
        QCoreApplication::processEvents();
        QCOMPARE(index.data().toString(), QStringLiteral("new text"));
        QCOMPARE(index.data(Qt::EditRole).toString(), QStringLiteral("new text"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model->edits(), (std::map<std::size_t, QString>{{1, "new text"}}));
        QCOMPARE(result->cell(0, 1), QStringLiteral("old text"));
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("left"));
        QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("right"));

        // Set by code; an empty text stays empty.
        QVERIFY(model->setData(model->index(0, 0), QString()));
        QCOMPARE(model->index(0, 0).data().toString(), QString());
        QCOMPARE(changed.count(), 2);
        // A new result drops the edits of the last one.
        table.set_result(packed({{"x"}}));
        QVERIFY(model->edits().empty());
    }

    // An edit belongs to its cell of the result, not to a place on screen: it moves with its
    // row when the rows are sorted, and the sort reads the edited text.
    void edits_follow_their_rows_through_a_sort()
    {
        ResultsView table;
        table.set_result(packed({{"b", "1"}, {"c", "2"}, {"a", "3"}}));
        ResultsModel *model = table.results_model();
        QVERIFY(model->setData(model->index(1, 0), QStringLiteral("0 first")));
        table.sort_by(0, false);
        QStringList shown;
        for (int row = 0; row < 3; ++row)
            shown << model->cell_text(row, 0) + ":" + model->cell_text(row, 1);
        QCOMPARE(shown, (QStringList{"0 first:2", "a:3", "b:1"}));
        QCOMPARE(model->edits(), (std::map<std::size_t, QString>{{2, "0 first"}}));
    }

    // A long value shows a bounded prefix (painting it whole makes every repaint slow); the
    // tooltip names its length, and editing and the clipboard keep the whole value.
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
        ResultsView table;
        table.set_result(packed({{edited ? QStringLiteral("short") : whole, QStringLiteral("x")}}));
        ResultsModel *model = table.results_model();
        const QModelIndex index = model->index(0, 0);
        if (edited)
            QVERIFY(model->setData(index, whole));
        const QString shown = index.data(Qt::DisplayRole).toString();
        QCOMPARE(shown, whole.left(SHOWN_CELL_TEXT_LIMIT) + QChar(0x2026));
        QCOMPARE(index.data(Qt::EditRole).toString(), whole);
        QVERIFY2(index.data(Qt::ToolTipRole).toString().contains("30005 characters"),
                 qPrintable(index.data(Qt::ToolTipRole).toString()));
        // A short neighbour has no tooltip.
        QVERIFY(!model->index(0, 1).data(Qt::ToolTipRole).isValid());

        // Ctrl+C on the grid puts the whole value on the clipboard.
        table.show();
        table.setCurrentIndex(index);
        table.clearSelection();
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(&table, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), whole);
    }
};

QTEST_MAIN(TstResultsModel)
#include "tst_results_model.moc"
