// TransferList without a server: rows per transfer, what the worker's reports do to them,
// Cancel and Retry through their buttons, and reports of transfers the list does not hold.
#include "ui/ssh/transfer_bar.h"
#include "ui/ssh/transfer_list.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace corvane;

namespace {

// Tests drive a TransferList with no worker behind it: they replace the list's runner with a
// lambda and play the worker themselves, calling update_progress and finish with a transfer's id.
// Three of them collect what the runner receives in Runs, which shows whether start or retry
// handed a transfer over. The transfer is shared with the list, so a test can read the cancelled
// flag that the list sets. Rows are looked up by id, and a retry changes the id, so a lookup must
// use the current one.
struct Runs
{
    // Only appended to within a test: its size is the running total of transfers handed over, and
    // back() is the latest.
    std::vector<std::shared_ptr<SftpTransfer>> given;
};

} // namespace

// Each test builds its own list, so none depends on another having run. Qt Test calls the slot
// ending in _data first and then runs its namesake once per row.
class TstTransferList : public QObject
{
    Q_OBJECT

private slots:
    void rows_follow_reports_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("moving_bar"); // after 1 MiB has moved
        QTest::addColumn<QString>("moving_result");
        QTest::addColumn<QString>("done_result");
        // 1 MiB of 4 MiB is a quarter, hence 25%.
        QTest::newRow("upload of a known size")
            << int(SftpTransfer::Direction::Upload) << qint64(4 << 20) << "25%"
            << "Uploading"
            << "Uploaded";
        // With a total of -1 there is nothing to take a percentage of, so the bar shows the amount
        // moved instead.
        QTest::newRow("download of an unknown size")
            << int(SftpTransfer::Direction::Download) << qint64(-1) << "1.00 MiB"
            << "Downloading"
            << "Downloaded";
    }
    void rows_follow_reports()
    {
        QFETCH(int, direction);
        QFETCH(qint64, total);
        QFETCH(QString, moving_bar);
        QFETCH(QString, moving_result);
        QFETCH(QString, done_result);
        TransferList list;
        Runs runs;
        list.runner = [&](std::vector<std::shared_ptr<SftpTransfer>> t) {
            runs.given.insert(runs.given.end(), t.begin(), t.end());
        };
        QVERIFY(list.isHidden());
        // A name with what QProgressBar would take for placeholders shows as it is.
        auto transfer = list.add(SftpTransfer::Direction(direction), "/local/100%p-%v.iso",
                                 "/srv/100%p-%v.iso");
        list.start({transfer});
        QCOMPARE(runs.given.size(), std::size_t(1));
        QCOMPARE(runs.given[0], transfer);
        QVERIFY(!list.isHidden());
        // The pointer is kept across the reports below, so they have to update this row in place
        // and not replace it.
        QTreeWidgetItem *item = list.item_for(transfer->id);
        QCOMPARE(item->text(TransferList::NAME), QStringLiteral("100%p-%v.iso"));
        QCOMPARE(item->text(TransferList::RESULT), QStringLiteral("Waiting"));
        QCOMPARE(list.button_for(transfer->id)->text(), QStringLiteral("Cancel"));

        // The wait puts time between the two reports, so that a speed can be worked out from them.
        list.update_progress(transfer->id, 0, total);
        QTest::qWait(20);
        list.update_progress(transfer->id, 1 << 20, total);
        QCOMPARE(list.bar_for(transfer->id)->text(), moving_bar);
        QCOMPARE(item->text(TransferList::RESULT), moving_result);
        // The figure depends on how long the wait really took, so only the unit is checked.
        QVERIFY2(item->text(TransferList::SPEED).endsWith("/s"),
                 qPrintable(item->text(TransferList::SPEED)));

        // Both data rows now get a known total, equal to the amount moved, so the bar can reach
        // 100 even where the size was unknown before.
        list.update_progress(transfer->id, 4 << 20, 4 << 20);
        list.finish(transfer->id, SftpTransfer::Done, {});
        QCOMPARE(list.state_of(transfer->id), TransferList::State::Done);
        QCOMPARE(item->text(TransferList::RESULT), done_result);
        QCOMPARE(list.bar_for(transfer->id)->value(), 100);
        // isHidden asks about the button's own state, not whether its parents are on screen.
        QVERIFY(list.button_for(transfer->id)->isHidden());
        // A late report changes nothing.
        list.update_progress(transfer->id, 1, 4 << 20);
        list.finish(transfer->id, SftpTransfer::Failed, "late");
        QCOMPARE(item->text(TransferList::RESULT), done_result);

        // The row goes away here, so item must not be used from this point on; the check goes
        // through the id.
        list.clear_finished();
        QVERIFY(!list.item_for(transfer->id));
        QCOMPARE(list.topLevelItemCount(), 0);
        QVERIFY(list.isHidden());
    }

    void cancel_and_retry()
    {
        TransferList list;
        Runs runs;
        list.runner = [&](std::vector<std::shared_ptr<SftpTransfer>> t) {
            runs.given.insert(runs.given.end(), t.begin(), t.end());
        };
        auto first = list.add(SftpTransfer::Direction::Upload, "/l/a", "/r/a");
        auto second = list.add(SftpTransfer::Direction::Download, "/l/b", "/r/b");
        list.start({first, second});
        QCOMPARE(runs.given.size(), std::size_t(2));
        // Puts the first transfer in progress, while the second gets no report and is still
        // waiting when it fails below.
        list.update_progress(first->id, 10, 100);

        // Cancel: the worker is told through the transfer; the row waits for its report.
        list.button_for(first->id)->click();
        QVERIFY(first->cancelled.load());
        QVERIFY(!second->cancelled.load());
        QCOMPARE(list.item_for(first->id)->text(TransferList::RESULT),
                 QStringLiteral("Cancelling"));
        list.finish(first->id, SftpTransfer::Cancelled, {});
        QCOMPARE(list.item_for(first->id)->text(TransferList::RESULT), QStringLiteral("Cancelled"));
        list.finish(second->id, SftpTransfer::Failed, "Download failed: No such file");
        QCOMPARE(list.item_for(second->id)->text(TransferList::RESULT),
                 QStringLiteral("Download failed: No such file"));

        // Retry: the same paths under a new id, in the same row; the old id is forgotten.
        QTreeWidgetItem *row = list.item_for(second->id);
        QCOMPARE(list.button_for(second->id)->text(), QStringLiteral("Retry"));
        list.button_for(second->id)->click();
        QCOMPARE(runs.given.size(), std::size_t(3));
        // A copy of the pointer, not a reference into the vector, which may reallocate when the
        // next retry appends.
        const auto again = runs.given.back();
        QVERIFY(again->id != second->id);
        QCOMPARE(again->local_path, QStringLiteral("/l/b"));
        QCOMPARE(again->remote_path, QStringLiteral("/r/b"));
        QCOMPARE(again->direction, SftpTransfer::Direction::Download);
        // The retry needs a flag of its own: one already set would stop it at once.
        QVERIFY(!again->cancelled.load());
        QVERIFY(!list.item_for(second->id));
        QCOMPARE(list.item_for(again->id), row);
        QCOMPARE(row->text(TransferList::RESULT), QStringLiteral("Waiting"));
        list.finish(second->id, SftpTransfer::Done, {}); // the old one, late
        QCOMPARE(row->text(TransferList::RESULT), QStringLiteral("Waiting"));
        list.finish(again->id, SftpTransfer::Done, {});
        QCOMPARE(row->text(TransferList::RESULT), QStringLiteral("Downloaded"));

        // A cancelled one can be retried as well; a finished one cannot.
        list.retry(first->id);
        // Three handed over so far plus this retry make four; retrying the finished one below must
        // leave it at four.
        QCOMPARE(runs.given.size(), std::size_t(4));
        list.retry(again->id);
        QCOMPARE(runs.given.size(), std::size_t(4));
    }

    // The session went away: every transfer still open is cancelled, the finished ones stay.
    void cancel_all_leaves_finished_ones()
    {
        TransferList list;
        list.runner = [](std::vector<std::shared_ptr<SftpTransfer>>) {};
        auto done = list.add(SftpTransfer::Direction::Upload, "/l/a", "/r/a");
        auto open = list.add(SftpTransfer::Direction::Upload, "/l/b", "/r/b");
        list.finish(done->id, SftpTransfer::Done, {});
        list.cancel_all();
        QVERIFY(!done->cancelled.load());
        QVERIFY(open->cancelled.load());
        QCOMPARE(list.state_of(done->id), TransferList::State::Done);
        // Unlike the Cancel button, which leaves the row at Cancelling until a report comes,
        // cancel_all ends the transfer itself: no finish is called for this one.
        QCOMPARE(list.state_of(open->id), TransferList::State::Cancelled);
        QCOMPARE(list.button_for(open->id)->text(), QStringLiteral("Retry"));
    }

    // Every way a transfer ends is told once; a row whose target is gone keeps its result
    // without Retry; a row that is over can be removed, one still open cannot.
    void ends_are_told_and_rows_can_be_settled()
    {
        TransferList list;
        Runs runs;
        list.runner = [&](std::vector<std::shared_ptr<SftpTransfer>> t) {
            runs.given.insert(runs.given.end(), t.begin(), t.end());
        };
        // The spy records only what is emitted after it is attached, so it comes before the first
        // finish.
        QSignalSpy ended(&list, &TransferList::transfer_ended);
        auto done = list.add(SftpTransfer::Direction::Download, "/l/a", "/r/a");
        auto failed = list.add(SftpTransfer::Direction::Download, "/l/b", "/r/b");
        auto open = list.add(SftpTransfer::Direction::Download, "/l/c", "/r/c");
        list.start({done, failed, open});
        list.finish(done->id, SftpTransfer::Done, {});
        list.finish(failed->id, SftpTransfer::Failed, "Download failed: gone");
        list.finish(failed->id, SftpTransfer::Failed, "again"); // already over: not told
        list.cancel_all();
        // One each for done, failed and open; the second finish on failed adds none, and
        // cancel_all supplies the last.
        QCOMPARE(ended.count(), 3);
        QCOMPARE(ended[0][0].toULongLong(), done->id);
        QCOMPARE(ended[1][0].toULongLong(), failed->id);
        QCOMPARE(ended[2][0].toULongLong(), open->id);

        list.forbid_retry(failed->id);
        QCOMPARE(list.item_for(failed->id)->text(TransferList::RESULT),
                 QStringLiteral("Download failed: gone"));
        // isVisibleTo asks whether the button would show if the list did, so the answer does not
        // hang on the list being on screen.
        QVERIFY(!list.button_for(failed->id)->isVisibleTo(&list));
        list.retry(failed->id);
        // Still three: retry itself refuses the row, not just the hidden button.
        QCOMPARE(runs.given.size(), std::size_t(3));
        list.retry(open->id); // still retryable
        QCOMPARE(runs.given.size(), std::size_t(4));
        const auto again = runs.given.back();

        list.remove(again->id); // waiting: stays
        QVERIFY(list.item_for(again->id));
        list.remove(done->id);
        list.remove(failed->id);
        QVERIFY(!list.item_for(done->id));
        QVERIFY(!list.item_for(failed->id));
        // Three rows less two; the one left began as open and now goes by the id of its retry.
        QCOMPARE(list.topLevelItemCount(), 1);
        // Ending the transfer is what makes the same remove call work this time.
        list.finish(again->id, SftpTransfer::Cancelled, {});
        list.remove(again->id);
        QCOMPARE(list.topLevelItemCount(), 0);
        QVERIFY(list.isHidden());
    }
};

// The class with Q_OBJECT lives in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(TstTransferList)
#include "tst_transfer_list.moc"
