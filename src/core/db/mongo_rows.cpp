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
    std::vector<char> nulls(columns.size());
    for (const BsonDocument &document : documents) {
        row.assign(columns.size(), std::nullopt);
        nulls.assign(columns.size(), 0);
        bson_iter_t iter;
        if (bson_iter_init(&iter, document.get())) {
            while (bson_iter_next(&iter)) {
                const std::size_t column
                    = columns.at(std::string(bson_iter_key(&iter), bson_iter_key_len(&iter)));
                auto &cell = row[column];
                // A repeated field name shows its first value, as a lookup by name finds it.
                if (!cell) {
                    cell = bson_cell_text_utf8(iter);
                    const bson_type_t type = bson_iter_type(&iter);
                    nulls[column] = type == BSON_TYPE_NULL || type == BSON_TYPE_UNDEFINED;
                }
            }
        }
        for (std::size_t column = 0; column < row.size(); ++column)
            result.append_cell(row[column] ? std::string_view(*row[column]) : std::string_view(),
                               nulls[column] != 0);
        result.end_row();
    }
    return result;
}

} // namespace corvane
