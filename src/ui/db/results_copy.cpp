/*
 * Builds tab-separated text from a table view's selection and puts it on the clipboard when the
 * copy key is pressed. An event filter on the table takes the key before the view handles it, asks
 * selected_cells_text() for the text and swallows the press. That function gathers rows and
 * columns from the selection's ranges, orders the columns as the header shows them and quotes the
 * fields that need it.
 */
#include "ui/db/results_copy.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTableView>

#include <algorithm>
#include <vector>

namespace corvane {

namespace {

QString field(const QString &text)
{
    if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r')
        && !text.contains(u'"'))
        return text;
    QString quoted = text;
    // Inner marks are doubled before the outer pair is added, else that pair would be doubled too:
    // a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

void sort_unique(std::vector<int> &values)
{
    // Overlapping ranges list a row or column more than once, and std::unique drops only equal
    // neighbours, so the sort has to come first.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

class CopyKeyFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (!key->matches(QKeySequence::Copy))
            return false;
        if (type == QEvent::ShortcutOverride) {
            // The key belongs to the table while it has the focus, not to a window shortcut.
            event->accept();
            return false;
        }
        const auto *table = qobject_cast<const QTableView *>(watched);
        if (!table)
            return false;
        QGuiApplication::clipboard()->setText(selected_cells_text(table));
        // Stops the press here; passed on, the view's own copy would replace the clipboard text
        // with the current cell's.
        return true;
    }
};

} // namespace

QString selected_cells_text(const QTableView *table)
{
    const QAbstractItemModel *model = table->model();
    const QItemSelectionModel *selection = table->selectionModel();
    const QItemSelection ranges = selection->selection();
    if (ranges.isEmpty()) {
        const QModelIndex current = table->currentIndex();
        return current.isValid() ? field(current.data(Qt::EditRole).toString()) : QString();
    }
    const QHeaderView *header = table->horizontalHeader();
    std::vector<int> rows, columns;
    for (const QItemSelectionRange &range : ranges) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
        for (int column = range.left(); column <= range.right(); ++column)
            if (!header->isSectionHidden(column))
                columns.push_back(column);
    }
    sort_unique(rows);
    sort_unique(columns);
    // Left to right as shown, after a column was moved too.
    std::sort(columns.begin(), columns.end(),
              [header](int a, int b) { return header->visualIndex(a) < header->visualIndex(b); });

    // In a table of one row a single selected cell fills its column, so the header line comes
    // along there too.
    const bool whole_columns = std::all_of(columns.begin(), columns.end(), [selection](int column) {
        return selection->isColumnSelected(column, QModelIndex());
    });
    // A single block needs no lookup per cell; several ranges may leave holes.
    const bool one_range = ranges.size() == 1;

    QStringList lines;
    lines.reserve(static_cast<qsizetype>(rows.size()) + 1);
    QStringList fields;
    if (whole_columns) {
        for (int column : columns)
            fields << field(model->headerData(column, Qt::Horizontal).toString());
        lines << fields.join(u'\t');
    }
    // Every selected row crosses every selected column: with only (0, 0) "x" and (1, 1) "y"
    // selected, the lines are x, tab and tab, y, which keeps the columns aligned.
    for (int row : rows) {
        fields.clear();
        for (int column : columns) {
            const QModelIndex index = model->index(row, column);
            const bool is_selected = one_range || selection->isSelected(index);
            // The whole value, not the part a long cell shows.
            fields << (is_selected ? field(index.data(Qt::EditRole).toString()) : QString());
        }
        lines << fields.join(u'\t');
    }
    return lines.join(u'\n');
}

void install_results_copy(QTableView *table)
{
    // The table owns the filter as its parent and deletes it.
    table->installEventFilter(new CopyKeyFilter(table));
}

} // namespace corvane
