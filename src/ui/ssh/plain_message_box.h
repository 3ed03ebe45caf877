// Message boxes of the SSH tool. Their texts carry names and failure texts from the server,
// which are shown exactly as they are, never read as markup. UI thread.
#pragma once

#include <QMessageBox>
#include <QString>

namespace corvane {

// A modal box over `parent` with a plain-text message; returns the button that closed it.
QMessageBox::StandardButton
plain_message_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                  const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                  QMessageBox::StandardButton default_button = QMessageBox::NoButton);

} // namespace corvane
