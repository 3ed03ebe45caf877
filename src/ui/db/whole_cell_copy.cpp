/*
 * An event filter takes the copy key before the table handles it and copies the current index's
 * EditRole value instead.
 */
#include "ui/db/whole_cell_copy.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTableWidget>

namespace corvane {

WholeCellCopy::WholeCellCopy(QTableWidget *table)
    : QObject(table)
    , table_(table)
{
    table->installEventFilter(this);
}

bool WholeCellCopy::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != table_ || event->type() != QEvent::KeyPress
        || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
        return false;
    const QModelIndex index = table_->currentIndex();
    // Without a current cell the clipboard keeps its content, yet the key is still consumed.
    if (index.isValid()) {
        const QVariant text = index.data(Qt::EditRole);
        if (text.canConvert<QString>())
            QGuiApplication::clipboard()->setText(text.toString());
    }
    event->accept();
    return true;
}

} // namespace corvane
