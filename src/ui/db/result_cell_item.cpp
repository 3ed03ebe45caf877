/*
 * Lets a table cell show text it does not own. While cells_ points at the result, data() fetches
 * the text at index_ whenever it is asked, and the item stores none. Once a text is set or read
 * from a stream, cells_ becomes null for good and the ordinary item takes over. Clones and
 * streamed forms get the text written into a plain item, so they do not depend on the result.
 */
#include "ui/db/result_cell_item.h"

#include "core/db/results/query_result.h"
#include "core/db/results/shown_cell_text.h"
#include "ui/db/result_cells.h"
#include "ui/theme_manager.h"

#include <QBrush>
#include <QFont>

namespace corvane {

ResultCellItem::ResultCellItem(const QueryResult *cells, std::uint32_t index)
    : cells_(cells)
    , index_(index)
{}

void *ResultCellItem::operator new(std::size_t size, ResultCells &memory)
{
    return memory.allocate_item(size, alignof(ResultCellItem));
}

// Pairs with the placement new above: C++ calls it when the constructor throws.
void ResultCellItem::operator delete(void *, ResultCells &) noexcept
{
    // The memory stays with the ResultCells.
}

void ResultCellItem::operator delete(void *) noexcept
{
    // The memory stays with the ResultCells.
}

QVariant ResultCellItem::data(int role) const
{
    if ((role == Qt::FontRole || role == Qt::ForegroundRole) && shows_null()) {
        // A font or colour set on the item itself still wins.
        QVariant own = QTableWidgetItem::data(role);
        return own.isValid() ? own : null_style(role);
    }
    switch (role) {
    case Qt::DisplayRole:
        if (cells_)
            return shown_cell_text(cells_->cell_utf8(index_));
        // Only strings are shortened; a number or other value set on the cell goes to the plain
        // item's answer unchanged.
        if (const QVariant own = QTableWidgetItem::data(role); own.typeId() == QMetaType::QString)
            return shown_cell_text(own.toString());
        break;
    case Qt::EditRole:
        if (cells_) {
            const std::string_view text = cells_->cell_utf8(index_);
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        break;
    case Qt::ToolTipRole:
        if (const QVariant own = QTableWidgetItem::data(role); own.isValid())
            return own;
        if (cells_) {
            const std::string_view text = cells_->cell_utf8(index_);
            if (cell_text_is_cut(text))
                return cut_cell_tooltip(cell_text_characters(text));
        } else if (const QVariant own = QTableWidgetItem::data(Qt::EditRole);
                   own.typeId() == QMetaType::QString && cell_text_is_cut(own.toString())) {
            return cut_cell_tooltip(cell_text_characters(own.toString()));
        }
        break;
    default:
        break;
    }
    return QTableWidgetItem::data(role);
}

bool ResultCellItem::shows_null() const
{
    return cells_ && cells_->is_null(index_);
}

QVariant ResultCellItem::null_style(int role)
{
    if (role == Qt::FontRole) {
        // Only the style is set, so the table's own family and size still apply.
        QFont italic;
        italic.setItalic(true);
        return italic;
    }
    // Painting never creates the theme manager (and with it the configuration store).
    QString muted = QStringLiteral("#808080");
    // The grey stays when there is no theme manager or it does not know the current theme.
    if (const ThemeManager *manager = find_theme_manager()) {
        if (const std::optional<Theme> theme
            = manager->get_theme(manager->get_current_theme_name()))
            muted = theme->colors.text_muted;
    }
    return QBrush(QColor(muted));
}

void ResultCellItem::setData(int role, const QVariant &value)
{
    // The plain item keeps one text for both roles; from now on it is the only one.
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        cells_ = nullptr;
    // The base call notifies the table, whose handlers may read data() at once, so cells_ has to
    // be null by now.
    QTableWidgetItem::setData(role, value);
}

QTableWidgetItem *ResultCellItem::clone() const
{
    // The copy takes over the stored roles and flags but not the result's text, which data()
    // supplies below.
    auto *copy = new QTableWidgetItem(*this);
    if (cells_)
        copy->setData(Qt::EditRole, data(Qt::EditRole));
    return copy;
}

void ResultCellItem::read(QDataStream &in)
{
    QTableWidgetItem::read(in);
    // The stream has just filled in the item's own values, which the result's text must no longer
    // hide.
    cells_ = nullptr;
}

void ResultCellItem::write(QDataStream &out) const
{
    if (!cells_) {
        QTableWidgetItem::write(out);
        return;
    }
    QTableWidgetItem copy(*this);
    copy.setData(Qt::EditRole, data(Qt::EditRole));
    copy.write(out);
}

// The view points into the result's texts, so it must not be kept longer than the result.
std::optional<std::string_view> ResultCellItem::result_text() const
{
    if (!cells_)
        return std::nullopt;
    return cells_->cell_utf8(index_);
}

} // namespace corvane
