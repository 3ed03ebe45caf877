// xterm_mouse_report: the bytes of xterm mouse reports (see the header).
#include "core/terminal/xterm_mouse.h"

namespace corvane {

namespace {

// The legacy encoding adds 32 to each number and sends it as one byte.
constexpr int LEGACY_LIMIT = 255 - 32;

} // namespace

std::optional<QByteArray> xterm_mouse_report(const MouseReport &event, const TerminalModes &modes)
{
    using Kind = MouseReport::Kind;
    const int tracking = modes.mouse_tracking;
    if (tracking == 0)
        return std::nullopt;
    const bool x10 = tracking == 9;
    if (x10 && event.kind != Kind::Press)
        return std::nullopt;
    // Mode 1002 reports motion only while a button is held, 1003 with or without one, and the
    // other modes not at all.
    if (event.kind == Kind::Motion
        && !(tracking == 1003 || (tracking == 1002 && event.button >= 0)))
        return std::nullopt;

    int code = 0;
    switch (event.kind) {
    case Kind::Press:
        code = event.button;
        break;
    case Kind::Release:
        // Only SGR says which button went up.
        code = modes.mouse_sgr ? event.button : 3;
        break;
    case Kind::Motion:
        // Motion adds 32 to the button, with 3 standing for none: a left drag gives 32, a bare
        // move 35.
        code = (event.button >= 0 ? event.button : 3) + 32;
        break;
    case Kind::WheelUp:
        code = 64;
        break;
    case Kind::WheelDown:
        code = 65;
        break;
    }
    // X10 reports carry the bare button; in the other modes the modifiers add up, so Ctrl with the
    // left button gives 16.
    if (!x10) {
        if (event.modifiers & Qt::ShiftModifier)
            code += 4;
        if (event.modifiers & (Qt::AltModifier | Qt::MetaModifier))
            code += 8;
        if (event.modifiers & Qt::ControlModifier)
            code += 16;
    }
    const int x = event.column + 1;
    const int y = event.row + 1;
    if (modes.mouse_sgr) {
        return "\x1b[<" + QByteArray::number(code) + ';' + QByteArray::number(x) + ';'
               + QByteArray::number(y) + (event.kind == Kind::Release ? 'm' : 'M');
    }
    // 223 is the last position that fits, as 32 + 223 = 255; a larger one would wrap to a wrong
    // cell, so nothing is sent.
    if (x > LEGACY_LIMIT || y > LEGACY_LIMIT)
        return std::nullopt;
    QByteArray bytes("\x1b[M");
    // A plain left press in the top left cell sends 32, 33, 33 after the prefix.
    bytes += char(32 + code);
    bytes += char(32 + x);
    bytes += char(32 + y);
    return bytes;
}

} // namespace corvane
