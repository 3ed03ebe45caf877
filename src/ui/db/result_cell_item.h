// One cell of an SQL result in the results table: a default table item (same type, flags and
// editing) that reads its text from the result's packed UTF-8 texts until the text is set, so
// a large result costs no text copy per cell. UI thread, like the table.
#pragma once

#include <QTableWidgetItem>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

class QueryResult;
class ResultCells;

class ResultCellItem : public QTableWidgetItem
{
public:
    // `index` is the cell's row-major position in `cells`, which must outlive the item while
    // it still reads from there (ResultCells sees to that for the results table).
    ResultCellItem(const QueryResult *cells, std::uint32_t index);

    // A large result makes millions of these: they live in the memory of a ResultCells (no
    // allocation of their own) and go with it; delete only ends an item's life.
    static void *operator new(std::size_t size, ResultCells &memory);
    static void operator delete(void *item, ResultCells &memory) noexcept;
    static void operator delete(void *item) noexcept;
    static void *operator new(std::size_t size) = delete;

    // EditRole answers the result's whole text until the text is set; DisplayRole the part of
    // it (or of the text set by an edit) that a cell shows (shown_cell_text), and ToolTipRole,
    // unless one was set, the whole length of a cut text. Every other role, and the text once
    // set, is the ordinary item's.
    // A NULL cell that still shows the result's "None" answers FontRole (italic) and
    // ForegroundRole (the theme's muted text colour) itself, so it differs on screen from the
    // text 'None'.
    QVariant data(int role) const override;
    void setData(int role, const QVariant &value) override;

    // A plain item with the same text, flags and roles.
    QTableWidgetItem *clone() const override;
    // The stream form of a plain item with the same text, so a copy reads back whole.
    void read(QDataStream &in) override;
    void write(QDataStream &out) const override;

    // The result's UTF-8 text while the item still shows it; empty once the text was set.
    std::optional<std::string_view> result_text() const;

    // The cell was NULL and still shows the result's "None" (not edited since).
    bool shows_null() const;

private:
    static QVariant null_style(int role);

    const QueryResult *cells_; // null once the item holds a text of its own
    std::uint32_t index_;
};

} // namespace corvane
