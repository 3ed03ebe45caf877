// The packed cell texts of the SQL result that the results table shows, and the memory of the
// items that show them. CellItemStore is plain data that any one thread may build (the items
// of a large result are made on the connection's worker, so that the UI thread only places
// them); ResultCells hands it to the table: a child of the table, created after its model, so
// it outlives every item that reads from it. UI thread.
#pragma once

#include "core/db/results/query_result.h"

#include <QObject>
#include <QTableWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

class ResultCellItem;

class CellItemStore
{
public:
    explicit CellItemStore(QueryResult result);
    ~CellItemStore();
    CellItemStore(const CellItemStore &) = delete;
    CellItemStore &operator=(const CellItemStore &) = delete;

    const QueryResult &result() const { return *result_; }
    std::shared_ptr<const QueryResult> shared_result() const { return result_; }

    // `size` bytes aligned to `align` (at most 2 MiB) for one cell item; freed only with this
    // store, whatever happens to the item before.
    void *allocate_item(std::size_t size, std::size_t align);

    // Makes one item for every cell, in row-major order, before any other allocation.
    void make_items();
    // The item of cell `index` made by make_items(), in order: from then on its owner (the
    // table) ends its life; items never taken are ended with the store.
    ResultCellItem *take_item(std::uint32_t index);

private:
    struct Block
    {
        std::byte *data;
        std::size_t size;
    };
    void add_block(std::size_t size);
    void *slot(std::size_t index) const; // where make_items() puts item `index`
    ResultCellItem *made_item(std::size_t index) const;

    std::shared_ptr<const QueryResult> result_;
    std::vector<Block> blocks_;
    std::size_t used_ = 0;  // bytes handed out from the last block
    std::size_t made_ = 0;  // items made by make_items()
    std::size_t taken_ = 0; // of those, taken by the table
};

class ResultCells : public QObject
{
public:
    ResultCells(QueryResult result, QTableWidget *table);
    ResultCells(std::shared_ptr<CellItemStore> store, QTableWidget *table);
    ~ResultCells() override;

    const QueryResult &result() const { return store_->result(); }
    // The same result, shared with work that reads it on another thread (an export); it never
    // changes once here.
    std::shared_ptr<const QueryResult> shared_result() const { return store_->shared_result(); }

    void *allocate_item(std::size_t size, std::size_t align)
    {
        return store_->allocate_item(size, align);
    }
    ResultCellItem *take_item(std::uint32_t index) { return store_->take_item(index); }

private:
    std::shared_ptr<CellItemStore> store_;
};

} // namespace corvane
