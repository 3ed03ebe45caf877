#include "core/db/work/db_worker.h"

#include "core/db/work/db_connection.h"
#include "core/ssh/tunnel/ssh_tunnel.h"

#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane {

struct DbWorkState::Core
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<DbWorker::Job> jobs;
    bool released = false;
    bool run_queued = false;     // released, but the queued jobs still run
    QObject *receiver = nullptr; // null once released
    // The connection cancel requests go to; the worker thread sets it, any thread reads it.
    std::shared_ptr<DbConnection> published;
    DbWorkState state{*this};

    void run()
    {
        for (;;) {
            DbWorker::Job job;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [this] { return released || !jobs.empty(); });
                if (released && (!run_queued || jobs.empty()))
                    break;
                job = std::move(jobs.front());
                jobs.pop_front();
                state.cancel_requested_ = false;
            }
            try {
                job(state);
            } catch (...) {
                // A job reports its own failures through deliver(); nothing may end the thread.
            }
        }
        // Closing can wait on a network; nobody waits for this thread any more.
        try {
            if (state.conn_)
                state.conn_->close();
            if (state.tunnel)
                state.tunnel->stop();
        } catch (...) {
        }
        state.set_conn(nullptr);
        state.tunnel.reset();
    }
};

void DbWorkState::set_conn(std::shared_ptr<DbConnection> conn)
{
    conn_ = std::move(conn);
    const std::lock_guard guard(core_.lock);
    core_.published = conn_;
}

void DbWorkState::deliver(std::function<void()> call)
{
    const std::lock_guard guard(core_.lock);
    // Under the lock: release() cannot let the receiver go while the call is being posted, and
    // a call posted before the receiver is destroyed is discarded with its other events.
    if (core_.receiver)
        QMetaObject::invokeMethod(core_.receiver, std::move(call), Qt::QueuedConnection);
}

DbWorker::DbWorker(QObject *receiver)
    : core_(std::make_shared<DbWorkState::Core>())
{
    core_->receiver = receiver;
    std::thread([core = core_] { core->run(); }).detach();
}

DbWorker::~DbWorker()
{
    release();
}

void DbWorker::post(Job job)
{
    {
        const std::lock_guard guard(core_->lock);
        if (core_->released)
            return;
        core_->jobs.push_back(std::move(job));
    }
    core_->wake.notify_one();
}

void DbWorker::cancel()
{
    std::shared_ptr<DbConnection> target;
    {
        const std::lock_guard guard(core_->lock);
        core_->state.cancel_requested_ = true;
        target = core_->published;
    }
    if (target)
        std::thread([target] { target->cancel(); }).detach();
}

void DbWorker::abort()
{
    std::shared_ptr<DbConnection> target;
    {
        const std::lock_guard guard(core_->lock);
        core_->state.cancel_requested_ = true;
        target = core_->published;
    }
    if (target)
        target->abort();
}

void DbWorker::release(bool run_queued)
{
    {
        const std::lock_guard guard(core_->lock);
        if (!core_->released)
            core_->run_queued = run_queued;
        core_->released = true;
        core_->receiver = nullptr;
        if (!core_->run_queued)
            core_->jobs.clear();
    }
    core_->wake.notify_one();
}

} // namespace corvane
