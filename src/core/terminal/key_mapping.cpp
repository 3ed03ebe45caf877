/*
 * Picks the characters for a key press in a fixed order: Control first, then the table of special
 * keys, then the text that came with the key.
 */
#include "core/terminal/key_mapping.h"

namespace corvane {

const std::map<int, QString> KEY_MAPPINGS = {
    {Qt::Key_Enter, QStringLiteral("\r")},
    {Qt::Key_Return, QStringLiteral("\r")},
    // BS, not DEL: what the remote side is set up for.
    {Qt::Key_Backspace, QStringLiteral("\x08")},
    {Qt::Key_Tab, QStringLiteral("\t")},
    {Qt::Key_Escape, QStringLiteral("\x1b")},
    {Qt::Key_Up, QStringLiteral("\x1b[A")},
    {Qt::Key_Down, QStringLiteral("\x1b[B")},
    {Qt::Key_Right, QStringLiteral("\x1b[C")},
    {Qt::Key_Left, QStringLiteral("\x1b[D")},
};

std::optional<QString> terminal_input_for_key(int key, Qt::KeyboardModifiers modifiers,
                                              const QString &text)
{
    if (modifiers.testFlag(Qt::ControlModifier)) {
        // Qt's codes for A to Z are consecutive, so the offset from A plus 1 is the control
        // character: Ctrl+C gives 67 - 65 + 1 = 3.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return QString(QChar(char16_t(key - Qt::Key_A + 1)));
        return std::nullopt;
    }
    if (const auto mapped = KEY_MAPPINGS.find(key); mapped != KEY_MAPPINGS.end())
        return mapped->second;
    if (!text.isEmpty())
        return text;
    return std::nullopt;
}

} // namespace corvane
