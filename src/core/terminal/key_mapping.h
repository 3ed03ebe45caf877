// What a key press sends to the remote shell. Pure functions, any thread.
#pragma once

#include <QString>

#include <Qt>

#include <map>
#include <optional>

namespace corvane {

// Special keys and the characters they send.
extern const std::map<int, QString> KEY_MAPPINGS;

// The text to send for one key press, or nothing when the key belongs to the widget's own
// handling. Control with A-Z gives the control character, whatever else is held; Control
// with any other key sends nothing.
std::optional<QString> terminal_input_for_key(int key, Qt::KeyboardModifiers modifiers,
                                              const QString &text);

} // namespace corvane
