/*
 * Turns a byte stream into calls on a VtHandler. feed() assembles UTF-8 characters and passes them
 * to step(), which moves state_ and gathers a sequence in seq_ or a string in osc_ until its last
 * character dispatches it; plain ASCII in Ground bypasses step(). Printable characters wait in
 * run_ and are flushed before a control or an escape is acted on, so the handler sees text and
 * controls in stream order. Sequences and strings may be cut between two feed() calls, but the run
 * is emptied before feed() returns.
 */
#include "core/terminal/vt_parser.h"

namespace corvane {

namespace {

constexpr char32_t REPLACEMENT = 0xfffd;
constexpr int MAX_PARAM_VALUE = 65535;

bool in(char32_t c, char32_t low, char32_t high)
{
    return c >= low && c <= high;
}

} // namespace

// Abandons a half-read sequence or string without dispatching it. The run needs no clearing here,
// because feed() empties it before returning.
void VtParser::reset()
{
    state_ = State::Ground;
    seq_ = {};
    param_started_ = false;
    utf8_needed_ = 0;
    osc_.clear();
    osc_collecting_ = false;
}

void VtParser::feed(const unsigned char *bytes, std::size_t size, VtHandler &handler)
{
    std::size_t i = 0;
    while (i < size) {
        const unsigned char b = bytes[i];
        if (utf8_needed_ > 0) {
            if (b < utf8_low_ || b > utf8_high_) {
                // Maximal subpart: the bytes so far become one U+FFFD and this byte starts
                // afresh.
                utf8_needed_ = 0;
                step(REPLACEMENT, handler);
                // The index does not advance, so the same byte is read again as a possible start:
                // E2 82 41 gives U+FFFD and then "A".
                continue;
            }
            // Each continuation byte adds six bits: for E2 82 AC the code goes 0x2, 0x82, 0x20AC.
            utf8_code_ = (utf8_code_ << 6) | (b & 0x3f);
            // Only the byte right after the lead can have a narrowed range; later ones accept all
            // of 80 to BF.
            utf8_low_ = 0x80;
            utf8_high_ = 0xbf;
            ++i;
            if (--utf8_needed_ == 0)
                step(utf8_code_, handler);
            continue;
        }
        if (b < 0x80) {
            // Limited to Ground, since in other states the same bytes are parameters, final bytes
            // or string content. DEL is left to step(), which drops it.
            if (state_ == State::Ground && b >= 0x20 && b < 0x7f) {
                // The common case: a run of plain ASCII text.
                std::size_t end = i;
                while (end < size && bytes[end] >= 0x20 && bytes[end] < 0x7f) {
                    if (run_count_ == PRINT_RUN)
                        flush_run(handler);
                    run_[run_count_++] = bytes[end++];
                }
                i = end;
                continue;
            }
            step(b, handler);
            ++i;
            continue;
        }
        ++i;
        if (b >= 0xc2 && b <= 0xdf) {
            utf8_needed_ = 1;
            utf8_code_ = b & 0x1f;
        } else if (b >= 0xe0 && b <= 0xef) {
            utf8_needed_ = 2;
            utf8_code_ = b & 0x0f;
            if (b == 0xe0)
                utf8_low_ = 0xa0;
            else if (b == 0xed)
                utf8_high_ = 0x9f; // no surrogates
        } else if (b >= 0xf0 && b <= 0xf4) {
            utf8_needed_ = 3;
            utf8_code_ = b & 0x07;
            if (b == 0xf0)
                utf8_low_ = 0x90;
            else if (b == 0xf4)
                utf8_high_ = 0x8f; // nothing above U+10FFFF
        } else {
            step(REPLACEMENT, handler);
        }
    }
    // Without this, text at the end of a chunk would stay unseen until more bytes came.
    flush_run(handler);
}

void VtParser::flush_run(VtHandler &handler)
{
    if (run_count_) {
        // The handler gets a pointer into run_, which the next run overwrites, so it must copy
        // what it wants to keep.
        handler.print(run_, run_count_);
        run_count_ = 0;
    }
}

// Only the intermediates are cleared: the marker and parameters may still be those of an earlier
// CSI, so they mean nothing in esc_dispatch().
void VtParser::to_escape()
{
    state_ = State::Escape;
    seq_.intermediate_count = 0;
}

void VtParser::to_csi()
{
    state_ = State::CsiEntry;
    // Parameters are zeroed as they start, so only the counts need resetting.
    seq_.marker = 0;
    seq_.intermediate_count = 0;
    seq_.param_count = 0;
    seq_.sub_params = 0;
    param_started_ = false;
}

void VtParser::param_digit(char32_t c)
{
    // The first character creates parameter 0, even when it is a separator: "CSI ; 5 H" yields 0
    // and 5, while "CSI H" has a count of 0.
    if (!param_started_) {
        param_started_ = true;
        seq_.param_count = 1;
        seq_.params[0] = 0;
    }
    if (c == U';' || c == U':') {
        if (seq_.param_count < VtSequence::MAX_PARAMS) {
            if (c == U':')
                seq_.sub_params |= 1u << seq_.param_count;
            seq_.params[seq_.param_count++] = 0;
        } else {
            // Further parameters are dropped; the last slot keeps the one it has.
            seq_.param_count = VtSequence::MAX_PARAMS;
        }
        return;
    }
    int &p = seq_.params[seq_.param_count - 1];
    p = p * 10 + int(c - U'0');
    // Clamping after each digit keeps the next multiplication within int, however many digits
    // arrive.
    if (p > MAX_PARAM_VALUE)
        p = MAX_PARAM_VALUE;
}

void VtParser::start_string(bool osc)
{
    string_is_osc_ = osc;
    state_ = State::String;
    osc_.clear();
    osc_collecting_ = osc;
}

void VtParser::collect_osc(char32_t c)
{
    static constexpr std::string_view COPY = "52;";
    // Anything but a copy, or a copy past the limit, is not kept: dropped whole.
    if (c < 0x20 || c > 0x7e || osc_.size() >= MAX_OSC_BYTES) {
        osc_collecting_ = false;
        osc_.clear();
        return;
    }
    osc_ += char(c);
    // Compares while the prefix is still incomplete, so a title such as "0;name" is given up at
    // its first character. The state stays String, and the rest is still skipped.
    if (osc_.size() <= COPY.size() && COPY.substr(0, osc_.size()) != osc_) {
        osc_collecting_ = false;
        osc_.clear();
    }
}

void VtParser::end_string(VtHandler &handler)
{
    // "5" and "52" pass the prefix test while being read, so a string ending there is ruled out by
    // its length. The handler's view points into osc_, cleared just below.
    if (osc_collecting_ && osc_.size() >= 3)
        handler.osc_dispatch(osc_);
    osc_collecting_ = false;
    osc_.clear();
}

void VtParser::step(char32_t c, VtHandler &handler)
{
    // Transitions from any state.
    if (c == 0x18 || c == 0x1a) { // CAN, SUB: abort the sequence
        flush_run(handler);
        state_ = State::Ground;
        return;
    }
    if (c == 0x1b) {
        flush_run(handler);
        // Inside a string, ESC may be the first half of ST, so the decision waits for the next
        // character.
        if (state_ == State::String) {
            state_ = State::StringEscape;
            return;
        }
        to_escape();
        return;
    }
    // C1 controls arrive here as decoded characters (C2 9B for U+009B); a lone byte 9B has already
    // become U+FFFD in feed(). They act in any state, and an unfinished string is dispatched only
    // by ST.
    if (in(c, 0x80, 0x9f)) {
        flush_run(handler);
        switch (c) {
        case 0x9b:
            to_csi();
            return;
        case 0x9c: // ST
            if (state_ == State::String || state_ == State::StringEscape)
                end_string(handler);
            state_ = State::Ground;
            return;
        case 0x9d:
            start_string(true);
            return;
        case 0x90:
        case 0x98:
        case 0x9e:
        case 0x9f:
            start_string(false);
            return;
        default:
            state_ = State::Ground;
            handler.execute(c);
            return;
        }
    }

    switch (state_) {
    case State::Ground:
        if (c < 0x20) {
            flush_run(handler);
            handler.execute(c);
        } else if (c != 0x7f) {
            if (run_count_ == PRINT_RUN)
                flush_run(handler);
            run_[run_count_++] = c;
        }
        return;
    case State::Escape:
    case State::EscapeIntermediate:
        if (c < 0x20) {
            handler.execute(c);
        } else if (in(c, 0x20, 0x2f)) {
            if (seq_.intermediate_count < VtSequence::MAX_INTERMEDIATES)
                seq_.intermediates[seq_.intermediate_count] = char(c);
            // Counts past the array on purpose: a third intermediate is not stored, but the count
            // of 3 keeps the final byte from dispatching a truncated sequence.
            ++seq_.intermediate_count;
            state_ = State::EscapeIntermediate;
        } else if (state_ == State::Escape && c == U'[') {
            to_csi();
        } else if (state_ == State::Escape && c == U']') {
            start_string(true);
        } else if (state_ == State::Escape && (c == U'P' || c == U'X' || c == U'^' || c == U'_')) {
            start_string(false);
        } else if (in(c, 0x30, 0x7e)) {
            state_ = State::Ground;
            if (seq_.intermediate_count <= VtSequence::MAX_INTERMEDIATES)
                handler.esc_dispatch(seq_, char(c));
        } else if (c != 0x7f) {
            // Not part of any sequence: the sequence ends and the character is text.
            state_ = State::Ground;
            // The state is already Ground, so this recursion goes one level deep and adds the
            // character to the run.
            step(c, handler);
        }
        return;
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
    case State::CsiIgnore:
        if (c < 0x20) {
            handler.execute(c); // controls inside a sequence act at once (VT100 does so)
            return;
        }
        if (c == 0x7f)
            return;
        if (in(c, 0x40, 0x7e)) {
            const bool ignore = state_ == State::CsiIgnore;
            state_ = State::Ground;
            if (!ignore)
                handler.csi_dispatch(seq_, char(c));
            return;
        }
        // An invalid CSI is still read up to its final byte, so its remains don't show up as text.
        if (state_ == State::CsiIgnore)
            return;
        if (in(c, 0x20, 0x2f)) {
            if (seq_.intermediate_count < VtSequence::MAX_INTERMEDIATES) {
                seq_.intermediates[seq_.intermediate_count++] = char(c);
                state_ = State::CsiIntermediate;
            } else {
                state_ = State::CsiIgnore;
            }
            return;
        }
        if (state_ == State::CsiIntermediate || c > 0x7f) {
            state_ = State::CsiIgnore;
            return;
        }
        if (in(c, 0x3c, 0x3f)) {
            // A marker counts only as the first character: "CSI ? 25 h" is dispatched with '?',
            // "CSI 25 ? h" is ignored.
            if (state_ == State::CsiEntry) {
                seq_.marker = char(c);
                state_ = State::CsiParam;
            } else {
                state_ = State::CsiIgnore;
            }
            return;
        }
        // 0-9 ; :
        state_ = State::CsiParam;
        param_digit(c);
        return;
    case State::String:
        // BEL ends only an OSC; in the other strings it is skipped like the rest of the body.
        if (c == 0x07 && string_is_osc_) {
            end_string(handler);
            state_ = State::Ground;
        } else if (osc_collecting_) {
            collect_osc(c);
        }
        return;
    case State::StringEscape:
        if (c == U'\\') {
            end_string(handler);
            state_ = State::Ground;
            return;
        }
        // An ESC that is not ST ends the string and starts a new sequence.
        to_escape();
        // Replays the character as the one after ESC, so "ESC [" within a string opens a CSI. The
        // cut-off string is not dispatched.
        step(c, handler);
        return;
    }
}

} // namespace corvane
