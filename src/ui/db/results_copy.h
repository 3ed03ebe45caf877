// Ctrl+C on the results table: the selected cells as tab-separated lines, with the header row
// when whole columns are selected. UI thread, like the table.
#pragma once

#include <QString>

class QTableView;

namespace corvane {

// The selected cells of `table`, one line per selected row and one tab-separated field per
// selected column as the columns are shown (hidden ones left out; cells between them that are
// not selected stay empty); the header labels first when every selected column is selected
// whole. Without a selection, the current cell.
// A field holding a tab, a line break or a double quotation mark is quoted as spreadsheets
// read it back: in double quotation marks, inner ones doubled.
QString selected_cells_text(const QTableView *table);

// Makes the copy key of `table` put selected_cells_text() on the clipboard instead of the
// current cell only. The in-cell editor keeps its own copy key.
void install_results_copy(QTableView *table);

} // namespace corvane
