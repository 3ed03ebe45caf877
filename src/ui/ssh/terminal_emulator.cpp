/*
 * Shows a shell's output as a growing, styled transcript and turns key presses and pastes into
 * input for the shell. Output enters through append_text(), where the parser splits it into runs
 * of text and control events and a Renderer applies these at the end of the document. Input takes
 * the opposite way: it leaves as key_pressed and is never written into the document here, so typed
 * text appears only when it comes back as output. The parser lives across chunks and links the two
 * directions, since its bracketed-paste state decides how a paste is sent.
 */
#include "ui/ssh/terminal_emulator.h"

#include "core/terminal/key_mapping.h"
#include "core/terminal/paste_input.h"

#include <QClipboard>
#include <QColor>
#include <QContextMenuEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextDocument>

namespace corvane {

namespace {

// The same grey as the #cccccc of the style sheet below; text with an explicit format takes this
// one, so the two have to change together.
const QColor DEFAULT_FOREGROUND(0xcc, 0xcc, 0xcc);

const char *const TERMINAL_STYLE_SHEET
    = "QPlainTextEdit { background-color: #0c0c0c; color: #cccccc; "
      "font-family: 'Consolas', 'Courier New', monospace; font-size: 10pt; border: none; }";

} // namespace

const QString TerminalEmulator::ALTERNATE_SCREEN_NOTICE = QStringLiteral(
    "[This program needs the full-screen terminal: switch on \"Full-screen terminal\" in the "
    "bar above or in the context menu.]");

// These two only label the menu entries. The keys themselves are recognised by
// terminal_clipboard_key(), so a new shortcut has to be entered there too.
const QKeySequence TerminalEmulator::COPY_SHORTCUT(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
const QKeySequence TerminalEmulator::PASTE_SHORTCUT(Qt::CTRL | Qt::SHIFT | Qt::Key_V);

// Applies the parser's findings to the document through one cursor.
class TerminalEmulator::Renderer : public TerminalSink
{
public:
    // Holds references only and is made anew for each chunk; it must not outlive the cursor in
    // append_text().
    Renderer(TerminalEmulator &terminal, QTextCursor &cursor)
        : terminal_(terminal)
        , cursor_(cursor)
    {}

    void text(QStringView run, const TerminalStyle &style) override
    {
        terminal_.current_fmt = terminal_.format_for(style);
        cursor_.insertText(run.toString(), terminal_.current_fmt);
    }
    // Breaks are inserted in the default format, so a coloured or bold run does not pass its style
    // on to them.
    void line_break() override { cursor_.insertText(QStringLiteral("\n"), terminal_.default_fmt); }
    void backspace() override { cursor_.deletePreviousChar(); }
    void alternate_screen() override
    {
        // What such a program draws would be a heap of pieces here; the user learns why and
        // what to do instead.
        if (!cursor_.atBlockStart())
            cursor_.insertText(QStringLiteral("\n"), terminal_.default_fmt);
        cursor_.insertText(ALTERNATE_SCREEN_NOTICE + u'\n', terminal_.default_fmt);
    }
    void clear_screen() override
    {
        // The document has no separate screen area, so clearing removes the whole transcript,
        // earlier output included.
        cursor_.select(QTextCursor::Document);
        cursor_.removeSelectedText();
        cursor_.movePosition(QTextCursor::End);
    }

private:
    TerminalEmulator &terminal_;
    QTextCursor &cursor_;
};

TerminalEmulator::TerminalEmulator(QWidget *parent)
    : QPlainTextEdit(parent)
{
    _setup_ui();
}

void TerminalEmulator::_setup_ui()
{
    // The colour must be set before current_fmt copies the format, and format_for() starts from it
    // as well.
    default_fmt.setForeground(DEFAULT_FOREGROUND);
    current_fmt = default_fmt;
    for (const char *color : ANSI_COLORS)
        colors.append(QString::fromLatin1(color));

    setStyleSheet(QString::fromLatin1(TERMINAL_STYLE_SHEET));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setCursorWidth(2);
    // The transcript only grows; an undo history of every chunk would double its memory.
    setUndoRedoEnabled(false);
}

// Builds each combination of weight and colour once and then serves it from the cache. The
// reference holds only until a later call empties the cache, so callers copy the format.
const QTextCharFormat &TerminalEmulator::format_for(const TerminalStyle &style)
{
    // Packs the style into one number: the colour value from bit 0, its kind from bit 32, bold at
    // bit 40. The kind keeps palette entry 1 apart from the RGB value 0x000001, and bold adds 2^40
    // to the key of the same colour in normal weight.
    const quint64 key = (quint64(style.bold) << 40) | (quint64(style.foreground.kind) << 32)
                        | quint64(style.foreground.value);
    if (const auto found = formats_.find(key); found != formats_.end())
        return found->second;
    // RGB colours allow millions of keys, so a full cache is dropped whole and refilled on demand.
    // Text already inserted keeps its look, as the document has its own copy of the format.
    if (formats_.size() >= MAX_CACHED_FORMATS)
        formats_.clear();
    QTextCharFormat format = default_fmt;
    switch (style.foreground.kind) {
    case TerminalColor::Kind::Default:
        break;
    case TerminalColor::Kind::Palette: {
        const int index = int(style.foreground.value);
        // The widget's own table covers the low indexes; those past its end take their colour from
        // the xterm palette.
        format.setForeground(index < colors.size() ? QColor(colors.at(index))
                                                   : QColor(QRgb(xterm_palette_rgb(index))));
        break;
    }
    case TerminalColor::Kind::Rgb:
        format.setForeground(QColor(QRgb(style.foreground.value)));
        break;
    }
    if (style.bold)
        format.setFontWeight(QFont::Bold);
    return formats_.emplace(key, format).first->second;
}

void TerminalEmulator::append_text(const QString &text)
{
    // textCursor() returns a copy, so moving it to the end does not move the visible cursor until
    // setTextCursor() below. Output is thus added at the end even if the user has clicked
    // elsewhere.
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    // Groups all edits of the chunk, so the document is laid out once at endEditBlock() and not
    // after every run.
    cursor.beginEditBlock();
    Renderer renderer(*this, cursor);
    parser_.feed(text, renderer);
    cursor.endEditBlock();
    // The selected style persists even when no text followed it in this chunk.
    current_fmt = format_for(parser_.style());
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TerminalEmulator::end_of_stream()
{
    // The parser gets no sink here, so this call adds nothing to the transcript.
    parser_.end_of_stream();
}

void TerminalEmulator::paste_text(const QString &text)
{
    if (text.isEmpty())
        return;
    // The parser has seen whether the remote program switched bracketed paste on, and
    // paste_input() shapes the text accordingly.
    emit key_pressed(paste_input(text, parser_.bracketed_paste()));
    ensureCursorVisible();
}

// Qt brings its own pastes and text drops here; sending them to the shell keeps them out of the
// transcript.
void TerminalEmulator::insertFromMimeData(const QMimeData *source)
{
    if (source != nullptr && source->hasText())
        paste_text(source->text());
}

QMenu *TerminalEmulator::_build_context_menu()
{
    auto *menu = new QMenu(this);
    // The shortcuts shown are the ones that work here: Ctrl+C, Ctrl+V and Ctrl+A go to the
    // shell as control characters.
    QAction *copy_action = menu->addAction(tr("&Copy"), COPY_SHORTCUT, this, &QPlainTextEdit::copy);
    copy_action->setEnabled(textCursor().hasSelection());
    QAction *paste_action = menu->addAction(tr("&Paste"), PASTE_SHORTCUT, this, [this] {
        paste_text(QGuiApplication::clipboard()->text());
    });
    paste_action->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu->addSeparator();
    menu->addAction(tr("Select All"), this, &QPlainTextEdit::selectAll);
    if (!extra_menu_actions.isEmpty()) {
        menu->addSeparator();
        // The menu does not take ownership of these actions, so they outlive it when
        // contextMenuEvent() deletes it.
        menu->addActions(extra_menu_actions);
    }
    return menu;
}

void TerminalEmulator::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = _build_context_menu();
    // exec() returns only once the menu is closed, so it can be deleted right after.
    menu->exec(event->globalPos());
    delete menu;
}

// Writes *paste only when it returns true; otherwise the caller's value stays as it was.
bool terminal_clipboard_key(const QKeyEvent *event, bool *paste)
{
    const Qt::KeyboardModifiers held
        = event->modifiers()
          & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    // The match is exact: Ctrl+Shift+Alt+C is refused, while modifiers outside the mask, such as
    // the keypad's, are ignored.
    if (held != (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    if (event->key() != Qt::Key_C && event->key() != Qt::Key_V)
        return false;
    *paste = event->key() == Qt::Key_V;
    return true;
}

void TerminalEmulator::keyPressEvent(QKeyEvent *event)
{
    // As terminals do: Ctrl+Shift+C and Ctrl+Shift+V are the clipboard, never control keys.
    bool paste = false;
    if (terminal_clipboard_key(event, &paste)) {
        if (paste)
            paste_text(QGuiApplication::clipboard()->text());
        else
            copy();
        return;
    }
    // Asked before Qt's own shortcuts, so a key that has a meaning for the shell goes there. Only
    // a key without any input falls through to the paste and the default handling below.
    const std::optional<QString> input
        = terminal_input_for_key(event->key(), event->modifiers(), event->text());
    if (input) {
        emit key_pressed(*input);
        ensureCursorVisible();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        paste_text(QGuiApplication::clipboard()->text());
        return;
    }
    // The transcript is the server's output: the default handling may move the local cursor,
    // select and scroll, but no key edits the text (Ctrl+Backspace, Ctrl+Delete, Delete...).
    const Qt::TextInteractionFlags flags = textInteractionFlags();
    // Without the editable flag the base class can still move and select but not change text. The
    // flags are put back right after, so the restriction covers this one key press.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPlainTextEdit::keyPressEvent(event);
    setTextInteractionFlags(flags);
}

} // namespace corvane
