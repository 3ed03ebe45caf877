/*
 * Turns the table's selection into clipboard text. The CopyKeyFilter that install_results_copy()
 * attaches catches the copy key and calls selected_cells_text(), which reduces the selected ranges
 * to sorted row and column lists, walks the grid they span and passes each value through field().
 */
#include "ui/db/results_copy.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTableWidget>

#include <algorithm>
#include <vector>

namespace corvane {

namespace {

// Plain text stays unquoted; say "hi" becomes "say ""hi""".
QString field(const QString &text)
{
    if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r')
        && !text.contains(u'"'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// std::unique drops only neighbouring duplicates, so the sort must come first.
void sort_unique(std::vector<int> &values)
{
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
            // Accepting the event is the answer Qt looks for; the key then arrives as an ordinary
            // KeyPress, which the code below handles.
            return false;
        }
        const auto *table = qobject_cast<const QTableWidget *>(watched);
        if (!table)
            return false;
        QGuiApplication::clipboard()->setText(selected_cells_text(table));
        // Stops the event here, or the table's own copy would overwrite the clipboard with the
        // current cell.
        return true;
    }
};

} // namespace

QString selected_cells_text(const QTableWidget *table)
{
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    if (ranges.isEmpty()) {
        const QTableWidgetItem *current = table->currentItem();
        return current ? field(current->data(Qt::EditRole).toString()) : QString();
    }
    // Ranges may overlap or share rows: rows 0 to 1 and 1 to 2 collect 0, 1, 1, 2, which
    // sort_unique() reduces to 0, 1, 2.
    std::vector<int> rows, columns;
    for (const QTableWidgetSelectionRange &range : ranges) {
        for (int row = range.topRow(); row <= range.bottomRow(); ++row)
            rows.push_back(row);
        for (int column = range.leftColumn(); column <= range.rightColumn(); ++column)
            columns.push_back(column);
    }
    sort_unique(rows);
    sort_unique(columns);

    const QItemSelectionModel *selection = table->selectionModel();
    // There is at least one column here, since empty selections returned above; all_of would be
    // true for none.
    const bool whole_columns = std::all_of(columns.begin(), columns.end(), [selection](int column) {
        return selection->isColumnSelected(column, QModelIndex());
    });
    // A single range needs no lookup per cell; several may leave holes.
    const bool one_range = ranges.size() == 1;

    QStringList lines;
    lines.reserve(static_cast<qsizetype>(rows.size()) + 1);
    QStringList fields;
    if (whole_columns) {
        for (int column : columns) {
            const QTableWidgetItem *header = table->horizontalHeaderItem(column);
            fields << field(header ? header->text() : QStringLiteral("Column %1").arg(column));
        }
        lines << fields.join(u'\t');
    }
    const QAbstractItemModel *model = table->model();
    for (int row : rows) {
        fields.clear();
        for (int column : columns) {
            const QTableWidgetItem *item = table->item(row, column);
            // With only (0, 0) and (1, 1) selected, the grid is two by two and the other two cells
            // become empty fields, which keeps the columns aligned.
            const bool selected = one_range || selection->isSelected(model->index(row, column));
            // The whole value, not the part a long cell shows.
            fields << (selected && item ? field(item->data(Qt::EditRole).toString()) : QString());
        }
        lines << fields.join(u'\t');
    }
    return lines.join(u'\n');
}

void install_results_copy(QTableWidget *table)
{
    // The table is the filter's parent and deletes it.
    table->installEventFilter(new CopyKeyFilter(table));
}

} // namespace corvane
