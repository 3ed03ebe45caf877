// The SSH terminal's text area: key presses become shell input (key_pressed), shell output is
// appended with colours, bold and clear-screen as a running transcript. UI thread only.
#pragma once

#include "core/terminal/ansi_parser.h"

#include <QKeySequence>
#include <QList>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>

#include <unordered_map>

class QAction;
class QKeyEvent;
class QMenu;

namespace corvane {

// Whether the key is Ctrl+Shift+C (copy) or Ctrl+Shift+V (paste, *paste set): the clipboard keys
// of every terminal mode, taken before any key goes to the shell.
bool terminal_clipboard_key(const QKeyEvent *event, bool *paste);

class TerminalEmulator : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TerminalEmulator(QWidget *parent = nullptr);

    QTextCharFormat default_fmt;
    QTextCharFormat current_fmt;
    QStringList colors;

    // Renders one chunk of output at the end of the transcript.
    void append_text(const QString &text);
    // The session's output has ended: an escape sequence it left unfinished is dropped.
    void end_of_stream();

    // Sends text as pasted input to the shell (bracketed when the remote asked for it);
    // nothing is inserted locally. Every paste (keys, middle click, menu, drop) ends here.
    void paste_text(const QString &text);

    // Formats kept for the styles seen lately; bounded, however many colours the output uses.
    static constexpr std::size_t MAX_CACHED_FORMATS = 1024;
    std::size_t cached_formats() const { return formats_.size(); }

    // The transcript's context menu: Copy, Paste (to the shell), Select All, then the
    // entries the view adds. Built apart from showing it.
    QMenu *_build_context_menu();
    // Entries the view appends to the context menu (after a separator); not owned.
    QList<QAction *> extra_menu_actions;

    // The clipboard keys of both terminal modes.
    static const QKeySequence COPY_SHORTCUT;
    static const QKeySequence PASTE_SHORTCUT;
    // The line shown when a program switches to the alternate screen (vim, less, top).
    static const QString ALTERNATE_SCREEN_NOTICE;

signals:
    void key_pressed(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    class Renderer;

    void _setup_ui();
    const QTextCharFormat &format_for(const TerminalStyle &style);

    AnsiParser parser_;
    // Formats already built, by style key; emptied when full, so that output with endless
    // true colours neither searches nor grows without limit.
    std::unordered_map<quint64, QTextCharFormat> formats_;
};

} // namespace corvane
