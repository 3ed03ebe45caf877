// The UI side of a keyboard-interactive login: a dialog that shows the server's own prompts
// (a one-time code, a PIN) and takes one answer for each. UI thread; the session thread hands
// the question over and waits.
#pragma once

#include "core/ssh/login_question.h"

#include <QDialog>
#include <QList>

class QLabel;
class QLineEdit;

namespace corvane {

class LoginQuestionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginQuestionDialog(const LoginQuestion &question, QWidget *parent = nullptr);

    // Makes this dialog the process-wide answer to ask_login_question. Call once on the UI
    // thread after the application object exists.
    static void install();
    // Runs the dialog over the active window: the answers, or nothing when cancelled.
    static LoginAnswers ask(const LoginQuestion &question);

    QLabel *intro = nullptr;
    // One label and field for each prompt, in the server's order.
    QList<QLabel *> prompt_labels;
    QList<QLineEdit *> answer_inputs;

    QStringList answers() const;

private:
    void _setup_ui(const LoginQuestion &question);
};

} // namespace corvane
