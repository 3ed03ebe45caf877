// What a mouse event sends in the full-screen terminal when the program asked for mouse
// reports (xterm modes 9, 1000, 1002, 1003), in the SGR encoding (1006) or the legacy one.
// Pure function, any thread; which events are reported rather than used locally (Shift held,
// the scrollback shown) is the widget's decision.
#pragma once

#include "core/terminal/terminal_screen.h"

#include <QByteArray>

#include <Qt>

#include <optional>

namespace corvane {

struct MouseReport
{
    enum class Kind : std::uint8_t { Press, Release, Motion, WheelUp, WheelDown };
    Kind kind = Kind::Press;
    // 0 left, 1 middle, 2 right; for motion the button held, or -1 for none.
    int button = 0;
    int column = 0; // cell under the mouse, 0-based
    int row = 0;
    Qt::KeyboardModifiers modifiers;
};

// The bytes xterm sends for the event under the screen's modes, or nothing when the modes do
// not report it (tracking off, motion not asked for, a release in X10 mode, a cell beyond what
// the legacy encoding can carry).
std::optional<QByteArray> xterm_mouse_report(const MouseReport &event, const TerminalModes &modes);

} // namespace corvane
