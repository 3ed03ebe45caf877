#include "ui/workspace/key_value_rows.h"

#include "core/history/secret_marks.h"
#include "ui/common_widgets/key_value_table.h"

#include <QCheckBox>
#include <QTableWidget>

namespace corvane {

namespace {

QString cell_text(const QTableWidget &table, int row, int column)
{
    if (column >= table.columnCount())
        return QString();
    const QTableWidgetItem *item = table.item(row, column);
    return item ? item->text() : QString();
}

QString member_text(const Json &row, std::size_t index)
{
    return index < row.size() && row[index].is_string()
               ? QString::fromStdString(row[index].get<std::string>())
               : QString();
}

} // namespace

Json key_value_rows(const KeyValueTable &table, bool blank_secret_headers)
{
    Json rows = Json::array();
    const QTableWidget &grid = *table.table;
    for (int row = 0; row < grid.rowCount(); ++row) {
        bool active = true;
        if (QWidget *holder = grid.cellWidget(row, 0))
            if (auto *check = holder->findChild<QCheckBox *>())
                active = check->isChecked();
        const QString key = cell_text(grid, row, 1);
        QString value = cell_text(grid, row, 2);
        if (blank_secret_headers && is_secret_header(key))
            value.clear();
        rows.push_back(Json::array({active, key.toStdString(), value.toStdString(),
                                    cell_text(grid, row, 3).toStdString()}));
    }
    return rows;
}

void set_key_value_rows(KeyValueTable &table, const Json &rows)
{
    table.table->setRowCount(0);
    if (rows.is_array()) {
        for (const Json &row : rows) {
            if (!row.is_array() || row.empty())
                continue;
            const bool active = !row[0].is_boolean() || row[0].get<bool>();
            table.add_row(member_text(row, 1), member_text(row, 2), member_text(row, 3), active);
        }
    }
    if (table.table->rowCount() == 0)
        table.add_row();
}

} // namespace corvane
