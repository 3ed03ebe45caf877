// The packed cell texts of the SQL result that the results table shows, and the memory of the
// items that show them. A child of the table, created after its model, so it outlives every
// item that reads from it. UI thread.
#pragma once

#include "core/db/query_result.h"

#include <QObject>
#include <QTableWidget>

#include <cstddef>
#include <memory>
#include <vector>

namespace corvane {

class ResultCells : public QObject
{
public:
    ResultCells(QueryResult result, QTableWidget *table);
    ~ResultCells() override;

    const QueryResult &result() const { return *result_; }
    // The same result, shared with work that reads it on another thread (an export); it never
    // changes once here.
    std::shared_ptr<const QueryResult> shared_result() const { return result_; }

    // `size` bytes aligned to `align` (at most 2 MiB) for one cell item; freed only with this
    // object, whatever happens to the item before.
    void *allocate_item(std::size_t size, std::size_t align);

private:
    struct Block
    {
        std::byte *data;
        std::size_t size;
    };

    std::shared_ptr<const QueryResult> result_;
    std::vector<Block> blocks_;
    std::size_t used_ = 0; // bytes handed out from the last block
};

} // namespace corvane
