// Runs an SSHWorker's session and file operations on detached threads that share the worker, so
// the worker is deleted when its last thread ends and a closing view never waits for a session.
// Callable from the UI thread; the bodies run on their own threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

class SSHWorker;

class WorkerThreads
{
public:
    // Set once the thread's body has returned.
    using Finished = std::shared_ptr<const std::atomic<bool>>;

    // Starts `body` with the worker on a new thread that holds a share of the worker until the
    // body returns; whoever drops the last share deletes the worker.
    static Finished start(std::shared_ptr<SSHWorker> worker, std::function<void(SSHWorker &)> body);

    // Threads started here that have not ended yet.
    static int running();

    // Waits until no thread started here is running, at most `timeout`; true when none is.
    static bool wait_all(std::chrono::milliseconds timeout);
};

} // namespace corvane
