// DbViewerWidget: writing the results table, as it stands, to a CSV file. The table is read on
// the UI thread (the packed result is shared, not copied); the file is written by the worker.
#include "ui/db/db_viewer.h"

#include "core/db/results/csv_export.h"
#include "core/db/results/csv_writer.h"
#include "core/db/work/db_worker.h"
#include "ui/db/db_message_box.h"
#include "ui/db/result_cell_item.h"
#include "ui/db/result_cells.h"

#include <QTableWidget>

namespace corvane {

void DbViewerWidget::export_results()
{
    if (work_running())
        return;
    if (results_table->rowCount() == 0) {
        show_db_message(this, {QMessageBox::Warning, QStringLiteral("Export"),
                               QStringLiteral("No results to export."), QString()});
        return;
    }
    const QString path = save_file_dialog(this, QStringLiteral("Export Results"), QString(),
                                          QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return;

    auto snapshot = std::make_shared<ExportSnapshot>();
    const int columns = results_table->columnCount();
    const int rows = results_table->rowCount();
    for (int column = 0; column < columns; ++column) {
        const QTableWidgetItem *header = results_table->horizontalHeaderItem(column);
        snapshot->headers << (header ? header->text() : QStringLiteral("Column %1").arg(column));
    }
    snapshot->rows = static_cast<std::size_t>(rows);
    if (shown_cells_) {
        // Every cell reads from the result but those edited in place.
        snapshot->result = shown_cells_->shared_result();
        for (const std::size_t index : edited_cells_) {
            const int row = static_cast<int>(index / std::size_t(columns));
            const QTableWidgetItem *item = results_table->item(row, int(index % columns));
            snapshot->edited.emplace(index, item ? item->data(Qt::EditRole).toString() : QString());
        }
    } else {
        snapshot->texts.reserve(std::size_t(rows) * std::size_t(columns));
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column) {
                const QTableWidgetItem *item = results_table->item(row, column);
                snapshot->texts.push_back(item ? item->data(Qt::EditRole).toString() : QString());
            }
    }

    // The file is created here, with the rights of the user's own thread (the worker's may
    // differ); the writing, which takes long for a large table, is the worker's.
    auto writer = std::make_shared<CsvWriter>();
    if (!writer->open(path)) {
        show_db_message(this, {QMessageBox::Critical, QStringLiteral("Export Error"),
                               writer->error_text(), QString()});
        return;
    }
    QString done_text = QStringLiteral("Successfully exported into %1").arg(path);
    // The table holds only what the result budget kept; the file must not pass for the whole.
    if (shown_cells_ && shown_cells_->result().truncated) {
        const std::size_t kept = shown_cells_->result().row_count();
        done_text
            += kept == 1
                   ? QStringLiteral("\n\nThe result was cut: the file holds only its first row.")
                   : QStringLiteral(
                         "\n\nThe result was cut: the file holds only its first %1 rows.")
                         .arg(kept);
    }
    _begin_work(QStringLiteral("Export"), QStringLiteral("Exporting"), false);
    worker_->post([this, snapshot, writer, path, done_text](DbWorkState &state) {
        const QString error = write_export(*snapshot, *writer);
        state.deliver([this, error, path, done_text] {
            if (!error.isEmpty()) {
                _end_work(false, QStringLiteral("Export failed"));
                show_db_message(this, {QMessageBox::Critical, QStringLiteral("Export Error"), error,
                                       QString()});
                return;
            }
            _end_work(true, QStringLiteral("Exported into %1").arg(path));
            show_db_message(
                this, {QMessageBox::Information, QStringLiteral("Export"), done_text, QString()});
        });
    });
}

} // namespace corvane
