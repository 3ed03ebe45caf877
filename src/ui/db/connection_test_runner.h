// Runs one "Test Connection" of the database dialog on a thread of its own and hands its outcome
// back on the UI thread, unless it was cancelled (or the runner destroyed) first: then the
// attempt is told to stop, closes what it opened, and nothing of it arrives. UI thread.
#pragma once

#include "core/db/work/connection_check.h"
#include "core/json.h"

#include <QObject>

#include <memory>

namespace corvane {

class ConnectionTestRunner : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionTestRunner(QObject *parent = nullptr);
    ~ConnectionTestRunner() override; // cancel()

    // Starts a test of `params`; one already running is cancelled first.
    void start(const Json &params);
    // Nothing of the running test is delivered any more; its connection attempt stops.
    void cancel();
    bool running() const { return static_cast<bool>(current_); }

signals:
    void finished(const corvane::ConnectionCheck &check);

private:
    struct Attempt;
    std::shared_ptr<Attempt> current_;
};

} // namespace corvane
