// The questions a server asks during a keyboard-interactive login (a one-time code, a PIN, a
// password) and the way their answers come from the user. Callable on any thread; the question
// itself always runs on the application's main thread.
#pragma once

#include "core/ssh/host_key_check.h"

#include <QString>
#include <QStringList>

#include <libssh/libssh.h>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane {

struct LoginPrompt
{
    QString text;      // as the server sent it
    bool echo = false; // whether the answer may be shown while it is typed
};

struct LoginQuestion
{
    QString host;
    int port = 22;
    QString user;
    QString name;        // the server's title for the round, often empty
    QString instruction; // the server's explanation, often empty
    std::vector<LoginPrompt> prompts;
};

// The user's answers, one for each prompt in order, or nothing when the user cancelled.
using LoginAnswers = std::optional<QStringList>;
// Installed by the UI once the application object exists; without one, and once that
// application object has ended, every question is cancelled.
using LoginQuestionHandler = std::function<LoginAnswers(const LoginQuestion &)>;
void set_login_question(LoginQuestionHandler handler);

// Asks the installed handler on the main thread, waiting for the answer on any other thread.
// `still_wanted` (may be empty) is asked first on the main thread: false cancels unasked.
LoginAnswers ask_login_question(const LoginQuestion &question, const StillWanted &still_wanted);

// The keyboard-interactive rounds of `session` (a server's or a jump host's), each round's
// prompts read from libssh and put to the user through ask_login_question with the host, port
// and user of `who`. `lock` (may be null) is held around every libssh call and released while
// the user answers. Returns libssh's final result; throws Error with `cancelled_text` when the
// user cancels, and "The connection was closed" when `still_wanted` turns false meanwhile.
int answer_keyboard_interactive(ssh_session session, const LoginQuestion &who,
                                const StillWanted &still_wanted, std::mutex *lock,
                                const QString &cancelled_text);

} // namespace corvane
