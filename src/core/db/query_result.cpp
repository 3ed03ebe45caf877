#include "core/db/query_result.h"

namespace corvane {

QString QueryResult::cell(std::size_t row, std::size_t column) const
{
    const std::string_view text = cell_utf8(row, column);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string_view QueryResult::cell_utf8(std::size_t row, std::size_t column) const
{
    return cell_utf8(row * column_count() + column);
}

std::string_view QueryResult::cell_utf8(std::size_t index) const
{
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
}

void QueryResult::start_rows(QStringList column_names)
{
    has_rows = true;
    headers = std::move(column_names);
    text_.clear();
    ends_.clear();
    row_count_ = 0;
    truncated = false;
    truncation_note.clear();
}

bool QueryResult::row_fits(std::size_t row_bytes, const ResultBudget &budget) const
{
    return ends_.size() + column_count() <= budget.max_cells
           && text_.size() + row_bytes <= budget.max_text_bytes;
}

void QueryResult::append_cell(std::string_view text)
{
    text_.append(text);
    ends_.push_back(text_.size());
}

void QueryResult::mark_truncated(const ResultBudget &budget, bool by_cells)
{
    truncated = true;
    // The shift rounds down, so a budget below 1 MiB is named in bytes.
    const std::size_t mib = budget.max_text_bytes >> 20;
    const QString limit = by_cells ? QStringLiteral("%1 cells").arg(budget.max_cells)
                          : mib > 0
                              ? QStringLiteral("%1 MiB of cell text").arg(mib)
                              : QStringLiteral("%1 bytes of cell text").arg(budget.max_text_bytes);
    truncation_note = QStringLiteral("The result was cut after row %1: the next row would have "
                                     "passed the limit of %2. Only the first %1 rows are shown.")
                          .arg(row_count_)
                          .arg(limit);
}

} // namespace corvane
