// How fetched MongoDB documents become the rows of a results table. Pure; any thread.
#pragma once

#include "core/db/c_handles.h"
#include "core/db/query_result.h"

#include <vector>

namespace corvane {

// Headers: the union of the documents' top-level field names in code-point order. One row per
// document in fetch order; each cell the cell text of the document's field of that name (a
// repeated name shows its first value), or empty text when the document lacks it.
QueryResult documents_to_result(const std::vector<BsonDocument> &documents);

} // namespace corvane
