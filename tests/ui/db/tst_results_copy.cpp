// Ctrl+C on the database explorer's results table: the selected cells as tab-separated lines,
// the header row when whole columns are selected.
#include "ui/db/db_viewer.h"
#include "ui/ui_fixture.h"

#include "ui/db/results_view.h"
#include <QClipboard>
#include <QGuiApplication>

#include <QHeaderView>
#include <QTest>

using namespace corvane;

namespace {

// "top,left,bottom,right" for each selected range.
using Ranges = QStringList;

// Each range is parsed as row and column numbers of the model, both ends included: "0,1,2,1" runs
// from row 0, column 1 to row 2, column 1.
void select(QTableView *table, const Ranges &ranges)
{
    table->clearSelection();
    const QAbstractItemModel *model = table->model();
    for (const QString &range : ranges) {
        const QStringList n = range.split(',');
        // Select adds to what is already selected, so several ranges build up one selection;
        // ClearAndSelect would keep only the last.
        table->selectionModel()->select(QItemSelection(model->index(n[0].toInt(), n[1].toInt()),
                                                       model->index(n[2].toInt(), n[3].toInt())),
                                        QItemSelectionModel::Select);
    }
}

} // namespace

// The clipboard is shared by the whole application and outlives each test's view, so a text left
// by one test is still there when the next one starts.
class TstResultsCopy : public QObject
{
    Q_OBJECT

private slots:
    void copies_the_selection_data()
    {
        QTest::addColumn<Ranges>("ranges");
        QTest::addColumn<QString>("copied");
        QTest::newRow("one cell") << Ranges{"1,1,1,1"} << "b2";
        QTest::newRow("a block") << Ranges{"0,0,1,1"} << "a1\tb1\na2\tb2";
        // Rows 0 to 2 are all the rows of the table, which is what brings in the header line "B".
        QTest::newRow("whole column with its header") << Ranges{"0,1,2,1"} << "B\nb1\nb2\nb3";
        QTest::newRow("two whole columns apart")
            << Ranges{"0,0,2,0", "0,2,2,2"} << "A\tC\na1\tc1\na2\tc2\na3\tc3";
        QTest::newRow("whole table")
            << Ranges{"0,0,2,2"} << "A\tB\tC\na1\tb1\tc1\na2\tb2\tc2\na3\tb3\tc3";
        // Row 1 and column 1 hold no selected cell and drop out. Rows 0 and 2 by columns 0 and 2
        // remain, so the lines are a1 with an empty field, then an empty field with c3.
        QTest::newRow("cells apart leave the gaps empty")
            << Ranges{"0,0,0,0", "2,2,2,2"} << "a1\t\n\tc3";
        QTest::newRow("whole row is no column") << Ranges{"2,0,2,2"} << "a3\tb3\tc3";
    }
    void copies_the_selection()
    {
        QFETCH(Ranges, ranges);
        QFETCH(QString, copied);
        // Declared before the view, so it is destroyed after it.
        test::AppFixture app;
        DbViewerWidget view;
        view.display_results({"A", "B", "C"},
                             {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}, {"a3", "b3", "c3"}});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        select(view.results_table, ranges);
        view.results_table->setFocus();
        // A known text makes a key press that copies nothing fail, instead of passing on a
        // leftover.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(view.results_table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    }

    // Texts that would break the lines are quoted as spreadsheets read them back.
    void quotes_tabs_breaks_and_quotes()
    {
        test::AppFixture app;
        DbViewerWidget view;
        view.display_results({"x\ty", "plain"}, {{"two\nlines", "say \"hi\""}, {"a\tb", "ok"}});
        // Both rows of both columns are selected, so the header line is copied too and its "x\ty"
        // needs quotes as well.
        select(view.results_table, {"0,0,1,1"});
        QTest::keyClick(view.results_table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(
            QGuiApplication::clipboard()->text(),
            QStringLiteral("\"x\ty\"\tplain\n\"two\nlines\"\t\"say \"\"hi\"\"\"\n\"a\tb\"\tok"));
    }

    // The copy is what the grid shows: rows as sorted, columns as moved, hidden ones left out.
    void copies_what_is_shown()
    {
        test::AppFixture app;
        DbViewerWidget view;
        view.display_results({"A", "B", "C"},
                             {{"a2", "b2", "c2"}, {"a3", "b3", "c3"}, {"a1", "b1", "c1"}});
        ResultsView *table = view.results_table;
        table->sort_by(0, false);
        table->horizontalHeader()->hideSection(1);
        // moveSection takes visual positions, and the hidden B still holds position 1: A, B, C
        // becomes C, A, B, shown as C, A.
        table->horizontalHeader()->moveSection(2, 0);
        table->selectAll();
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("C\tA\nc1\ta1\nc2\ta2\nc3\ta3"));
    }

    // Without a selection the current cell is copied, as the table always did.
    void current_cell_without_selection()
    {
        test::AppFixture app;
        DbViewerWidget view;
        view.display_results({"A", "B"}, {{"a1", "b1"}});
        // NoUpdate moves the current cell without selecting it, and clearSelection leaves the
        // current cell in place.
        view.results_table->selectionModel()->setCurrentIndex(
            view.results_table->model()->index(0, 1), QItemSelectionModel::NoUpdate);
        view.results_table->clearSelection();
        QTest::keyClick(view.results_table, Qt::Key_C, Qt::ControlModifier);
        // With a single row, b1 is all of column B, yet no header is expected.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("b1"));
    }
};

QTEST_MAIN(TstResultsCopy)
#include "tst_results_copy.moc"
