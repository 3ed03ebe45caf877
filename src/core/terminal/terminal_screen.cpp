#include "core/terminal/terminal_screen.h"
#include "core/terminal/terminal_screen_impl.h"

#include <algorithm>

namespace corvane {

namespace {

struct CharRange
{
    char32_t first;
    char32_t last;
};

#include "core/terminal/char_width_table.inc"

template <std::size_t N>
bool in_table(const CharRange (&table)[N], char32_t c)
{
    const auto *it = std::upper_bound(std::begin(table), std::end(table), c,
                                      [](char32_t v, const CharRange &r) { return v < r.first; });
    return it != std::begin(table) && c <= (it - 1)->last;
}

constexpr int MAX_SIZE = 1000;

QString to_qstring(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

} // namespace

int terminal_char_width(char32_t c)
{
    if (c < 0x300)
        return 1;
    if (in_table(ZERO_WIDTH, c))
        return 0;
    if (c >= 0x1100 && in_table(DOUBLE_WIDTH, c))
        return 2;
    return 1;
}

// ---- TerminalLine, TerminalDamage ----

QString TerminalLine::text(int column) const
{
    if (column < 0 || std::size_t(column) >= cells.size())
        return {};
    const TerminalCell &cell = cells[std::size_t(column)];
    if (cell.width == 0)
        return {};
    QString out = to_qstring(cell.ch);
    if (cell.attrs & cell_attr::HasMarks) {
        for (const auto &[col, chars] : marks) {
            if (col == column)
                out += QString::fromUcs4(chars.data(), qsizetype(chars.size()));
        }
    }
    return out;
}

QString TerminalLine::to_string() const
{
    QString out;
    for (std::size_t i = 0; i < cells.size(); ++i)
        out += text(int(i));
    while (out.endsWith(u' '))
        out.chop(1);
    return out;
}

bool TerminalDamage::any() const
{
    return all || cursor || history_added > 0
           || std::find(rows.begin(), rows.end(), true) != rows.end();
}

// ---- TerminalScreen ----

TerminalScreen::TerminalScreen(int columns, int rows)
    : d_(std::make_unique<Impl>(std::clamp(columns, 1, MAX_SIZE), std::clamp(rows, 1, MAX_SIZE)))
{
}

TerminalScreen::~TerminalScreen() = default;

void TerminalScreen::feed(QByteArrayView bytes)
{
    d_->parser_.feed(reinterpret_cast<const unsigned char *>(bytes.data()),
                     std::size_t(bytes.size()), *d_);
}

void TerminalScreen::set_reply_handler(std::function<void(const QByteArray &)> handler)
{
    d_->reply_ = std::move(handler);
}

int TerminalScreen::columns() const
{
    return d_->cols_;
}

int TerminalScreen::rows() const
{
    return d_->rows_;
}

void TerminalScreen::resize(int columns, int rows)
{
    d_->resize(std::clamp(columns, 1, MAX_SIZE), std::clamp(rows, 1, MAX_SIZE));
}

const TerminalLine &TerminalScreen::line(int row) const
{
    return d_->active_->lines.at(std::size_t(row));
}

int TerminalScreen::scrollback_size() const
{
    return int(d_->history_.size());
}

const TerminalLine &TerminalScreen::scrollback_line(int index) const
{
    const std::size_t n = d_->history_.size();
    return d_->history_.at((d_->history_start_ + std::size_t(index)) % n);
}

void TerminalScreen::clear_scrollback()
{
    d_->history_.clear();
    d_->history_start_ = 0;
    d_->all_dirty_ = true;
}

TerminalCursor TerminalScreen::cursor() const
{
    return {d_->row_, d_->col_, d_->cursor_visible_, d_->pending_wrap_};
}

const TerminalModes &TerminalScreen::modes() const
{
    return d_->modes_;
}

TerminalDamage TerminalScreen::take_damage()
{
    return d_->take_damage();
}

bool TerminalScreen::has_damage() const
{
    const TerminalCursor now = cursor();
    const TerminalCursor &was = d_->last_cursor_;
    return d_->all_dirty_ || d_->history_added_ > 0
           || std::find(d_->dirty_.begin(), d_->dirty_.end(), true) != d_->dirty_.end()
           || now.row != was.row || now.column != was.column || now.visible != was.visible;
}

void TerminalScreen::reset()
{
    d_->full_reset();
}

// ---- Impl: set-up ----

TerminalScreen::Impl::Impl(int columns, int rows)
    : cols_(columns)
    , rows_(rows)
{
    full_reset();
}

void TerminalScreen::Impl::full_reset()
{
    pen_ = {};
    charsets_ = {};
    modes_ = {};
    cursor_visible_ = true;
    pending_wrap_ = false;
    row_ = col_ = 0;
    top_ = 0;
    bottom_ = rows_ - 1;
    last_printed_ = 0;
    for (Buffer *b : {&main_, &alt_}) {
        b->lines.resize(std::size_t(rows_));
        for (TerminalLine &l : b->lines)
            blank_line(l);
        b->saved = {};
    }
    active_ = &main_;
    tab_stops_.assign(std::size_t(cols_), false);
    reset_tabs(0);
    dirty_.assign(std::size_t(rows_), false);
    all_dirty_ = true;
    parser_.reset();
}

void TerminalScreen::Impl::blank_line(TerminalLine &line) const
{
    line.cells.assign(std::size_t(cols_), blank());
    line.marks.clear();
    line.wrapped = false;
    line.size = LineSize::Normal;
}

void TerminalScreen::Impl::touch_rows(int first, int last)
{
    for (int r = std::max(first, 0); r <= last && r < rows_; ++r)
        dirty_[std::size_t(r)] = true;
}

void TerminalScreen::Impl::send(const QByteArray &bytes)
{
    if (reply_)
        reply_(bytes);
}

TerminalDamage TerminalScreen::Impl::take_damage()
{
    TerminalDamage damage;
    damage.all = all_dirty_;
    damage.rows = dirty_;
    damage.history_added = history_added_;
    const TerminalCursor now{row_, col_, cursor_visible_, pending_wrap_};
    damage.cursor = now.row != last_cursor_.row || now.column != last_cursor_.column
                    || now.visible != last_cursor_.visible;
    last_cursor_ = now;
    all_dirty_ = false;
    history_added_ = 0;
    std::fill(dirty_.begin(), dirty_.end(), false);
    return damage;
}

void TerminalScreen::Impl::resize(int columns, int rows)
{
    if (columns == cols_ && rows == rows_)
        return;
    for (Buffer *b : {&main_, &alt_}) {
        const bool shown = b == active_;
        int cursor_row = shown ? row_ : std::min(b->saved.row, rows_ - 1);
        auto &lines = b->lines;
        if (rows < rows_) {
            // Lines above the cursor leave at the top (into the scrollback for the main
            // screen); the rest leave at the bottom.
            const int from_top = std::max(0, cursor_row - (rows - 1));
            for (int i = 0; i < from_top; ++i) {
                if (b == &main_)
                    push_history(lines[std::size_t(i)]);
            }
            lines.erase(lines.begin(), lines.begin() + from_top);
            lines.resize(std::size_t(rows));
            cursor_row -= from_top;
        } else if (rows > rows_) {
            int pulled = 0;
            if (b == &main_) {
                // Lines come back from the scrollback as long as the screen has room above.
                if (history_start_ != 0) {
                    // Make the ring linear so that the newest line is the last element.
                    std::rotate(history_.begin(), history_.begin() + std::ptrdiff_t(history_start_),
                                history_.end());
                    history_start_ = 0;
                }
                while (pulled < rows - rows_ && !history_.empty()) {
                    TerminalLine back = std::move(history_.back());
                    history_.pop_back();
                    lines.insert(lines.begin(), std::move(back));
                    ++pulled;
                }
            }
            TerminalLine fresh;
            fresh.cells.assign(std::size_t(columns), TerminalCell{});
            lines.resize(std::size_t(rows), fresh);
            cursor_row += pulled;
        }
        for (TerminalLine &l : lines) {
            if (int(l.cells.size()) != columns) {
                l.cells.resize(std::size_t(columns), TerminalCell{});
                // A wide character cut in half at the new edge becomes a blank.
                TerminalCell &edge = l.cells.back();
                if (edge.width == 2)
                    edge = TerminalCell{};
                std::erase_if(l.marks, [&](const auto &m) { return m.first >= columns; });
            }
        }
        if (shown)
            row_ = std::clamp(cursor_row, 0, rows - 1);
        else
            b->saved.row = std::clamp(cursor_row, 0, rows - 1);
        b->saved.row = std::clamp(b->saved.row, 0, rows - 1);
        b->saved.column = std::clamp(b->saved.column, 0, columns - 1);
    }
    const int old_cols = cols_;
    cols_ = columns;
    rows_ = rows;
    col_ = std::clamp(col_, 0, cols_ - 1);
    pending_wrap_ = false;
    top_ = 0;
    bottom_ = rows_ - 1;
    tab_stops_.resize(std::size_t(cols_), false);
    if (cols_ > old_cols)
        reset_tabs(old_cols);
    dirty_.assign(std::size_t(rows_), false);
    all_dirty_ = true;
}

void TerminalScreen::Impl::reset_tabs(int from_column)
{
    for (int c = from_column; c < cols_; ++c)
        tab_stops_[std::size_t(c)] = c % 8 == 0 && c > 0;
}

// ---- Impl: printing ----

char32_t TerminalScreen::Impl::translate(char32_t c)
{
    int set = charsets_.gl;
    if (charsets_.single_shift >= 0) {
        set = charsets_.single_shift;
        charsets_.single_shift = -1;
    }
    const char designation = charsets_.g[std::size_t(set)];
    if (designation == 'B' || c >= 0x7f)
        return c;
    if (designation == 'A')
        return c == U'#' ? U'\u00a3' : c;
    if (designation == '0' && c >= 0x5f) {
        // DEC Special Graphics, 0x5f-0x7e; 0x5f is a blank on the VT100.
        static constexpr char16_t GRAPHICS[32] = {
            u' ',      u'\u25c6', u'\u2592', u'\u2409', u'\u240c', u'\u240d', u'\u240a',
            u'\u00b0', u'\u00b1', u'\u2424', u'\u240b', u'\u2518', u'\u2510', u'\u250c',
            u'\u2514', u'\u253c', u'\u23ba', u'\u23bb', u'\u2500', u'\u23bc', u'\u23bd',
            u'\u251c', u'\u2524', u'\u2534', u'\u252c', u'\u2502', u'\u2264', u'\u2265',
            u'\u03c0', u'\u2260', u'\u00a3', u'\u00b7'};
        return GRAPHICS[c - 0x5f];
    }
    return c;
}

void TerminalScreen::Impl::print(const char32_t *chars, std::size_t count)
{
    const bool plain = charsets_.g[std::size_t(charsets_.gl)] == 'B' && charsets_.single_shift < 0
                       && !modes_.insert && modes_.auto_wrap;
    std::size_t i = 0;
    while (i < count) {
        if (plain && chars[i] < 0x300 && write_run(chars + i, count - i, i))
            continue;
        char32_t c = chars[i++];
        if (c < 0x80 && !plain)
            c = translate(c);
        const int width = c < 0x300 ? 1 : terminal_char_width(c);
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
    if (pending_wrap_) {
        line_at(row_).wrapped = true;
        index();
        col_ = 0;
        pending_wrap_ = false;
    }
    TerminalLine &line = line_at(row_);
    TerminalCell *cells = line.cells.data() + col_;
    const std::size_t room = std::size_t(cols_ - col_);
    std::size_t n = 0;
    while (n < count && n < room && chars[n] < 0x300) {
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
    if (col_ >= cols_) {
        col_ = cols_ - 1;
        pending_wrap_ = true;
    }
    done += n;
    return true;
}

void TerminalScreen::Impl::put_char(char32_t c, int width)
{
    if (pending_wrap_) {
        line_at(row_).wrapped = true;
        index();
        col_ = 0;
        pending_wrap_ = false;
    }
    if (col_ + width > cols_) {
        // A wide character that does not fit in what is left of the line.
        if (width > cols_)
            return;
        if (modes_.auto_wrap) {
            erase_cells(row_, col_, cols_);
            line_at(row_).wrapped = true;
            index();
            col_ = 0;
        } else {
            col_ = cols_ - width;
        }
    }
    if (modes_.insert)
        insert_chars(width);
    TerminalLine &line = line_at(row_);
    TerminalCell *cell = line.cells.data() + col_;
    if (cell->width != 1 || (width == 2 && cell[1].width != 1) || (cell->attrs & cell_attr::HasMarks)
        || (width == 2 && (cell[1].attrs & cell_attr::HasMarks))) {
        split_wide_at(line, col_);
        split_wide_at(line, col_ + width);
        std::erase_if(line.marks, [&](const auto &m) { return m.first >= col_ && m.first < col_ + width; });
    }
    *cell = {c, pen_.fg, pen_.bg, pen_.attrs, std::uint8_t(width)};
    if (width == 2)
        cell[1] = {0, pen_.fg, pen_.bg, pen_.attrs, 0};
    dirty_[std::size_t(row_)] = true;
    col_ += width;
    if (col_ >= cols_) {
        col_ = cols_ - 1;
        pending_wrap_ = modes_.auto_wrap;
    }
}

void TerminalScreen::Impl::add_mark(char32_t mark)
{
    int column = pending_wrap_ ? col_ : col_ - 1;
    if (column < 0)
        return;
    TerminalLine &line = line_at(row_);
    if (line.cells[std::size_t(column)].width == 0 && column > 0)
        --column;
    TerminalCell &cell = line.cells[std::size_t(column)];
    if (cell.attrs & cell_attr::HasMarks) {
        for (auto &[col, chars] : line.marks) {
            if (col == column) {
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
    split_wide_at(line, cols_ - count);
    auto begin = line.cells.begin() + col_;
    std::move_backward(begin, line.cells.end() - count, line.cells.end());
    std::fill(begin, begin + count, blank());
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
    std::erase_if(line.marks, [&](const auto &m) { return m.first >= col_ && m.first < col_ + count; });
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
    if (keep_history && top == 0 && active_ == &main_) {
        for (int i = 0; i < count; ++i)
            push_history(lines[std::size_t(i)]);
    }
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
    std::rotate(lines.begin() + top, lines.begin() + bottom + 1 - count, lines.begin() + bottom + 1);
    for (int r = top; r < top + count; ++r)
        blank_line(lines[std::size_t(r)]);
    touch_rows(top, bottom);
}

void TerminalScreen::Impl::index()
{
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
        history_start_ = 0;
        all_dirty_ = true;
        break;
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
