/*
 * Carries a server's login prompts from the thread that talks to libssh to a handler on the
 * application's thread, and the answers back. The keyboard-interactive loop reads a round's
 * prompts under the session lock, releases it while the handler runs, then locks again to submit.
 * Between threads a queued call carries the question and a promise carries the answer; a dropped
 * call counts as a cancel. One mutex guards the installed handler and the application pointer, and
 * both have to be set before a question can be asked.
 */
#include "core/ssh/login_question.h"

#include "core/error.h"

#include <QCoreApplication>
#include <QThread>

#include <future>
#include <memory>
#include <mutex>

namespace corvane {

namespace {

// Guards both installed_handler() and asking_app(); take it before touching either one.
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

// Runs while the application object is being destroyed. Taking the mutex makes it wait for an
// ask_login_question that is still posting, so no event is posted through a dead pointer.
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
    // Without this value the thread blocked in the future's get() would be woken by a
    // broken-promise exception instead of a plain cancel.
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
    // Registers the post routine once per application object, however often the handler is
    // replaced. With no application yet, the handler is stored but questions stay cancelled until
    // a later call finds one.
    if (app != nullptr && asking_app() != app) {
        asking_app() = app;
        qAddPostRoutine(forget_asking_app);
    }
}

LoginAnswers ask_login_question(const LoginQuestion &question, const StillWanted &still_wanted)
{
    std::unique_lock lock(handler_mutex());
    // A copy, so the handler can run after the mutex is released and survive being replaced
    // meanwhile.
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
    // On the application's own thread a queued call could not run while this function waits for
    // it, so the question is asked directly. The mutex is released first because it is not
    // recursive and the handler may take long.
    if (QThread::currentThread() == app->thread()) {
        lock.unlock();
        return ask();
    }
    auto pending = std::make_shared<PendingAnswers>();
    std::future<LoginAnswers> answers = pending->future();
    QMetaObject::invokeMethod(
        app, [pending, ask] { pending->give(ask()); }, Qt::QueuedConnection);
    // Leaves the queued call as the sole owner of the promise. If this share were kept, an event
    // discarded at shutdown would never cancel and get() would wait forever.
    pending.reset();
    lock.unlock();
    return answers.get();
}

namespace {

// A lock that may not be there.
class MaybeLocked
{
public:
    explicit MaybeLocked(std::mutex *lock)
        : lock_(lock)
    {
        if (lock_ != nullptr)
            lock_->lock();
    }
    ~MaybeLocked()
    {
        if (lock_ != nullptr)
            lock_->unlock();
    }
    MaybeLocked(const MaybeLocked &) = delete;
    MaybeLocked &operator=(const MaybeLocked &) = delete;

private:
    std::mutex *lock_;
};

[[noreturn]] void fail(const QString &text)
{
    throw Error(text.toStdString());
}

} // namespace

int answer_keyboard_interactive(ssh_session session, const LoginQuestion &who,
                                const StillWanted &still_wanted, std::mutex *lock,
                                const QString &cancelled_text)
{
    int result = SSH_AUTH_DENIED;
    {
        MaybeLocked held(lock);
        result = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    // The server may ask several rounds, some with nothing to answer.
    while (result == SSH_AUTH_INFO) {
        LoginQuestion question;
        question.host = who.host;
        question.port = who.port;
        question.user = who.user;
        {
            MaybeLocked held(lock);
            question.name = QString::fromUtf8(ssh_userauth_kbdint_getname(session));
            question.instruction = QString::fromUtf8(ssh_userauth_kbdint_getinstruction(session));
            const int count = ssh_userauth_kbdint_getnprompts(session);
            for (int i = 0; i < count; ++i) {
                char echo = 0;
                const char *text = ssh_userauth_kbdint_getprompt(session, unsigned(i), &echo);
                question.prompts.push_back({QString::fromUtf8(text), echo != 0});
            }
        }
        QStringList answers;
        if (!question.prompts.empty()) {
            // The user may take a while: the lock is not held meanwhile.
            const LoginAnswers given = ask_login_question(question, still_wanted);
            // Tested before the missing answer, because a connection that is no longer wanted also
            // yields no answer and should report closing, not a user's cancel.
            if (still_wanted && !still_wanted())
                fail(QStringLiteral("The connection was closed"));
            if (!given)
                fail(cancelled_text);
            answers = *given;
        }
        // Held over all answers and the call that sends them. A round without prompts sets none
        // and still makes that call, which fetches the next round or the final result.
        MaybeLocked held(lock);
        for (qsizetype i = 0; i < answers.size(); ++i) {
            if (ssh_userauth_kbdint_setanswer(session, unsigned(i), answers[i].toUtf8().constData())
                < 0)
                return SSH_AUTH_ERROR;
        }
        result = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    return result;
}

} // namespace corvane
