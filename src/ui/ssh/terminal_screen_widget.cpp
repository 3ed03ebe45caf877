/*
 * Shows a TerminalScreen as a grid of character cells and turns keys, pastes, wheel steps and
 * mouse drags into shell input, scrolling or a selection. Output enters through feed(), where the
 * model takes the bytes and apply_damage() then repaints what it reports as changed; input,
 * including the model's own replies, leaves through send() as key_pressed. Lines are numbered from
 * the oldest scrollback line, with the live rows following the history, and painting, selection
 * and scrolling share that numbering. scroll_back_ is how many lines the view stands above the
 * bottom, and the scroll bar mirrors it. A resize changes the grid at once, while size_changed
 * waits for the resize timer.
 */
#include "ui/ssh/terminal_screen_widget.h"

#include "core/terminal/xterm_keys.h"
#include "ui/ssh/terminal_emulator.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace corvane {

// Also used with swapped roles: reverse video exchanges the two, and the focused cursor block is
// filled with the foreground while its character is drawn in the background colour.
const QColor TerminalScreenWidget::DEFAULT_FOREGROUND(0xcc, 0xcc, 0xcc);
const QColor TerminalScreenWidget::DEFAULT_BACKGROUND(0x0c, 0x0c, 0x0c);

namespace {

const QColor SELECTION_BACKGROUND(0x26, 0x4f, 0x78);

// Decides what a double click takes as one word. The punctuation below is included so that a path
// such as ~/src/a.cpp or a target such as user@host:22 is selected whole.
bool is_word_character(char32_t c)
{
    if (c == 0 || c == U' ')
        return false;
    // Beyond ASCII only letters and digits count, so line-drawing characters and symbols end a
    // word.
    if (c >= 0x80)
        return QChar::isLetterOrNumber(c);
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')
           || c == U'_' || c == U'-' || c == U'.' || c == U'/' || c == U'~' || c == U'+'
           || c == U':' || c == U'@' || c == U'%' || c == U'=';
}

// Averages each channel: the default foreground 204 dimmed toward the default background 12 gives
// (204 + 12) / 2 = 108.
QColor dimmed(const QColor &color, const QColor &toward)
{
    return QColor((color.red() + toward.red()) / 2, (color.green() + toward.green()) / 2,
                  (color.blue() + toward.blue()) / 2);
}

} // namespace

// The model has to exist before _setup_ui(), which installs its reply handler and reads its
// history size. It starts at its own default size and is fitted to the viewport by resizeEvent().
TerminalScreenWidget::TerminalScreenWidget(QWidget *parent)
    : QAbstractScrollArea(parent)
    , screen_(std::make_unique<TerminalScreen>())
{
    _setup_ui();
}

void TerminalScreenWidget::_setup_ui()
{
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt would not deliver input method events, and composed characters
    // would not reach inputMethodEvent().
    setAttribute(Qt::WA_InputMethodEnabled);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    // Every pixel is painted by us: no erase before each paint.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette colors = viewport()->palette();
    colors.setColor(QPalette::Base, DEFAULT_BACKGROUND);
    colors.setColor(QPalette::Window, DEFAULT_BACKGROUND);
    viewport()->setPalette(colors);
    viewport()->setAutoFillBackground(false);

    font_ = QFont();
    font_.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Courier New"),
                       QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font_.setStyleHint(QFont::Monospace);
    font_.setFixedPitch(true);
    font_.setPointSize(10);
    // Kerning would move letters by pairs and take a run of text off the grid.
    font_.setKerning(false);
    // Cells are whole pixels; a font whose advance is fractional gets the difference as
    // letter spacing, so that a run drawn in one piece keeps to the grid.
    const QFontMetricsF metrics(font_);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
    // Rounded up so that a glyph's advance fits its cell, and at least 1 because the cell sizes
    // are divisors in size_in_cells(), position_at() and paintEvent().
    cell_width_ = std::max(1, int(std::ceil(advance)));
    cell_height_ = std::max(1, int(std::ceil(metrics.height())));
    ascent_ = int(std::round(metrics.ascent()));
    for (int i = 0; i < 4; ++i) {
        QFont variant = font_;
        // Bit 0 of the index is bold and bit 1 italic; font_for() builds the same index, so both
        // have to change together.
        variant.setBold(i & 1);
        variant.setItalic(i & 2);
        const qreal own = QFontMetricsF(variant).horizontalAdvance(QLatin1Char('M'));
        // Each variant is measured by itself since bold or italic may have another advance. With
        // cells 8 pixels wide, an advance of 7.4 gets 0.6 of spacing and one of 8.3 gets -0.3.
        variant.setLetterSpacing(QFont::AbsoluteSpacing, cell_width_ - own);
        fonts_[std::size_t(i)] = variant;
    }

    // The handler belongs to this one model: reset_screen() creates another and has to install it
    // again.
    screen_->set_reply_handler([this](const QByteArray &reply) { send(reply); });

    // fit_grid() restarts this timer on each resize, so a drag of the window edge announces its
    // last size and not every step between.
    resize_timer_.setSingleShot(true);
    resize_timer_.setInterval(RESIZE_SETTLE_MS);
    connect(&resize_timer_, &QTimer::timeout, this, [this] {
        const QSize cells(screen_->columns(), screen_->rows());
        // A grid that came back to the size last announced is not announced again.
        if (cells == announced_size_)
            return;
        announced_size_ = cells;
        emit size_changed(cells.width(), cells.height());
    });
    update_scroll_bar();
}

// The foreground flag matters just for the Default kind, which has a different colour for text and
// for background. Palette values are masked to 0..255 and direct colours to their 24 colour bits.
QColor TerminalScreenWidget::color_of(TerminalColor color, bool foreground)
{
    switch (color.kind) {
    case TerminalColor::Kind::Default:
        return foreground ? DEFAULT_FOREGROUND : DEFAULT_BACKGROUND;
    case TerminalColor::Kind::Palette:
        return QColor(QRgb(xterm_palette_rgb(int(color.value & 0xff))));
    case TerminalColor::Kind::Rgb:
        return QColor(QRgb(color.value & 0xffffff));
    }
    return DEFAULT_FOREGROUND;
}

// The single way out to the shell. The bytes have to be UTF-8 because the signal carries a
// QString; empty input emits nothing.
void TerminalScreenWidget::send(const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        emit key_pressed(QString::fromUtf8(bytes));
}

// ---------------------------------------------------------------- output and damage

void TerminalScreenWidget::feed(QByteArrayView bytes)
{
    screen_->feed(bytes);
    apply_damage();
}

void TerminalScreenWidget::append_text(const QString &text)
{
    feed(text.toUtf8());
}

// Replaces the model with an empty one of the viewport's present size. The scroll position,
// selection and painted cursor are line numbers or counts that refer to the old model, so they are
// cleared with it.
void TerminalScreenWidget::reset_screen()
{
    const QSize cells = size_in_cells();
    screen_ = std::make_unique<TerminalScreen>(cells.width(), cells.height());
    screen_->set_reply_handler([this](const QByteArray &reply) { send(reply); });
    scroll_back_ = 0;
    selection_start_ = selection_end_ = {};
    painted_cursor_line_ = -1;
    update_scroll_bar();
    viewport()->update();
}

// Number of the line in the top row: with 100 lines of history and the view 30 lines back it is
// 70, and at the bottom it is 100.
int TerminalScreenWidget::first_shown_line() const
{
    return screen_->scrollback_size() - scroll_back_;
}

// Maps a line number to its storage: with 100 history lines and 24 rows, 0..99 are scrollback and
// 100..123 the live screen. Other numbers give null, which callers must check. The pointer refers
// into the model, so it does not outlive reset_screen().
const TerminalLine *TerminalScreenWidget::line_at(int line) const
{
    const int history = screen_->scrollback_size();
    if (line < 0)
        return nullptr;
    if (line < history)
        return &screen_->scrollback_line(line);
    if (line - history < screen_->rows())
        return &screen_->line(line - history);
    return nullptr;
}

void TerminalScreenWidget::update_lines(int first, int last)
{
    const int top = first_shown_line();
    const int from = std::max(first, top) - top;
    const int to = std::min(last, top + screen_->rows() - 1) - top;
    if (from > to)
        return;
    viewport()->update(QRect(0, from * cell_height_, viewport()->width(),
                             (to - from + 1) * cell_height_));
}

// Repaints both the line where the cursor was last painted and the one where it is now; leaving
// out the former would keep a stale cursor on the screen. A painted line of -1 means that none was
// drawn.
void TerminalScreenWidget::update_cursor_cell()
{
    if (painted_cursor_line_ >= 0)
        update_lines(painted_cursor_line_, painted_cursor_line_);
    const TerminalCursor cursor = screen_->cursor();
    const int line = screen_->scrollback_size() + cursor.row;
    update_lines(line, line);
}

// Turns the model's damage into repaints. The scroll position is corrected first, because
// update_lines() works from first_shown_line(); then the selection is checked, then the changed
// rows are scheduled.
void TerminalScreenWidget::apply_damage()
{
    if (!screen_->has_damage())
        return;
    const TerminalDamage damage = screen_->take_damage();
    const int history = screen_->scrollback_size();
    // For example, 100 history lines with the view 10 back and 3 added become 103 and 13, so the
    // top line stays 90. The minimum keeps the view inside the history.
    if (damage.history_added > 0) {
        // The lines scrolled off are now in the scrollback: a view scrolled back keeps
        // showing the same lines, and what was selected moved with them.
        if (scroll_back_ > 0)
            scroll_back_ = std::min(scroll_back_ + damage.history_added, history);
        update_scroll_bar();
    }
    // The selection is held as line numbers, not as text. Once a selected row is rewritten,
    // copying would give something other than what the user marked, so the selection is dropped.
    if (has_selection()) {
        const int first = std::min(selection_start_, selection_end_).line;
        const int last = std::max(selection_start_, selection_end_).line;
        bool touched = damage.all || last >= history + screen_->rows();
        for (int row = 0; !touched && row < int(damage.rows.size()); ++row)
            touched = damage.rows[std::size_t(row)] && history + row >= first
                      && history + row <= last;
        if (touched)
            clear_selection();
    }
    // New history moves the content of the live rows, and in a scrolled-back view the row numbers
    // of the damage do not match the rows shown, so the whole viewport is repainted.
    if (damage.all || damage.history_added > 0 || scroll_back_ > 0) {
        viewport()->update();
        return;
    }
    int run_start = -1;
    const int rows = int(damage.rows.size());
    // Joins neighbouring changed rows into one update: rows 3, 4 and 5 give a single call. The
    // loop runs one step past the last row so that a run reaching the bottom is closed too.
    for (int row = 0; row <= rows; ++row) {
        const bool changed = row < rows && damage.rows[std::size_t(row)];
        if (changed && run_start < 0)
            run_start = row;
        if (!changed && run_start >= 0) {
            update_lines(history + run_start, history + row - 1);
            run_start = -1;
        }
    }
    if (damage.cursor || damage.any())
        update_cursor_cell();
}

// ---------------------------------------------------------------- size and scrolling

QSize TerminalScreenWidget::size_in_cells() const
{
    // Whole cells only: 805 pixels at 8 per cell give 100 columns, and the remaining 5 pixels are
    // painted blank by paint_line(). The clamp keeps a tiny or huge viewport within the grid's
    // limits.
    const QSize area = viewport()->size();
    return {std::clamp(area.width() / cell_width_, MIN_CELLS, MAX_CELLS),
            std::clamp(area.height() / cell_height_, MIN_CELLS, MAX_CELLS)};
}

void TerminalScreenWidget::fit_grid()
{
    const QSize cells = size_in_cells();
    if (cells.width() != screen_->columns() || cells.height() != screen_->rows()) {
        screen_->resize(cells.width(), cells.height());
        // The damage of the resize is taken and dropped, since the whole viewport is repainted
        // below.
        screen_->take_damage();
        // The resized model may hold less history than the view was scrolled back by.
        scroll_back_ = std::min(scroll_back_, screen_->scrollback_size());
        update_scroll_bar();
        viewport()->update();
    }
    // Started even when the grid is unchanged; the timeout itself compares the size with
    // announced_size_.
    resize_timer_.start();
}

void TerminalScreenWidget::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    fit_grid();
}

// The bar's value is the number of the top line, so it runs opposite to scroll_back_: 100 history
// lines with the view 30 back give 70. Setting range or value can call scrollContentsBy() at once,
// and the flag keeps that from overwriting scroll_back_ with a half-updated value.
void TerminalScreenWidget::update_scroll_bar()
{
    updating_scroll_bar_ = true;
    QScrollBar *bar = verticalScrollBar();
    const int history = screen_->scrollback_size();
    bar->setRange(0, history);
    bar->setPageStep(screen_->rows());
    bar->setSingleStep(1);
    bar->setValue(history - scroll_back_);
    updating_scroll_bar_ = false;
}

// Reached with the flag clear when the user moves the bar; scroll_back_ then follows the bar
// instead of the other way round.
void TerminalScreenWidget::scrollContentsBy(int, int)
{
    if (updating_scroll_bar_)
        return;
    scroll_back_ = screen_->scrollback_size() - verticalScrollBar()->value();
    viewport()->update();
}

// Positive counts go back into the history, negative ones toward the live screen. At either end
// the clamp leaves the position unchanged and nothing is repainted.
void TerminalScreenWidget::scroll_lines(int lines)
{
    const int target = std::clamp(scroll_back_ + lines, 0, screen_->scrollback_size());
    if (target == scroll_back_)
        return;
    scroll_back_ = target;
    update_scroll_bar();
    viewport()->update();
}

void TerminalScreenWidget::scroll_to_bottom()
{
    scroll_lines(-scroll_back_);
}

void TerminalScreenWidget::wheelEvent(QWheelEvent *event)
{
    // Qt gives the angle in eighths of a degree, 120 for a usual wheel notch; a positive value
    // means turning away from the user, which is up.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->accept();
        return;
    }
    const TerminalModes &modes = screen_->modes();
    if (modes.alternate_screen && modes.mouse_tracking == 0) {
        // A full-screen program has no scrollback here: the wheel moves its view by lines,
        // as the arrow keys would (as xterm's alternateScroll does).
        const QByteArray key = QByteArray(1, '\x1b') + (modes.application_cursor_keys ? 'O' : '[')
                               + (steps > 0 ? 'A' : 'B');
        // The keys are collected and sent as one input. Two notches up give 2 * WHEEL_LINES times
        // ESC [ A, or ESC O A when the program asked for application cursor keys.
        QByteArray keys;
        for (int i = 0; i < std::abs(steps) * WHEEL_LINES; ++i)
            keys += key;
        send(keys);
    } else {
        scroll_lines(steps * WHEEL_LINES);
    }
    event->accept();
}

// ---------------------------------------------------------------- painting

const QFont &TerminalScreenWidget::font_for(std::uint16_t attrs)
{
    const int index = ((attrs & cell_attr::Bold) ? 1 : 0) | ((attrs & cell_attr::Italic) ? 2 : 0);
    return fonts_[std::size_t(index)];
}

// The selection is half open: columns 2 to 5 on one line cover cells 2, 3 and 4. Its ends are
// ordered first, as a drag upward leaves the start after the end.
bool TerminalScreenWidget::is_selected(int line, int column) const
{
    if (!has_selection())
        return false;
    const Position from = std::min(selection_start_, selection_end_);
    const Position to = std::max(selection_start_, selection_end_);
    const Position here{line, column};
    return from <= here && here < to;
}

// Paints one line over the full viewport width with its top at pixel y; line_number serves to look
// up the selection. A line with more cells than the grid has columns is cut, and the space after a
// shorter one is filled.
void TerminalScreenWidget::paint_line(QPainter &painter, const TerminalLine &line,
                                      int line_number, int y)
{
    const bool reverse = screen_->modes().reverse_video;
    const int columns = std::min(int(line.cells.size()), screen_->columns());
    const bool double_width = line.size != LineSize::Normal;
    const int step = double_width ? cell_width_ * 2 : cell_width_;
    // A double-width line shows half as many characters, rounded up: 80 columns show 40 and 81
    // show 41.
    const int shown = double_width ? (columns + 1) / 2 : columns;

    struct Look
    {
        QColor foreground;
        QColor background;
        std::uint16_t attrs;
    };
    // The order of the steps decides the result. Reverse video replaces just default colours, then
    // inverse swaps whatever came out, so both on a default cell cancel each other. Dimming comes
    // after the swap, to move the text toward the background really shown, and the selection comes
    // last so that it covers any cell background.
    auto look_of = [&](const TerminalCell &cell, int column) {
        QColor fg = color_of(cell.foreground(), true);
        QColor bg = color_of(cell.background(), false);
        if (reverse) {
            if (cell.foreground().kind == TerminalColor::Kind::Default)
                fg = DEFAULT_BACKGROUND;
            if (cell.background().kind == TerminalColor::Kind::Default)
                bg = DEFAULT_FOREGROUND;
        }
        if (cell.attrs & cell_attr::Inverse)
            std::swap(fg, bg);
        if (cell.attrs & cell_attr::Dim)
            fg = dimmed(fg, bg);
        if (cell.attrs & cell_attr::Invisible)
            fg = bg;
        if (is_selected(line_number, column)) {
            bg = SELECTION_BACKGROUND;
            // Text of exactly the selection's colour would vanish in it.
            if (fg == bg)
                fg = DEFAULT_FOREGROUND;
        }
        return Look{fg, bg, cell.attrs};
    };

    // Backgrounds first, in runs of one colour, then the text over them.
    int x_end = 0;
    // Filling all backgrounds before any text keeps a cell's fill from cutting off a glyph that
    // reaches over from its neighbour.
    for (int column = 0; column < shown;) {
        const Look first = look_of(line.cells[std::size_t(column)], column);
        int end = column + 1;
        while (end < shown && look_of(line.cells[std::size_t(end)], end).background == first.background)
            ++end;
        painter.fillRect(column * step, y, (end - column) * step, cell_height_, first.background);
        column = end;
        x_end = end * step;
    }
    // The viewport is marked as opaque, so Qt erases nothing and the rest of the row has to be
    // filled here.
    const QColor blank = reverse ? DEFAULT_FOREGROUND : DEFAULT_BACKGROUND;
    if (x_end < viewport()->width())
        painter.fillRect(x_end, y, viewport()->width() - x_end, cell_height_, blank);

    if (double_width) {
        // DEC double-width and double-height lines: the same cells drawn twice as wide (and
        // as tall, each half of the line showing its half of the characters).
        painter.save();
        // Set before the translation and scaling, so it is in viewport pixels. It keeps the
        // enlarged glyphs out of the neighbouring rows.
        painter.setClipRect(QRect(0, y, shown * step, cell_height_));
        // The bottom half starts one cell higher. With cells 16 high and y at 160, the doubled
        // glyphs span 144..176 and the clip leaves their lower half, 160..176.
        painter.translate(0, line.size == LineSize::DoubleHeightBottom ? y - cell_height_ : y);
        painter.scale(2, line.size == LineSize::DoubleWidth ? 1 : 2);
    }
    // On double-width lines the transformation already supplies the vertical offset and the factor
    // of two, so the drawing below uses cell_width_ and not step.
    const int text_y = double_width ? 0 : y;
    QString run;
    int run_start = 0;
    Look run_look{};
    // Draws the collected ASCII run in the look of its first cell and empties it; with no run it
    // does nothing, so callers need not check.
    auto flush = [&](int) {
        if (run.isEmpty())
            return;
        painter.setFont(font_for(run_look.attrs));
        painter.setPen(run_look.foreground);
        painter.drawText(run_start * cell_width_, text_y + ascent_, run);
        run.clear();
    };
    // Called for a cell before the test for blanks, so underlined or struck-out spaces show their
    // line as well.
    auto decorate = [&](int column, int width, const Look &look) {
        if (look.attrs & cell_attr::Underline)
            painter.fillRect(column * cell_width_, text_y + ascent_ + 1, width * cell_width_, 1,
                             look.foreground);
        if (look.attrs & cell_attr::Strike)
            painter.fillRect(column * cell_width_, text_y + cell_height_ / 2, width * cell_width_,
                             1, look.foreground);
    };
    for (int column = 0; column < shown; ++column) {
        const TerminalCell &cell = line.cells[std::size_t(column)];
        // A zero-width cell holds no character of its own to draw; a two-cell character is drawn
        // with both its columns from its first cell.
        if (cell.width == 0)
            continue;
        const Look look = look_of(cell, column);
        decorate(column, cell.width == 2 ? 2 : 1, look);
        const bool blank_cell = cell.ch == U' ' || cell.ch == 0;
        const bool simple = cell.ch < 0x80 && cell.width == 1 && !(cell.attrs & cell_attr::HasMarks);
        // In "ab cd" the blank at column 2 draws "ab", and "c" begins a new run at column 3. The
        // last test catches columns that were skipped: without it the text after them would be
        // appended too far left.
        if (blank_cell || !simple || look.foreground != run_look.foreground
            || look.attrs != run_look.attrs || run_start + run.size() != column) {
            flush(column);
        }
        if (blank_cell)
            continue;
        if (simple) {
            if (run.isEmpty()) {
                run_start = column;
                run_look = look;
            }
            run.append(QChar(char16_t(cell.ch)));
            continue;
        }
        // Anything beyond ASCII is drawn in its own cell(s), so that a fallback font's
        // different advance cannot shift the columns after it.
        painter.setFont(font_for(look.attrs));
        painter.setPen(look.foreground);
        const QString text = line.text(column);
        const int width = cell.width == 2 ? 2 : 1;
        painter.drawText(QRect(column * cell_width_, text_y, width * cell_width_, cell_height_),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    }
    // The loop draws a run when something interrupts it, so one reaching the end of the line is
    // still pending.
    flush(shown);
    if (double_width)
        painter.restore();
}

// Paints just the rows that the exposed area touches, then the strip below the grid and the cursor
// on top.
void TerminalScreenWidget::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int first_row = std::max(0, area.top() / cell_height_);
    const int last_row = std::min(screen_->rows() - 1, area.bottom() / cell_height_);
    const int top = first_shown_line();
    const QColor blank = screen_->modes().reverse_video ? DEFAULT_FOREGROUND : DEFAULT_BACKGROUND;
    for (int row = first_row; row <= last_row; ++row) {
        if (const TerminalLine *line = line_at(top + row))
            paint_line(painter, *line, top + row, row * cell_height_);
        else
            painter.fillRect(0, row * cell_height_, viewport()->width(), cell_height_, blank);
    }
    // Height left over after the last whole row belongs to no line and has to be filled for the
    // same reason as the row ends.
    const int below = screen_->rows() * cell_height_;
    if (area.bottom() >= below)
        painter.fillRect(0, below, viewport()->width(), viewport()->height() - below, blank);

    // The cursor: a block while the terminal has the focus, an outline otherwise.
    const TerminalCursor cursor = screen_->cursor();
    // The cursor lives on the live screen, so in a view scrolled back far enough it lies below the
    // last shown row and is not drawn.
    const int cursor_line = screen_->scrollback_size() + cursor.row;
    painted_cursor_line_ = -1;
    if (!cursor.visible || cursor_line < top || cursor_line >= top + screen_->rows())
        return;
    const int row = cursor_line - top;
    // A cursor column past the last cell is drawn on the last cell.
    const int column = std::min(cursor.column, screen_->columns() - 1);
    const TerminalLine &line = screen_->line(cursor.row);
    const bool wide = column < int(line.cells.size()) && line.cells[std::size_t(column)].width == 2;
    const QRect cell(column * cell_width_, row * cell_height_, cell_width_ * (wide ? 2 : 1),
                     cell_height_);
    // Recorded before the intersection test: a cursor outside this repaint is still on the screen
    // from an earlier one, and update_cursor_cell() must be able to find it.
    painted_cursor_line_ = cursor_line;
    painted_cursor_column_ = column;
    if (!cell.intersects(area))
        return;
    // The block covers the character already painted there, so that is drawn again in the
    // background colour.
    if (hasFocus()) {
        painter.fillRect(cell, DEFAULT_FOREGROUND);
        if (column < int(line.cells.size())) {
            const TerminalCell &under = line.cells[std::size_t(column)];
            if (under.ch != U' ' && under.ch != 0) {
                painter.setFont(font_for(under.attrs));
                painter.setPen(DEFAULT_BACKGROUND);
                painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                                 line.text(column));
            }
        }
    } else {
        painter.setPen(DEFAULT_FOREGROUND);
        // A one-pixel outline extends a pixel beyond its rectangle to the right and below;
        // shrinking it keeps the outline inside the cell, which is all that gets repainted.
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }
}

// ---------------------------------------------------------------- keys and pastes

bool TerminalScreenWidget::focusNextPrevChild(bool)
{
    // Tab and Shift+Tab belong to the shell.
    return false;
}

bool TerminalScreenWidget::event(QEvent *event)
{
    // Accepting this event makes Qt deliver the key as an ordinary press to keyPressEvent()
    // instead of triggering a shortcut. Keys without terminal input go on to the base class, so
    // application shortcuts on them keep working.
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the shell gets are not taken away by the application's shortcuts.
        auto *key = static_cast<QKeyEvent *>(event);
        bool paste = false;
        if (terminal_clipboard_key(key, &paste)
            || xterm_input_for_key(key->key(), key->modifiers(), key->text(), screen_->modes())) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// Keys are tried in a fixed order: clipboard keys, then Shift with Page Up, Page Down or Insert,
// which act locally, and last the translation to shell input.
void TerminalScreenWidget::keyPressEvent(QKeyEvent *event)
{
    bool paste = false;
    if (terminal_clipboard_key(event, &paste)) {
        if (paste)
            paste_text(QGuiApplication::clipboard()->text());
        else
            copy();
        return;
    }
    // Reduced to the real modifier keys: Qt also flags keypad keys, and that flag would make the
    // comparison with Shift alone fail.
    const Qt::KeyboardModifiers held = event->modifiers()
                                       & (Qt::ShiftModifier | Qt::ControlModifier
                                          | Qt::AltModifier | Qt::MetaModifier);
    if (held == Qt::ShiftModifier) {
        switch (event->key()) {
        case Qt::Key_PageUp:
            // One line less than a page, so 24 rows scroll by 23 and one line stays as context; a
            // grid of one row still moves by 1.
            scroll_lines(std::max(1, screen_->rows() - 1));
            return;
        case Qt::Key_PageDown:
            scroll_lines(-std::max(1, screen_->rows() - 1));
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
    // No value means the key has nothing to send, and ignoring the event lets the parent widget
    // have it.
    if (!input) {
        event->ignore();
        return;
    }
    // Typing returns a scrolled-back view to the live screen, where the effect will appear.
    scroll_to_bottom();
    send(*input);
}

// Text still being composed sends nothing; the shell gets it once the input method commits it.
void TerminalScreenWidget::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty()) {
        scroll_to_bottom();
        send(event->commitString().toUtf8());
    }
    event->accept();
}

// Shared by the keys, the middle click and the menu. Line ends become a carriage return, which is
// what Enter sends. The pair has to be replaced first: otherwise "a\r\nb" would turn into
// "a\r\rb", with an extra empty line.
void TerminalScreenWidget::paste_text(const QString &text)
{
    if (text.isEmpty())
        return;
    QString input = text;
    input.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    input.replace(u'\n', u'\r');
    if (screen_->modes().bracketed_paste) {
        // Pasted text cannot end the bracket early and have the rest run as typed commands.
        input.remove(QStringLiteral("\x1b[201~"));
        input.remove(QStringLiteral("\x1b[200~"));
        input = QStringLiteral("\x1b[200~") + input + QStringLiteral("\x1b[201~");
    }
    scroll_to_bottom();
    send(input.toUtf8());
}

// Focus is reported to the shell only while the program has asked for it. The cursor is repainted
// in any case, as it changes from outline to block.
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

// ---------------------------------------------------------------- selection

TerminalScreenWidget::Position TerminalScreenWidget::position_at(QPoint point) const
{
    // The row is clamped, so a point above or below the viewport gives the first or last row
    // shown.
    const int row = std::clamp(point.y() / cell_height_, 0, screen_->rows() - 1);
    // A click in the right half of a cell puts the boundary after it.
    const int column = std::clamp((point.x() + cell_width_ / 2) / cell_width_, 0,
                                  screen_->columns());
    return {first_shown_line() + row, column};
}

// Walks left from a cell to the first one of its word. Zero-width cells are passed over, so a wide
// character does not split the word. A cell that is no word character is its own start.
TerminalScreenWidget::Position TerminalScreenWidget::word_start(Position at) const
{
    const TerminalLine *line = line_at(at.line);
    if (!line)
        return at;
    int column = std::min(at.column, int(line->cells.size()) - 1);
    if (column < 0 || !is_word_character(line->cells[std::size_t(column)].ch))
        return {at.line, std::max(column, 0)};
    while (column > 0) {
        const TerminalCell &before = line->cells[std::size_t(column - 1)];
        if (!(before.width == 0 || is_word_character(before.ch)))
            break;
        --column;
    }
    return {at.line, column};
}

// Gives the column after the word, matching the half-open selection. In "ls foo.c" column 4 gives
// 3 from word_start() and 8 from here; on the space at column 2 the two give 2 and 3.
TerminalScreenWidget::Position TerminalScreenWidget::word_end(Position at) const
{
    const TerminalLine *line = line_at(at.line);
    if (!line)
        return at;
    const int size = int(line->cells.size());
    int column = std::min(at.column, size - 1);
    if (column < 0 || !is_word_character(line->cells[std::size_t(column)].ch))
        return {at.line, std::min(column + 1, size)};
    while (column < size) {
        const TerminalCell &cell = line->cells[std::size_t(column)];
        if (!(cell.width == 0 || is_word_character(cell.ch)))
            break;
        ++column;
    }
    return {at.line, column};
}

// The start is the anchor and the end follows the mouse, so they may come in either order. The old
// bounds are read before they are overwritten, because the old range must be repainted too or its
// highlight would stay.
void TerminalScreenWidget::select(Position from, Position to)
{
    const int first_old = std::min(selection_start_, selection_end_).line;
    const int last_old = std::max(selection_start_, selection_end_).line;
    const bool had = has_selection();
    selection_start_ = from;
    selection_end_ = to;
    if (had)
        update_lines(first_old, last_old);
    update_lines(std::min(from, to).line, std::max(from, to).line);
}

void TerminalScreenWidget::clear_selection()
{
    if (!has_selection())
        return;
    select({}, {});
}

void TerminalScreenWidget::select_all()
{
    const int last = screen_->scrollback_size() + screen_->rows() - 1;
    select({0, 0}, {last, screen_->columns()});
}

// Collects the text between the ends, lower bound first. A row that wrapped into the next is
// joined to it without a line break, so a long command copied from two rows comes out as one line.
QString TerminalScreenWidget::selected_text() const
{
    if (!has_selection())
        return {};
    const Position from = std::min(selection_start_, selection_end_);
    const Position to = std::max(selection_start_, selection_end_);
    QString text;
    for (int number = from.line; number <= to.line; ++number) {
        const TerminalLine *line = line_at(number);
        if (!line)
            break;
        const int begin = number == from.line ? from.column : 0;
        // The end column may be the grid's full width, as select_all() sets it, while the line
        // holds fewer cells.
        const int end = number == to.line ? std::min(to.column, int(line->cells.size()))
                                          : int(line->cells.size());
        QString part;
        for (int column = begin; column < end; ++column)
            part += line->text(column);
        // On a wrapped row the trailing blanks are kept, since they may separate words across the
        // wrap; the last selected row counts as ending here even if it wraps.
        const bool goes_on = line->wrapped && number != to.line;
        if (!goes_on) {
            // Blanks that only fill the line up are not part of the text.
            while (part.endsWith(u' '))
                part.chop(1);
        }
        text += part;
        if (number != to.line && !goes_on)
            text += u'\n';
    }
    return text;
}

// With nothing selected the clipboard keeps its content.
void TerminalScreenWidget::copy()
{
    const QString text = selected_text();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TerminalScreenWidget::mousePressEvent(QMouseEvent *event)
{
    // Pastes the mouse selection on platforms that have one, and the ordinary clipboard elsewhere.
    if (event->button() == Qt::MiddleButton) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        paste_text(clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection)
                                                  : clipboard->text());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position at = position_at(event->position().toPoint());
    // Qt has no triple-click event: it arrives as a plain press shortly after the double click, so
    // time and distance from that are compared with the platform's own limits.
    const bool triple = last_double_click_.isValid()
                        && last_double_click_.elapsed()
                               < QGuiApplication::styleHints()->mouseDoubleClickInterval()
                        && (event->position().toPoint() - double_click_at_).manhattanLength()
                               < QGuiApplication::styleHints()->startDragDistance();
    selecting_ = true;
    if (triple) {
        // Makes a fourth quick click an ordinary one that starts a new character selection.
        last_double_click_.invalidate();
        selection_unit_ = Unit::Line;
        select({at.line, 0}, {at.line, screen_->columns()});
        return;
    }
    selection_unit_ = Unit::Character;
    // Both ends equal set the anchor for a drag and remove any earlier highlight.
    select(at, at);
}

void TerminalScreenWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    last_double_click_.start();
    double_click_at_ = event->position().toPoint();
    QPoint inside = event->position().toPoint();
    // Takes the cell under the pointer, not the nearest boundary as position_at() does: at x = 22
    // with cells 8 wide this is column 2, where position_at() would give 3 and might miss the
    // word.
    const int row = std::clamp(inside.y() / cell_height_, 0, screen_->rows() - 1);
    const Position cell{first_shown_line() + row,
                        std::clamp(inside.x() / cell_width_, 0, screen_->columns() - 1)};
    selecting_ = true;
    selection_unit_ = Unit::Word;
    select(word_start(cell), word_end(cell));
}

void TerminalScreenWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls the scrollback.
    if (point.y() < 0)
        scroll_lines(1);
    else if (point.y() >= viewport()->height())
        scroll_lines(-1);
    // Taken after the scrolling, so that the row maps to the line it shows now and the selection
    // grows with the scroll.
    Position at = position_at(point);
    Position anchor = selection_start_;
    switch (selection_unit_) {
    case Unit::Character:
        break;
    case Unit::Word: {
        const Position start = std::min(selection_start_, selection_end_);
        const Position end = std::max(selection_start_, selection_end_);
        // Moving before the selection anchors it at its far end, so the word first clicked stays
        // included. In "ls foo.c" with foo.c selected, dragging left to column 1 gives columns 0
        // to 8.
        if (at < start) {
            anchor = end;
            at = word_start(at);
        } else {
            anchor = start;
            // The position is a boundary, so the last cell covered is the one before it: boundary
            // 8 looks up the word at cell 7.
            at = word_end({at.line, std::max(0, at.column - 1)});
        }
        break;
    }
    case Unit::Line:
        // Whole lines work the same way: going up anchors at the end of the lowest line, otherwise
        // at the start of the highest.
        if (at.line < selection_start_.line) {
            anchor = {std::max(selection_start_, selection_end_).line, screen_->columns()};
            at = {at.line, 0};
        } else {
            anchor = {std::min(selection_start_, selection_end_).line, 0};
            at = {at.line, screen_->columns()};
        }
        break;
    }
    select(anchor, at);
}

void TerminalScreenWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    selecting_ = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Where the platform has a mouse selection, releasing the button fills it, ready for a middle
    // click; the ordinary clipboard is left to copy().
    if (has_selection() && clipboard->supportsSelection())
        clipboard->setText(selected_text(), QClipboard::Selection);
}

// ---------------------------------------------------------------- context menu

QMenu *TerminalScreenWidget::_build_context_menu()
{
    // The caller deletes the menu. Whether Copy and Paste are enabled is decided here once, so a
    // menu has to be built anew for each showing.
    auto *menu = new QMenu(this);
    QAction *copy_action = menu->addAction(tr("&Copy"), TerminalEmulator::COPY_SHORTCUT, this,
                                           &TerminalScreenWidget::copy);
    copy_action->setEnabled(has_selection());
    QAction *paste_action
        = menu->addAction(tr("&Paste"), TerminalEmulator::PASTE_SHORTCUT, this,
                          [this] { paste_text(QGuiApplication::clipboard()->text()); });
    paste_action->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu->addSeparator();
    menu->addAction(tr("Select All"), this, &TerminalScreenWidget::select_all);
    // The added entries belong to the view and outlive the menu; the separator appears only when
    // there are some.
    if (!extra_menu_actions.isEmpty()) {
        menu->addSeparator();
        menu->addActions(extra_menu_actions);
    }
    return menu;
}

void TerminalScreenWidget::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = _build_context_menu();
    // Returns once the menu has closed, so it can be deleted right after.
    menu->exec(event->globalPos());
    delete menu;
}

} // namespace corvane
