// An editable table of key/value pairs with an on/off check box and a description per row,
// plus "Add Row" and "Clear All" buttons; the owner reads the active pairs. UI thread.
#pragma once

#include "core/text_map.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>
#include <vector>

class QPushButton;
class QTableWidget;

namespace corvane {

class KeyValueTable : public QWidget
{
    Q_OBJECT

public:
    // Key/value pairs in the order their keys first occur, one entry per key. The same type as
    // the request worker's TextMap, so a result goes to a request as it is.
    using Pairs = TextMap;

    // Column labels after the check-box column; at least two (key, value).
    explicit KeyValueTable(const QStringList &headers
                           = {QStringLiteral("Key"), QStringLiteral("Value"),
                              QStringLiteral("Description")},
                           QWidget *parent = nullptr);

    void add_row(const QString &key = QString(), const QString &value = QString(),
                 const QString &desc = QString(), bool active = true);
    // Leaves exactly one empty, active row.
    void clear_rows();
    // The checked rows with a key, both trimmed. A repeated key keeps the place of its first
    // row and the value of its last; keys compare exactly, letter case included.
    Pairs get_data() const;

    QStringList headers;
    QTableWidget *table;

signals:
    // A row's check box was switched; item edits come as the table's itemChanged.
    void active_changed(int row);

public:
    QPushButton *add_btn;
    QPushButton *clear_btn;

private:
    void _setup_ui();
};

} // namespace corvane
