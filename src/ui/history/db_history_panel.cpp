/*
 * Fills a tree with the recorded SQL statements of one connection and emits the chosen one as
 * text. Each refresh() takes a new number from generation_, reads the store on a pool thread and
 * posts the result back to the UI thread, where _show() builds the rows only if that number is
 * still the latest. Typing in the filter starts a refresh; set_connection() only stores the name,
 * so a caller has to refresh afterwards. The full statement travels in the row's item data, from
 * which _choose() takes it.
 */
#include "ui/history/db_history_panel.h"

#include "core/error.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {

constexpr int LISTED = 500;

// A plain row count wins over a count of affected rows, which reads as "3 affected". A missing or
// non-integer value leaves the cell empty.
QString rows_text(const Json &detail)
{
    if (const auto rows = detail.find("rows"); rows != detail.end() && rows->is_number_integer())
        return QString::number(rows->get<qint64>());
    if (const auto affected = detail.find("rows_affected");
        affected != detail.end() && affected->is_number_integer())
        return QStringLiteral("%1 affected").arg(affected->get<qint64>());
    return QString();
}

QString duration_text(const Json &detail)
{
    const auto ms = detail.find("duration_ms");
    if (ms == detail.end() || !ms->is_number_integer())
        return QString();
    const qint64 value = ms->get<qint64>();
    // 999 stays "999 ms", 1000 becomes "1.0 s" and 1540 becomes "1.5 s".
    return value < 1000 ? QStringLiteral("%1 ms").arg(value)
                        : QStringLiteral("%1 s").arg(double(value) / 1000.0, 0, 'f', 1);
}

// The outcome without what the other columns already say.
QString outcome_text(const HistoryEntry &entry)
{
    if (!entry.ok) {
        if (const auto error = entry.detail.find("error");
            error != entry.detail.end() && error->is_string())
            return QStringLiteral("Failed: ") + QString::fromStdString(error->get<std::string>());
        return entry.outcome.section(QStringLiteral(" · "), 0, 0);
    }
    QString text = QStringLiteral("OK");
    if (entry.detail.value("transaction_open", false))
        text += QStringLiteral(" · in transaction");
    return text;
}

} // namespace

DbHistoryPanel::DbHistoryPanel(QWidget *parent)
    : QWidget(parent)
{
    _setup_ui();
}

void DbHistoryPanel::_setup_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    filter_input = new QLineEdit(this);
    filter_input->setPlaceholderText(QStringLiteral("Filter history"));
    filter_input->setClearButtonEnabled(true);
    layout->addWidget(filter_input);
    entries_list = new QTreeWidget(this);
    entries_list->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Statement"),
                                   QStringLiteral("Duration"), QStringLiteral("Rows"),
                                   QStringLiteral("Outcome")});
    entries_list->setRootIsDecorated(false);
    entries_list->setUniformRowHeights(true);
    // The pane is narrow: the statement takes what is left, a long outcome (a server's error)
    // is shortened in its column and whole in its tooltip.
    entries_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Left on, this would override the outcome column's own mode and width.
    entries_list->header()->setStretchLastSection(false);
    entries_list->header()->setMinimumSectionSize(40);
    // Sets all columns at once, so it has to come before the two exceptions below.
    entries_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    entries_list->header()->setSectionResizeMode(STATEMENT, QHeaderView::Stretch);
    entries_list->header()->setSectionResizeMode(OUTCOME, QHeaderView::Interactive);
    entries_list->setColumnWidth(OUTCOME, 80);
    layout->addWidget(entries_list, 1);
    status = new QLabel(this);
    layout->addWidget(status);

    connect(filter_input, &QLineEdit::textChanged, this, &DbHistoryPanel::refresh);
    connect(entries_list, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem *item) { _choose(item); });
    // Down from the filter goes into the list.
    filter_input->installEventFilter(this);
}

void DbHistoryPanel::set_connection(const QString &connection)
{
    connection_ = connection;
}

void DbHistoryPanel::refresh()
{
    // Counted up before the early returns, so that a message shown there also outdates a read
    // still running.
    const quint64 generation = ++generation_;
    HistoryStore *store = get_history_store();
    if (!store) {
        _show(generation, {}, QStringLiteral("History is not recorded in this session."));
        return;
    }
    if (connection_.isEmpty()) {
        _show(generation, {}, QStringLiteral("Only saved connections keep a history."));
        return;
    }
    status->setText(QStringLiteral("Reading history…"));
    // The panel may be destroyed while the read runs, so the job holds a guarded pointer and
    // copies of the query and connection. The store is captured bare and must outlive the job.
    QPointer<DbHistoryPanel> self(this);
    const QString query = filter_input->text(), connection = connection_;
    QThreadPool::globalInstance()->start([self, store, query, connection, generation] {
        std::vector<HistoryEntry> entries;
        QString error;
        try {
            // What this view recorded a moment ago is in the list.
            store->flush();
            entries = store->search(query, QStringLiteral("sql"), connection, LISTED, true);
        } catch (const Error &e) {
            error = QString::fromUtf8(e.what());
        }
        // Posted to the application object, whose life does not depend on the panel's; `self` is
        // tested only back on the UI thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, entries = std::move(entries), error]() mutable {
                if (self)
                    self->_show(generation, std::move(entries), error);
            },
            Qt::QueuedConnection);
    });
}

void DbHistoryPanel::_show(quint64 generation, std::vector<HistoryEntry> entries,
                           const QString &error)
{
    // If requests 4 and 5 overlap and 4 finishes last, its result stops here and the list of 5
    // stays.
    if (generation != generation_)
        return;
    entries_list->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(qsizetype(entries.size()));
    for (const HistoryEntry &entry : entries) {
        auto *item = new QTreeWidgetItem;
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(entry.at_ms);
        // Short in the column, whole in the tooltip: the statement needs the room.
        item->setText(TIME, at.toString(QStringLiteral("MM-dd HH:mm:ss")));
        item->setToolTip(TIME, at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // On one line: a statement's first line is often only "SELECT id".
        QString line = entry.text.left(400).simplified();
        // Only the first 400 characters are squeezed, so a longer text gets the ellipsis even if
        // they shrink to 120. A 250-character line is cut to 199 plus the ellipsis, 200 in all.
        if (line.size() > 200 || entry.text.size() > 400)
            line = line.left(199) + u'…';
        item->setText(STATEMENT, line);
        item->setToolTip(STATEMENT, entry.text.left(4000));
        // Kept whole, since both the cell and the tooltip may be shortened and _choose() must
        // return the full text.
        item->setData(STATEMENT, Qt::UserRole, entry.text);
        item->setText(DURATION, duration_text(entry.detail));
        item->setTextAlignment(DURATION, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(ROWS, rows_text(entry.detail));
        item->setTextAlignment(ROWS, Qt::AlignRight | Qt::AlignVCenter);
        const QString outcome = outcome_text(entry);
        item->setText(OUTCOME, outcome);
        item->setToolTip(OUTCOME, outcome);
        if (!entry.ok)
            item->setForeground(OUTCOME, QColor(0xc0, 0x39, 0x2b));
        items << item;
    }
    // Added in one call, which also hands the items to the tree; clear() above deleted the
    // previous ones.
    entries_list->addTopLevelItems(items);
    // The first row becomes current, so Enter in the filter works without moving into the list
    // first.
    if (!items.isEmpty())
        entries_list->setCurrentItem(items.first());
    // A failed read also has no items, so the error is tested before the empty case.
    status->setText(!error.isEmpty()  ? error
                    : items.isEmpty() ? QStringLiteral("No statements")
                    : items.size() == 1
                        ? QStringLiteral("1 statement; Enter puts it into the editor")
                        : QStringLiteral("%1 statements, newest first; Enter puts "
                                         "the selected one into the editor")
                              .arg(items.size()));
    ++shown_;
    emit listing_shown();
}

void DbHistoryPanel::_choose(QTreeWidgetItem *item)
{
    // The current item is null when the list is empty, and Enter then does nothing.
    if (item)
        emit statement_chosen(item->data(STATEMENT, Qt::UserRole).toString());
}

bool DbHistoryPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == filter_input && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            // The list gets the key while the focus stays in the filter, so one can go on typing;
            // returning true keeps the key from the line edit.
            QCoreApplication::sendEvent(entries_list, event);
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            _choose(entries_list->currentItem());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace corvane
