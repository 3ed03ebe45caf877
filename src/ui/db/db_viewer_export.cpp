// DbViewerWidget: writing the results grid, as it is shown (rows sorted and filtered, columns
// hidden or moved, cells edited), to a CSV file. What to write is taken on the UI thread (the
// packed result is shared, not copied); the file is written by the worker.
#include "ui/db/db_viewer.h"

#include "core/db/results/csv_export.h"
#include "core/db/results/csv_writer.h"
#include "core/db/work/db_worker.h"
#include "ui/db/db_message_box.h"
#include "ui/db/results_model.h"
#include "ui/db/results_view.h"
#include "ui/db/status_texts.h"

#include <QHeaderView>

#include <algorithm>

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
    const ResultsModel *model = results_table->results_model();
    const std::vector<int> columns = results_table->shown_columns();
    const std::size_t total_rows = model->total_rows();
    const auto shown_rows = static_cast<std::size_t>(results_table->rowCount());
    // The dialog says when the file will hold less, or another order, than the result.
    QStringList differs;
    if (shown_rows != total_rows)
        differs << QStringLiteral("%1 of %2 rows")
                       .arg(count_text(qint64(shown_rows)), count_text(qint64(total_rows)));
    if (results_table->sort_column() >= 0)
        differs
            << QStringLiteral("sorted by %1")
                   .arg(model->headerData(results_table->sort_column(), Qt::Horizontal).toString());
    if (columns.size() != std::size_t(results_table->columnCount()))
        differs << QStringLiteral("%1 of %2 columns")
                       .arg(columns.size())
                       .arg(results_table->columnCount());
    else if (!std::is_sorted(columns.begin(), columns.end()))
        differs << QStringLiteral("columns as arranged");
    const QString title = differs.isEmpty() ? QStringLiteral("Export Results")
                                            : QStringLiteral("Export Results as shown (%1)")
                                                  .arg(differs.join(QStringLiteral(", ")));
    const QString path = save_file_dialog(this, title, QString(),
                                          QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return;

    auto snapshot = std::make_shared<ExportSnapshot>();
    for (const int column : columns) {
        snapshot->headers << model->headerData(column, Qt::Horizontal).toString();
        snapshot->columns.push_back(std::size_t(column));
    }
    snapshot->rows = shown_rows;
    snapshot->result = model->result();
    snapshot->row_order = model->row_order();
    snapshot->edited = model->edits();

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
    if (snapshot->result->truncated) {
        const std::size_t kept = snapshot->result->row_count();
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
