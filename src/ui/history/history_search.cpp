/*
 * Shows a search over the recorded history and leaves the picked entry in `chosen` before closing
 * with accept(). A change to the text or the tool box starts a numbered query on the thread pool,
 * and its answer is queued back to the UI thread, where _show() accepts the latest number alone.
 * entries_ and the rows of the list are filled together in the same order, so _choose() and
 * _clear_menu() use the row number as an index into entries_.
 */
#include "ui/history/history_search.h"

#include "core/error.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

namespace corvane {

namespace {

QString tool_label(const QString &tool)
{
    if (tool == QLatin1String("http"))
        return QStringLiteral("API");
    if (tool == QLatin1String("sql"))
        return QStringLiteral("SQL");
    if (tool == QLatin1String("mongo"))
        return QStringLiteral("MongoDB");
    if (tool == QLatin1String("sftp"))
        return QStringLiteral("SFTP");
    return tool;
}

} // namespace

// Builds two lines: a failed "SELECT 1\nFROM t" on shop with the outcome "timeout" gives "SELECT
// 1", then "SQL · shop · time · failed: timeout" with the real time in place. An empty connection
// is left out, which avoids a doubled separator.
QString history_entry_caption(const HistoryEntry &entry)
{
    QString first = entry.text.section(u'\n', 0, 0).simplified();
    if (first.size() > 160)
        first = first.left(159) + u'…';
    QStringList where;
    where << tool_label(entry.tool);
    if (!entry.connection.isEmpty())
        where << entry.connection;
    where << QDateTime::fromMSecsSinceEpoch(entry.at_ms)
                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    where << (entry.ok ? QString() : QStringLiteral("failed: ")) + entry.outcome;
    return first + u'\n' + where.join(QStringLiteral(" · "));
}

HistorySearchDialog::HistorySearchDialog(HistoryStore *store, const QString &tool, QWidget *parent)
    : QDialog(parent)
    , store_(store)
    , tool_(tool)
{
    // The search reads the field, the box and the status label, so the widgets must exist first;
    // its empty query fills the list at opening.
    _setup_ui();
    _search();
}

void HistorySearchDialog::_setup_ui()
{
    setWindowTitle(QStringLiteral("History"));
    resize(760, 480);
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    query_input = new QLineEdit(this);
    query_input->setPlaceholderText(QStringLiteral("Search history: words in any order"));
    query_input->setClearButtonEnabled(true);
    bar->addWidget(query_input, 1);
    all_tools = new QCheckBox(QStringLiteral("All tools"), this);
    // Without a tool there is nothing to narrow to, so the box is checked and locked. It is set
    // before the signals are connected, so this starts no search.
    all_tools->setChecked(tool_.isEmpty());
    all_tools->setEnabled(!tool_.isEmpty());
    bar->addWidget(all_tools);
    clear_btn = new QPushButton(QStringLiteral("Clear history"), this);
    bar->addWidget(clear_btn);
    layout->addLayout(bar);
    results = new QListWidget(this);
    results->setAlternatingRowColors(true);
    // Captions are all two lines high, so the view can measure one item and reuse its size.
    results->setUniformItemSizes(true);
    layout->addWidget(results, 1);
    status = new QLabel(this);
    layout->addWidget(status);

    connect(query_input, &QLineEdit::textChanged, this, &HistorySearchDialog::_search);
    connect(all_tools, &QCheckBox::toggled, this, &HistorySearchDialog::_search);
    connect(query_input, &QLineEdit::returnPressed, this, &HistorySearchDialog::_choose);
    connect(results, &QListWidget::itemActivated, this, &HistorySearchDialog::_choose);
    connect(clear_btn, &QPushButton::clicked, this, &HistorySearchDialog::_clear_menu);
    // Up and Down in the search field move through the list.
    query_input->installEventFilter(this);
    results->installEventFilter(this);
}

void HistorySearchDialog::_search()
{
    const quint64 generation = ++generation_;
    if (!store_) {
        _show(generation, {}, QStringLiteral("History is not recorded in this session."));
        return;
    }
    const QString query = query_input->text();
    const QString tool = all_tools->isChecked() ? QString() : tool_;
    QPointer<HistorySearchDialog> self(this);
    HistoryStore *store = store_;
    status->setText(QStringLiteral("Searching…"));
    QThreadPool::globalInstance()->start([self, store, query, tool, generation] {
        std::vector<HistoryEntry> entries;
        QString error;
        try {
            entries = store->search(query, tool, QString(), 200, false);
        } catch (const Error &e) {
            error = QString::fromUtf8(e.what());
        }
        // qApp receives the call because the dialog may be closed and deleted by then; `self` is
        // tested on the UI thread, where the dialog lives.
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, entries = std::move(entries), error]() mutable {
                if (self)
                    self->_show(generation, std::move(entries), error);
            },
            Qt::QueuedConnection);
    });
}

void HistorySearchDialog::_show(quint64 generation, std::vector<HistoryEntry> entries,
                                const QString &error)
{
    // A slower, older query must not replace what a newer one showed.
    if (generation != generation_)
        return;
    // Replaced together with the rows below, as each row number must match its index here.
    entries_ = std::move(entries);
    results->clear();
    for (const HistoryEntry &entry : entries_) {
        auto *item = new QListWidgetItem(history_entry_caption(entry), results);
        if (!entry.ok)
            item->setForeground(QColor(0xc0, 0x39, 0x2b));
    }
    if (!entries_.empty())
        results->setCurrentRow(0);
    status->setText(!error.isEmpty()       ? error
                    : entries_.empty()     ? QStringLiteral("No entries")
                    : entries_.size() == 1 ? QStringLiteral("1 entry; Enter puts it into the tab")
                                           : QStringLiteral("%1 entries, newest first; Enter puts "
                                                            "the selected one into the tab")
                                                 .arg(entries_.size()));
    ++shown_;
    emit results_shown();
}

void HistorySearchDialog::_choose()
{
    const int row = results->currentRow();
    if (row < 0 || row >= int(entries_.size()))
        return;
    // The list holds no detail: the chosen entry is read whole.
    try {
        chosen = store_ ? store_->entry(entries_[std::size_t(row)].id) : std::nullopt;
    } catch (const Error &) {
        chosen.reset();
    }
    // With no store, or when the read fails, the listed copy is returned instead, so `chosen`
    // holds a value whenever accept() runs.
    if (!chosen)
        chosen = entries_[std::size_t(row)];
    accept();
}

void HistorySearchDialog::_clear_menu()
{
    if (!store_)
        return;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Clear all history"));
    QAction *one = nullptr;
    const int row = results->currentRow();
    // Copied out before the menu opens: exec() runs an event loop, in which a finished search may
    // replace entries_.
    QString connection;
    if (row >= 0 && row < int(entries_.size()))
        connection = entries_[std::size_t(row)].connection;
    if (!connection.isEmpty())
        one = menu.addAction(QStringLiteral("Clear the history of %1").arg(connection));
    QAction *picked = menu.exec(clear_btn->mapToGlobal(QPoint(0, clear_btn->height())));
    if (!picked)
        return;
    // With no connection to offer, `one` stays null and cannot equal `picked`, which was tested
    // above; the empty string then stands for the whole history.
    store_->clear(picked == one ? connection : QString());
    // Also takes a new number, so a result read before the clearing is dropped.
    _search();
}

bool HistorySearchDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == query_input && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Only these four keys go to the list; the rest, such as Left and Home, still act on the
        // query. The focus does not move.
        if (key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_PageDown
            || key == Qt::Key_PageUp) {
            QCoreApplication::sendEvent(results, event);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace corvane
