// Sorting and filtering the rows of a fetched result, on the rows alone (no statement goes to
// the server). Pure functions over an immutable result; any thread, so a large result is
// ordered beside the window.
#pragma once

#include "core/db/results/query_result.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Texts the user typed over cells, by row-major position, as UTF-8: they sort and filter as
// what the cell now shows.
using CellEdits = std::map<std::size_t, std::string>;

// The text a cell shows: its edit, else the result's; `null` tells whether it is still NULL.
std::string_view shown_cell(const QueryResult &result, const CellEdits &edits, std::size_t row,
                            std::size_t column, bool *null = nullptr);

// Whether `column` sorts by value: what the session said, else (no type known) whether every
// cell that is neither NULL nor empty reads as a number.
bool column_sorts_as_number(const QueryResult &result, const CellEdits &edits, std::size_t column);

// Rows (indexes into the result) whose shown text in one of `columns` contains `needle`,
// ignoring the case of ASCII letters (other characters must match exactly), in the order of
// `within` (every row in server order when null). An empty needle keeps them all. Returns
// nullopt when `stop` was set meanwhile.
std::optional<std::vector<std::uint32_t>>
filter_rows(const QueryResult &result, const CellEdits &edits, std::string_view needle,
            const std::vector<std::size_t> &columns, const std::vector<std::uint32_t> *within,
            const std::atomic<bool> *stop = nullptr);

// Sorts `rows` by the shown text of `column`: numbers by value (exact decimals beyond a
// double's precision by their digits), other texts by their bytes, which for UTF-8 is code
// point order and matches a database in the C collation. NULL sorts after every value
// ascending and before them descending, as PostgreSQL orders by default. Equal cells keep the
// order they had. Returns false (rows in no useful order) when `stop` was set meanwhile.
bool sort_rows(std::vector<std::uint32_t> &rows, const QueryResult &result, const CellEdits &edits,
               std::size_t column, bool descending, const std::atomic<bool> *stop = nullptr);

// One ordering asked for: a filter, then a sort (column < 0: the server's order).
struct RowOrderRequest
{
    QString filter;
    std::vector<std::size_t> filter_columns;
    int sort_column = -1;
    bool descending = false;
};

// The rows to show for `request`; nullopt when stopped. An empty filter and no sort give every
// row in server order.
std::optional<std::vector<std::uint32_t>> order_rows(const QueryResult &result,
                                                     const CellEdits &edits,
                                                     const RowOrderRequest &request,
                                                     const std::atomic<bool> *stop = nullptr);

} // namespace corvane
