/*
 * Builds rows of a centred check box plus text cells and reduces them to key/value pairs. Column 0
 * holds a cell widget, not an item, so the labels given by the owner start at column 1 and the
 * table has one column more than there are labels. The setup, the "Add Row" button and
 * clear_rows() all make their rows through add_row(), and get_data() relies on the holder widget
 * it puts in column 0.
 */
#include "ui/common_widgets/key_value_table.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {

constexpr int CHECK_COLUMN = 0;
constexpr int KEY_COLUMN = 1;
constexpr int VALUE_COLUMN = 2;
constexpr int DESC_COLUMN = 3;
constexpr int CHECK_COLUMN_WIDTH = 30;

} // namespace

KeyValueTable::KeyValueTable(const QStringList &headers, QWidget *parent)
    : QWidget(parent)
    , headers(headers)
{
    _setup_ui();
}

void KeyValueTable::_setup_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    table = new QTableWidget(0, int(headers.size()) + 1, this);
    table->setHorizontalHeaderLabels(QStringList{QString()} + headers);
    QHeaderView *header = table->horizontalHeader();
    // Guarded so that a table given fewer than two labels still builds.
    for (int column : {KEY_COLUMN, VALUE_COLUMN})
        if (column < table->columnCount())
            header->setSectionResizeMode(column, QHeaderView::Stretch);
    header->setSectionResizeMode(CHECK_COLUMN, QHeaderView::Fixed);
    table->setColumnWidth(CHECK_COLUMN, CHECK_COLUMN_WIDTH);
    add_row();
    layout->addWidget(table);

    auto *buttons = new QHBoxLayout;
    add_btn = new QPushButton(QStringLiteral("Add Row"), this);
    clear_btn = new QPushButton(QStringLiteral("Clear All"), this);
    connect(add_btn, &QPushButton::clicked, this, [this] { add_row(); });
    connect(clear_btn, &QPushButton::clicked, this, &KeyValueTable::clear_rows);
    buttons->addWidget(add_btn);
    buttons->addWidget(clear_btn);
    buttons->addStretch();
    layout->addLayout(buttons);
}

void KeyValueTable::add_row(const QString &key, const QString &value, const QString &desc,
                            bool active)
{
    const int row = table->rowCount();
    table->insertRow(row);

    auto *holder = new QWidget;
    auto *holder_layout = new QHBoxLayout(holder);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    holder_layout->setAlignment(Qt::AlignCenter);
    auto *check = new QCheckBox;
    // The state is set before toggled is connected, so adding a row does not emit active_changed.
    check->setChecked(active);
    holder_layout->addWidget(check);
    // The row is found when the box is switched: rows above it may have gone meanwhile.
    connect(check, &QCheckBox::toggled, this, [this, holder] {
        // The holder identifies the row: if it was added as row 3 and row 1 has been removed
        // since, the signal carries 2.
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->cellWidget(r, CHECK_COLUMN) == holder) {
                emit active_changed(r);
                return;
            }
    });
    table->setCellWidget(row, CHECK_COLUMN, holder);

    if (KEY_COLUMN < table->columnCount())
        table->setItem(row, KEY_COLUMN, new QTableWidgetItem(key));
    if (VALUE_COLUMN < table->columnCount())
        table->setItem(row, VALUE_COLUMN, new QTableWidgetItem(value));
    // Amounts to DESC_COLUMN < columnCount(): three labels make four columns, 0 to 3. With two
    // labels desc is dropped.
    if (headers.size() > 2)
        table->setItem(row, DESC_COLUMN, new QTableWidgetItem(desc));
}

void KeyValueTable::clear_rows()
{
    // The table owns its cell widgets, so this also deletes the holders and their check boxes.
    table->setRowCount(0);
    add_row();
}

KeyValueTable::Pairs KeyValueTable::get_data() const
{
    Pairs pairs;
    QHash<QString, size_t> position; // key -> index in pairs
    for (int row = 0; row < table->rowCount(); ++row) {
        const QWidget *holder = table->cellWidget(row, CHECK_COLUMN);
        // The box sits inside the holder; a row without a holder, put into the table directly,
        // counts as unchecked.
        const QCheckBox *check = holder ? holder->findChild<QCheckBox *>() : nullptr;
        if (!check || !check->isChecked())
            continue;
        const QTableWidgetItem *key_item = table->item(row, KEY_COLUMN);
        const QTableWidgetItem *value_item = table->item(row, VALUE_COLUMN);
        const QString key = key_item ? key_item->text().trimmed() : QString();
        if (key.isEmpty())
            continue;
        const QString value = value_item ? value_item->text().trimmed() : QString();
        // Checked rows a=1, b=2, a=3 give a=3, b=2: the second "a" overwrites the value in
        // pairs[0] and b stays second. The hash keeps an index because that stays valid while
        // pairs grows.
        if (const auto found = position.constFind(key); found != position.cend()) {
            pairs[*found].second = value;
        } else {
            position.insert(key, pairs.size());
            pairs.emplace_back(key, value);
        }
    }
    return pairs;
}

} // namespace corvane
