// paste_input: the filter and the bracket of pasted text (see the header).
#include "core/terminal/paste_input.h"

namespace corvane {

namespace {

bool kept_in_paste(char16_t c)
{
    if (c == u'\t' || c == u'\r')
        return true;
    return c >= 0x20 && !(c >= 0x7f && c <= 0x9f);
}

} // namespace

QString paste_input(const QString &text, bool bracketed)
{
    QString input;
    input.reserve(text.size() + 12);
    if (bracketed)
        input += QStringLiteral("\x1b[200~");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n') {
            // CR LF is one line end (its CR is already in), as is a lone LF.
            if (i == 0 || text.at(i - 1) != u'\r')
                input += u'\r';
            continue;
        }
        if (kept_in_paste(c))
            input += QChar(c);
    }
    if (bracketed)
        input += QStringLiteral("\x1b[201~");
    return input;
}

} // namespace corvane
