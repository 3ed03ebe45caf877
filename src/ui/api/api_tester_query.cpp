// The API tab's URL query and its parameters table kept in step while either is edited: the
// URL's items are the table's checked rows, text as typed on both sides. UI thread.
#include "core/http/query_rows.h"
#include "ui/api/api_tester.h"
#include "ui/common_widgets/key_value_table.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>

namespace corvane {

namespace {

constexpr int CHECK_COLUMN = 0;
constexpr int KEY_COLUMN = 1;
constexpr int VALUE_COLUMN = 2;

bool is_checked(const QTableWidget *t, int row)
{
    const QWidget *holder = t->cellWidget(row, CHECK_COLUMN);
    const QCheckBox *check = holder ? holder->findChild<QCheckBox *>() : nullptr;
    return check && check->isChecked();
}

QString cell(const QTableWidget *t, int row, int column)
{
    const QTableWidgetItem *item = t->item(row, column);
    return item ? item->text() : QString();
}

void set_cell(QTableWidget *t, int row, int column, const QString &text)
{
    QTableWidgetItem *item = t->item(row, column);
    if (!item)
        t->setItem(row, column, new QTableWidgetItem(text));
    else if (item->text() != text)
        item->setText(text);
}

bool has_text(const QTableWidget *t, int row)
{
    return !cell(t, row, KEY_COLUMN).trimmed().isEmpty()
           || !cell(t, row, VALUE_COLUMN).trimmed().isEmpty();
}

// The checked rows with any text, trimmed as get_data trims them, repeated keys kept.
std::vector<QueryRow> checked_rows(const QTableWidget *t)
{
    std::vector<QueryRow> rows;
    for (int row = 0; row < t->rowCount(); ++row)
        if (is_checked(t, row) && has_text(t, row))
            rows.push_back(
                {cell(t, row, KEY_COLUMN).trimmed(), cell(t, row, VALUE_COLUMN).trimmed()});
    return rows;
}

} // namespace

void ApiTesterWidget::_watch_query()
{
    // Connected before the handlers that read the whole request, so they see both in step.
    connect(url_input, &QLineEdit::textChanged, this, &ApiTesterWidget::_query_from_url);
    connect(params_table->table, &QTableWidget::itemChanged, this, &ApiTesterWidget::_query_to_url);
    connect(params_table, &KeyValueTable::active_changed, this, &ApiTesterWidget::_query_to_url);
}

void ApiTesterWidget::_query_from_url()
{
    if (syncing_query_)
        return;
    const QScopedValueRollback guard(syncing_query_, true);
    const std::vector<QueryRow> rows = query_rows(url_input->text());
    QTableWidget *t = params_table->table;
    const QSignalBlocker quiet(t);

    // The query's items take the checked rows in order, each keeping its description; rows
    // left over with text go, empty ones stay for typing. Unchecked rows are not the URL's.
    std::size_t next = 0;
    std::vector<int> surplus;
    for (int row = 0; row < t->rowCount(); ++row) {
        if (!is_checked(t, row))
            continue;
        if (next < rows.size()) {
            set_cell(t, row, KEY_COLUMN, rows[next].key);
            set_cell(t, row, VALUE_COLUMN, rows[next].value);
            ++next;
        } else if (has_text(t, row)) {
            surplus.push_back(row);
        }
    }
    for (auto row = surplus.rbegin(); row != surplus.rend(); ++row)
        t->removeRow(*row);
    for (; next < rows.size(); ++next)
        params_table->add_row(rows[next].key, rows[next].value);
    const int last = t->rowCount() - 1;
    if (last < 0 || !is_checked(t, last) || has_text(t, last))
        params_table->add_row();
}

void ApiTesterWidget::_query_to_url()
{
    if (syncing_query_)
        return;
    const QScopedValueRollback guard(syncing_query_, true);
    const QString url = url_input->text();
    const std::vector<QueryRow> rows = checked_rows(params_table->table);
    // An edit that leaves the items as they are (a description, an empty row) keeps the URL
    // exactly as typed.
    if (query_rows(url) == rows)
        return;
    const QString next = with_query_rows(url, rows);
    const int cursor = url_input->cursorPosition();
    url_input->setText(next);
    url_input->setCursorPosition(std::min<int>(cursor, int(next.size())));
}

QString ApiTesterWidget::_url_with_query() const
{
    // In step after every edit; the table is what both show should a caller have filled it
    // without its signals.
    const QString url = url_input->text();
    const std::vector<QueryRow> rows = checked_rows(params_table->table);
    return query_rows(url) == rows ? url : with_query_rows(url, rows);
}

} // namespace corvane
