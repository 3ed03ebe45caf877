// The database view's history pane: the statements its saved connection ran, newest first,
// with when, how long, how many rows and how each ended. Enter or a double-click hands the
// text back for the editor, never running it. The listing is read on the thread pool; a result
// that arrives after a newer request was made is dropped. UI thread.
#pragma once

#include "core/history/history_store.h"

#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvane {

class DbHistoryPanel : public QWidget
{
    Q_OBJECT

public:
    explicit DbHistoryPanel(QWidget *parent = nullptr);

    enum Column { TIME = 0, STATEMENT, DURATION, ROWS, OUTCOME };

    // Narrows the list by words, as Ctrl+R does.
    QLineEdit *filter_input = nullptr;
    QTreeWidget *entries_list = nullptr;
    QLabel *status = nullptr;

    // Whose statements, from the next refresh on: the saved connection's name (empty: the view
    // has none, and nothing is listed).
    void set_connection(const QString &connection);
    // Reads the list again (what was recorded up to now included).
    void refresh();

    // Counts the listings shown (tests wait on it).
    int listings_shown() const { return shown_; }

signals:
    // The statement chosen with Enter or a double-click.
    void statement_chosen(const QString &text);
    void listing_shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _setup_ui();
    void _show(quint64 generation, std::vector<HistoryEntry> entries, const QString &error);
    void _choose(QTreeWidgetItem *item);

    QString connection_;
    quint64 generation_ = 0;
    int shown_ = 0;
};

} // namespace corvane
