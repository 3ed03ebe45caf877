// The Ctrl+R search over the history: the list narrows as one types, newest first, with each
// entry's connection, time and outcome; Enter hands the entry back, never running it. Queries
// run on the thread pool; a result that arrives after a newer query was typed is dropped.
// UI thread.
#pragma once

#include "core/history/history_store.h"

#include <QDialog>

#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace corvane {

class HistorySearchDialog : public QDialog
{
    Q_OBJECT

public:
    // `tool` is the current tab's ("http", "sql", "sftp"; empty for all tools).
    HistorySearchDialog(HistoryStore *store, const QString &tool, QWidget *parent = nullptr);

    QLineEdit *query_input = nullptr;
    QCheckBox *all_tools = nullptr;
    QListWidget *results = nullptr;
    QLabel *status = nullptr;
    QPushButton *clear_btn = nullptr;

    // The entry chosen with Enter or a double-click.
    std::optional<HistoryEntry> chosen;

    // Counts finished searches (tests wait on it).
    int searches_shown() const { return shown_; }

signals:
    void results_shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _setup_ui();
    void _search();
    void _show(quint64 generation, std::vector<HistoryEntry> entries, const QString &error);
    void _choose();
    void _clear_menu();

    HistoryStore *store_;
    QString tool_;
    quint64 generation_ = 0;
    std::vector<HistoryEntry> entries_;
    int shown_ = 0;
};

// One line of a result: what ran, then connection, time and outcome.
QString history_entry_caption(const HistoryEntry &entry);

} // namespace corvane
