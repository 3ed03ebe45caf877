/*
 * Keeps the caption apart from QProgressBar's format string, repainting on change.
 */
#include "ui/ssh/transfer_bar.h"

namespace corvane {

void TransferBar::set_text(const QString &text)
{
    text_ = text;
    update();
}

QString TransferBar::text() const
{
    return text_;
}

} // namespace corvane
