// The plain-text code editor: monospaced, no wrapping, a line-number gutter, a tint on the
// cursor's line, SQL colouring on its document and an optional completion popup. UI thread.
#pragma once

#include <QCompleter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>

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

    // Colours only the lines that get painted, each once until its text or the theme changes,
    // instead of every line as text arrives: a large read-only text would otherwise pay for
    // colouring and laying out lines nobody looks at. Switch while the text is small; the
    // switch itself visits every line.
    void set_lazy_highlighting(bool lazy);
    bool lazy_highlighting() const { return lazy_highlighting_; }

    // Sizes the gutter for at least `lines` lines until called again (0 releases it). A text
    // that arrives in steps reserves its final count first: each change of the gutter's width
    // changes the viewport's, and the text layout then revisits every line it holds.
    void reserve_line_numbers(int lines);

    // Empties the editor at once, whatever it holds: it gets a fresh document with the same
    // settings, and a read-only editor's previous document (millions of lines take a good part
    // of a second to free) is torn down on a background thread.
    void discard_text();

    // Marks the place a failure names: from document position `position` to the end of the
    // word there (one character at least), in red. Any edit of the text removes the mark.
    void mark_error_at(int position);
    void clear_error_mark();
    // Where the mark starts and how long it is; -1 and 0 without one.
    int error_mark_position() const;
    int error_mark_length() const;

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
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private slots:
    void _forget_highlighting(int from, int chars_removed, int chars_added);

private:
    void _highlight_visible_lines();

    bool lazy_highlighting_ = false;
    // A line coloured lazily keeps this number as its block state; bumping it makes every line
    // stale at once (theme change). Lines start at -1.
    int highlight_generation_ = 0;
    int reserved_lines_ = 0;
    // A double or triple click leaves the text control holding selections in the document, so
    // that document may no longer be freed on another thread.
    bool clicked_into_document_ = false;
    // The marked text of a failure; null without one.
    QTextCursor error_mark_;
};

} // namespace corvane
