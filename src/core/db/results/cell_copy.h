// Copy formats of a block of result cells (the cell menu's Copy as CSV / JSON / SQL INSERT),
// and the table a one-table SELECT reads. Pure functions; any thread.
#pragma once

#include "core/db/db_engine.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvane {

struct CopiedCells
{
    QStringList headers;
    // Per column: its cells are numbers (the server typed them so).
    std::vector<bool> numeric;
    // Row by row, one text per header; `nulls` marks the cells that are NULL.
    std::vector<QStringList> rows;
    std::vector<std::vector<bool>> nulls;
};

// The header record and one record per row, as the CSV export writes them.
QString cells_as_csv(const CopiedCells &cells);
// An array with one object per row, members named by the headers in order; NULL as null,
// cells of number columns that read as JSON numbers as numbers, the rest as strings.
QString cells_as_json(const CopiedCells &cells);
// One INSERT statement per row into `table` (written into the statement as given), the
// columns quoted as `engine` quotes identifiers, texts as string literals, NULL as NULL.
QString cells_as_insert(const CopiedCells &cells, const QString &table, DbEngine engine);

// The table of a SELECT that reads exactly one table ("SELECT … FROM name [WHERE …]"): the
// name as written; nullopt for a join, several tables, a subquery, or another statement.
std::optional<QString> single_select_table(const QString &sql);

} // namespace corvane
