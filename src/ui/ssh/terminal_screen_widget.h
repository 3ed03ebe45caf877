// The full-screen terminal of the SSH view: paints a TerminalScreen (grid, cursor, scrollback)
// with monospace cells, turns keys into xterm input, selects with the mouse and pastes.
// Repaints only the rows the output changed; while nothing arrives it does no work at all.
// UI thread only.
#pragma once

#include "core/terminal/terminal_screen.h"
#include "core/terminal/xterm_mouse.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QKeySequence>
#include <QList>
#include <QPoint>
#include <QTimer>

#include <array>
#include <optional>
#include <utility>

class QAction;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QWheelEvent;

namespace corvane {

class TerminalScreenWidget : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit TerminalScreenWidget(QWidget *parent = nullptr);

    static constexpr int MIN_CELLS = 1;
    static constexpr int MAX_CELLS = 1000;
    // Lines one wheel step scrolls.
    static constexpr int WHEEL_LINES = 3;
    // Font sizes in points: Ctrl+plus / Ctrl+minus step by one, Ctrl+0 goes back.
    static constexpr int DEFAULT_FONT_SIZE = 10;
    static constexpr int MIN_FONT_SIZE = 6;
    static constexpr int MAX_FONT_SIZE = 40;
    static const QKeySequence ZOOM_IN_SHORTCUT;
    static const QKeySequence ZOOM_OUT_SHORTCUT;
    static const QKeySequence ZOOM_RESET_SHORTCUT;
    // Resizes closer together than this reach the shell as one window change.
    static constexpr int RESIZE_SETTLE_MS = 40;

    // Output of the shell: bytes, or text as the worker decoded it.
    void feed(QByteArrayView bytes);
    void append_text(const QString &text);
    // A fresh screen of the current size, scrolled to the bottom; the scrollback goes too.
    void reset_screen();
    // A blank screen below what was shown, which stays in the scrollback above it.
    void start_below_what_was_shown();

    const TerminalScreen &screen() const { return *screen_; }
    // The grid that fits the widget, each side bounded to 1..1000.
    QSize size_in_cells() const;
    QSize cell_size() const { return {cell_width_, cell_height_}; }
    int font_size() const { return font_.pointSize(); }
    // Zoom of this terminal (bounded to MIN/MAX_FONT_SIZE): the cells follow, so the grid
    // changes and the shell is told the new size.
    void set_font_size(int points);
    // Fits the grid to the widget and reports its size through size_changed at once, even when
    // it is the size reported last: the shell may have been told another one meanwhile.
    void announce_size();

    // Selection, in lines counted from the oldest scrollback line (the screen's row r is line
    // scrollback_size() + r) and columns; empty when start == end.
    struct Position
    {
        int line = 0;
        int column = 0;
        auto operator<=>(const Position &) const = default;
    };
    QString selected_text() const;
    bool has_selection() const { return selection_start_ != selection_end_; }
    void select(Position from, Position to);
    void clear_selection();
    void copy();
    void select_all();
    // Sends text as a paste: line ends as Enter sends them, bracketed when the shell asked.
    void paste_text(const QString &text);

    // Find (terminal_screen_find): the field Ctrl+Shift+F opens, absent until then. The match
    // of `needle` (case ignored) before `from` going up, or after it going down, as the
    // positions around it; find_next selects the next one from the current match and scrolls
    // it into view.
    QLineEdit *find_input = nullptr;
    std::optional<std::pair<Position, Position>> find_text(const QString &needle, Position from,
                                                           bool upwards) const;
    bool find_next(const QString &needle, bool upwards);
    void show_find();
    static const QKeySequence FIND_SHORTCUT;

    // Lines scrolled back from the live screen (0: the screen is shown).
    int scrolled_back() const { return scroll_back_; }
    void scroll_lines(int lines); // positive: back into the scrollback
    void scroll_to_bottom();

    // Copy, Paste, Select All, then the entries the view adds. Built apart from showing it.
    QMenu *_build_context_menu();
    QList<QAction *> extra_menu_actions;
    // "Programs May Copy to the Clipboard" in the context menu: whether OSC 52 copies of the
    // programs on the server reach the local clipboard. Off in every new terminal.
    QAction *copy_from_programs_action = nullptr;

    // The colour a cell's colour stands for: the default colours, the 16 of the table and the
    // xterm 256-colour palette.
    static QColor color_of(TerminalColor color, bool foreground);
    static const QColor DEFAULT_FOREGROUND;
    static const QColor DEFAULT_BACKGROUND;

signals:
    // Input for the shell: keys, pastes and the terminal's answers.
    void key_pressed(const QString &text);
    // The grid's size changed (coalesced while the widget is being resized).
    void size_changed(int columns, int rows);

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void _setup_ui();
    void attach_screen(); // the screen's answers and copies go through this widget
    void apply_font();    // cell size and the four font variants from font_
    void send(const QByteArray &bytes);
    void apply_damage();
    void update_scroll_bar();
    void update_lines(int first, int last); // lines as in Position, repainted where shown
    void update_cursor_cell();
    void fit_grid();
    const TerminalLine *line_at(int line) const; // nullptr outside scrollback + screen
    int first_shown_line() const;
    Position position_at(QPoint point) const;
    Position word_start(Position at) const;
    Position word_end(Position at) const;
    bool is_selected(int line, int column) const;
    void paint_line(QPainter &painter, const TerminalLine &line, int line_number, int y);
    const QFont &font_for(std::uint16_t attrs);
    // Mouse reports (terminal_screen_mouse): true when the event belonged to the program, sent
    // or not; false when it is the local selection's.
    bool mouse_goes_to_program(Qt::KeyboardModifiers modifiers) const;
    QPoint cell_at(QPointF point) const;
    bool report_mouse(QMouseEvent *event, MouseReport::Kind kind);
    bool report_wheel(QWheelEvent *event, int steps);

    std::unique_ptr<TerminalScreen> screen_;
    QFont font_;
    std::array<QFont, 4> fonts_; // plain, bold, italic, bold italic
    int cell_width_ = 8;
    int cell_height_ = 16;
    int ascent_ = 12;
    int scroll_back_ = 0;
    bool updating_scroll_bar_ = false;
    // Where the cursor was last painted, as a line number; -1 when not drawn.
    int painted_cursor_line_ = -1;
    int painted_cursor_column_ = 0;

    Position selection_start_; // where the mouse went down (anchor)
    Position selection_end_;
    enum class Unit { Character, Word, Line } selection_unit_ = Unit::Character;
    bool selecting_ = false;
    QElapsedTimer last_double_click_;
    QPoint double_click_at_;

    QPoint last_mouse_cell_{-1, -1}; // where the last mouse report was

    QTimer resize_timer_;
    QSize announced_size_;
};

} // namespace corvane
