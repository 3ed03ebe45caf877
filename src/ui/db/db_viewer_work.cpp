// DbViewerWidget: the bookkeeping of the work that runs on the view's worker thread: which
// controls may start more of it, the status line, and cancelling.
#include "ui/db/db_viewer.h"

#include "core/db/sql/sql_session.h"
#include "core/db/work/db_connection.h"
#include "core/db/work/db_jobs.h"
#include "core/db/work/db_worker.h"
#include "ui/db/status_texts.h"
#include "ui/editor/code_editor.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>

namespace corvane {

namespace {

const QString EXECUTE_TEXT = QStringLiteral("Execute (Ctrl+Enter)");
const QString CANCEL_TEXT = QStringLiteral("Cancel");

qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

QString elapsed_text(qint64 ms)
{
    if (ms < 100)
        return QStringLiteral("%1 ms").arg(ms);
    if (ms < 1000)
        return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 2);
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

QString count_text(qint64 count)
{
    // The C locale leaves out group separators unless asked: "200,000 rows", not "200000".
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(count);
}

void DbViewerWidget::_set_idle_controls(bool idle)
{
    // The editor stays usable; everything that would start more work waits.
    conn_btn->setEnabled(idle);
    export_btn->setEnabled(idle);
    db_selector->setEnabled(idle);
    db_tree->setEnabled(idle);
    if (idle) {
        exec_btn->setText(EXECUTE_TEXT);
        exec_btn->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
        exec_btn->setEnabled(true);
    } else {
        // Work that can be cancelled shows "Cancel"; filling in a result that has arrived
        // cannot be, and leaves the button off.
        exec_btn->setText(CANCEL_TEXT);
        exec_btn->setShortcut(QKeySequence(Qt::Key_Escape));
    }
}

void DbViewerWidget::_begin_work(const QString &what, const QString &running_text, bool statement)
{
    if (pending_work_ == 0) {
        // The worker reads the socket now.
        delete idle_watch_;
        idle_watch_ = nullptr;
        work_started_ms_ = now_ms();
        cancel_asked_ = false;
        _set_idle_controls(false);
        status_timer_->start();
    }
    ++pending_work_;
    work_what_ = what;
    running_text_ = running_text;
    work_is_statement_ = statement;
    _update_status();
}

void DbViewerWidget::_end_work(bool succeeded, const QString &summary)
{
    if (pending_work_ == 0)
        return;
    if (--pending_work_ > 0)
        return;
    status_timer_->stop();
    cancel_timer_->stop();
    _set_idle_controls(true);
    if (!summary.isEmpty())
        status_line->setText(summary);
    _watch_idle_transaction();
    emit work_finished(work_what_, succeeded);
}

void DbViewerWidget::_watch_idle_transaction()
{
    delete idle_watch_;
    idle_watch_ = nullptr;
    SqlSession *sql = current_conn ? current_conn->sql() : nullptr;
    const int socket = transaction_open_ && sql ? sql->watched_socket() : -1;
    if (socket < 0 || work_running())
        return;
    // Only readability is watched here; the worker alone reads the socket.
    idle_watch_ = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(idle_watch_, &QSocketNotifier::activated, this,
            &DbViewerWidget::_check_idle_connection);
}

void DbViewerWidget::_check_idle_connection()
{
    // Once: the check reads what arrived, and watching starts again after it when the
    // connection still stands.
    idle_watch_->setEnabled(false);
    idle_watch_->deleteLater();
    idle_watch_ = nullptr;
    worker_->post([this](DbWorkState &state) {
        SqlSession *sql = state.conn() ? state.conn()->sql() : nullptr;
        const bool alive = !sql || sql->alive();
        state.deliver([this, alive] {
            if (work_running())
                return; // the work now running reports on the connection itself
            if (alive) {
                _watch_idle_transaction();
                return;
            }
            // The session keeps the lost transaction's state, so the next Execute tells it in
            // its box; closing the tab has nothing left to ask about.
            transaction_open_ = false;
            status_line->setText(QString::fromLatin1(LOST_WITH_TRANSACTION_TEXT));
        });
    });
}

void DbViewerWidget::_update_status()
{
    if (pending_work_ == 0)
        return;
    status_line->setText(
        QStringLiteral("%1… %2").arg(running_text_, elapsed_text(now_ms() - work_started_ms_)));
}

void DbViewerWidget::_on_exec_clicked()
{
    if (work_running())
        cancel_work();
    else
        execute_query();
}

void DbViewerWidget::cancel_work()
{
    if (!work_running() || cancel_asked_ || !exec_btn->isEnabled())
        return;
    cancel_asked_ = true;
    running_text_ = QStringLiteral("Cancelling");
    _update_status();
    const bool sql = current_conn && current_conn->sql();
    if (work_is_statement_ && sql) {
        // The server gets the engine's cancel request; when it does not answer in time the
        // connection is given up (below).
        worker_->cancel();
        cancel_timer_->start();
        return;
    }
    // A connection attempt, a MongoDB cursor: nothing to ask a server, give them up at once.
    _cancel_deadline();
}

void DbViewerWidget::_cancel_deadline()
{
    if (!work_running())
        return;
    const bool answered_late = work_is_statement_ && current_conn && current_conn->sql();
    // The old worker ends on its own once its calls return (the socket is shut down for
    // that); nothing it reports reaches this view any more.
    worker_->release();
    // A report the old worker posted just before is dropped with it; then its socket is shut.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    worker_->abort();
    worker_ = std::make_unique<DbWorker>(this);
    current_conn.reset();
    current_tunnel.reset();
    const qint64 ms = now_ms() - work_started_ms_;
    QString summary;
    if (work_is_statement_) {
        _show_info(QStringLiteral("Query cancelled."));
        summary = QStringLiteral("Query cancelled after %1").arg(elapsed_text(ms));
        if (answered_late)
            summary += QStringLiteral(": the server did not answer, so the connection was "
                                      "dropped; the next Execute reconnects");
    } else {
        summary = QStringLiteral("%1 cancelled after %2").arg(work_what_, elapsed_text(ms));
    }
    pending_work_ = 1;
    _end_work(false, summary);
}

} // namespace corvane
