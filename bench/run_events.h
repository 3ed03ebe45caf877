// Waiting in a benchmark's main thread as the application does. Header-only.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace corvane::bench {

// Runs the event loop, sleeping while no event comes (a loop that polls would take a core
// from the worker threads being measured), until `done`, which is looked at after every
// event; false once `limit` has passed, so a hung run fails instead of hanging.
template <typename Done>
bool run_events_until(Done done, std::chrono::milliseconds limit = std::chrono::minutes(1))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    QTimer limit_check; // wakes the loop now and then to look at the limit
    limit_check.start(200);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace corvane::bench
