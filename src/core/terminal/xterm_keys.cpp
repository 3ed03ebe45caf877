/*
 * Translates one key press into the bytes a terminal program expects to read.
 * xterm_input_for_key() tries the application keypad first, then the keys with fixed sequences,
 * then Ctrl combinations, and last the text the key produced; the first match wins, so that order
 * matters. Cursor, editing and function keys carry their modifiers as a number inside the
 * sequence, built by letter_key() and tilde_key(), while Alt on text and control characters
 * becomes a leading ESC.
 */
#include "core/terminal/xterm_keys.h"

namespace corvane {

namespace {

constexpr char ESC = '\x1b';

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8); 1 means none.
int modifier_code(Qt::KeyboardModifiers modifiers)
{
    // Ctrl+Shift, for example, gives 1 + 1 + 4 = 6.
    int code = 1;
    if (modifiers & Qt::ShiftModifier)
        code += 1;
    if (modifiers & Qt::AltModifier)
        code += 2;
    if (modifiers & Qt::ControlModifier)
        code += 4;
    if (modifiers & Qt::MetaModifier)
        code += 8;
    return code;
}

// Cursor-type keys end in a letter: ESC [ x, ESC O x in application mode, ESC [ 1 ; m x with
// modifiers.
QByteArray letter_key(char final_byte, int modifiers, bool application)
{
    // Modifiers override application mode: Ctrl+Up is ESC [ 1 ; 5 A in both modes.
    if (modifiers > 1)
        return QByteArray("\x1b[1;") + QByteArray::number(modifiers) + final_byte;
    return QByteArray(1, ESC) + (application ? 'O' : '[') + final_byte;
}

// Editing-type keys end in a tilde: ESC [ n ~, ESC [ n ; m ~ with modifiers.
QByteArray tilde_key(int number, int modifiers)
{
    // Delete is ESC [ 3 ~ and Shift+Delete is ESC [ 3 ; 2 ~.
    QByteArray out = QByteArray("\x1b[") + QByteArray::number(number);
    if (modifiers > 1)
        out += ';' + QByteArray::number(modifiers);
    return out + '~';
}

// The control byte for a key held with Ctrl: A to Z give 1 to 26, so C gives 3. Space, @ and 2
// give NUL, which is a real result; only nullopt sends the caller on to the key's text.
std::optional<char> control_character(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return char(key - Qt::Key_A + 1);
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_At:
    case Qt::Key_2:
        return '\0';
    case Qt::Key_BracketLeft:
    case Qt::Key_3:
        return ESC;
    case Qt::Key_Backslash:
    case Qt::Key_4:
        return '\x1c';
    case Qt::Key_BracketRight:
    case Qt::Key_5:
        return '\x1d';
    case Qt::Key_AsciiCircum:
    case Qt::Key_6:
        return '\x1e';
    case Qt::Key_Underscore:
    case Qt::Key_Minus:
    case Qt::Key_7:
        return '\x1f';
    case Qt::Key_Question:
    case Qt::Key_8:
        return '\x7f';
    default:
        return std::nullopt;
    }
}

// The keypad in application mode (DECKPAM): ESC O and a letter per key.
std::optional<char> application_keypad_letter(int key)
{
    // The digits run from 'p' to 'y', so 5 gives 'u'.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return char('p' + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Enter:
        return 'M';
    case Qt::Key_Asterisk:
        return 'j';
    case Qt::Key_Plus:
        return 'k';
    case Qt::Key_Comma:
        return 'l';
    case Qt::Key_Minus:
        return 'm';
    case Qt::Key_Period:
        return 'n';
    case Qt::Key_Slash:
        return 'o';
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QByteArray> xterm_input_for_key(int key, Qt::KeyboardModifiers modifiers,
                                              const QString &text, const TerminalModes &modes)
{
    const int mods = modifier_code(modifiers);
    const bool alt = modifiers & Qt::AltModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const QByteArray alt_prefix = alt ? QByteArray(1, ESC) : QByteArray();

    // This must precede the switch, which would otherwise answer the keypad's Enter with a
    // carriage return. Keys without a letter here, such as the keypad arrows, go on to the switch.
    if (modes.application_keypad && (modifiers & Qt::KeypadModifier) && !ctrl && !alt) {
        if (const auto letter = application_keypad_letter(key))
            return QByteArray(1, ESC) + 'O' + *letter;
    }

    switch (key) {
    case Qt::Key_Up:
        return letter_key('A', mods, modes.application_cursor_keys);
    case Qt::Key_Down:
        return letter_key('B', mods, modes.application_cursor_keys);
    case Qt::Key_Right:
        return letter_key('C', mods, modes.application_cursor_keys);
    case Qt::Key_Left:
        return letter_key('D', mods, modes.application_cursor_keys);
    case Qt::Key_Home:
        return letter_key('H', mods, modes.application_cursor_keys);
    case Qt::Key_End:
        return letter_key('F', mods, modes.application_cursor_keys);
    case Qt::Key_Insert:
        return tilde_key(2, mods);
    case Qt::Key_Delete:
        return tilde_key(3, mods);
    case Qt::Key_PageUp:
        return tilde_key(5, mods);
    case Qt::Key_PageDown:
        return tilde_key(6, mods);
    case Qt::Key_F1:
    case Qt::Key_F2:
    case Qt::Key_F3:
    case Qt::Key_F4:
        // F1 to F4 map to P to S and pass true for application, so unmodified they are ESC O P to
        // ESC O S whatever the cursor key mode.
        return letter_key(char('P' + (key - Qt::Key_F1)), mods, true);
    case Qt::Key_F5:
        return tilde_key(15, mods);
    case Qt::Key_F6:
    case Qt::Key_F7:
    case Qt::Key_F8:
    case Qt::Key_F9:
    case Qt::Key_F10:
        // F6 to F10 are 17 to 21; 22 is not used, hence the separate base for F11.
        return tilde_key(17 + (key - Qt::Key_F6), mods);
    case Qt::Key_F11:
    case Qt::Key_F12:
        return tilde_key(23 + (key - Qt::Key_F11), mods);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return alt_prefix + (modes.linefeed_newline ? QByteArray("\r\n") : QByteArray("\r"));
    case Qt::Key_Backspace:
        // DEL, as xterm and the Debian terminfo entry agree (kbs=^?); Ctrl gives BS.
        return alt_prefix + (ctrl ? QByteArray("\x08") : QByteArray("\x7f"));
    case Qt::Key_Tab:
        return alt_prefix + QByteArray("\t");
    case Qt::Key_Backtab:
        return QByteArray("\x1b[Z");
    case Qt::Key_Escape:
        return alt_prefix + QByteArray(1, ESC);
    default:
        break;
    }

    if (ctrl) {
        // The one-byte constructor keeps a NUL, so Ctrl+Space really sends 0x00; Ctrl+Alt+C sends
        // ESC and 0x03.
        if (const auto control = control_character(key))
            return alt_prefix + QByteArray(1, *control);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Alt sends ESC before the character, as xterm with metaSendsEscape.
    return alt_prefix + text.toUtf8();
}

} // namespace corvane
