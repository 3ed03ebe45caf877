// One database explorer view's connection work on a thread of its own: jobs run there one
// after another, with the connection and the tunnel that only this thread touches. The UI
// thread posts jobs, asks the server to cancel the running one, and lets go of the worker
// without waiting for it; the thread then closes what it holds and ends on its own.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace corvane {

class DbConnection;
class SshTunnel;

// What the jobs of one worker share. Worker thread only, but for the calls marked otherwise.
class DbWorkState
{
public:
    const std::shared_ptr<DbConnection> &conn() const { return conn_; }
    // Replaces the connection (closing the old one is the caller's) and makes the new one the
    // target of cancel requests.
    void set_conn(std::shared_ptr<DbConnection> conn);

    std::shared_ptr<SshTunnel> tunnel;

    // cancel() was called since the running job started.
    bool cancel_requested() const { return cancel_requested_.load(); }
    // The same flag, for SqlSession::set_cancel_flag.
    const std::atomic<bool> &cancel_flag() const { return cancel_requested_; }

    // Runs `call` on the UI thread with the worker's receiver, unless the receiver has let go
    // of the worker by then (its view closed): then it is dropped, unrun.
    void deliver(std::function<void()> call);

private:
    friend class DbWorker;
    struct Core;
    explicit DbWorkState(Core &core)
        : core_(core)
    {}

    Core &core_;
    std::shared_ptr<DbConnection> conn_;
    std::atomic<bool> cancel_requested_{false};
};

class DbWorker
{
public:
    using Job = std::function<void(DbWorkState &)>;

    // Starts the thread. Deliveries go to `receiver` (a QObject of the UI thread).
    explicit DbWorker(QObject *receiver);
    // release(): never waits.
    ~DbWorker();

    DbWorker(const DbWorker &) = delete;
    DbWorker &operator=(const DbWorker &) = delete;

    // Queues a job behind the ones posted before.
    void post(Job job);

    // Asks the server to stop what the connection is running now: libpq's cancel request or
    // KILL QUERY, sent from a short-lived thread so the caller never waits on a network.
    // The running job sees cancel_requested().
    void cancel();

    // Shuts the connection's socket down, so that a call waiting on a server that no longer
    // answers returns at once. The connection is unusable afterwards.
    void abort();

    // No delivery reaches the receiver from now on; jobs not yet started are dropped (or, with
    // `run_queued`, still run first: a COMMIT asked for on closing); the thread then closes the
    // connection and the tunnel and ends.
    void release(bool run_queued = false);

private:
    std::shared_ptr<DbWorkState::Core> core_;
};

} // namespace corvane
