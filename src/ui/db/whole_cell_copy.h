// Copy (Ctrl+C) in a results table puts the current cell's whole text on the clipboard: the
// table's own copy takes the shown text, which a long value has only in part. UI thread.
#pragma once

#include <QObject>

class QTableWidget;

namespace corvane {

class WholeCellCopy : public QObject
{
public:
    // Watches `table`'s key presses; a child of it.
    explicit WholeCellCopy(QTableWidget *table);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTableWidget *table_;
};

} // namespace corvane
