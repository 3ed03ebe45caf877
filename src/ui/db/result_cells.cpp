#include "ui/db/result_cells.h"

#include "ui/db/result_cell_item.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <new>
#include <system_error>
#include <thread>

namespace corvane {

namespace {

// Items of a large result fill hundreds of MiB at once: big blocks, in huge pages where the
// system offers them, keep the page faults (the main cost of a large fill) few.
constexpr std::size_t BLOCK_SIZE = std::size_t(8) << 20;
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;

// Items of one size fill each block from its start, so the n-th item made is found without
// keeping millions of pointers.
constexpr std::size_t ITEM_SIZE = sizeof(ResultCellItem);
constexpr std::size_t ITEMS_PER_BLOCK = BLOCK_SIZE / ITEM_SIZE;
static_assert(ITEM_SIZE % alignof(ResultCellItem) == 0);

} // namespace

CellItemStore::CellItemStore(QueryResult result)
    : result_(std::make_shared<const QueryResult>(std::move(result)))
{}

CellItemStore::~CellItemStore()
{
    for (std::size_t index = taken_; index < made_; ++index)
        made_item(index)->~ResultCellItem();
    for (const Block &block : blocks_)
        ::operator delete(block.data, std::align_val_t(HUGE_PAGE));
}

void CellItemStore::add_block(std::size_t size)
{
    auto *data = static_cast<std::byte *>(::operator new(size, std::align_val_t(HUGE_PAGE)));
#ifdef MADV_HUGEPAGE
    madvise(data, size, MADV_HUGEPAGE); // advice only: without it, small pages
#endif
    blocks_.push_back({data, size});
}

void *CellItemStore::allocate_item(std::size_t size, std::size_t align)
{
    used_ = (used_ + align - 1) / align * align;
    if (blocks_.empty() || used_ + size > blocks_.back().size) {
        add_block(std::max(BLOCK_SIZE, size));
        used_ = 0;
    }
    void *item = blocks_.back().data + used_;
    used_ += size;
    return item;
}

void CellItemStore::make_items()
{
    assert(blocks_.empty() && made_ == 0);
    const std::size_t cells = result_->row_count() * result_->column_count();
    if (cells == 0)
        return;
    const std::size_t block_count = (cells + ITEMS_PER_BLOCK - 1) / ITEMS_PER_BLOCK;
    blocks_.reserve(block_count);
    for (std::size_t block = 0; block < block_count; ++block)
        add_block(BLOCK_SIZE);
    used_ = (cells - (block_count - 1) * ITEMS_PER_BLOCK) * ITEM_SIZE;
    const auto make = [this](std::size_t from, std::size_t to) {
        for (std::size_t index = from; index < to; ++index)
            ::new (slot(index)) ResultCellItem(result_.get(), static_cast<std::uint32_t>(index));
    };
    // Making millions of items is mostly page faults and small allocations: a second thread
    // halves it where there is a second core (the window's thread waits meanwhile anyway).
    constexpr std::size_t SPLIT_FROM = 1 << 16;
    if (cells >= SPLIT_FROM && std::thread::hardware_concurrency() > 1) {
        const std::size_t half = cells / 2;
        std::thread second;
        try {
            second = std::thread(make, half, cells);
        } catch (const std::system_error &) {
            make(half, cells); // no thread to be had: all on this one
        }
        make(0, half);
        if (second.joinable())
            second.join();
    } else {
        make(0, cells);
    }
    made_ = cells;
}

ResultCellItem *CellItemStore::take_item(std::uint32_t index)
{
    assert(index == taken_ && index < made_);
    ++taken_;
    return made_item(index);
}

void *CellItemStore::slot(std::size_t index) const
{
    return blocks_[index / ITEMS_PER_BLOCK].data + (index % ITEMS_PER_BLOCK) * ITEM_SIZE;
}

ResultCellItem *CellItemStore::made_item(std::size_t index) const
{
    return std::launder(static_cast<ResultCellItem *>(slot(index)));
}

ResultCells::ResultCells(QueryResult result, QTableWidget *table)
    : ResultCells(std::make_shared<CellItemStore>(std::move(result)), table)
{}

ResultCells::ResultCells(std::shared_ptr<CellItemStore> store, QTableWidget *table)
    : QObject(table)
    , store_(std::move(store))
{}

ResultCells::~ResultCells() = default;

} // namespace corvane
