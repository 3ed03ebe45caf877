/*
 * Stores cell texts back to back in large blocks and finds them again through a list of end
 * offsets. A session calls start_rows, then for each row asks row_fits, appends the cells in
 * column order and calls end_row; mark_truncated records where it stopped. Readers turn a
 * row-major index into offsets, then look up the block holding them.
 */
#include "core/db/results/query_result.h"

#include <algorithm>

namespace corvane {

namespace {

// Each new block is as large as all text so far, within these bounds: a short result wastes
// little, a large one needs few blocks.
constexpr std::size_t MIN_BLOCK = std::size_t(64) << 10;
constexpr std::size_t MAX_BLOCK = std::size_t(4) << 20;

} // namespace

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
    // Only ends are stored, so a cell begins where the one before it ended. Texts "ab", "" and
    // "cde" have ends 2, 2 and 5, and the third cell is bytes 2 to 5.
    const std::uint64_t begin = index == 0 ? 0 : end_of(index - 1);
    const std::uint64_t end = end_of(index);
    // Must come before the block search: a result whose cells are all empty has no blocks, and
    // there would be no element before upper_bound's result.
    if (begin == end)
        return {};
    // The last block that starts at or before the cell's first byte holds the cell.
    const auto block = std::upper_bound(block_starts_.begin(), block_starts_.end(), begin) - 1;
    const std::string &text = blocks_[static_cast<std::size_t>(block - block_starts_.begin())];
    return std::string_view(text).substr(begin - *block, end - begin);
}

std::optional<std::string_view> QueryResult::row_utf8(std::size_t row) const
{
    const std::size_t first = row * column_count();
    if (column_count() == 0)
        return std::string_view();
    const std::uint64_t begin = first == 0 ? 0 : end_of(first - 1);
    const std::uint64_t end = end_of(first + column_count() - 1);
    if (begin == end)
        return std::string_view();
    const auto block = std::upper_bound(block_starts_.begin(), block_starts_.end(), begin) - 1;
    const std::string &text = blocks_[static_cast<std::size_t>(block - block_starts_.begin())];
    // The block was found by the row's first byte; if the row's end lies beyond its text, later
    // cells were placed in another block.
    if (end - *block > text.size())
        return std::nullopt; // the row goes on in the next block
    return std::string_view(text).substr(begin - *block, end - begin);
}

void QueryResult::start_rows(QStringList column_names)
{
    has_rows = true;
    headers = std::move(column_names);
    column_kinds.clear();
    blocks_.clear();
    block_starts_.clear();
    end_chunks_.clear();
    cell_count_ = 0;
    null_words_.clear();
    text_size_ = 0;
    row_count_ = 0;
    truncated = false;
    truncation_note.clear();
}

// To be asked before the row's first append_cell, because cells already appended would be counted
// twice.
bool QueryResult::row_fits(std::size_t row_bytes, const ResultBudget &budget) const
{
    return cell_count_ + column_count() <= budget.max_cells
           && text_size_ + row_bytes <= budget.max_text_bytes;
}

void QueryResult::append_cell(std::string_view text, bool null)
{
    if (null) {
        // Cell 130 is bit 2 of word 2. Words skipped by the resize are zero, meaning not NULL.
        const std::size_t word = cell_count_ / 64;
        if (null_words_.size() <= word)
            null_words_.resize(word + 1, 0);
        null_words_[word] |= std::uint64_t(1) << (cell_count_ % 64);
    }
    // Opens a new block when the text does not fit the spare capacity of the last one. Appending
    // therefore never reallocates a block, and views into it stay valid.
    if (!text.empty()
        && (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size())) {
        blocks_.emplace_back();
        // With 1 MiB stored the next block reserves 1 MiB. A text above MAX_BLOCK gets a block of
        // its own size, so that a cell still lies whole in one block.
        blocks_.back().reserve(std::max(std::clamp(text_size_, MIN_BLOCK, MAX_BLOCK), text.size()));
        block_starts_.push_back(text_size_);
    }
    if (!text.empty())
        blocks_.back().append(text);
    text_size_ += text.size();
    // A chunk starts at cells 0, 16384, 32768 and so on. Its slots are left uninitialized, as each
    // is written before cell_count_ moves past it.
    if (cell_count_ % END_CHUNK == 0)
        end_chunks_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(END_CHUNK));
    end_chunks_.back()[cell_count_ % END_CHUNK] = text_size_;
    ++cell_count_;
}

void QueryResult::mark_truncated(const ResultBudget &budget, bool by_cells)
{
    truncated = true;
    // Whole MiB, rounded down: the default of 2 << 30 bytes reads as 2048 MiB. A limit below 1 MiB
    // gives 0 and is named in bytes instead.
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
