/*
 * Registers a modal question as the answer to the host key check and words it from the key's
 * details.
 */
#include "ui/ssh/host_key_prompt.h"

#include <QApplication>
#include <QMessageBox>

namespace corvane {

void HostKeyPrompt::install()
{
    set_host_key_question(&HostKeyPrompt::ask);
}

QString HostKeyPrompt::question_text(const HostKeyDetails &details)
{
    // One arg() call fills the four places together, so a "%1" inside a host name is not replaced
    // in turn.
    return QStringLiteral("The authenticity of host %1 (port %2) can't be established.\n\n"
                          "Key type: %3\nFingerprint: %4\n\n"
                          "Do you trust this host and want to remember its key?")
        .arg(details.host, QString::number(details.port), details.key_type, details.fingerprint);
}

bool HostKeyPrompt::ask(const HostKeyDetails &details)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Unknown Host Key"),
                    question_text(details), QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    // Enter and Escape both refuse; trusting the key takes a deliberate Yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace corvane
