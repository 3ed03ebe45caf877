/*
 * Turns a stream of BSON documents into a results table whose columns are known only after the
 * last document. Each add() measures a document first and keeps it only if the table stays within
 * budget; kept texts go into one long store, each with its column number. take_result() then sorts
 * the names, lays each document out over all the columns and resets the collector.
 * documents_to_result() runs both steps over a ready list.
 */
#include "core/db/mongo/mongo_rows.h"

#include "core/db/results/cell_text.h"

#include <QStringList>

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace corvane {

DocumentRows::DocumentRows(const ResultBudget &budget)
    : budget_(budget)
{
    texts_.start_rows({QStringLiteral("text")});
}

bool DocumentRows::add(const bson_t &document)
{
    if (full_)
        return false;
    // The document's fields, first value of a repeated name only, before anything is kept.
    struct Field
    {
        std::string name;
        std::string text;
        bool null; // null or undefined: "None", drawn apart from the text 'None'
    };
    std::vector<Field> fields;
    std::unordered_set<std::string_view> seen; // views into the document's own bytes
    std::size_t bytes = 0;
    std::size_t new_names = 0;
    bson_iter_t iter;
    if (bson_iter_init(&iter, &document)) {
        while (bson_iter_next(&iter)) {
            if (!seen.emplace(bson_iter_key(&iter), bson_iter_key_len(&iter)).second)
                continue;
            std::string name(bson_iter_key(&iter), bson_iter_key_len(&iter));
            if (!columns_.contains(name))
                ++new_names;
            std::string text = bson_cell_text_utf8(iter);
            bytes += text.size();
            const bson_type_t type = bson_iter_type(&iter);
            fields.push_back({std::move(name), std::move(text),
                              type == BSON_TYPE_NULL || type == BSON_TYPE_UNDEFINED});
        }
    }
    const std::size_t header_count = columns_.size() + new_names;
    // A new name widens the earlier rows too, so the whole table is counted afresh: with 2
    // documents and 3 columns kept, a third document bringing 1 new name makes (2 + 1) * 4 = 12
    // cells. Reaching a limit exactly is still allowed.
    const std::size_t cells = (documents_ + 1) * header_count;
    if (cells > budget_.max_cells || texts_.text_bytes() + bytes > budget_.max_text_bytes) {
        full_ = true;
        full_by_cells_ = cells > budget_.max_cells;
        return false;
    }
    // Noted before the cells go in, so a document without fields starts where the next one does
    // and becomes a row of empty texts.
    document_starts_.push_back(text_columns_.size());
    for (Field &field : fields) {
        const auto column = columns_.try_emplace(std::move(field.name),
                                                 static_cast<std::uint32_t>(columns_.size()));
        text_columns_.push_back(column.first->second);
        texts_.append_cell(field.text, field.null);
        texts_.end_row();
    }
    ++documents_;
    return true;
}

QueryResult DocumentRows::take_result()
{
    // std::map orders std::string by bytes, which for UTF-8 is code point order.
    QStringList headers;
    headers.reserve(static_cast<qsizetype>(columns_.size()));
    std::vector<std::uint32_t> sorted_column(columns_.size());
    std::uint32_t next = 0;
    for (const auto &[name, column] : columns_) {
        // Maps first-appearance numbers to sorted places: if "b" came first (0) and "a" second
        // (1), the loop meets "a" first, so sorted_column[1] = 0 and sorted_column[0] = 1.
        sorted_column[column] = next++;
        headers << QString::fromStdString(name);
    }

    QueryResult result;
    result.start_rows(std::move(headers));
    // Per column of one document: the index of its text, if it has the field.
    std::vector<std::optional<std::size_t>> row(columns_.size());
    for (std::size_t document = 0; document < documents_; ++document) {
        row.assign(columns_.size(), std::nullopt);
        const std::size_t end
            = document + 1 < documents_ ? document_starts_[document + 1] : text_columns_.size();
        for (std::size_t text = document_starts_[document]; text < end; ++text)
            row[sorted_column[text_columns_[text]]] = text;
        for (const auto &cell : row)
            result.append_cell(cell ? texts_.cell_utf8(*cell) : std::string_view(),
                               cell && texts_.is_null(*cell));
        result.end_row();
    }
    if (full_)
        result.mark_truncated(budget_, full_by_cells_);

    *this = DocumentRows(budget_);
    return result;
}

QueryResult documents_to_result(const std::vector<BsonDocument> &documents)
{
    // No size_t can exceed these limits, so add() takes every document and its answer needs no
    // check below.
    ResultBudget unlimited;
    unlimited.max_cells = static_cast<std::size_t>(-1);
    unlimited.max_text_bytes = static_cast<std::size_t>(-1);
    DocumentRows rows(unlimited);
    for (const BsonDocument &document : documents)
        rows.add(*document.get());
    return rows.take_result();
}

} // namespace corvane
