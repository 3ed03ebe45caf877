// The results grid's table model: it reads the cells of a packed result in place (no object
// per cell), keeps the texts edited in the grid as an overlay, and shows the rows in the order
// a local sort or filter chose. UI thread; the result it reads is shared, never copied, with
// the work that sorts or exports it on other threads.
#pragma once

#include "core/db/results/query_result.h"
#include "core/db/results/row_order.h"

#include <QAbstractTableModel>

#include <map>
#include <memory>
#include <vector>

namespace corvane {

class ResultsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Shows `result` whole, in server order, without edits.
    void set_result(std::shared_ptr<const QueryResult> result);
    // No columns, no rows.
    void clear();

    // Null when the grid is empty.
    const std::shared_ptr<const QueryResult> &result() const { return result_; }
    // Rows of the result, shown or not.
    std::size_t total_rows() const { return result_ ? result_->row_count() : 0; }
    // The rows shown, as result rows, in their order; null: every row in server order.
    const std::shared_ptr<const std::vector<std::uint32_t>> &row_order() const { return order_; }
    void set_row_order(std::shared_ptr<const std::vector<std::uint32_t>> order);
    // The result row that shown row `row` shows.
    std::size_t source_row(int row) const
    {
        return order_ ? (*order_)[std::size_t(row)] : std::size_t(row);
    }

    // The cells edited in the grid, by row-major position in the result.
    const std::map<std::size_t, QString> &edits() const { return edits_; }
    // The same as UTF-8, as sorting and filtering read them.
    CellEdits edits_utf8() const;

    // The whole text of a shown cell (the edit, else the result's).
    QString cell_text(int row, int column) const;
    // The shown cell is NULL and still shows the result's "None".
    bool shows_null(int row, int column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // DisplayRole: the part of a long text the cell shows; EditRole: the whole text; ToolTipRole:
    // the length of a cut text; FontRole and ForegroundRole: the muted italic of a NULL.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // An edit in place: the text goes into the overlay; the result stays as fetched.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    std::size_t cell_index(const QModelIndex &index) const
    {
        return source_row(index.row()) * result_->column_count() + std::size_t(index.column());
    }
    static QVariant null_style(int role);

    std::shared_ptr<const QueryResult> result_;
    std::shared_ptr<const std::vector<std::uint32_t>> order_;
    std::map<std::size_t, QString> edits_;
};

} // namespace corvane
