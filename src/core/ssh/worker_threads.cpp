#include "core/ssh/worker_threads.h"

#include "core/ssh/ssh_worker.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane {

namespace {

// How long the process waits at exit for sessions that were told to stop: long enough for a
// read loop's next pass and the failing calls of an operation whose socket was shut down, short
// enough that a server which hangs cannot hold the exit.
constexpr std::chrono::milliseconds EXIT_GRACE{3000};

class Registry
{
public:
    void enter()
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void leave()
    {
        std::lock_guard lock(mutex_);
        --running_;
        changed_.notify_all();
    }
    int running()
    {
        std::lock_guard lock(mutex_);
        return running_;
    }
    bool wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
};

// Never destroyed, so a thread that outlasts the exit wait still finds it.
Registry &registry()
{
    static Registry *instance = new Registry;
    return *instance;
}

// Threads still running when static objects go away could touch them; by the time this runs
// every view has stopped its worker, so they are about to end.
struct ExitWait
{
    ~ExitWait() { registry().wait(EXIT_GRACE); }
};

} // namespace

WorkerThreads::Finished WorkerThreads::start(std::shared_ptr<SSHWorker> worker,
                                             std::function<void(SSHWorker &)> body)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    static ExitWait exit_wait;
    Registry &threads = registry();
    threads.enter();
    std::thread([worker = std::move(worker), body = std::move(body), finished, &threads]() mutable {
        body(*worker);
        // The worker goes with its last share, possibly here; only then does the thread count
        // as ended, so the exit wait also covers the worker's destructor.
        worker.reset();
        body = nullptr;
        finished->store(true);
        threads.leave();
    }).detach();
    return finished;
}

int WorkerThreads::running()
{
    return registry().running();
}

bool WorkerThreads::wait_all(std::chrono::milliseconds timeout)
{
    return registry().wait(timeout);
}

} // namespace corvane
