/*
 * Keeps one replaceable handler in a function-local static and passes each message to it, or
 * builds a modal QMessageBox with an OK button when the handler is empty.
 */
#include "ui/db/db_message_box.h"

namespace corvane {

namespace {

DbMessageBoxHandler &handler()
{
    static DbMessageBoxHandler current;
    return current;
}

} // namespace

void set_db_message_box(DbMessageBoxHandler new_handler)
{
    handler() = std::move(new_handler);
}

void show_db_message(QWidget *parent, const DbMessage &message)
{
    if (handler()) {
        handler()(parent, message);
        return;
    }
    QMessageBox box(message.icon, message.title, message.text, QMessageBox::Ok, parent);
    if (!message.detail.isEmpty())
        box.setDetailedText(message.detail);
    box.exec();
}

} // namespace corvane
