// How fetched MongoDB documents become the rows of a results table, within a result budget.
// Pure; any thread.
#pragma once

#include "core/db/c_handles.h"
#include "core/db/results/query_result.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane {

// Takes documents one at a time from a cursor; false from add() stops the cursor.
class DocumentSink
{
public:
    virtual ~DocumentSink() = default;
    virtual bool add(const bson_t &document) = 0;
};

// Collects documents as they come from a cursor and shapes them into rows once all are in.
// Headers: the union of the documents' top-level field names in code-point order. One row per
// document in fetch order; each cell the cell text of the document's field of that name (a
// repeated name shows its first value), or empty text when the document lacks it.
//
// The budget counts what the finished table will hold: documents x header count cells, and the
// bytes of every cell text. The first document that would pass either limit is not kept, and no
// later one is: the caller stops the cursor there, and the result says it was cut.
class DocumentRows : public DocumentSink
{
public:
    explicit DocumentRows(const ResultBudget &budget = ResultBudget{});

    // Keeps the document; false (and nothing kept) once the budget is reached.
    bool add(const bson_t &document) override;

    bool full() const { return full_; }
    std::size_t document_count() const { return documents_; }

    // The rows; the collector is left empty.
    QueryResult take_result();

private:
    ResultBudget budget_;
    // Field name -> column in order of first appearance; sorted only when the rows are built.
    std::map<std::string, std::uint32_t> columns_;
    // The kept cell texts back to back as a one-column result (its blocks never move), with the
    // column of each and where each document's cells begin.
    QueryResult texts_;
    std::vector<std::uint32_t> text_columns_;
    std::vector<std::size_t> document_starts_;
    std::size_t documents_ = 0;
    bool full_ = false;
    bool full_by_cells_ = false;
};

// All of `documents` as rows, without a budget.
QueryResult documents_to_result(const std::vector<BsonDocument> &documents);

} // namespace corvane
