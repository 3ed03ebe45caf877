/*
 * Shows a shared query result through Qt's table model interface, with edited texts laid over it
 * and an optional row order in front. A shown row goes through the order to a result row, which
 * together with the column gives a row-major cell number. That number is the key to both the
 * result and the edits, so an edit stays with its cell however the rows are sorted or filtered.
 */
#include "ui/db/results_model.h"

#include "core/db/results/shown_cell_text.h"
#include "ui/theme_manager.h"

#include <QBrush>
#include <QFont>

#include <algorithm>

namespace corvane {

void ResultsModel::set_result(std::shared_ptr<const QueryResult> result)
{
    beginResetModel();
    result_ = std::move(result);
    // The order and the edits hold positions in the old result, so they go inside the same reset,
    // before a view can read the new one through them.
    order_.reset();
    edits_.clear();
    endResetModel();
}

void ResultsModel::clear()
{
    set_result(nullptr);
}

// The entries of `order` must be rows of the current result, as cell_index() uses them unchecked.
// Persistent indexes keep their place, not their row, so ResultsView clears the selection first.
void ResultsModel::set_row_order(std::shared_ptr<const std::vector<std::uint32_t>> order)
{
    // Rows beyond the new count go, missing ones come, and the rest change their content:
    // a reset of the model would make the header forget the columns' widths, places and
    // hidden state, and removing every row of a large result costs the view far more.
    const int before = rowCount();
    const int after = !result_ ? 0
                      : order  ? static_cast<int>(order->size())
                               : static_cast<int>(result_->row_count());
    // rowCount() reads order_, so the new order goes in between the begin and end calls. Going
    // from 10 rows to 3 removes rows 3 to 9 and reports 0 to 2 as changed; going back inserts 3 to
    // 9.
    if (after < before) {
        beginRemoveRows(QModelIndex(), after, before - 1);
        order_ = std::move(order);
        endRemoveRows();
    } else if (after > before) {
        beginInsertRows(QModelIndex(), before, after - 1);
        order_ = std::move(order);
        endInsertRows();
    } else {
        order_ = std::move(order);
    }
    const int kept = std::min(before, after);
    if (kept > 0)
        emit dataChanged(index(0, 0), index(kept - 1, columnCount() - 1));
}

// The texts are copied, so an ordering on a pool thread keeps reading the edits as they were when
// it was asked for.
CellEdits ResultsModel::edits_utf8() const
{
    CellEdits edits;
    for (const auto &[index, text] : edits_)
        edits.emplace_hint(edits.end(), index, text.toStdString());
    return edits;
}

QString ResultsModel::cell_text(int row, int column) const
{
    return data(index(row, column), Qt::EditRole).toString();
}

bool ResultsModel::shows_null(int row, int column) const
{
    const QModelIndex at = index(row, column);
    if (!at.isValid())
        return false;
    // A valid index implies a result, since rowCount() is 0 without one, so result_ needs no check
    // of its own below.
    const std::size_t cell = cell_index(at);
    return !edits_.contains(cell) && result_->is_null(cell);
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !result_)
        return 0;
    return static_cast<int>(order_ ? order_->size() : result_->row_count());
}

int ResultsModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !result_)
        return 0;
    return static_cast<int>(result_->column_count());
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !result_)
        return {};
    // With 4 columns and the order {7, 2}, shown row 0, column 1 is cell 7 * 4 + 1 = 29.
    const std::size_t cell = cell_index(index);
    const auto edit = edits_.find(cell);
    const bool edited = edit != edits_.end();
    switch (role) {
    case Qt::DisplayRole:
        return edited ? shown_cell_text(edit->second) : shown_cell_text(result_->cell_utf8(cell));
    case Qt::EditRole: {
        if (edited)
            return edit->second;
        const std::string_view text = result_->cell_utf8(cell);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    case Qt::ToolTipRole:
        // An edit alone decides here: a short edit over a long result text gives no tooltip.
        if (edited) {
            if (cell_text_is_cut(edit->second))
                return cut_cell_tooltip(cell_text_characters(edit->second));
        } else if (const std::string_view text = result_->cell_utf8(cell); cell_text_is_cut(text)) {
            return cut_cell_tooltip(cell_text_characters(text));
        }
        return {};
    case Qt::FontRole:
    case Qt::ForegroundRole:
        if (!edited && result_->is_null(cell))
            return null_style(role);
        return {};
    default:
        return {};
    }
}

QVariant ResultsModel::null_style(int role)
{
    if (role == Qt::FontRole) {
        // Only the style is set, so the table's own family and size still apply.
        QFont italic;
        italic.setItalic(true);
        return italic;
    }
    // Painting never creates the theme manager (and with it the configuration store).
    QString muted = QStringLiteral("#808080");
    if (const ThemeManager *manager = find_theme_manager()) {
        if (const std::optional<Theme> theme
            = manager->get_theme(manager->get_current_theme_name()))
            muted = theme->colors.text_muted;
    }
    return QBrush(QColor(muted));
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || !result_ || section < 0)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal)
        return section < result_->headers.size() ? result_->headers[section] : QVariant();
    // Numbers the places in the grid, not the result's rows: the first shown row is 1 after a sort
    // too.
    return section + 1;
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex &index) const
{
    // What the toolkit's default table item allows.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled
           | Qt::ItemIsDropEnabled | Qt::ItemIsUserCheckable;
}

bool ResultsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || !result_ || (role != Qt::EditRole && role != Qt::DisplayRole))
        return false;
    // A second edit of a cell replaces the first, and a text equal to the result's is stored as an
    // edit too, which ends the look of a NULL.
    edits_[cell_index(index)] = value.toString();
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

} // namespace corvane
