// The SSH view's list of file transfers, under the file panel: each upload and download with
// its progress, speed and result, and a Cancel or Retry button. UI thread; the transfers run on
// the worker's operation threads, which `runner` (set by the view) starts.
#pragma once

#include "core/ssh/sftp_transfer.h"

#include <QElapsedTimer>
#include <QString>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QToolButton;

namespace corvane {

class TransferBar;

class TransferList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit TransferList(QWidget *parent = nullptr);

    enum Column { NAME = 0, PROGRESS, SPEED, RESULT, BUTTON };
    enum class State { Waiting, Moving, Done, Failed, Cancelled };

    // Carries out transfers one after the other (the view starts an operation thread).
    std::function<void(std::vector<std::shared_ptr<SftpTransfer>>)> runner;

    // A row for a transfer that `runner` is about to be given; the list shows itself.
    std::shared_ptr<SftpTransfer> add(SftpTransfer::Direction direction, const QString &local_path,
                                      const QString &remote_path);
    // Adds rows for all and hands them to `runner` in one batch.
    void start(const std::vector<std::shared_ptr<SftpTransfer>> &transfers);

    // The worker's reports; ids the list does not know (a replaced session's) are ignored.
    void update_progress(quint64 id, qint64 done, qint64 total);
    void finish(quint64 id, int outcome, const QString &error);

    // Cancel: a transfer that waits or moves stops at its next block and leaves no part file.
    void cancel(quint64 id);
    // Retry: a failed or cancelled transfer starts again from the beginning, in its row.
    void retry(quint64 id);
    // Every transfer not finished yet is cancelled (the session went away).
    void cancel_all();
    // Removes the rows of transfers that succeeded.
    void clear_finished();
    // Removes the row of a transfer that is over, whatever its outcome.
    void remove(quint64 id);
    // A transfer whose target is gone (a dragged selection's staging folder) keeps its row
    // and result, but offers no Retry.
    void forbid_retry(quint64 id);

    QTreeWidgetItem *item_for(quint64 id) const;
    State state_of(quint64 id) const;
    // The progress bar and the button of a row.
    TransferBar *bar_for(quint64 id) const;
    QToolButton *button_for(quint64 id) const;
    // The id of the transfer shown in `item`, 0 for none.
    quint64 id_of(const QTreeWidgetItem *item) const;

    // "12.5 MB/s" for bytes moved in milliseconds, empty before any time has passed.
    static QString speed_text(qint64 bytes, qint64 elapsed_ms);

signals:
    // A transfer is over: done, failed or cancelled (see state_of).
    void transfer_ended(quint64 id);

private:
    struct Row
    {
        std::shared_ptr<SftpTransfer> transfer;
        QTreeWidgetItem *item = nullptr;
        TransferBar *bar = nullptr;
        QToolButton *button = nullptr;
        State state = State::Waiting;
        QElapsedTimer clock;
        qint64 done = 0;
        qint64 total = -1;
        bool retryable = true;
        QString error; // the failure as the worker reported it
    };
    void show_state(Row &row, const QString &error = {});
    // Into the history once a row has ended (done, failed or cancelled).
    void record_end(const Row &row, const QString &error) const;
    void show_context_menu(const QPoint &pos);
    Row *row_of(quint64 id);
    const Row *row_of(quint64 id) const;

    std::map<quint64, Row> rows_;
};

} // namespace corvane
