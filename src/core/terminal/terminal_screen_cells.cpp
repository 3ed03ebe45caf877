// Printing, cells and lines of TerminalScreen: where characters land, wide characters and
// combining marks, insert/delete/erase, scrolling and the scrollback.
#include "core/terminal/terminal_screen_impl.h"

#include <algorithm>

namespace corvane {

// ---- Impl: printing ----

char32_t TerminalScreen::Impl::translate(char32_t c)
{
    // A pending single shift replaces the locked set for one character and is used up here. The
    // next character goes back to gl.
    int set = charsets_.gl;
    if (charsets_.single_shift >= 0) {
        set = charsets_.single_shift;
        charsets_.single_shift = -1;
    }
    const char designation = charsets_.g[std::size_t(set)];
    if (designation == 'B' || c >= 0x7f)
        return c;
    // The UK set differs from ASCII in one place, the number sign, which becomes a pound sign.
    if (designation == 'A')
        return c == U'#' ? U'\u00a3' : c;
    if (designation == '0' && c >= 0x5f) {
        // DEC Special Graphics, 0x5f-0x7e; 0x5f is a blank on the VT100.
        static constexpr char16_t GRAPHICS[32] = {
            u' ',      u'\u25c6', u'\u2592', u'\u2409', u'\u240c', u'\u240d', u'\u240a', u'\u00b0',
            u'\u00b1', u'\u2424', u'\u240b', u'\u2518', u'\u2510', u'\u250c', u'\u2514', u'\u253c',
            u'\u23ba', u'\u23bb', u'\u2500', u'\u23bc', u'\u23bd', u'\u251c', u'\u2524', u'\u2534',
            u'\u252c', u'\u2502', u'\u2264', u'\u2265', u'\u03c0', u'\u2260', u'\u00a3', u'\u00b7'};
        // c is between 0x5f and 0x7e at this point, so the index runs from 0 to 31 and stays
        // inside the table.
        return GRAPHICS[c - 0x5f];
    }
    return c;
}

// Tries write_run first for as many characters as it will take, then puts a single character the
// careful way and tries again. The plain flag is worked out once for the whole call: a single
// shift used up by the first character leaves the rest on the slower path, which gives the same
// cells.
void TerminalScreen::Impl::print(const char32_t *chars, std::size_t count)
{
    const bool plain = charsets_.g[std::size_t(charsets_.gl)] == 'B' && charsets_.single_shift < 0
                       && !modes_.insert && modes_.auto_wrap;
    std::size_t i = 0;
    while (i < count) {
        // write_run advances i itself through its reference parameter, so the loop must not step
        // it again.
        if (plain && chars[i] < 0x300 && write_run(chars + i, count - i, i))
            continue;
        char32_t c = chars[i++];
        if (c < 0x80 && !plain)
            c = translate(c);
        const int width = c < 0x300 ? 1 : terminal_char_width(c);
        // A zero-width mark joins the character before it and does not become last_printed_, so
        // REP repeats the base character.
        if (width == 0) {
            add_mark(c);
            continue;
        }
        put_char(c, width);
        last_printed_ = c;
    }
}

// The common case of text output: single-width characters over single-width cells, written
// as one run up to the end of the line. False when the cells need the careful path.
bool TerminalScreen::Impl::write_run(const char32_t *chars, std::size_t count, std::size_t &done)
{
    // No test of auto-wrap is needed, because print comes here only when it is on. The wrap is
    // done even if the run then turns out empty; put_char finds pending_wrap_ cleared and does not
    // wrap a second time.
    if (pending_wrap_) {
        line_at(row_).wrapped = true;
        index();
        col_ = 0;
        pending_wrap_ = false;
    }
    // Fetched after the wrap, since index() may change row_ or rotate the lines under it.
    TerminalLine &line = line_at(row_);
    TerminalCell *cells = line.cells.data() + col_;
    const std::size_t room = std::size_t(cols_ - col_);
    std::size_t n = 0;
    while (n < count && n < room && chars[n] < 0x300) {
        // Overwriting half of a wide character or a cell with marks needs the repairs in put_char,
        // so the run stops before such a cell.
        if (cells[n].width != 1 || (cells[n].attrs & cell_attr::HasMarks))
            break;
        ++n;
    }
    if (n < room && n > 0 && cells[n].width == 0)
        --n; // the last one would cut a wide character in half
    if (n == 0)
        return false;
    const TerminalCell proto{U' ', pen_.fg, pen_.bg, pen_.attrs, 1};
    for (std::size_t k = 0; k < n; ++k) {
        cells[k] = proto;
        cells[k].ch = chars[k];
    }
    last_printed_ = chars[n - 1];
    dirty_[std::size_t(row_)] = true;
    col_ += int(n);
    // The cursor stays on the last column with the wrap pending. With 80 columns, col_ 75 and 10
    // characters, 5 are written, col_ goes to 80 and back to 79, and the next call wraps and
    // writes the other 5.
    if (col_ >= cols_) {
        col_ = cols_ - 1;
        pending_wrap_ = true;
    }
    done += n;
    return true;
}

// Writes one character of width 1 or 2 at the cursor, in a fixed order: finish a pending wrap,
// make sure the character fits, open a gap in insert mode, repair what is overwritten, then store
// and advance.
void TerminalScreen::Impl::put_char(char32_t c, int width)
{
    if (pending_wrap_) {
        // Set before index(): at the bottom margin the scroll moves this line up, and row_ then
        // names the fresh blank one.
        line_at(row_).wrapped = true;
        index();
        col_ = 0;
        pending_wrap_ = false;
    }
    if (col_ + width > cols_) {
        // A wide character that does not fit in what is left of the line.
        if (width > cols_)
            return;
        // Without auto-wrap it is dropped, as in xterm and tmux: moving it left would
        // overwrite a cell the program never addressed.
        if (!modes_.auto_wrap)
            return;
        // With 80 columns and col_ 79 a wide character would need column 80, so the last cell is
        // blanked and the character starts the next line.
        erase_cells(row_, col_, cols_);
        line_at(row_).wrapped = true;
        index();
        col_ = 0;
    }
    if (modes_.insert)
        insert_chars(width);
    TerminalLine &line = line_at(row_);
    TerminalCell *cell = line.cells.data() + col_;
    if (cell->width != 1 || (width == 2 && cell[1].width != 1)
        || (cell->attrs & cell_attr::HasMarks)
        || (width == 2 && (cell[1].attrs & cell_attr::HasMarks))) {
        // Both edges of the written range are checked. Writing a narrow character on the left half
        // at column 4 finds the right half at column 5 through the second call, which blanks both
        // before column 4 is written.
        split_wide_at(line, col_);
        split_wide_at(line, col_ + width);
        std::erase_if(line.marks,
                      [&](const auto &m) { return m.first >= col_ && m.first < col_ + width; });
    }
    *cell = {c, pen_.fg, pen_.bg, pen_.attrs, std::uint8_t(width)};
    // A wide character is a cell of width 2 holding the character, followed by a cell of width 0.
    // The width 0 is what split_wide_at and add_mark look for.
    if (width == 2)
        cell[1] = {0, pen_.fg, pen_.bg, pen_.attrs, 0};
    dirty_[std::size_t(row_)] = true;
    col_ += width;
    if (col_ >= cols_) {
        col_ = cols_ - 1;
        // Without auto-wrap the cursor just stays here and the next character overwrites the last
        // column.
        pending_wrap_ = modes_.auto_wrap;
    }
}

void TerminalScreen::Impl::add_mark(char32_t mark)
{
    // The base character is normally just left of the cursor, but under it while a wrap is
    // pending. At column 0 there is none on this line and the mark is dropped.
    int column = pending_wrap_ ? col_ : col_ - 1;
    if (column < 0)
        return;
    TerminalLine &line = line_at(row_);
    // The cell found may be the right half of a wide character; marks are kept on the left half.
    if (line.cells[std::size_t(column)].width == 0 && column > 0)
        --column;
    TerminalCell &cell = line.cells[std::size_t(column)];
    // HasMarks says that line.marks holds an entry for this column, so flag and entry have to be
    // set together.
    if (cell.attrs & cell_attr::HasMarks) {
        for (auto &[col, chars] : line.marks) {
            if (col == column) {
                // The cap keeps a stream of marks from growing one cell without end. Nothing
                // changed, so the row is not touched.
                if (chars.size() >= std::size_t(MAX_MARKS_PER_CELL))
                    return;
                chars.push_back(mark);
                break;
            }
        }
    } else {
        cell.attrs |= cell_attr::HasMarks;
        line.marks.emplace_back(column, std::u32string(1, mark));
    }
    touch(row_);
}

// A cell about to change that is one half of a wide character: the other half becomes blank.
void TerminalScreen::Impl::split_wide_at(TerminalLine &line, int column)
{
    // Column 0 and the column past the end cannot cut a character in two, so callers may pass the
    // end of a range as it is.
    if (column <= 0 || column >= int(line.cells.size()))
        return;
    TerminalCell &cell = line.cells[std::size_t(column)];
    if (cell.width == 0) {
        TerminalCell &left = line.cells[std::size_t(column - 1)];
        left.ch = U' ';
        left.width = 1;
        left.attrs &= ~cell_attr::HasMarks;
        cell.ch = U' ';
        cell.width = 1;
    }
}

void TerminalScreen::Impl::erase_cells(int row, int from, int to)
{
    from = std::max(from, 0);
    to = std::min(to, cols_);
    if (from >= to)
        return;
    TerminalLine &line = line_at(row);
    split_wide_at(line, from);
    split_wide_at(line, to);
    // Blanks take the pen's background and no attributes, so erasing paints in the current
    // background colour.
    std::fill(line.cells.begin() + from, line.cells.begin() + to, blank());
    if (!line.marks.empty())
        std::erase_if(line.marks, [&](const auto &m) { return m.first >= from && m.first < to; });
    touch(row);
}

void TerminalScreen::Impl::insert_chars(int count)
{
    TerminalLine &line = line_at(row_);
    count = std::min(count, cols_ - col_);
    split_wide_at(line, col_);
    // Cells from here on fall off the right edge; a wide character across this point would
    // otherwise leave its left half behind.
    split_wide_at(line, cols_ - count);
    auto begin = line.cells.begin() + col_;
    // The ranges overlap and move right, so the copy runs from the end. With 80 columns, col_ 10
    // and count 3, cells 10 to 76 land on 13 to 79.
    std::move_backward(begin, line.cells.end() - count, line.cells.end());
    std::fill(begin, begin + count, blank());
    // Marks are stored by column and must follow their cells. One at column 78 moved by 3 becomes
    // 81 and is removed just below.
    for (auto &m : line.marks) {
        if (m.first >= col_)
            m.first += count;
    }
    std::erase_if(line.marks, [&](const auto &m) { return m.first >= cols_; });
    for (auto &m : line.marks) // marks of cells that were blanked are gone
        if (m.first >= col_ && m.first < col_ + count)
            m.first = -1;
    std::erase_if(line.marks, [](const auto &m) { return m.first < 0; });
    touch(row_);
}

void TerminalScreen::Impl::delete_chars(int count)
{
    TerminalLine &line = line_at(row_);
    count = std::min(count, cols_ - col_);
    split_wide_at(line, col_);
    split_wide_at(line, col_ + count);
    auto begin = line.cells.begin() + col_;
    std::move(begin + count, line.cells.end(), begin);
    std::fill(line.cells.end() - count, line.cells.end(), blank());
    // The deleted cells' marks go before the others shift. In the other order, marks shifted into
    // this range would be removed as well.
    std::erase_if(line.marks,
                  [&](const auto &m) { return m.first >= col_ && m.first < col_ + count; });
    for (auto &m : line.marks) {
        if (m.first >= col_ + count)
            m.first -= count;
    }
    touch(row_);
}

// ---- Impl: lines ----

void TerminalScreen::Impl::push_history(TerminalLine &line)
{
    if (history_.size() < std::size_t(SCROLLBACK_LINES)) {
        history_.push_back(std::move(line));
    } else {
        // The oldest line's storage is reused for the line that scrolls off.
        std::swap(history_[history_start_], line);
        // Once the ring is full, history_start_ is the oldest line, and the slot just filled
        // becomes the newest by moving the start past it.
        history_start_ = (history_start_ + 1) % history_.size();
    }
    ++history_added_;
}

void TerminalScreen::Impl::scroll_up(int top, int bottom, int count, bool keep_history)
{
    count = std::min(count, bottom - top + 1);
    if (count <= 0)
        return;
    auto &lines = active_->lines;
    // Lines enter the scrollback only when they leave the top of the main screen. A region
    // starting lower down, or the alternate screen, discards them.
    if (keep_history && top == 0 && active_ == &main_) {
        for (int i = 0; i < count; ++i)
            push_history(lines[std::size_t(i)]);
    }
    // With top 2, bottom 10 and count 3, rows 5 to 10 move to 2 to 7, and the old rows 2 to 4 come
    // round to 8 to 10, where they are blanked.
    std::rotate(lines.begin() + top, lines.begin() + top + count, lines.begin() + bottom + 1);
    for (int r = bottom - count + 1; r <= bottom; ++r)
        blank_line(lines[std::size_t(r)]);
    touch_rows(top, bottom);
}

void TerminalScreen::Impl::scroll_down(int top, int bottom, int count)
{
    count = std::min(count, bottom - top + 1);
    if (count <= 0)
        return;
    auto &lines = active_->lines;
    // The reverse of scroll_up: the last count rows of the region come round to its top and are
    // blanked. Their text is lost.
    std::rotate(lines.begin() + top, lines.begin() + bottom + 1 - count,
                lines.begin() + bottom + 1);
    for (int r = top; r < top + count; ++r)
        blank_line(lines[std::size_t(r)]);
    touch_rows(top, bottom);
}

void TerminalScreen::Impl::index()
{
    // Only the bottom margin scrolls. A cursor below the region moves down to the last row and
    // stays there. Column and pending wrap are left to the callers.
    if (row_ == bottom_)
        scroll_up(top_, bottom_, 1, true);
    else if (row_ < rows_ - 1)
        ++row_;
}

void TerminalScreen::Impl::reverse_index()
{
    if (row_ == top_)
        scroll_down(top_, bottom_, 1);
    else if (row_ > 0)
        --row_;
}

// Erasing ends a pending wrap, as in xterm: text written next lands on the last column again.
void TerminalScreen::Impl::erase_display(int mode)
{
    pending_wrap_ = false;
    switch (mode) {
    case 0:
        erase_cells(row_, col_, cols_);
        // The end of the line is gone, so it no longer runs on into the next one.
        line_at(row_).wrapped = false;
        for (int r = row_ + 1; r < rows_; ++r) {
            blank_line(line_at(r));
            touch(r);
        }
        break;
    case 1:
        for (int r = 0; r < row_; ++r) {
            blank_line(line_at(r));
            touch(r);
        }
        // The cursor's own cell is erased too, hence col_ + 1. The wrapped flag stays, as the end
        // of the line is kept.
        erase_cells(row_, 0, col_ + 1);
        break;
    case 2:
        for (int r = 0; r < rows_; ++r) {
            blank_line(line_at(r));
            touch(r);
        }
        break;
    case 3:
        history_.clear();
        // A history below its limit is read as starting at 0 and grows by push_back, so the start
        // must go back with the clear.
        history_start_ = 0;
        all_dirty_ = true;
        break;
    // Unknown modes end here, as does the -1 that csi_dispatch passes to keep the private form
    // from clearing the scrollback.
    default:
        break;
    }
}

void TerminalScreen::Impl::erase_line(int mode)
{
    pending_wrap_ = false;
    switch (mode) {
    case 0:
        erase_cells(row_, col_, cols_);
        line_at(row_).wrapped = false;
        break;
    case 1:
        erase_cells(row_, 0, col_ + 1);
        break;
    case 2:
        erase_cells(row_, 0, cols_);
        line_at(row_).wrapped = false;
        break;
    default:
        break;
    }
}

} // namespace corvane
