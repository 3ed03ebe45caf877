// DbViewerWidget: writing the results table, as it stands, to a CSV file.
#include "ui/db/db_viewer.h"

#include "core/db/csv_writer.h"
#include "ui/db/busy_cursor.h"
#include "ui/db/db_message_box.h"
#include "ui/db/result_cell_item.h"
#include "ui/db/result_cells.h"

#include <QTableWidget>

namespace corvane {

void DbViewerWidget::export_results()
{
    if (results_table->rowCount() == 0) {
        show_db_message(this, {QMessageBox::Warning, QStringLiteral("Export"),
                               QStringLiteral("No results to export."), QString()});
        return;
    }
    const QString path = save_file_dialog(this, QStringLiteral("Export Results"), QString(),
                                          QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return;

    bool written = false;
    CsvWriter writer;
    {
        BusyCursor busy;
        if (writer.open(path)) {
            const int columns = results_table->columnCount();
            const int rows = results_table->rowCount();
            for (int column = 0; column < columns; ++column) {
                const QTableWidgetItem *header = results_table->horizontalHeaderItem(column);
                writer.add_field(header ? header->text() : QStringLiteral("Column %1").arg(column));
            }
            // A failed record stops the export at once; what was written stays in the file.
            bool ok = writer.end_record();
            for (int row = 0; ok && row < rows; ++row) {
                for (int column = 0; column < columns; ++column) {
                    const QTableWidgetItem *item = results_table->item(row, column);
                    // A cell still showing the result's text hands over its UTF-8 bytes.
                    const auto *cell = dynamic_cast<const ResultCellItem *>(item);
                    const std::optional<std::string_view> bytes
                        = cell ? cell->result_text() : std::nullopt;
                    if (bytes)
                        writer.add_field_utf8(*bytes);
                    else
                        writer.add_field(item ? item->text() : QString());
                }
                ok = writer.end_record();
            }
            // close() reports a failure of the last flush too, even after an earlier one.
            written = writer.close() && ok;
        }
    }
    if (!written) {
        show_db_message(this, {QMessageBox::Critical, QStringLiteral("Export Error"),
                               writer.error_text(), QString()});
        return;
    }
    QString text = QStringLiteral("Successfully exported into %1").arg(path);
    // The table holds only what the result budget kept; the file must not pass for the whole.
    if (shown_cells_ && shown_cells_->result().truncated) {
        const std::size_t rows = shown_cells_->result().row_count();
        text += rows == 1
                    ? QStringLiteral("\n\nThe result was cut: the file holds only its first row.")
                    : QStringLiteral(
                          "\n\nThe result was cut: the file holds only its first %1 rows.")
                          .arg(rows);
    }
    show_db_message(this, {QMessageBox::Information, QStringLiteral("Export"), text, QString()});
}

} // namespace corvane
