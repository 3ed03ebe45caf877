// The SSH terminal's text area: key presses become shell input (key_pressed), shell output is
// appended with colours, bold and clear-screen as a running transcript. UI thread only.
#pragma once

#include "core/terminal/ansi_parser.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>

#include <vector>

namespace corvane {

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

signals:
    void key_pressed(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    class Renderer;

    void _setup_ui();
    const QTextCharFormat &format_for(const TerminalStyle &style);

    AnsiParser parser_;
    // Formats already built for the styles seen so far; output switches among few of them.
    std::vector<std::pair<TerminalStyle, QTextCharFormat>> formats_;
};

} // namespace corvane
