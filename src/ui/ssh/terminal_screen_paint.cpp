// The full-screen terminal's painting: each damaged row's cells with their colours, attributes,
// selection and cursor, in the fonts the widget measured. It reads the screen model and the
// selection and changes neither; input, selection handling and scrolling live beside it.
#include "ui/ssh/terminal_screen_widget.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// A repaint turns the damaged rectangle into rows, adds the first shown line to get line numbers
// that run through scrollback and screen, and draws each row in two passes, backgrounds and then
// text. The strip below the last row is filled next. The cursor comes last, because it is drawn
// over the cell it stands on. Both passes take a cell's colours from the same lambda, so they
// agree on reverse video, attributes and selection. The cursor's line and column are kept in
// members as a record of the latest paint.
const QColor SELECTION_BACKGROUND(0x26, 0x4f, 0x78);

// Takes the midpoint of each channel: red 200 toward red 0 gives 100, so dim text fades toward its
// background whether that is dark or light.
QColor dimmed(const QColor &color, const QColor &toward)
{
    return QColor((color.red() + toward.red()) / 2, (color.green() + toward.green()) / 2,
                  (color.blue() + toward.blue()) / 2);
}

} // namespace

const QFont &TerminalScreenWidget::font_for(std::uint16_t attrs)
{
    // Bold adds 1 and italic adds 2, so fonts_ must hold four entries in the order plain, bold,
    // italic, bold italic.
    const int index = ((attrs & cell_attr::Bold) ? 1 : 0) | ((attrs & cell_attr::Italic) ? 2 : 0);
    return fonts_[std::size_t(index)];
}

bool TerminalScreenWidget::is_selected(int line, int column) const
{
    if (!has_selection())
        return false;
    // A selection dragged backwards has its start after its end, so the two are ordered first. The
    // end is excluded: column 5 to column 8 on one line covers cells 5, 6 and 7.
    const Position from = std::min(selection_start_, selection_end_);
    const Position to = std::max(selection_start_, selection_end_);
    const Position here{line, column};
    return from <= here && here < to;
}

void TerminalScreenWidget::paint_line(QPainter &painter, const TerminalLine &line, int line_number,
                                      int y)
{
    const bool reverse = screen_->modes().reverse_video;
    // The number of cells in a line can differ from the screen's columns; the smaller of the two
    // keeps the loops inside both.
    const int columns = std::min(int(line.cells.size()), screen_->columns());
    const bool double_width = line.size != LineSize::Normal;
    const int step = double_width ? cell_width_ * 2 : cell_width_;
    // Half the cells fill a double-width row, rounded up: 80 columns show 40 cells, 81 show 41.
    const int shown = double_width ? (columns + 1) / 2 : columns;

    struct Look
    {
        QColor foreground;
        QColor background;
        std::uint16_t attrs;
    };
    auto look_of = [&](const TerminalCell &cell, int column) {
        QColor fg = color_of(cell.foreground(), true);
        QColor bg = color_of(cell.background(), false);
        // Reverse video exchanges only the default colours; a colour the program set explicitly
        // stays as it is.
        if (reverse) {
            if (cell.foreground().kind == TerminalColor::Kind::Default)
                fg = DEFAULT_BACKGROUND;
            if (cell.background().kind == TerminalColor::Kind::Default)
                bg = DEFAULT_FOREGROUND;
        }
        // Swapped after the screen-wide reversal, so an inverse cell in default colours has the
        // normal look again on a reversed screen. Dimming follows the swap and so fades toward the
        // background really in use.
        if (cell.attrs & cell_attr::Inverse)
            std::swap(fg, bg);
        if (cell.attrs & cell_attr::Dim)
            fg = dimmed(fg, bg);
        if (cell.attrs & cell_attr::Invisible)
            fg = bg;
        // Applied last, so the highlight replaces whatever background the steps above produced.
        if (is_selected(line_number, column)) {
            bg = SELECTION_BACKGROUND;
            if (fg == bg)
                fg = DEFAULT_FOREGROUND;
        }
        return Look{fg, bg, cell.attrs};
    };

    // Backgrounds first, in runs of one colour, then the text over them.
    int x_end = 0;
    for (int column = 0; column < shown;) {
        const Look first = look_of(line.cells[std::size_t(column)], column);
        int end = column + 1;
        // Only backgrounds are compared, so a run may span cells whose text colour or attributes
        // differ.
        while (end < shown
               && look_of(line.cells[std::size_t(end)], end).background == first.background)
            ++end;
        painter.fillRect(column * step, y, (end - column) * step, cell_height_, first.background);
        column = end;
        x_end = end * step;
    }
    const QColor blank = reverse ? DEFAULT_FOREGROUND : DEFAULT_BACKGROUND;
    // Covers the rest of the row right of the last cell; for a line without cells x_end is still 0
    // and the whole row is filled.
    if (x_end < viewport()->width())
        painter.fillRect(x_end, y, viewport()->width() - x_end, cell_height_, blank);

    if (double_width) {
        // DEC double-width and double-height lines: the same cells drawn twice as wide (and
        // as tall, each half of the line showing its half of the characters).
        painter.save();
        painter.setClipRect(QRect(0, y, shown * step, cell_height_));
        // Scaled text is two rows tall on a double-height line. The bottom half starts one row
        // higher, so its lower part falls on this row, and the clip, set before the transform in
        // viewport coordinates, cuts off the other part.
        painter.translate(0, line.size == LineSize::DoubleHeightBottom ? y - cell_height_ : y);
        painter.scale(2, line.size == LineSize::DoubleWidth ? 1 : 2);
    }
    // The translation above already contains y, so text on a double-width line is placed from 0;
    // adding y again would shift it.
    const int text_y = double_width ? 0 : y;
    QString run;
    int run_start = 0;
    Look run_look{};
    auto flush = [&](int) {
        if (run.isEmpty())
            return;
        painter.setFont(font_for(run_look.attrs));
        painter.setPen(run_look.foreground);
        painter.drawText(run_start * cell_width_, text_y + ascent_, run);
        run.clear();
    };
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
        // A zero-width cell draws nothing itself; a wide character in the cell before it is drawn
        // across both.
        if (cell.width == 0)
            continue;
        const Look look = look_of(cell, column);
        decorate(column, cell.width == 2 ? 2 : 1, look);
        const bool blank_cell = cell.ch == U' ' || cell.ch == 0;
        const bool simple
            = cell.ch < 0x80 && cell.width == 1 && !(cell.attrs & cell_attr::HasMarks);
        // A run grows only while colour, attributes and columns continue: one begun at column 5
        // with three characters accepts column 8 next. Anything else draws the pending run first.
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
    // The last run has no later cell to push it out. It must be drawn before the restore below,
    // while the double-width scaling still applies.
    flush(shown);
    if (double_width)
        painter.restore();
}

void TerminalScreenWidget::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    // With cells 16 pixels high, damage from y 40 to 70 gives rows 2 to 4.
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
    // The viewport height is rarely a multiple of the cell height: 24 rows of 16 pixels end at
    // 384, leaving 16 pixels to fill in a viewport of 400.
    const int below = screen_->rows() * cell_height_;
    if (area.bottom() >= below)
        painter.fillRect(0, below, viewport()->width(), viewport()->height() - below, blank);

    // The cursor: a block while the terminal has the focus, an outline otherwise.
    const TerminalCursor cursor = screen_->cursor();
    const int cursor_line = screen_->scrollback_size() + cursor.row;
    // Stays -1 when the cursor is hidden or scrolled out of view.
    painted_cursor_line_ = -1;
    if (!cursor.visible || cursor_line < top || cursor_line >= top + screen_->rows())
        return;
    const int row = cursor_line - top;
    // A cursor column beyond the right edge is drawn in the last cell: 80 becomes 79 on an
    // 80-column screen.
    const int column = std::min(cursor.column, screen_->columns() - 1);
    const TerminalLine &line = screen_->line(cursor.row);
    const bool wide = column < int(line.cells.size()) && line.cells[std::size_t(column)].width == 2;
    const QRect cell(column * cell_width_, row * cell_height_, cell_width_ * (wide ? 2 : 1),
                     cell_height_);
    painted_cursor_line_ = cursor_line;
    painted_cursor_column_ = column;
    if (!cell.intersects(area))
        return;
    if (hasFocus()) {
        painter.fillRect(cell, DEFAULT_FOREGROUND);
        // The line may be shorter than the cursor's column; then the block stands alone with no
        // character to redraw in it.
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
        // A one-pixel outline reaches one pixel past the rectangle's right and bottom, so it is
        // shrunk to stay inside the cell.
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }
}
} // namespace corvane
