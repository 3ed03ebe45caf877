// What a paste sends to the remote shell, for both terminal modes. Pure function, any thread;
// nothing here reads the clipboard.
#pragma once

#include <QString>

namespace corvane {

// The input a pasted text becomes. Line ends go as Enter sends them (CR). Every control
// character but TAB and the line ends is dropped (C0, DEL, C1 and so ESC too), so no pasted
// text can end a bracket, carry an escape sequence or raise a signal through the pty
// (Ctrl+C, Ctrl+Z). When bracketed, the result is framed in ESC[200~ ... ESC[201~.
QString paste_input(const QString &text, bool bracketed);

} // namespace corvane
