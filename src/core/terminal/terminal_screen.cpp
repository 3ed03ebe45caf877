/*
 * Keeps the grid, cursor, scrollback and record of changes consistent through set-up, resizing and
 * reading. TerminalScreen bounds the sizes and forwards to Impl, which the parser is also handed
 * as its receiver during feed(). Impl has two buffers, main_ and alt_, with active_ pointing at
 * the one shown, and a ring, history_, whose oldest line sits at history_start_. Changes collect
 * in dirty_, all_dirty_ and history_added_ until take_damage() reports and clears them; cursor
 * moves are found by comparing with last_cursor_.
 */
#include "core/terminal/terminal_screen.h"
#include "core/terminal/terminal_screen_impl.h"

#include <algorithm>
#include <stdexcept>

namespace corvane {

namespace {

// Both ends belong to the range. The tables included below must be sorted and free of overlaps,
// because in_table() does a binary search.
struct CharRange
{
    char32_t first;
    char32_t last;
};

#include "core/terminal/char_width_table.inc"

// Finds the first range that starts after c, so only the one before it can hold c. With ranges 5-7
// and 10-12, 8 stops at the second and fails against 7, while 11 runs to the end and passes
// against 12.
template <std::size_t N> bool in_table(const CharRange (&table)[N], char32_t c)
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

// The two comparisons with constants spare common characters a table search. Zero width is tested
// first, so it wins if a character is in both tables.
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
    // The right half gives nothing, so to_string() has a wide character only once.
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
{}

// Defined here because unique_ptr needs the complete Impl to delete it.
TerminalScreen::~TerminalScreen() = default;

void TerminalScreen::feed(QByteArrayView bytes)
{
    d_->parser_.feed(reinterpret_cast<const unsigned char *>(bytes.data()),
                     std::size_t(bytes.size()), *d_);
}

void TerminalScreen::set_copy_handler(std::function<void(const QString &)> handler)
{
    d_->copy_ = std::move(handler);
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

// A row outside the screen, negative ones included, makes at() throw. The reference points into
// the live buffer, so it should not be kept across feed(), resize() or reset().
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
    if (index < 0 || std::size_t(index) >= n)
        throw std::out_of_range("scrollback line out of range");
    // With 4 lines and history_start_ 3, index 0 is slot 3 and index 1 is slot 0. The check above
    // also rules out a division by zero when the history is empty.
    return d_->history_[(d_->history_start_ + std::size_t(index)) % n];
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

// Makes the same tests as take_damage() but clears nothing, so the two must be changed together. A
// change of pending_wrap alone does not count.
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
    // cols_ and rows_ are already set, and full_reset() sizes the buffers, tabs and margins from
    // them.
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

// Marks are stored apart from the cells, so they have to be cleared along with them.
void TerminalScreen::Impl::blank_line(TerminalLine &line) const
{
    line.cells.assign(std::size_t(cols_), blank());
    line.marks.clear();
    line.wrapped = false;
    line.size = LineSize::Normal;
}

// Both ends are included and rows off the screen are skipped, so callers need not clip the range.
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
    // The next take compares with this position, so each cursor move is reported once.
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
        // The hidden buffer has no live cursor; its saved row decides which lines it keeps.
        int cursor_row = shown ? row_ : std::min(b->saved.row, rows_ - 1);
        auto &lines = b->lines;
        if (rows < rows_) {
            // Lines above the cursor leave at the top (into the scrollback for the main
            // screen); the rest leave at the bottom.
            const int from_top = std::max(0, cursor_row - (rows - 1));
            // Going from 24 to 20 rows with the cursor on row 23, from_top is 4: four lines leave
            // at the top and the cursor lands on row 19. With the cursor on row 5 it is 0 and four
            // lines are cut at the bottom.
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
                // Taking the newest line first and inserting each at the top keeps them in order
                // of age. Going from 24 to 30 rows with 4 lines of history, all 4 return and 2
                // blank rows are added below.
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
        // Runs after the row changes because lines from the scrollback may still have an older
        // width.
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
        // Both saved positions are kept inside the new size, so a later restore cannot land
        // outside the grid.
        b->saved.row = std::clamp(b->saved.row, 0, rows - 1);
        b->saved.column = std::clamp(b->saved.column, 0, columns - 1);
    }
    // The loop above compares with the old size for both buffers, so the new one is stored only
    // now.
    const int old_cols = cols_;
    cols_ = columns;
    rows_ = rows;
    col_ = std::clamp(col_, 0, cols_ - 1);
    pending_wrap_ = false;
    top_ = 0;
    bottom_ = rows_ - 1;
    tab_stops_.resize(std::size_t(cols_), false);
    // Only the added columns get default stops; those set in the old columns stay.
    if (cols_ > old_cols)
        reset_tabs(old_cols);
    dirty_.assign(std::size_t(rows_), false);
    all_dirty_ = true;
}

// Stops fall on columns 8, 16, 24 and so on, not on 0. tab_stops_ must already have cols_ entries.
void TerminalScreen::Impl::reset_tabs(int from_column)
{
    for (int c = from_column; c < cols_; ++c)
        tab_stops_[std::size_t(c)] = c % 8 == 0 && c > 0;
}

} // namespace corvane
