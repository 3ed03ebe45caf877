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
    QStringList headers; // one per column ("Column N" where the column has no header item)
    std::size_t rows = 0;
    // The table shows this result (row-major cells), except where `edited` holds a text.
    std::shared_ptr<const QueryResult> result;
    std::map<std::size_t, QString> edited; // by row-major position
    // Without a result: every cell's text, row-major.
    std::vector<QString> texts;
};

class CsvWriter;

// Writes the snapshot as CSV into `writer`, opened on the export file before (CsvWriter's
// format), and closes it. Empty on success, else the failure's text; what was written before a
// failure stays in the file.
QString write_export(const ExportSnapshot &snapshot, CsvWriter &writer);

} // namespace corvane
