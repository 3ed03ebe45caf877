/*
 * Lists file transfers as rows of a tree, keeping for each id in rows_ the shared transfer record,
 * the row's state and its widgets. add() creates a row and returns the record, which start() hands
 * to the runner; progress and outcome come back by id through update_progress() and finish(). A
 * cancel request travels the other way, as a flag in the shared record. After a change of state
 * show_state() derives the row's texts, bar and button from it. retry() moves a row to a new id,
 * so an id or row pointer must not be kept across it.
 */
#include "ui/ssh/transfer_list.h"

#include "ui/ssh/transfer_bar.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QToolButton>

#include <atomic>

namespace corvane {

namespace {

// Counts from 1 for all lists in the process, so 0 is free to mean "no row", as id_of() uses it.
// The atomic counter keeps ids unique whichever thread asks.
quint64 next_id()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}

// "/srv/a.txt" gives "a.txt". A path ending in a slash has an empty last section and is shown
// whole, so the row is not left without a name.
QString file_name(const QString &path)
{
    const QString name = path.section(u'/', -1);
    return name.isEmpty() ? path : name;
}

} // namespace

TransferList::TransferList(QWidget *parent)
    : QTreeWidget(parent)
{
    setHeaderLabels({QStringLiteral("File"), QStringLiteral("Progress"), QStringLiteral("Speed"),
                     QStringLiteral("Result"), QString()});
    setRootIsDecorated(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setStretchLastSection(false);
    // The panel is narrow: the name takes what is left; a long result (a server's error) is
    // shortened in its column and whole in its tooltip.
    header()->setMinimumSectionSize(40);
    header()->setSectionResizeMode(NAME, QHeaderView::Stretch);
    header()->setSectionResizeMode(PROGRESS, QHeaderView::Fixed);
    header()->setSectionResizeMode(SPEED, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(RESULT, QHeaderView::Interactive);
    header()->setSectionResizeMode(BUTTON, QHeaderView::ResizeToContents);
    setColumnWidth(PROGRESS, 60);
    setColumnWidth(RESULT, 90);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &TransferList::show_context_menu);
    // An empty list takes no room: add() shows it, and remove() and clear_finished() hide it again
    // with the last row.
    hide();
}

// Creates the record and its row but starts nothing; the caller passes the returned record to
// start(), which lets several files go to the runner together.
std::shared_ptr<SftpTransfer> TransferList::add(SftpTransfer::Direction direction,
                                                const QString &local_path,
                                                const QString &remote_path)
{
    auto transfer = std::make_shared<SftpTransfer>();
    transfer->id = next_id();
    transfer->direction = direction;
    transfer->local_path = local_path;
    transfer->remote_path = remote_path;

    Row &row = rows_[transfer->id];
    row.transfer = transfer;
    const bool upload = direction == SftpTransfer::Direction::Upload;
    row.item = new QTreeWidgetItem(this);
    row.item->setText(NAME, file_name(upload ? local_path : remote_path));
    row.item->setToolTip(NAME, upload
                                   ? QStringLiteral("%1 \u2192 %2").arg(local_path, remote_path)
                                   : QStringLiteral("%1 \u2192 %2").arg(remote_path, local_path));
    // The id stored in the item is the way back from a clicked item to its row; see id_of().
    row.item->setData(NAME, Qt::UserRole, QVariant::fromValue(transfer->id));
    row.bar = new TransferBar;
    row.bar->setRange(0, 100);
    row.bar->setTextVisible(true);
    // The tree takes ownership of the bar here and of the button below, so neither is deleted by
    // hand when the row goes.
    setItemWidget(row.item, PROGRESS, row.bar);
    row.button = new QToolButton;
    row.button->setAutoRaise(true);
    setItemWidget(row.item, BUTTON, row.button);
    const quint64 id = transfer->id;
    // The handler keeps the id rather than the row, which may have been removed by the time of the
    // click. What the click means is decided by the state at that moment, so one handler serves
    // for both Cancel and Retry.
    connect(row.button, &QToolButton::clicked, this, [this, id] {
        const Row *r = row_of(id);
        if (!r)
            return;
        if (r->state == State::Waiting || r->state == State::Moving)
            cancel(id);
        else if (r->state == State::Failed || r->state == State::Cancelled)
            retry(id);
    });
    show_state(row);
    show();
    scrollToItem(row.item);
    return transfer;
}

// Without a runner, or with nothing to run, the rows stay as they are.
void TransferList::start(const std::vector<std::shared_ptr<SftpTransfer>> &transfers)
{
    if (!transfers.empty() && runner)
        runner(transfers);
}

// Gives nullptr for an id that was removed or replaced by retry(); the callers treat that as
// nothing to do, which is how late reports are dropped.
TransferList::Row *TransferList::row_of(quint64 id)
{
    const auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : &it->second;
}

const TransferList::Row *TransferList::row_of(quint64 id) const
{
    const auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : &it->second;
}

QTreeWidgetItem *TransferList::item_for(quint64 id) const
{
    const Row *row = row_of(id);
    return row ? row->item : nullptr;
}

// An unknown id reads as Cancelled, so this cannot tell a removed row from a cancelled one.
TransferList::State TransferList::state_of(quint64 id) const
{
    const Row *row = row_of(id);
    return row ? row->state : State::Cancelled;
}

TransferBar *TransferList::bar_for(quint64 id) const
{
    const Row *row = row_of(id);
    return row ? row->bar : nullptr;
}

QToolButton *TransferList::button_for(quint64 id) const
{
    const Row *row = row_of(id);
    return row ? row->button : nullptr;
}

quint64 TransferList::id_of(const QTreeWidgetItem *item) const
{
    return item ? item->data(NAME, Qt::UserRole).toULongLong() : 0;
}

// The average since the clock started: 5,000,000 bytes in 2000 ms are 2,500,000 bytes a second,
// shown as "2.38 MiB/s". No time elapsed gives no text, which also avoids dividing by zero.
QString TransferList::speed_text(qint64 bytes, qint64 elapsed_ms)
{
    if (elapsed_ms <= 0)
        return {};
    const double rate = double(bytes) * 1000.0 / double(elapsed_ms);
    return QLocale::c().formattedDataSize(qint64(rate)) + QStringLiteral("/s");
}

// Accepts reports only while the row is waiting or moving, so one that arrives after the end
// cannot bring the row back to life.
void TransferList::update_progress(quint64 id, qint64 done, qint64 total)
{
    Row *row = row_of(id);
    if (!row || (row->state != State::Waiting && row->state != State::Moving))
        return;
    // The first report starts the clock, so that time spent waiting in the queue does not lower
    // the speed.
    if (row->state == State::Waiting) {
        row->state = State::Moving;
        row->clock.start();
    }
    row->done = done;
    row->total = total;
    show_state(*row);
}

// Takes the worker's final report. A row already Done or Failed ignores it, but a Cancelled one
// does not: after cancel_all() the transfer may still have completed, and the row then shows the
// real outcome. transfer_ended is emitted for that report too, so a listener can hear of one id
// twice.
void TransferList::finish(quint64 id, int outcome, const QString &error)
{
    Row *row = row_of(id);
    if (!row || row->state == State::Done || row->state == State::Failed)
        return;
    // A row the session's end already marked cancelled is in the history once.
    const bool ended_before = row->state == State::Cancelled;
    // A transfer may end without any progress report; its clock then starts here, and the elapsed
    // time is about zero.
    if (row->state == State::Waiting)
        row->clock.start();
    // The outcome is a plain number, and whatever is neither Done nor Cancelled counts as a
    // failure.
    switch (outcome) {
    case SftpTransfer::Done:
        row->state = State::Done;
        break;
    case SftpTransfer::Cancelled:
        row->state = State::Cancelled;
        break;
    default:
        row->state = State::Failed;
        break;
    }
    show_state(*row, error);
    if (!ended_before)
        record_end(*row, error);
    // Last: a listener may remove the row.
    emit transfer_ended(id);
}

// Only asks for the end. The state stays Waiting or Moving until finish() is called, so remove()
// still refuses the row and the end is recorded there, not here.
void TransferList::cancel(quint64 id)
{
    Row *row = row_of(id);
    if (!row || (row->state != State::Waiting && row->state != State::Moving))
        return;
    // The worker ends it at its next block and reports it; until then it reads "Cancelling".
    row->transfer->cancelled = true;
    row->item->setText(RESULT, QStringLiteral("Cancelling"));
    row->button->setEnabled(false);
}

// Unlike cancel(), this settles the rows at once, without waiting for the worker to report. Rows
// that have already ended keep their state.
void TransferList::cancel_all()
{
    std::vector<quint64> ended;
    for (auto &[id, row] : rows_) {
        if (row.state == State::Waiting || row.state == State::Moving) {
            row.transfer->cancelled = true;
            row.state = State::Cancelled;
            show_state(row);
            record_end(row, QString());
            ended.push_back(id);
        }
    }
    // Told once the rows are settled: a listener may remove rows.
    for (const quint64 id : ended)
        emit transfer_ended(id);
}

// A row that is waiting or moving is refused, because reports for it are still to come; cancel it
// first and remove it once it has ended.
void TransferList::remove(quint64 id)
{
    const auto it = rows_.find(id);
    if (it == rows_.end() || it->second.state == State::Waiting
        || it->second.state == State::Moving)
        return;
    // Deleting the item takes the line out of the tree. It has to precede the erase, as the
    // pointer to it is kept in the row.
    delete it->second.item;
    rows_.erase(it);
    if (rows_.empty())
        hide();
}

// Nothing here sets the flag back, so it lasts as long as the row. The redraw takes the Retry
// button away and keeps a failure's stored message.
void TransferList::forbid_retry(quint64 id)
{
    if (Row *row = row_of(id)) {
        row->retryable = false;
        show_state(*row);
    }
}

void TransferList::retry(quint64 id)
{
    auto it = rows_.find(id);
    if (it == rows_.end() || !it->second.retryable
        || (it->second.state != State::Failed && it->second.state != State::Cancelled))
        return;
    // A fresh transfer under a fresh id: late reports of the old one cannot touch the row.
    Row row = std::move(it->second);
    rows_.erase(it);
    // The old record is not reused: its cancelled flag may still be set, which would end the new
    // attempt, and clearing it could let the old one go on.
    auto transfer = std::make_shared<SftpTransfer>();
    transfer->id = next_id();
    transfer->direction = row.transfer->direction;
    transfer->local_path = row.transfer->local_path;
    transfer->remote_path = row.transfer->remote_path;
    row.transfer = transfer;
    row.state = State::Waiting;
    row.error.clear();
    row.done = 0;
    // A total of -1 means that the size is not known yet; show_state() then shows bytes instead of
    // a percentage.
    row.total = -1;
    // The item is kept, so the row holds its place in the list, but it must carry the new id or
    // the context menu would look up the erased one.
    row.item->setData(NAME, Qt::UserRole, QVariant::fromValue(transfer->id));
    // The old handler holds the old id and would no longer find a row.
    disconnect(row.button, &QToolButton::clicked, this, nullptr);
    const quint64 fresh = transfer->id;
    connect(row.button, &QToolButton::clicked, this, [this, fresh] {
        const Row *r = row_of(fresh);
        if (!r)
            return;
        if (r->state == State::Waiting || r->state == State::Moving)
            cancel(fresh);
        else if (r->state == State::Failed || r->state == State::Cancelled)
            retry(fresh);
    });
    // From here on the row lives in the map and the local one has been moved from, so only the
    // reference may be used.
    Row &placed = rows_[fresh] = std::move(row);
    show_state(placed);
    // Started last: the runner may report at once, and the new id must already be in rows_ by
    // then.
    start({transfer});
}

// Removes only the Done rows; failed and cancelled ones stay so that they can be retried.
void TransferList::clear_finished()
{
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (it->second.state == State::Done) {
            delete it->second.item;
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    if (rows_.empty())
        hide();
}

void TransferList::show_state(Row &row, const QString &error)
{
    const bool upload = row.transfer->direction == SftpTransfer::Direction::Upload;
    // A clock that was never started counts as no time, which leaves the speed empty.
    const qint64 elapsed = row.clock.isValid() ? row.clock.elapsed() : 0;
    QString result;
    QString button;
    switch (row.state) {
    case State::Waiting:
        result = QStringLiteral("Waiting");
        button = QStringLiteral("Cancel");
        break;
    case State::Moving:
        result = upload ? QStringLiteral("Uploading") : QStringLiteral("Downloading");
        button = QStringLiteral("Cancel");
        break;
    case State::Done:
        result = upload ? QStringLiteral("Uploaded") : QStringLiteral("Downloaded");
        break;
    case State::Failed:
        // The message is stored in the row, so a later redraw without one, as from forbid_retry(),
        // still shows the reason.
        if (!error.isEmpty())
            row.error = error;
        result = row.error.isEmpty() ? QStringLiteral("Failed") : row.error;
        button = row.retryable ? QStringLiteral("Retry") : QString();
        break;
    case State::Cancelled:
        result = QStringLiteral("Cancelled");
        button = row.retryable ? QStringLiteral("Retry") : QString();
        break;
    }
    row.item->setText(RESULT, result);
    row.item->setToolTip(RESULT, result);
    row.button->setText(button);
    // An empty label means there is nothing to do for the row, as when it is Done or may not be
    // retried, and the button disappears.
    row.button->setEnabled(!button.isEmpty());
    row.button->setVisible(!button.isEmpty());

    // Done shows a full bar whatever was counted, which covers empty files and those of unknown
    // size.
    if (row.state == State::Done) {
        row.bar->setValue(100);
        row.bar->set_text(QStringLiteral("100%"));
    } else if (row.total > 0) {
        // Multiplied before dividing, in 64 bits, since dividing first would give 0 up to the very
        // end. 1,500,000 of 4,000,000 bytes give 37, as the fraction is dropped.
        const int percent = int(row.done * 100 / row.total);
        row.bar->setValue(percent);
        row.bar->set_text(QStringLiteral("%1%").arg(percent));
    } else {
        // Size unknown: the bytes moved so far instead of a share.
        row.bar->setValue(0);
        row.bar->set_text(row.done > 0 ? QLocale::c().formattedDataSize(row.done) : QString());
    }
    row.item->setText(SPEED, row.state == State::Moving || row.state == State::Done
                                 ? speed_text(row.done, elapsed)
                                 : QString());
}

void TransferList::show_context_menu(const QPoint &pos)
{
    QMenu menu(this);
    // A click below the last row finds no item and gives id 0, for which there is no row, so the
    // menu offers only Clear Finished.
    const quint64 id = id_of(itemAt(pos));
    const Row *row = row_of(id);
    // The actions keep the id and not the row, since transfers go on while the menu is open;
    // cancel() and retry() check the state again when chosen.
    if (row && (row->state == State::Waiting || row->state == State::Moving))
        connect(menu.addAction(QStringLiteral("Cancel")), &QAction::triggered, this,
                [this, id] { cancel(id); });
    if (row && row->retryable && (row->state == State::Failed || row->state == State::Cancelled))
        connect(menu.addAction(QStringLiteral("Retry")), &QAction::triggered, this,
                [this, id] { retry(id); });
    connect(menu.addAction(QStringLiteral("Clear Finished")), &QAction::triggered, this,
            &TransferList::clear_finished);
    menu.exec(viewport()->mapToGlobal(pos));
}

} // namespace corvane
