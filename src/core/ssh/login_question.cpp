#include "core/ssh/login_question.h"

#include <QCoreApplication>
#include <QThread>

#include <future>
#include <memory>
#include <mutex>

namespace corvane {

namespace {

std::mutex &handler_mutex()
{
    static std::mutex mutex;
    return mutex;
}

LoginQuestionHandler &installed_handler()
{
    static LoginQuestionHandler handler;
    return handler;
}

QCoreApplication *&asking_app()
{
    static QCoreApplication *app = nullptr;
    return app;
}

void forget_asking_app()
{
    std::lock_guard lock(handler_mutex());
    asking_app() = nullptr;
}

// The answer of a question handed to the main thread. Whoever drops the last share without an
// answer (the event was thrown away with the application) cancels.
class PendingAnswers
{
public:
    ~PendingAnswers()
    {
        if (!given_)
            promise_.set_value(std::nullopt);
    }
    void give(LoginAnswers answers)
    {
        given_ = true;
        promise_.set_value(std::move(answers));
    }
    std::future<LoginAnswers> future() { return promise_.get_future(); }

private:
    std::promise<LoginAnswers> promise_;
    bool given_ = false;
};

} // namespace

void set_login_question(LoginQuestionHandler handler)
{
    std::lock_guard lock(handler_mutex());
    installed_handler() = std::move(handler);
    QCoreApplication *app = QCoreApplication::instance();
    if (app != nullptr && asking_app() != app) {
        asking_app() = app;
        qAddPostRoutine(forget_asking_app);
    }
}

LoginAnswers ask_login_question(const LoginQuestion &question, const StillWanted &still_wanted)
{
    std::unique_lock lock(handler_mutex());
    const LoginQuestionHandler handler = installed_handler();
    QCoreApplication *app = asking_app();
    if (!handler || app == nullptr)
        return std::nullopt;
    auto ask = [handler, question, still_wanted]() -> LoginAnswers {
        if (still_wanted && !still_wanted())
            return std::nullopt;
        LoginAnswers answers = handler(question);
        // One answer for each prompt, never more or fewer.
        if (answers && answers->size() != qsizetype(question.prompts.size()))
            return std::nullopt;
        return answers;
    };
    if (QThread::currentThread() == app->thread()) {
        lock.unlock();
        return ask();
    }
    auto pending = std::make_shared<PendingAnswers>();
    std::future<LoginAnswers> answers = pending->future();
    QMetaObject::invokeMethod(
        app, [pending, ask] { pending->give(ask()); }, Qt::QueuedConnection);
    pending.reset();
    lock.unlock();
    return answers.get();
}

} // namespace corvane
