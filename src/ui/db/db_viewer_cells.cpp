// DbViewerWidget: the results grid's cell menu (copies in several forms, filter by a value).
#include "ui/db/db_viewer.h"

#include "core/db/results/cell_copy.h"
#include "ui/db/results_copy.h"
#include "ui/db/results_model.h"
#include "ui/db/results_view.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>

#include <algorithm>

namespace corvane {

namespace {

// The selected block as shown: every selected row, every shown column that has a selected
// cell, left to right; without a selection, the current cell.
CopiedCells copied_cells(const ResultsView &view)
{
    const ResultsModel *model = view.results_model();
    const QHeaderView *header = view.horizontalHeader();
    std::vector<int> rows, columns;
    // The selection model lists cells in no promised order and includes hidden columns when whole
    // rows are selected, hence the hidden check and the sorting below.
    QModelIndexList indexes = view.selectionModel()->selectedIndexes();
    if (indexes.isEmpty() && view.currentIndex().isValid())
        indexes << view.currentIndex();
    for (const QModelIndex &index : indexes) {
        rows.push_back(index.row());
        if (!header->isSectionHidden(index.column()))
            columns.push_back(index.column());
    }
    // std::unique drops only neighbouring duplicates, so the rows must be sorted first.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Ordered by position on screen, not by column number: if column 2 was dragged to the front,
    // the result is 2, 0, 1. Equal columns have equal positions, so the duplicates still end up
    // side by side.
    std::sort(columns.begin(), columns.end(),
              [header](int a, int b) { return header->visualIndex(a) < header->visualIndex(b); });
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());

    // The copy is a full rectangle: selecting only row 1, column 0 and row 3, column 2 gives rows
    // 1 and 3 with columns 0 and 2, four cells in all.
    CopiedCells cells;
    const std::shared_ptr<const QueryResult> &result = model->result();
    for (const int column : columns) {
        cells.headers << model->headerData(column, Qt::Horizontal).toString();
        // Without a result behind the model, the column counts as not numeric.
        cells.numeric.push_back(result
                                && result->column_kind(std::size_t(column)) == ColumnKind::Number);
    }
    for (const int row : rows) {
        QStringList texts;
        std::vector<bool> nulls;
        for (const int column : columns) {
            texts << model->cell_text(row, column);
            nulls.push_back(model->shows_null(row, column));
        }
        // rows and nulls are filled in step, so nulls[i][j] tells whether rows[i][j] stands for
        // NULL or is ordinary text.
        cells.rows.push_back(std::move(texts));
        cells.nulls.push_back(std::move(nulls));
    }
    return cells;
}

} // namespace

void DbViewerWidget::_show_cell_menu(const QPoint &position)
{
    const QModelIndex index = results_table->indexAt(position);
    if (!index.isValid())
        return;
    // A click outside the selection selects the cell clicked, as a click would.
    if (!results_table->selectionModel()->isSelected(index))
        results_table->setCurrentIndex(index);
    QMenu menu(this);
    const auto copy = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
    menu.addAction(QStringLiteral("Copy"), this,
                   [this, copy] { copy(selected_cells_text(results_table)); });
    menu.addAction(QStringLiteral("Copy with headers"), this, [this, copy] {
        const CopiedCells cells = copied_cells(*results_table);
        QStringList lines{cells.headers.join(u'\t')};
        for (const QStringList &row : cells.rows)
            lines << row.join(u'\t');
        copy(lines.join(u'\n'));
    });
    menu.addAction(QStringLiteral("Copy as CSV"), this,
                   [this, copy] { copy(cells_as_csv(copied_cells(*results_table))); });
    menu.addAction(QStringLiteral("Copy as JSON"), this,
                   [this, copy] { copy(cells_as_json(copied_cells(*results_table))); });
    menu.addAction(QStringLiteral("Copy as SQL INSERT"), this, [this, copy] {
        // Looks at the text that ran, not at the editor, which may have been edited since.
        QString table = single_select_table(executed_text_).value_or(QString());
        if (table.isEmpty()) {
            table = table_name_question
                        ? table_name_question(this)
                        : QInputDialog::getText(this, QStringLiteral("Copy as SQL INSERT"),
                                                QStringLiteral("Table name:"));
            // Cancelling and entering only spaces both end here, leaving the clipboard as it was.
            if (table.trimmed().isEmpty())
                return;
        }
        copy(cells_as_insert(copied_cells(*results_table), table.trimmed(), engine()));
    });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Filter by this value"), this, [this, index] {
        // The text is read before the filter changes: the next line already refilters with the old
        // text, after which the same index could point at another cell.
        const QString text = results_table->results_model()->cell_text(index.row(), index.column());
        // Item 0 is "All columns", so column 2 is item 3.
        filter_column->setCurrentIndex(index.column() + 1);
        // The filter keeps rows that contain the text, so filtering by 1 also shows 10.
        results_filter->setText(text);
    });
    // The position is relative to the viewport, not to the whole view with its headers, so the
    // viewport does the mapping.
    menu.exec(results_table->viewport()->mapToGlobal(position));
}

} // namespace corvane
