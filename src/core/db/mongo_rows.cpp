#include "core/db/mongo_rows.h"

#include "core/db/cell_text.h"

#include <QStringList>

#include <map>
#include <optional>
#include <string>

namespace corvane {

QueryResult documents_to_result(const std::vector<BsonDocument> &documents)
{
    // std::map orders std::string by bytes, which for UTF-8 is code point order. The column of
    // each name is known only once every document has been seen.
    std::map<std::string, std::size_t> columns;
    for (const BsonDocument &document : documents) {
        bson_iter_t iter;
        if (!bson_iter_init(&iter, document.get()))
            continue;
        while (bson_iter_next(&iter))
            columns.emplace(std::string(bson_iter_key(&iter), bson_iter_key_len(&iter)), 0);
    }
    QStringList headers;
    headers.reserve(static_cast<qsizetype>(columns.size()));
    std::size_t next = 0;
    for (auto &[name, column] : columns) {
        column = next++;
        headers << QString::fromStdString(name);
    }

    QueryResult result;
    result.start_rows(std::move(headers));
    std::vector<std::optional<std::string>> row(columns.size());
    for (const BsonDocument &document : documents) {
        row.assign(columns.size(), std::nullopt);
        bson_iter_t iter;
        if (bson_iter_init(&iter, document.get())) {
            while (bson_iter_next(&iter)) {
                auto &cell = row[columns.at(std::string(bson_iter_key(&iter),
                                                        bson_iter_key_len(&iter)))];
                // A repeated field name shows its first value, as a lookup by name finds it.
                if (!cell)
                    cell = bson_cell_text_utf8(iter);
            }
        }
        for (const auto &cell : row)
            result.append_cell(cell ? std::string_view(*cell) : std::string_view());
        result.end_row();
    }
    return result;
}

} // namespace corvane
