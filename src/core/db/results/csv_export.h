// What an export writes, taken from the results table on the UI thread and written on the
// view's worker: the packed result the table shows, with the cells the user edited in place,
// or (for a table filled from texts) every cell's text. Immutable once made; any thread.
#pragma once

#include "core/db/results/query_result.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace corvane {

struct ExportSnapshot
{
    QStringList headers; // one per column written ("Column N" where a column has no name)
    std::size_t rows = 0;
    // The table shows this result (row-major cells), except where `edited` holds a text.
    std::shared_ptr<const QueryResult> result;
    std::map<std::size_t, QString> edited; // by row-major position in the result
    // What the grid shows of the result: its rows in this order (null: every row in server
    // order) and these result columns, left to right (empty: every column in result order).
    std::shared_ptr<const std::vector<std::uint32_t>> row_order;
    std::vector<std::size_t> columns;
    // Without a result: every cell's text, row-major.
    std::vector<QString> texts;
};

class CsvWriter;

// Writes the snapshot as CSV into `writer`, opened on the export file before (CsvWriter's
// format), and closes it. Empty on success, else the failure's text; what was written before a
// failure stays in the file.
QString write_export(const ExportSnapshot &snapshot, CsvWriter &writer);

} // namespace corvane
