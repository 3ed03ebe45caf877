// What a key press sends in the full-screen terminal, as xterm sends it for
// TERM=xterm-256color. Pure function, any thread.
#pragma once

#include "core/terminal/terminal_screen.h"

#include <QByteArray>
#include <QString>

#include <Qt>

#include <optional>

namespace corvane {

// The bytes for one key press under the terminal's modes (cursor keys, keypad, new-line
// mode), or nothing when the key sends nothing (a lone modifier, a key xterm ignores).
// Ctrl+Shift+C/V and the local scrolling keys are the widget's and never come here.
std::optional<QByteArray> xterm_input_for_key(int key, Qt::KeyboardModifiers modifiers,
                                              const QString &text, const TerminalModes &modes);

} // namespace corvane
