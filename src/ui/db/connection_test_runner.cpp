/*
 * Each test gets a shared Attempt, held by both the runner and the detached worker, so it outlives
 * whichever side lets go first. The worker runs the check without the lock, then takes it to post
 * the result to the receiver. Cancelling raises the flag and clears the receiver under that lock;
 * `current_` itself is touched on the receiver's thread alone.
 */
#include "ui/db/connection_test_runner.h"

#include <QMetaObject>
#include <QPointer>

#include <mutex>
#include <thread>

namespace corvane {

struct ConnectionTestRunner::Attempt
{
    std::atomic<bool> cancelled{false};
    std::mutex lock;
    ConnectionTestRunner *receiver = nullptr; // null once cancelled
};

ConnectionTestRunner::ConnectionTestRunner(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<corvane::ConnectionCheck>("corvane::ConnectionCheck");
}

ConnectionTestRunner::~ConnectionTestRunner()
{
    cancel();
}

void ConnectionTestRunner::start(const Json &params)
{
    cancel();
    auto attempt = std::make_shared<Attempt>();
    attempt->receiver = this;
    current_ = attempt;
    std::thread([attempt, params] {
        ConnectionCheck check = check_connection(params, attempt->cancelled);
        const std::lock_guard guard(attempt->lock);
        // Under the lock: cancel() cannot let the receiver go while the call is posted.
        if (!attempt->receiver || attempt->cancelled.load())
            return;
        ConnectionTestRunner *receiver = attempt->receiver;
        QMetaObject::invokeMethod(
            receiver,
            [receiver, attempt, check] {
                if (receiver->current_ != attempt)
                    return; // cancelled after it was posted
                // Reset before the signal, so a slot already sees running() as false and may start
                // the next test.
                receiver->current_.reset();
                emit receiver->finished(check);
            },
            Qt::QueuedConnection);
    }).detach();
}

void ConnectionTestRunner::cancel()
{
    if (!current_)
        return;
    {
        const std::lock_guard guard(current_->lock);
        current_->cancelled = true;
        current_->receiver = nullptr;
    }
    current_.reset();
}

} // namespace corvane
