// Modes, renditions and reports of TerminalScreen: SM/RM and DECSET/DECRST, the alternate
// screen, SGR, device status reports and the soft reset.
#include "core/terminal/terminal_screen_impl.h"

#include <algorithm>

namespace corvane {

namespace {

QByteArray csi(const QByteArray &body)
{
    // Replies use the seven-bit introducer, ESC followed by a bracket.
    return "\x1b[" + body;
}

std::uint32_t palette(int index)
{
    return TerminalCell::pack({TerminalColor::Kind::Palette, std::uint32_t(index)});
}

} // namespace

// Serves both the set and the reset sequence. The marker belongs to the whole sequence, so its
// parameters are either all private modes or all ANSI ones, applied in order; unknown numbers are
// skipped.
void TerminalScreen::Impl::set_modes(const VtSequence &seq, bool on)
{
    for (int i = 0; i < seq.param_count; ++i) {
        const int mode = seq.params[i];
        if (seq.marker == '?') {
            set_private_mode(mode, on);
        } else if (mode == 4) {
            modes_.insert = on;
        } else if (mode == 20) {
            modes_.linefeed_newline = on;
        }
    }
}

void TerminalScreen::Impl::set_private_mode(int mode, bool on)
{
    switch (mode) {
    case 1:
        modes_.application_cursor_keys = on;
        break;
    case 3:
        // DECCOLM is left alone unless 132-column switching is allowed, as in xterm. When it
        // is, the screen starts afresh as after a real switch (vttest draws each test on that
        // promise); the width itself stays the view's.
        if (modes_.allow_column_switch) {
            // Margins are reset first, and move_to is used rather than move_to_origin, so the
            // cursor lands in the screen's corner even in origin mode.
            top_ = 0;
            bottom_ = rows_ - 1;
            erase_display(2);
            move_to(0, 0);
        }
        break;
    case 40:
        modes_.allow_column_switch = on;
        break;
    case 5:
        // Every cell looks different after a real change though no row was touched, so the whole
        // screen is redrawn. Setting the same value again costs nothing.
        if (modes_.reverse_video != on)
            all_dirty_ = true;
        modes_.reverse_video = on;
        break;
    case 6:
        // Set before the move, because move_to_origin reads it: turning the mode on homes to the
        // top margin, turning it off to the screen's corner.
        modes_.origin = on;
        move_to_origin(0, 0);
        break;
    case 7:
        modes_.auto_wrap = on;
        // put_char tests pending_wrap_ without looking at the mode, so a wrap left pending here
        // would still happen after auto-wrap was turned off.
        if (!on)
            pending_wrap_ = false;
        break;
    case 9:
    case 1000:
    case 1002:
    case 1003:
        // One field holds the tracking mode, so the last one set wins: 1000 followed by 1003
        // leaves 1003. Resetting any of the four turns tracking off.
        modes_.mouse_tracking = on ? mode : 0;
        break;
    case 1006:
        modes_.mouse_sgr = on;
        break;
    case 1004:
        modes_.focus_events = on;
        break;
    case 25:
        cursor_visible_ = on;
        break;
    case 66:
        modes_.application_keypad = on;
        break;
    case 47:
        // Neither clears nor saves anything. The cursor is not part of a Buffer, so it keeps its
        // position across the switch.
        switch_screen(on, false);
        break;
    case 1047:
        if (on) {
            switch_screen(true, false);
        } else if (active_ == &alt_) {
            // erase_display works on the active buffer, so the alternate screen is cleared before
            // leaving it. The test above keeps a stray reset from erasing the main screen.
            erase_display(2);
            switch_screen(false, false);
        }
        break;
    case 1048:
        if (on)
            save_cursor();
        else
            restore_cursor();
        break;
    case 1049:
        if (on) {
            // A second set while already on the alternate screen does nothing, so it does not
            // clear what the program has drawn there.
            if (active_ == &main_) {
                // The saved cursor belongs to the active buffer, so saving comes before the
                // switch. On the way back the order is reversed, and the restore reads the same
                // slot of the main screen.
                save_cursor();
                switch_screen(true, true);
            }
        } else if (active_ == &alt_) {
            switch_screen(false, false);
            restore_cursor();
        }
        break;
    case 2004:
        modes_.bracketed_paste = on;
        break;
    default:
        break;
    }
}

// Points active_ at the other grid and keeps modes_.alternate_screen in step with it. Clearing
// applies to the target, since active_ has already changed by then.
void TerminalScreen::Impl::switch_screen(bool alternate, bool clear)
{
    Buffer *target = alternate ? &alt_ : &main_;
    if (target != active_) {
        active_ = target;
        // The dirty flags are kept per row and say nothing about the other buffer's contents, so
        // the switch marks everything.
        all_dirty_ = true;
    }
    modes_.alternate_screen = alternate;
    if (clear) {
        for (TerminalLine &l : active_->lines)
            blank_line(l);
        all_dirty_ = true;
    }
}

void TerminalScreen::Impl::device_status(const VtSequence &seq)
{
    const int request = seq.param(0, 0);
    const bool dec = seq.marker == '?';
    if (request == 5 && !dec) {
        send(csi("0n"));
    } else if (request == 6) {
        // In origin mode the position counts from the top margin.
        const int row = row_ - (modes_.origin ? top_ : 0) + 1;
        send(csi(QByteArray(dec ? "?" : "") + QByteArray::number(row) + ';'
                 + QByteArray::number(col_ + 1) + 'R'));
    } else if (dec && request == 15) {
        send(csi("?13n")); // no printer
    } else if (dec && request == 25) {
        send(csi("?20n")); // user-defined keys unlocked
    } else if (dec && request == 26) {
        send(csi("?27;1;0;0n")); // North American keyboard, ready
    }
}

// OSC 52 ; selections ; base64. Only copying is honoured: a query ("?") would hand the local
// clipboard to whatever runs on the server, so it is never answered.
void TerminalScreen::Impl::osc_dispatch(std::string_view body)
{
    // The search starts after the three characters of "52;" and finds the end of the selections
    // field. For "52;c;aGk=" that is position 4 and the data starts at 5. The selections
    // themselves are not looked at.
    const std::size_t data_at = body.find(';', 3);
    if (!copy_ || data_at == std::string_view::npos)
        return;
    const std::string_view data = body.substr(data_at + 1);
    // An empty text leaves the clipboard as it is.
    if (data.empty() || data == "?")
        return;
    // A bad character rejects the whole text, so no partly decoded copy reaches the clipboard.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(data.data(), qsizetype(data.size())), QByteArray::AbortOnBase64DecodingErrors);
    // The limit applies to the decoded bytes, not to the longer base64 text.
    if (!decoded || decoded.decoded.size() > MAX_COPY_BYTES)
        return;
    copy_(QString::fromUtf8(decoded.decoded));
}

// Puts modes, margins, pen and character sets back to their defaults but leaves the text and the
// cursor position alone.
void TerminalScreen::Impl::soft_reset()
{
    cursor_visible_ = true;
    top_ = 0;
    bottom_ = rows_ - 1;
    pen_ = {};
    charsets_ = {};
    modes_.insert = false;
    modes_.origin = false;
    modes_.auto_wrap = true;
    modes_.application_cursor_keys = false;
    modes_.application_keypad = false;
    // Only the active buffer's slot is reset; a restore after this goes to the top left corner
    // with a default pen.
    active_->saved = {};
    pending_wrap_ = false;
}

void TerminalScreen::Impl::select_graphic_rendition(const VtSequence &seq)
{
    using namespace cell_attr;
    // A sequence without parameters is a plain reset, the same as a single 0.
    if (seq.param_count == 0) {
        pen_ = {};
        return;
    }
    // The index is also moved by the helper below, which leaves it on the last parameter it used
    // so that the loop's own step goes to the next one.
    for (int i = 0; i < seq.param_count; ++i) {
        const int p = seq.params[i];
        // An extended colour: 38/48 followed by 5;n or 2;r;g;b, with ';' or ':' between.
        auto extended = [&](std::uint32_t &target) {
            // With nothing after 38 or 48 the kind is -1 and falls through to the malformed
            // branch.
            const int kind = i + 1 < seq.param_count ? seq.params[i + 1] : -1;
            if (kind == 5 && i + 2 < seq.param_count) {
                target = palette(std::clamp(seq.params[i + 2], 0, 255));
                // For 38;5;196;1 the index goes from 0 to 2, and the loop then reads the 1 as bold
                // instead of taking 5 or 196 for attributes.
                i += 2;
            } else if (kind == 2) {
                // In the colon form a colour-space id may precede r:g:b (38:2::r:g:b).
                int first = i + 2;
                // For 38:2::r:g:b the parameter at index 5 is still a sub-parameter, so red is at
                // 3. In 38:2:r:g:b index 5 is absent or starts a new attribute, and red stays at
                // 2.
                if (seq.is_sub(i + 1) && first + 3 < seq.param_count && seq.is_sub(first + 3))
                    ++first;
                // With fewer than three components the colour is left unchanged.
                if (first + 2 < seq.param_count) {
                    const auto c
                        = [&](int k) { return std::uint32_t(std::clamp(seq.params[k], 0, 255)); };
                    target = TerminalCell::pack({TerminalColor::Kind::Rgb, (c(first) << 16)
                                                                               | (c(first + 1) << 8)
                                                                               | c(first + 2)});
                }
                // Capped to the last parameter, so a short sequence simply ends the loop.
                i = std::min(first + 2, seq.param_count - 1);
            } else {
                i = seq.param_count; // malformed: the rest of the sequence is dropped
            }
        };
        if (p == 38) {
            extended(pen_.fg);
            continue;
        }
        if (p == 48) {
            extended(pen_.bg);
            continue;
        }
        // In 4:3 the 3 is an underline style; read as an attribute of its own it would turn on
        // italics. This test comes after 38 and 48, which step over their own sub-parameters.
        if (seq.is_sub(i))
            continue; // sub-parameters of something already handled (4:3 and the like)
        switch (p) {
        case 0:
            pen_ = {};
            break;
        case 1:
            pen_.attrs |= Bold;
            break;
        case 2:
            pen_.attrs |= Dim;
            break;
        case 3:
            pen_.attrs |= Italic;
            break;
        case 4:
            // 4:0 is "no underline"; other styles draw as an underline.
            if (i + 1 < seq.param_count && seq.is_sub(i + 1) && seq.params[i + 1] == 0)
                pen_.attrs &= ~Underline;
            else
                pen_.attrs |= Underline;
            break;
        case 5:
        case 6:
            pen_.attrs |= Blink;
            break;
        case 7:
            pen_.attrs |= Inverse;
            break;
        case 8:
            pen_.attrs |= Invisible;
            break;
        case 9:
            pen_.attrs |= Strike;
            break;
        case 21:
            pen_.attrs |= Underline;
            break;
        case 22:
            // There is one code to end both bold and dim, so both are cleared.
            pen_.attrs &= ~(Bold | Dim);
            break;
        case 23:
            pen_.attrs &= ~Italic;
            break;
        case 24:
            pen_.attrs &= ~Underline;
            break;
        case 25:
            pen_.attrs &= ~Blink;
            break;
        case 27:
            pen_.attrs &= ~Inverse;
            break;
        case 28:
            pen_.attrs &= ~Invisible;
            break;
        case 29:
            pen_.attrs &= ~Strike;
            break;
        case 39:
            // 0 is the default colour, as in a fresh Pen.
            pen_.fg = 0;
            break;
        case 49:
            pen_.bg = 0;
            break;
        // The normal codes give palette entries 0 to 7 and the bright ones 8 to 15: 91 becomes 91
        // - 90 + 8 = 9.
        default:
            if (p >= 30 && p <= 37)
                pen_.fg = palette(p - 30);
            else if (p >= 40 && p <= 47)
                pen_.bg = palette(p - 40);
            else if (p >= 90 && p <= 97)
                pen_.fg = palette(p - 90 + 8);
            else if (p >= 100 && p <= 107)
                pen_.bg = palette(p - 100 + 8);
            break;
        }
    }
}

} // namespace corvane
