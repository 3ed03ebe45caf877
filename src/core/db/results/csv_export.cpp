/*
 * Writes a snapshot to CSV as a header record and then one record per shown row. Each grid
 * position is mapped to a position in the stored result, where an edited text takes precedence
 * over the result's own. The writer must be open on entry and is closed on return, whether or not
 * writing succeeded.
 */
#include "core/db/results/csv_export.h"

#include "core/db/results/csv_writer.h"

namespace corvane {

QString write_export(const ExportSnapshot &snapshot, CsvWriter &writer)
{
    for (const QString &header : snapshot.headers)
        writer.add_field(header);
    // A failed record stops the export at once; what was written stays in the file.
    bool ok = writer.end_record();
    const std::size_t columns = static_cast<std::size_t>(snapshot.headers.size());
    // The row stride of the stored cells. It comes from the result, since the grid may show fewer
    // columns than the result holds.
    const std::size_t result_columns = snapshot.result ? snapshot.result->column_count() : columns;
    for (std::size_t row = 0; ok && row < snapshot.rows; ++row) {
        const std::size_t source_row = snapshot.row_order ? (*snapshot.row_order)[row] : row;
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t source_column
                = column < snapshot.columns.size() ? snapshot.columns[column] : column;
            // With 5 result columns, source row 2 and source column 3 give 2 * 5 + 3 = 13. Edits
            // are keyed by this position too, so they follow their cell when rows or columns are
            // rearranged.
            const std::size_t index = source_row * result_columns + source_column;
            if (!snapshot.result) {
                writer.add_field(index < snapshot.texts.size() ? QStringView(snapshot.texts[index])
                                                               : QStringView());
                continue;
            }
            const auto edit = snapshot.edited.find(index);
            if (edit != snapshot.edited.end())
                writer.add_field(edit->second);
            else
                writer.add_field_utf8(snapshot.result->cell_utf8(index));
        }
        ok = writer.end_record();
    }
    // close() reports a failure of the last flush too, even after an earlier one.
    const bool closed = writer.close();
    return closed && ok ? QString() : writer.error_text();
}

} // namespace corvane
