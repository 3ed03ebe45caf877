#include "ui/db/result_cells.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace corvane {

namespace {

// Items of a large result fill hundreds of MiB at once: big blocks, in huge pages where the
// system offers them, keep the page faults (the main cost of a large fill) few.
constexpr std::size_t BLOCK_SIZE = std::size_t(8) << 20;
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;

} // namespace

ResultCells::ResultCells(QueryResult result, QTableWidget *table)
    : QObject(table)
    , result_(std::make_shared<const QueryResult>(std::move(result)))
{}

ResultCells::~ResultCells()
{
    for (const Block &block : blocks_)
        ::operator delete(block.data, std::align_val_t(HUGE_PAGE));
}

void *ResultCells::allocate_item(std::size_t size, std::size_t align)
{
    used_ = (used_ + align - 1) / align * align;
    if (blocks_.empty() || used_ + size > blocks_.back().size) {
        const std::size_t block_size = std::max(BLOCK_SIZE, size);
        auto *data
            = static_cast<std::byte *>(::operator new(block_size, std::align_val_t(HUGE_PAGE)));
#ifdef MADV_HUGEPAGE
        madvise(data, block_size, MADV_HUGEPAGE); // advice only: without it, small pages
#endif
        blocks_.push_back({data, block_size});
        used_ = 0;
    }
    void *item = blocks_.back().data + used_;
    used_ += size;
    return item;
}

} // namespace corvane
