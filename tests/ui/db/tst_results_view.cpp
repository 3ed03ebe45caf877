// The results grid's own sorting, filtering and column arrangement: header clicks, the filter
// bar above the grid, the header's context menu, and a large result ordered beside the window
// while the old order stays shown.
#include "core/db/results/query_result.h"
#include "ui/db/db_viewer.h"
#include "ui/db/results_model.h"
#include "ui/db/results_view.h"
#include "ui/theme.h"
#include "ui/ui_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QtTest>

using namespace corvane;

namespace {

QueryResult people_rows()
{
    auto result = std::make_unique<QueryResult>();
    result->start_rows({"id", "name", "city"});
    result->column_kinds = {ColumnKind::Number, ColumnKind::Text, ColumnKind::Text};
    const char *rows[][3] = {{"10", "Grace", "Arlington"},
                             {"9", "Ada", "London"},
                             {"100", nullptr, "Paris"},
                             {"11", "Alan", "Wilmslow"}};
    for (const auto &row : rows) {
        result->append_cell(row[0]);
        result->append_cell(row[1] ? row[1] : "None", !row[1]);
        result->append_cell(row[2]);
        result->end_row();
    }
    return std::move(*result);
}

std::shared_ptr<const QueryResult> people()
{
    return std::make_shared<const QueryResult>(people_rows());
}

QStringList column_texts(const ResultsView &view, int column)
{
    QStringList texts;
    for (int row = 0; row < view.rowCount(); ++row)
        texts << view.model()->index(row, column).data().toString();
    return texts;
}

// Clicks the header section of `column`, as a user does.
void click_header(ResultsView &view, int column)
{
    QHeaderView *header = view.horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

// Triggers the entry named `path` (a submenu's name, then the entry's, joined by "/") of the
// menu that `open` pops up.
template <typename Open> void use_menu(QObject *context, const QString &path, Open open)
{
    bool done = false;
    QTimer::singleShot(0, context, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        const QStringList names = path.split(u'/');
        QMenu *current = menu;
        for (qsizetype i = 0; i < names.size(); ++i) {
            QAction *found = nullptr;
            for (QAction *action : current->actions())
                if (action->text() == names[i])
                    found = action;
            QVERIFY2(found, qPrintable(names[i]));
            if (i + 1 < names.size()) {
                current = found->menu();
                QVERIFY(current);
            } else {
                found->trigger();
            }
        }
        menu->close();
        done = true;
    });
    open();
    QVERIFY(done);
}

// The header's context menu over `column`.
void header_menu(ResultsView &view, int column, const QString &path)
{
    use_menu(&view, path, [&] {
        QHeaderView *header = view.horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + 4, header->height() / 2);
        emit header->customContextMenuRequested(at);
    });
}

// The cell menu over the cell at (row, column) of the view's grid.
void cell_menu(DbViewerWidget &view, int row, int column, const QString &path)
{
    use_menu(&view, path, [&] {
        const QRect cell
            = view.results_table->visualRect(view.results_table->model()->index(row, column));
        emit view.results_table->customContextMenuRequested(cell.center());
    });
}

} // namespace

class TstResultsView : public QObject
{
    Q_OBJECT

private slots:
    // A header click sorts ascending, the next descending, the third brings the server's order
    // back; numbers by value, NULL last ascending and first descending.
    void header_clicks_cycle_the_sort_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        QTest::addColumn<QStringList>("descending");
        QTest::newRow("number column")
            << 0 << QStringList{"9", "10", "11", "100"} << QStringList{"100", "11", "10", "9"};
        QTest::newRow("text column with a NULL") << 1 << QStringList{"Ada", "Alan", "Grace", "None"}
                                                 << QStringList{"None", "Grace", "Alan", "Ada"};
    }
    void header_clicks_cycle_the_sort()
    {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        QFETCH(QStringList, descending);
        ResultsView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.set_result(people());
        const QStringList server = column_texts(view, column);
        click_header(view, column);
        QCOMPARE(column_texts(view, column), ascending);
        QCOMPARE(view.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
        QVERIFY(view.horizontalHeader()->isSortIndicatorShown());
        click_header(view, column);
        QCOMPARE(column_texts(view, column), descending);
        click_header(view, column);
        QCOMPARE(column_texts(view, column), server);
        QVERIFY(!view.horizontalHeader()->isSortIndicatorShown());
        QVERIFY(!view.reordered());
        // Rows stay whole: each id keeps its city.
        click_header(view, column);
        for (int row = 0; row < view.rowCount(); ++row) {
            const QString id = view.model()->index(row, 0).data().toString();
            const QString city = view.model()->index(row, 2).data().toString();
            QCOMPARE(id + city, QStringLiteral("%1%2").arg(id, id == "10"    ? "Arlington"
                                                               : id == "9"   ? "London"
                                                               : id == "100" ? "Paris"
                                                                             : "Wilmslow"));
        }
    }

    // The filter bar: any shown column or a chosen one; the status line counts the shown rows
    // of all; a sort stays while the filter is typed one key at a time.
    void filter_bar_keeps_matching_rows()
    {
        test::AppFixture app;
        DbViewerWidget view;
        view.display_results({"name", "city"}, {{"Ada", "London"},
                                                {"Grace", "Arlington"},
                                                {"Alan", "Wilmslow"},
                                                {"Linus", "Helsinki"}});
        QCOMPARE(view.filter_column->count(), 3);
        QCOMPARE(view.filter_column->itemText(2), QStringLiteral("city"));
        view.results_table->sort_by(0, true);
        QTest::keyClicks(view.results_filter, "LINU");
        QCOMPARE(column_texts(*view.results_table, 0), (QStringList{"Linus"}));
        QCOMPARE(view.status_line->text(), QStringLiteral("1 of 4 rows"));
        // Arlington holds "lin" too.
        QTest::keyClick(view.results_filter, Qt::Key_Backspace);
        QCOMPARE(column_texts(*view.results_table, 0), (QStringList{"Linus", "Grace"}));
        QCOMPARE(view.status_line->text(), QStringLiteral("2 of 4 rows"));
        view.filter_column->setCurrentIndex(1); // name
        QCOMPARE(column_texts(*view.results_table, 0), (QStringList{"Linus"}));
        view.results_filter->clear();
        QCOMPARE(view.results_table->rowCount(), 4);
        QCOMPARE(column_texts(*view.results_table, 0),
                 (QStringList{"Linus", "Grace", "Alan", "Ada"}));
        // A new result starts unfiltered, with its own columns to choose from.
        QTest::keyClicks(view.results_filter, "x");
        view.display_results({"only"}, {{"a"}, {"b"}});
        QCOMPARE(view.results_filter->text(), QString());
        QCOMPARE(view.filter_column->count(), 2);
        QCOMPARE(view.results_table->rowCount(), 2);
    }

    // Columns are hidden, shown and moved from the header's context menu; "any column"
    // then searches only the shown ones.
    void header_menu_hides_and_moves_columns()
    {
        ResultsView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.set_result(people());
        header_menu(view, 2, "Hide \"city\"");
        QCOMPARE(view.shown_columns(), (std::vector<int>{0, 1}));
        view.set_filter("lon"); // London is in the hidden column only
        QCOMPARE(view.rowCount(), 0);
        header_menu(view, 0, "Columns/city");
        QCOMPARE(view.shown_columns(), (std::vector<int>{0, 1, 2}));
        QCOMPARE(column_texts(view, 1), QStringList{"Ada"});
        view.set_filter(QString());
        header_menu(view, 0, "Move Right");
        QCOMPARE(view.shown_columns(), (std::vector<int>{1, 0, 2}));
        header_menu(view, 2, "Move Left");
        QCOMPARE(view.shown_columns(), (std::vector<int>{1, 2, 0}));
        header_menu(view, 1, "Hide \"name\"");
        header_menu(view, 2, "Hide \"city\"");
        // The last shown column stays.
        QCOMPARE(view.shown_columns(), (std::vector<int>{0}));
        header_menu(view, 0, "Show All Columns");
        QCOMPARE(view.shown_columns(), (std::vector<int>{1, 2, 0}));
    }

    // The cell menu copies the selected block as shown (hidden columns left out, NULL as
    // NULL), and filters by the value under the pointer.
    void cell_menu_copies_and_filters_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("copied");
        QTest::newRow("Copy") << "Copy"
                              << "9\tAda\n100\tNone";
        QTest::newRow("Copy with headers") << "Copy with headers"
                                           << "id\tname\n9\tAda\n100\tNone";
        QTest::newRow("Copy as CSV") << "Copy as CSV"
                                     << "id,name\r\n9,Ada\r\n100,None\r\n";
        QTest::newRow("Copy as JSON")
            << "Copy as JSON"
            << "[\n  {\n    \"id\": 9,\n    \"name\": \"Ada\"\n  },\n  {\n    \"id\": 100,\n    "
               "\"name\": null\n  }\n]";
        QTest::newRow("Copy as SQL INSERT, table asked")
            << "Copy as SQL INSERT"
            << "INSERT INTO people (\"id\", \"name\") VALUES (9, 'Ada');\nINSERT INTO people "
               "(\"id\", \"name\") VALUES (100, NULL);";
    }
    void cell_menu_copies_and_filters()
    {
        QFETCH(QString, entry);
        QFETCH(QString, copied);
        test::AppFixture app;
        DbViewerWidget view;
        int asked = 0;
        view.table_name_question = [&](QWidget *) {
            ++asked;
            return QStringLiteral("people");
        };
        view.display_results(people_rows());
        view.resize(800, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        ResultsView *grid = view.results_table;
        grid->horizontalHeader()->hideSection(2);
        const QAbstractItemModel *model = grid->model();
        grid->selectionModel()->select(QItemSelection(model->index(1, 0), model->index(2, 2)),
                                       QItemSelectionModel::ClearAndSelect);
        QGuiApplication::clipboard()->setText("before");
        cell_menu(view, 1, 1, entry);
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);
        QCOMPARE(asked, entry.startsWith("Copy as SQL") ? 1 : 0);

        cell_menu(view, 1, 1, "Filter by this value");
        QCOMPARE(view.results_filter->text(), QStringLiteral("Ada"));
        QCOMPARE(view.filter_column->currentText(), QStringLiteral("name"));
        QCOMPARE(column_texts(*grid, 1), QStringList{"Ada"});
    }

    // Widths come from rows of the whole result (first, middle and last), so long values
    // further down are not cut to "19…" because the first rows were short.
    void widths_from_a_sample_of_the_whole_result_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("long values at the end") << "end";
        QTest::newRow("long values in the middle") << "middle";
    }
    void widths_from_a_sample_of_the_whole_result()
    {
        QFETCH(QString, where);
        auto result = std::make_shared<QueryResult>();
        result->start_rows({"id"});
        constexpr int ROWS = 10'000;
        for (int row = 0; row < ROWS; ++row) {
            const bool long_value
                = where == "end" ? row >= ROWS - 5 : row >= ROWS / 2 - 2 && row < ROWS / 2 + 2;
            result->append_cell(long_value ? "1234567" : std::to_string(row % 10));
            result->end_row();
        }
        ResultsView view;
        view.set_result(result);
        QVERIFY(view.columnWidth(0) > view.fontMetrics().horizontalAdvance("1234567"));
        // A column of short values only stays narrow.
        view.set_result(people());
        QVERIFY(view.columnWidth(0) < view.fontMetrics().horizontalAdvance("1234567") + 60);
    }

    // Rows as dense as the font allows, in every theme: the text's height and a little.
    void rows_are_dense_in_every_theme_data()
    {
        QTest::addColumn<QString>("theme");
        for (const auto &[name, theme] : AVAILABLE_THEMES)
            QTest::newRow(qPrintable(name)) << name;
    }
    void rows_are_dense_in_every_theme()
    {
        QFETCH(QString, theme);
        const std::optional<Theme> chosen = find_theme(theme);
        QVERIFY(chosen);
        qApp->setStyleSheet(render_qss(chosen->colors));
        ResultsView view;
        view.apply_theme(&chosen->colors);
        view.set_result(people());
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int text = view.fontMetrics().height();
        QVERIFY2(
            view.rowHeight(0) >= text && view.rowHeight(0) <= text + 8,
            qPrintable(QStringLiteral("row %1 px, text %2 px").arg(view.rowHeight(0)).arg(text)));
        // Three times the rows of the old padded rows fit: at least 2 rows per 3 text lines.
        QVERIFY(view.rowHeight(0) * 2 <= text * 3);
        qApp->setStyleSheet(QString());
    }

    // Once a result is shown, the results take most of the height under the editor.
    void results_get_most_of_the_height()
    {
        test::AppFixture app;
        DbViewerWidget view;
        view.resize(1000, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *splitter
            = qobject_cast<QSplitter *>(view.results_table->parentWidget()->parentWidget());
        QVERIFY(splitter);
        view.display_results(people_rows());
        const QList<int> sizes = splitter->sizes();
        QVERIFY2(sizes[1] > 2 * sizes[0],
                 qPrintable(QStringLiteral("%1 / %2").arg(sizes[0]).arg(sizes[1])));
    }

    // A large result is ordered beside the window: the grid shows the old order until the
    // new one is there, and a newer request wins over one still running.
    void large_result_orders_in_the_background()
    {
        auto result = std::make_shared<QueryResult>();
        result->start_rows({"n", "text"});
        result->column_kinds = {ColumnKind::Number, ColumnKind::Text};
        const std::size_t rows = ResultsView::ORDER_IN_BACKGROUND_FROM;
        for (std::size_t row = 0; row < rows; ++row) {
            const std::string n = std::to_string((row * 7919) % rows);
            result->append_cell(n);
            result->append_cell("t" + n);
            result->end_row();
        }
        ResultsView view;
        view.set_result(result);
        const QString first = view.model()->index(0, 0).data().toString();
        QSignalSpy changed(&view, &ResultsView::shown_rows_changed);
        view.sort_by(0, false);
        QVERIFY(view.ordering());
        QCOMPARE(view.model()->index(0, 0).data().toString(), first);
        view.sort_by(0, true); // asked again before the first is done
        QTRY_VERIFY(!view.ordering());
        QCOMPARE(view.model()->index(0, 0).data().toString(), QString::number(rows - 1));
        QCOMPARE(view.model()->index(int(rows) - 1, 0).data().toString(), QStringLiteral("0"));
        // Stay a moment: the first request's answer, should it come late, changes nothing.
        QTest::qWait(100);
        QCOMPARE(view.model()->index(0, 0).data().toString(), QString::number(rows - 1));
        QVERIFY(changed.count() >= 2);

        view.set_filter("t99");
        QVERIFY(view.ordering());
        QTRY_VERIFY(!view.ordering());
        QCOMPARE(view.model()->index(0, 1).data().toString(), QStringLiteral("t99999"));
        // t99, t990..t999, t9900..t9999, t99000..t99999
        QCOMPARE(view.rowCount(), 1111);
    }
};

QTEST_MAIN(TstResultsView)
#include "tst_results_view.moc"
