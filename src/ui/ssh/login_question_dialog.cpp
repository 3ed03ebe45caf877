/*
 * Builds a modal form from a server's login question and turns what the user types into a list of
 * answers. install registers ask as the handler; ask then runs one dialog for each question and
 * blocks until it closes. Labels and fields are appended in step with the prompts, so answer i
 * belongs to prompt i.
 */
#include "ui/ssh/login_question_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

LoginQuestionDialog::LoginQuestionDialog(const LoginQuestion &question, QWidget *parent)
    : QDialog(parent)
{
    _setup_ui(question);
}

void LoginQuestionDialog::_setup_ui(const LoginQuestion &question)
{
    setWindowTitle(QStringLiteral("Login to %1").arg(question.host));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    // Everything here comes from the server: shown as plain text, never as markup.
    QString text = QStringLiteral("The server %1 (port %2) asks %3 to answer:")
                       .arg(question.host, QString::number(question.port), question.user);
    if (!question.name.trimmed().isEmpty())
        text += u'\n' + question.name.trimmed();
    if (!question.instruction.trimmed().isEmpty())
        text += u'\n' + question.instruction.trimmed();
    intro = new QLabel(text);
    // QLabel guesses the format by default, so text that looks like HTML would be rendered unless
    // plain text is set.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    for (const LoginPrompt &prompt : question.prompts) {
        auto *label = new QLabel(prompt.text.trimmed());
        label->setTextFormat(Qt::PlainText);
        auto *input = new QLineEdit;
        // What the server did not allow to be echoed (a password, a code) stays masked.
        input->setEchoMode(prompt.echo ? QLineEdit::Normal : QLineEdit::Password);
        label->setBuddy(input);
        form->addRow(label, input);
        prompt_labels << label;
        answer_inputs << input;
    }
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // A question may hold no prompts; the dialog then shows just the text, and OK gives an empty
    // list.
    if (!answer_inputs.isEmpty())
        answer_inputs.first()->setFocus();
}

QStringList LoginQuestionDialog::answers() const
{
    // Answers are passed on untrimmed, since spaces may be part of a password.
    QStringList texts;
    for (const QLineEdit *input : answer_inputs)
        texts << input->text();
    return texts;
}

void LoginQuestionDialog::install()
{
    set_login_question(&LoginQuestionDialog::ask);
}

LoginAnswers LoginQuestionDialog::ask(const LoginQuestion &question)
{
    LoginQuestionDialog dialog(question, QApplication::activeWindow());
    // Cancel, Escape and closing the window all end here; nullopt stays distinct from an accepted
    // empty list.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.answers();
}

} // namespace corvane
