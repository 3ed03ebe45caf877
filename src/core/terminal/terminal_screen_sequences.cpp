// Controls, escape and control sequences of TerminalScreen: what each one does to the grid, the
// cursor and the modes, as xterm does them.
#include "core/terminal/terminal_screen_impl.h"

#include <algorithm>

namespace corvane {

namespace {

QByteArray csi(const QByteArray &body)
{
    return "\x1b[" + body;
}

} // namespace

// ---- cursor ----

void TerminalScreen::Impl::move_to(int row, int column)
{
    // Callers may pass positions off the screen, such as col_ - n below 0, and rely on the clamp.
    // A move also ends a pending wrap, so code that wants to keep one has to set it again
    // afterwards.
    row_ = std::clamp(row, 0, rows_ - 1);
    col_ = std::clamp(column, 0, cols_ - 1);
    pending_wrap_ = false;
}

void TerminalScreen::Impl::move_to_origin(int row, int column)
{
    // In origin mode rows count from the top margin and cannot leave the region: with margins 5 to
    // 15, row 0 is 5 and row 50 is 15. Columns are not affected.
    if (modes_.origin)
        move_to(std::clamp(row + top_, top_, bottom_), column);
    else
        move_to(row, column);
}

// Vertical moves stop at the margins when they start inside them, at the screen's edge otherwise.
void TerminalScreen::Impl::clamp_row_to_region(int delta)
{
    int row = row_ + delta;
    // With margins 5 to 15, moving up 20 from row 10 stops at 5, while from row 2, already above
    // the region, it stops at 0. Moving down mirrors this.
    if (delta < 0)
        row = std::max(row, row_ >= top_ ? top_ : 0);
    else
        row = std::min(row, row_ <= bottom_ ? bottom_ : rows_ - 1);
    move_to(row, col_);
}

void TerminalScreen::Impl::save_cursor()
{
    // Each buffer has its own slot, so a save on the alternate screen does not replace the main
    // screen's. The row is a screen row even in origin mode.
    active_->saved = {row_, col_, pending_wrap_, pen_, charsets_, modes_.origin};
}

void TerminalScreen::Impl::restore_cursor()
{
    const SavedCursor &s = active_->saved;
    pen_ = s.pen;
    charsets_ = s.charsets;
    modes_.origin = s.origin;
    // Uses move_to, not move_to_origin, because the saved row is already a screen row. The clamp
    // covers a position that no longer fits the screen.
    move_to(s.row, s.column);
    // move_to has just cleared the flag, so it is restored last, and only if the cursor is on the
    // last column, the one place where a pending wrap makes sense.
    pending_wrap_ = s.pending_wrap && col_ == cols_ - 1;
}

void TerminalScreen::Impl::tab_forward(int count)
{
    // The first step leaves a stop the cursor is already on; the inner loop then runs to the next
    // one. With stops at 8 and 16, two tabs from column 3 end at 16. The last column ends the
    // search, so a huge count costs no more than one line.
    while (count-- > 0 && col_ < cols_ - 1) {
        ++col_;
        while (col_ < cols_ - 1 && !tab_stops_[std::size_t(col_)])
            ++col_;
    }
    // At the last column there is no stop to move to; a wrap pending there stays pending, as
    // in xterm and tmux, so the next character starts the next line.
}

void TerminalScreen::Impl::tab_backward(int count)
{
    // Column 0 counts as a stop, so the walk ends there whatever the count.
    while (count-- > 0 && col_ > 0) {
        --col_;
        while (col_ > 0 && !tab_stops_[std::size_t(col_)])
            --col_;
    }
    pending_wrap_ = false;
}

// ---- controls ----

void TerminalScreen::Impl::execute(char32_t control)
{
    switch (control) {
    case 0x08: // BS
        // With a wrap pending the cursor counts as still being on the last column, so with 80
        // columns it goes from 79 to 78. The max keeps a one-column screen at 0.
        if (col_ > 0 && !pending_wrap_)
            --col_;
        else if (pending_wrap_)
            col_ = std::max(cols_ - 2, 0);
        pending_wrap_ = false;
        break;
    case 0x09: // HT
        tab_forward(1);
        break;
    case 0x0a: // LF, VT, FF
    case 0x0b:
    case 0x0c:
        // index() leaves the wrap flag alone, so each of these controls clears it. Otherwise the
        // next character would move down a second line.
        index();
        if (modes_.linefeed_newline)
            col_ = 0;
        pending_wrap_ = false;
        break;
    case 0x0d: // CR
        col_ = 0;
        pending_wrap_ = false;
        break;
    case 0x0e: // SO
        charsets_.gl = 1;
        break;
    case 0x0f: // SI
        charsets_.gl = 0;
        break;
    case 0x84: // IND
        index();
        pending_wrap_ = false;
        break;
    case 0x85: // NEL
        index();
        col_ = 0;
        pending_wrap_ = false;
        break;
    case 0x88: // HTS
        tab_stops_[std::size_t(col_)] = true;
        break;
    case 0x8d: // RI
        reverse_index();
        pending_wrap_ = false;
        break;
    case 0x8e: // SS2
        // Used up by translate() with the next character it handles; gl stays as it is.
        charsets_.single_shift = 2;
        break;
    case 0x8f: // SS3
        charsets_.single_shift = 3;
        break;
    default: // BEL, ENQ (no answerback message) and the rest do nothing here
        break;
    }
}

// Loads a character set into one of G0 to G3 without selecting it; SO, SI and the shifts do that.
void TerminalScreen::Impl::designate(char intermediate, char final_byte)
{
    int set = -1;
    switch (intermediate) {
    case '(':
        set = 0;
        break;
    case ')':
    case '-':
        set = 1;
        break;
    case '*':
    case '.':
        set = 2;
        break;
    case '+':
    case '/':
        set = 3;
        break;
    default:
        // Other intermediates do not name a set, and the sequence is ignored.
        return;
    }
    // Sets other than UK and DEC Special Graphics (national sets, the VT100's alternate ROM)
    // read as US ASCII.
    charsets_.g[std::size_t(set)] = final_byte == '0' || final_byte == 'A' ? final_byte : 'B';
}

void TerminalScreen::Impl::screen_alignment()
{
    // DECALN: the screen full of E, margins reset, cursor home.
    top_ = 0;
    bottom_ = rows_ - 1;
    for (int r = 0; r < rows_; ++r) {
        TerminalLine &line = line_at(r);
        // The cells are rebuilt at full width in default colours, not the pen's, which also
        // removes any wide characters.
        line.cells.assign(std::size_t(cols_), TerminalCell{U'E', 0, 0, 0, 1});
        line.marks.clear();
        line.wrapped = false;
        line.size = LineSize::Normal;
    }
    touch_rows(0, rows_ - 1);
    move_to(0, 0);
}

void TerminalScreen::Impl::esc_dispatch(const VtSequence &seq, char final_byte)
{
    if (seq.intermediate_count == 1) {
        const char i = seq.intermediates[0];
        if (i == '#') {
            LineSize size = LineSize::Normal;
            switch (final_byte) {
            case '8':
                screen_alignment();
                return;
            case '3':
                size = LineSize::DoubleHeightTop;
                break;
            case '4':
                size = LineSize::DoubleHeightBottom;
                break;
            case '5':
                size = LineSize::Normal;
                break;
            case '6':
                size = LineSize::DoubleWidth;
                break;
            default:
                return;
            }
            // Sets only the line's size attribute; its cells stay as they are.
            line_at(row_).size = size;
            touch(row_);
            return;
        }
        // Any other single intermediate is offered to designate(), which drops the ones it does
        // not know.
        designate(i, final_byte);
        return;
    }
    if (seq.intermediate_count != 0)
        return;
    switch (final_byte) {
    case '7':
        save_cursor();
        break;
    case '8':
        restore_cursor();
        break;
    case 'D':
        // The two-byte forms are run as their eight-bit controls, each 0x40 above the final byte:
        // D is 0x44 and becomes 0x84. That way both forms share one implementation.
        execute(0x84);
        break;
    case 'E':
        execute(0x85);
        break;
    case 'H':
        execute(0x88);
        break;
    case 'M':
        execute(0x8d);
        break;
    case 'N':
        execute(0x8e);
        break;
    case 'O':
        execute(0x8f);
        break;
    case 'n':
        // A locking shift: G2 stays selected until another shift or a reset changes gl, unlike the
        // single shift of N above.
        charsets_.gl = 2;
        break;
    case 'o':
        charsets_.gl = 3;
        break;
    case 'c':
        full_reset();
        break;
    case '=':
        modes_.application_keypad = true;
        break;
    case '>':
        modes_.application_keypad = false;
        break;
    case 'Z':
        send(csi("?1;2c"));
        break; // DECID: as primary device attributes
    default:
        break;
    }
}

// ---- control sequences ----

void TerminalScreen::Impl::csi_dispatch(const VtSequence &seq, char final_byte)
{
    // Counts and positions fall back to 1. The cases whose default is 0 read the parameter again
    // with that fallback.
    const int n = seq.param(0, 1);
    if (seq.marker == '?' && seq.intermediate_count == 0) {
        switch (final_byte) {
        case 'h':
            set_modes(seq, true);
            return;
        case 'l':
            set_modes(seq, false);
            return;
        case 'J':
            // The private erase does not reach the scrollback: 3 is turned into -1, which erases
            // nothing.
            erase_display(seq.param(0, 0) == 3 ? -1 : seq.param(0, 0));
            return;
        case 'K':
            erase_line(seq.param(0, 0));
            return;
        case 'n':
            device_status(seq);
            return;
        default:
            return;
        }
    }
    if (seq.marker == '>') {
        if (final_byte == 'c' && seq.param(0, 0) == 0)
            send(csi(">0;276;0c"));
        return;
    }
    if (seq.marker != 0)
        return;
    if (seq.intermediate_count == 1) {
        const char i = seq.intermediates[0];
        // The return below comes whatever the final byte is, so a cursor shape request, for
        // example, cannot be taken for a plain sequence ending in the same letter.
        if (i == '!' && final_byte == 'p')
            soft_reset();
        // DECSCUSR (cursor shape), DECRQM and the rest: accepted, nothing to do.
        return;
    }
    if (seq.intermediate_count != 0)
        return;

    switch (final_byte) {
    case '@':
        insert_chars(n);
        pending_wrap_ = false;
        break;
    case 'A':
        clamp_row_to_region(-n);
        break;
    case 'B':
    case 'e':
        clamp_row_to_region(n);
        break;
    case 'C':
    case 'a':
        // Stops at the last column; cursor movement does not wrap.
        move_to(row_, col_ + n);
        break;
    case 'D':
        move_to(row_, col_ - n);
        break;
    case 'E':
        clamp_row_to_region(n);
        col_ = 0;
        break;
    case 'F':
        clamp_row_to_region(-n);
        col_ = 0;
        break;
    case 'G':
    case '`':
        move_to(row_, n - 1);
        break;
    case 'H':
    case 'f':
        // Parameters count from 1: 5;10 means row 4 and column 9 here.
        move_to_origin(n - 1, seq.param(1, 1) - 1);
        break;
    case 'I':
        tab_forward(n);
        break;
    case 'J':
        erase_display(seq.param(0, 0));
        break;
    case 'K':
        erase_line(seq.param(0, 0));
        break;
    case 'L':
        if (row_ >= top_ && row_ <= bottom_) {
            // Inserting lines is a scroll down of the part of the region from the cursor to the
            // bottom margin. Outside the margins the sequence does nothing.
            scroll_down(row_, bottom_, n);
            col_ = 0;
            pending_wrap_ = false;
        }
        break;
    case 'M':
        if (row_ >= top_ && row_ <= bottom_) {
            // Deleted lines are not output that scrolled away, so they stay out of the scrollback
            // even when the cursor is on row 0.
            scroll_up(row_, bottom_, n, false);
            col_ = 0;
            pending_wrap_ = false;
        }
        break;
    case 'P':
        delete_chars(n);
        pending_wrap_ = false;
        break;
    case 'S':
        scroll_up(top_, bottom_, n, false);
        break;
    case 'T':
        // With more parameters the same final byte is xterm's mouse highlight tracking, which must
        // not scroll the screen.
        if (seq.param_count <= 1)
            scroll_down(top_, bottom_, n);
        break;
    case 'X':
        erase_cells(row_, col_, col_ + n);
        pending_wrap_ = false;
        break;
    case 'Z':
        tab_backward(n);
        break;
    case 'b':
        if (last_printed_ != 0) {
            const int width = last_printed_ < 0x300 ? 1 : terminal_char_width(last_printed_);
            // last_printed_ was stored after translation, so it goes straight to put_char and is
            // not translated twice. Wrapping and insert mode still apply. The cap bounds the work
            // one sequence can ask for.
            for (int k = 0; k < std::min(n, 65535) && width > 0; ++k)
                put_char(last_printed_, width);
        }
        break;
    case 'c':
        if (seq.param(0, 0) == 0)
            send(csi("?1;2c")); // VT100 with advanced video
        break;
    case 'd':
        move_to_origin(n - 1, col_);
        break;
    case 'g':
        // 0 removes the stop at the cursor, 3 removes all of them; tabs then run to the last
        // column.
        if (seq.param(0, 0) == 0)
            tab_stops_[std::size_t(col_)] = false;
        else if (seq.param(0, 0) == 3)
            std::fill(tab_stops_.begin(), tab_stops_.end(), false);
        break;
    case 'h':
        set_modes(seq, true);
        break;
    case 'l':
        set_modes(seq, false);
        break;
    case 'm':
        select_graphic_rendition(seq);
        break;
    case 'n':
        device_status(seq);
        break;
    case 'r': {
        const int top = seq.param(0, 1) - 1;
        // 5;20 gives margins 4 and 19. A bottom beyond the screen is cut to the last row, and a
        // missing one means the last row.
        const int bottom = std::min(seq.param(1, rows_), rows_) - 1;
        // A region needs at least two rows; otherwise the old margins and the cursor stay as they
        // are.
        if (top < bottom) {
            top_ = top;
            bottom_ = bottom;
            move_to_origin(0, 0);
        }
        break;
    }
    case 's':
        // Shares its slot with ESC 7 and private mode 1048, so the latest save on this buffer
        // wins.
        save_cursor();
        break;
    case 'u':
        restore_cursor();
        break;
    case 'x': {
        // DECREQTPARM: no parity, 8 bits, 38400 baud both ways, as xterm reports.
        const int request = seq.param(0, 0);
        // The first number of the answer is the request plus 2, so 0 is answered with 2 and 1 with
        // 3.
        if (request == 0 || request == 1)
            send(csi(QByteArray::number(request + 2) + ";1;1;128;128;1;0x"));
        break;
    }
    default: // window operations (t) and the rest are accepted and dropped
        break;
    }
}

} // namespace corvane
