// The plain-text code editor: monospaced, no wrapping, a line-number gutter, a tint on the
// cursor's line, SQL colouring on its document and an optional completion popup. UI thread.
#pragma once

#include <QCompleter>
#include <QPlainTextEdit>
#include <QPointer>

namespace corvane {

class LineNumberArea;
class SqlHighlighter;

class CodeEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit CodeEditor(QWidget *parent = nullptr);

    // Attaches, replaces or detaches (null) the completer. The caller keeps ownership.
    void setCompleter(QCompleter *completer);

    int line_number_area_width() const;
    void line_number_area_paint_event(QPaintEvent *event);
    QString textUnderCursor() const;

    // Guarded: the view that supplies the completer may delete it while it is attached.
    QPointer<QCompleter> completer;
    SqlHighlighter *highlighter;
    LineNumberArea *line_number_area;

public slots:
    // The theme-change hook: new syntax colours now; the gutter follows at its next paint and
    // the line tint at the next cursor movement.
    void update_theme();
    void update_line_number_area_width(int newBlockCount);
    void update_line_number_area(const QRect &rect, int dy);
    void highlight_current_line();
    void insertCompletion(const QString &completion);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace corvane
