// The one way the database explorer shows a message box, replaceable so that tests can read
// and answer the boxes without a platform dialog. UI thread.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

namespace corvane {

struct DbMessage
{
    QMessageBox::Icon icon = QMessageBox::Critical;
    QString title;
    QString text;
    QString detail; // the box's detailed text; may be empty
};

using DbMessageBoxHandler = std::function<void(QWidget *parent, const DbMessage &message)>;

// Replaces how boxes are shown; an empty handler puts QMessageBox back.
void set_db_message_box(DbMessageBoxHandler handler);

// Shows the box modally (QMessageBox unless a handler is set) and returns when it closes.
void show_db_message(QWidget *parent, const DbMessage &message);

} // namespace corvane
