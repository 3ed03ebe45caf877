#include "ui/ssh/terminal_emulator.h"

#include "core/terminal/key_mapping.h"

#include <QColor>
#include <QFont>
#include <QKeyEvent>
#include <QTextDocument>

namespace corvane {

namespace {

const QColor DEFAULT_FOREGROUND(0xcc, 0xcc, 0xcc);

const char *const TERMINAL_STYLE_SHEET
    = "QPlainTextEdit { background-color: #0c0c0c; color: #cccccc; "
      "font-family: 'Consolas', 'Courier New', monospace; font-size: 10pt; border: none; }";

} // namespace

// Applies the parser's findings to the document through one cursor.
class TerminalEmulator::Renderer : public TerminalSink
{
public:
    Renderer(TerminalEmulator &terminal, QTextCursor &cursor)
        : terminal_(terminal)
        , cursor_(cursor)
    {}

    void text(QStringView run, const TerminalStyle &style) override
    {
        terminal_.current_fmt = terminal_.format_for(style);
        cursor_.insertText(run.toString(), terminal_.current_fmt);
    }
    void line_break() override { cursor_.insertText(QStringLiteral("\n"), terminal_.default_fmt); }
    void backspace() override { cursor_.deletePreviousChar(); }
    void clear_screen() override
    {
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

const QTextCharFormat &TerminalEmulator::format_for(const TerminalStyle &style)
{
    for (const auto &[known, format] : formats_) {
        if (known == style)
            return format;
    }
    QTextCharFormat format = default_fmt;
    switch (style.foreground.kind) {
    case TerminalColor::Kind::Default:
        break;
    case TerminalColor::Kind::Palette: {
        const int index = int(style.foreground.value);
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
    formats_.emplace_back(style, format);
    return formats_.back().second;
}

void TerminalEmulator::append_text(const QString &text)
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    Renderer renderer(*this, cursor);
    parser_.feed(text, renderer);
    cursor.endEditBlock();
    // The selected style persists even when no text followed it in this chunk.
    current_fmt = format_for(parser_.style());
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TerminalEmulator::keyPressEvent(QKeyEvent *event)
{
    const std::optional<QString> input
        = terminal_input_for_key(event->key(), event->modifiers(), event->text());
    if (!input) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    emit key_pressed(*input);
    ensureCursorVisible();
}

} // namespace corvane
