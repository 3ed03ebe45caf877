/*
 * Builds a message box, forces its text to plain, runs it modally and converts the result back to
 * a button.
 */
#include "ui/ssh/plain_message_box.h"

namespace corvane {

QMessageBox::StandardButton plain_message_box(QWidget *parent, QMessageBox::Icon icon,
                                              const QString &title, const QString &text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // NoButton means the caller has no preference, and Qt picks the default itself.
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace corvane
