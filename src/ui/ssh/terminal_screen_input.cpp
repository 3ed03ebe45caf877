// The full-screen terminal's keyboard side: keys and input-method text become the bytes xterm
// would send, pastes are framed as the screen's modes ask, and focus changes are reported when
// the program asked for them. Nothing here paints or touches the selection.
#include "ui/ssh/terminal_screen_widget.h"

#include "core/terminal/paste_input.h"
#include "core/terminal/xterm_keys.h"
#include "ui/ssh/terminal_emulator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <limits>

namespace corvane {

bool TerminalScreenWidget::focusNextPrevChild(bool)
{
    // Tab and Shift+Tab belong to the shell.
    return false;
}

namespace {

// Ctrl+plus (with or without Shift, on the main keys or the keypad), Ctrl+minus, Ctrl+0: the
// change of font size, or 0 for another key; Ctrl+0 gives INT_MIN (back to the default).
int zoom_step(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers held
        = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::ControlModifier)
        return 0;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return 1;
    case Qt::Key_Minus:
        return -1;
    case Qt::Key_0:
        return std::numeric_limits<int>::min();
    default:
        return 0;
    }
}

bool is_find_key(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers held
        = event->modifiers()
          & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return held == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_F;
}

} // namespace

bool TerminalScreenWidget::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the shell gets are not taken away by the application's shortcuts.
        auto *key = static_cast<QKeyEvent *>(event);
        bool paste = false;
        if (terminal_clipboard_key(key, &paste) || zoom_step(key) != 0 || is_find_key(key)
            || xterm_input_for_key(key->key(), key->modifiers(), key->text(), screen_->modes())) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TerminalScreenWidget::keyPressEvent(QKeyEvent *event)
{
    if (is_find_key(event)) {
        show_find();
        return;
    }
    if (const int step = zoom_step(event)) {
        set_font_size(step == std::numeric_limits<int>::min() ? DEFAULT_FONT_SIZE
                                                              : font_size() + step);
        return;
    }
    bool paste = false;
    if (terminal_clipboard_key(event, &paste)) {
        if (paste)
            paste_text(QGuiApplication::clipboard()->text());
        else
            copy();
        return;
    }
    const Qt::KeyboardModifiers held
        = event->modifiers()
          & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held == Qt::ShiftModifier) {
        switch (event->key()) {
        case Qt::Key_PageUp:
            scroll_lines(std::max(1, screen_->rows() - 1));
            return;
        case Qt::Key_PageDown:
            scroll_lines(-std::max(1, screen_->rows() - 1));
            return;
        // As in xterm: the ends of the scrollback, not keys for the shell.
        case Qt::Key_Home:
            scroll_lines(screen_->scrollback_size());
            return;
        case Qt::Key_End:
            scroll_to_bottom();
            return;
        case Qt::Key_Insert:
            paste_text(QGuiApplication::clipboard()->text());
            return;
        default:
            break;
        }
    }
    const std::optional<QByteArray> input
        = xterm_input_for_key(event->key(), event->modifiers(), event->text(), screen_->modes());
    if (!input) {
        event->ignore();
        return;
    }
    scroll_to_bottom();
    send(*input);
}

void TerminalScreenWidget::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty()) {
        scroll_to_bottom();
        send(event->commitString().toUtf8());
    }
    event->accept();
}

void TerminalScreenWidget::paste_text(const QString &text)
{
    if (text.isEmpty())
        return;
    scroll_to_bottom();
    send(paste_input(text, screen_->modes().bracketed_paste).toUtf8());
}

void TerminalScreenWidget::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (screen_->modes().focus_events)
        send("\x1b[I");
    update_cursor_cell();
}

void TerminalScreenWidget::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    if (screen_->modes().focus_events)
        send("\x1b[O");
    update_cursor_cell();
}
} // namespace corvane
