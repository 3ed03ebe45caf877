// The rows of one SQL execution as cell texts, packed for large results; plus the limits a
// session keeps to while collecting them. Built and read on the UI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// How much of one result a session keeps in memory; the rest is read and dropped so the
// connection stays usable. Whole rows only: the row that would pass either limit is not kept.
struct ResultBudget
{
    std::size_t max_cells = 10'000'000;
    std::size_t max_text_bytes = std::size_t(2) << 30; // UTF-8 bytes of all cell texts
};

// What the client library said a column holds, as far as ordering its cells goes.
enum class ColumnKind : std::uint8_t {
    Unknown, // no type to go by (MongoDB fields, tables filled from texts)
    Number,  // integers, fractions, exact decimals: ordered by value
    Text,    // anything else: ordered by its text
};

class QueryResult
{
public:
    // A result description came back (the statement returns rows, possibly none).
    bool has_rows = false;
    // Column names in result order.
    QStringList headers;
    // One per column when the session knew the columns' types, else empty.
    std::vector<ColumnKind> column_kinds;
    // PostgreSQL PQcmdTuples / MySQL mysql_affected_rows; -1 when the library reports no count.
    std::int64_t affected_rows = -1;
    // The budget cut the result: only row_count() of its rows were kept.
    bool truncated = false;
    // Empty unless truncated; says after which row the result was cut and which limit it met.
    QString truncation_note;

    std::size_t column_count() const { return static_cast<std::size_t>(headers.size()); }
    std::size_t row_count() const { return row_count_; }
    ColumnKind column_kind(std::size_t column) const
    {
        return column < column_kinds.size() ? column_kinds[column] : ColumnKind::Unknown;
    }

    // The cell text: the server's text form, "None" for SQL NULL, "True"/"False" for a
    // PostgreSQL boolean. Row-major; both indexes must be in range.
    QString cell(std::size_t row, std::size_t column) const;
    std::string_view cell_utf8(std::size_t row, std::size_t column) const;
    // The same by row-major position (row * column_count() + column), which must be in range.
    std::string_view cell_utf8(std::size_t index) const;

    // Whether the cell held no value (SQL NULL, MongoDB null): its text is "None" all the same,
    // but the table draws it apart from the text 'None'. Row-major position, in range.
    bool is_null(std::size_t index) const
    {
        const std::size_t word = index / 64;
        return word < null_words_.size() && (null_words_[word] >> (index % 64) & 1U) != 0;
    }

    // The texts of all cells of `row` back to back, when they lie in one block (all rows but
    // one that straddles a block's end). Cell c of the row ends in it at
    // cell_end(its index) - cell_end(the index before the row's first), or 0 for the first row.
    std::optional<std::string_view> row_utf8(std::size_t row) const;
    // The end of cell `index` counted through the whole text (an offset only sorting and
    // filtering compare with each other).
    std::uint64_t cell_end(std::size_t index) const { return end_of(index); }

    // Bytes of cell text held (UTF-8).
    std::size_t text_bytes() const { return text_size_; }

    // ---- for the sessions that fill it
    // Starts an empty result with these columns (has_rows = true).
    void start_rows(QStringList column_names);
    // True when a row of `row_bytes` cell text still fits `budget`; false marks nothing.
    bool row_fits(std::size_t row_bytes, const ResultBudget &budget) const;
    // Appends one cell of the row being built; end_row() after column_count() cells. `null`:
    // the value was NULL and `text` is what it shows ("None").
    void append_cell(std::string_view text, bool null = false);
    void end_row() { ++row_count_; }
    // Marks the result cut after the rows kept so far, naming the limit met.
    void mark_truncated(const ResultBudget &budget, bool by_cells);

private:
    // Every cell's UTF-8 text, back to back, in blocks that are never moved once filled (a
    // large result would otherwise be copied over and over while it grows). A cell lies whole
    // in one block; offsets count through all blocks as if they were one text.
    std::vector<std::string> blocks_;
    std::vector<std::uint64_t> block_starts_; // offset of each block's first byte
    // End offset of each cell, row-major, in chunks of END_CHUNK that never move either.
    static constexpr std::size_t END_CHUNK = std::size_t(1) << 14;
    std::vector<std::unique_ptr<std::uint64_t[]>> end_chunks_;
    std::size_t cell_count_ = 0;
    std::uint64_t end_of(std::size_t index) const
    {
        return end_chunks_[index / END_CHUNK][index % END_CHUNK];
    }
    std::size_t text_size_ = 0;
    std::size_t row_count_ = 0;
    // One bit per cell, grown only up to the last NULL cell: a result without NULLs costs
    // nothing, one with many costs a bit each.
    std::vector<std::uint64_t> null_words_;
};

} // namespace corvane
