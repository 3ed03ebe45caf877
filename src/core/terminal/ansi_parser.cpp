/*
 * Splits terminal text with a state machine: plain text gathers in run_, an escape sequence in
 * sequence_. feed() copies ordinary text in bulk and gives the other characters to step(), which
 * acts on state_ and collects, drops or interprets them, or lets abandon() turn a malformed
 * sequence back into text. All of run_ shares the one style_, so it is flushed before a style
 * change and before each sink action, which keeps text and actions in order. state_ and sequence_
 * survive between calls; run_ is empty when feed() returns.
 */
#include "core/terminal/ansi_parser.h"

#include <QList>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace corvane {

// Entry n belongs to SGR 30 + n and entry 8 + n to SGR 90 + n. Each string must be # and six hex
// digits, since parse_rgb_text() skips one character and reads the rest.
const std::array<const char *, 16> ANSI_COLORS = {
    "#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc", "#11a8cd", "#e5e5e5",
    "#666666", "#f14c4c", "#23d18b", "#f5f543", "#3b8eea", "#d670d6", "#29b8db", "#ffffff",
};

namespace {

constexpr char16_t ESC = 0x1b;
constexpr char16_t BEL = 0x07;
constexpr char16_t BS = 0x08;
constexpr char16_t LF = 0x0a;
constexpr char16_t CR = 0x0d;

// Longer sequences are not real terminal output; showing them beats swallowing the stream.
constexpr qsizetype MAX_CSI_LENGTH = 256;
constexpr qsizetype MAX_STRING_LENGTH = 64 * 1024;

bool in_range(QChar c, char16_t low, char16_t high)
{
    return c.unicode() >= low && c.unicode() <= high;
}

bool is_letter(QChar c)
{
    return in_range(c, u'a', u'z') || in_range(c, u'A', u'Z');
}

std::uint32_t parse_rgb_text(const char *text)
{
    return std::uint32_t(std::strtoul(text + 1, nullptr, 16));
}

// Digits-only fields become numbers (saturating), empty fields are dropped.
std::vector<int> numbers_of(QStringView parameters)
{
    std::vector<int> numbers;
    for (QStringView field : parameters.split(u';')) {
        if (field.isEmpty())
            continue;
        // Callers have already checked that fields hold digits only. A value stops growing once
        // above 100000, so 999999999 ends as 999999 and no field overflows an int.
        int value = 0;
        for (QChar c : field)
            value = value > 100000 ? value : value * 10 + (c.unicode() - u'0');
        numbers.push_back(value);
    }
    return numbers;
}

} // namespace

// Expects 0 to 255. Entries 16-231 form a 6x6x6 cube with index 16 + 36r + 6g + b: 208 leaves 192,
// which splits into levels 5, 2, 0 and gives 0xff8700. From 232 on come greys in steps of 10,
// 0x080808 up to 0xeeeeee.
std::uint32_t xterm_palette_rgb(int index)
{
    if (index < 16)
        return parse_rgb_text(ANSI_COLORS[std::size_t(index)]);
    if (index < 232) {
        static constexpr std::uint32_t levels[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
        const int cube = index - 16;
        return (levels[cube / 36] << 16) | (levels[(cube / 6) % 6] << 8) | levels[cube % 6];
    }
    const std::uint32_t grey = 8 + 10 * std::uint32_t(index - 232);
    return (grey << 16) | (grey << 8) | grey;
}

void AnsiParser::feed(QStringView chunk, TerminalSink &sink)
{
    const QChar *data = chunk.data();
    const qsizetype size = chunk.size();
    qsizetype i = 0;
    while (i < size) {
        if (state_ == State::Ground) {
            // Plain text goes over in one piece; only the special characters stop the scan.
            qsizetype end = i;
            // The style changes only in step(), so one test holds for the whole scan. Outside the
            // default style a line feed must stop the scan to become a line_break().
            const bool default_style = style_ == TerminalStyle{};
            while (end < size) {
                const char16_t u = data[end].unicode();
                if (u == ESC || u == BS || u == CR || u == BEL || (u == LF && !default_style))
                    break;
                ++end;
            }
            if (end > i) {
                run_.append(data + i, end - i);
                i = end;
                // If characters are left, the next scan is empty and the special character reaches
                // step().
                continue;
            }
        }
        step(data[i], sink);
        ++i;
    }
    flush(sink);
}

void AnsiParser::flush(TerminalSink &sink)
{
    if (run_.isEmpty())
        return;
    // The sink gets a view of run_, which is cleared right after, so it must copy what it keeps.
    sink.text(run_, style_);
    run_.clear();
}

void AnsiParser::set_style(const TerminalStyle &style, TerminalSink &sink)
{
    if (style == style_)
        return;
    flush(sink);
    style_ = style;
}

// feed() takes ordinary characters itself; the default branch serves abandon(), which replays the
// character that broke a sequence.
void AnsiParser::ground(QChar c, TerminalSink &sink)
{
    switch (c.unicode()) {
    case ESC:
        state_ = State::Escape;
        sequence_ = c;
        return;
    case CR:
    case BEL:
        return;
    case BS:
        flush(sink);
        sink.backspace();
        return;
    case LF:
        if (style_ == TerminalStyle{}) {
            run_.append(c);
        } else {
            flush(sink);
            sink.line_break();
        }
        return;
    default:
        run_.append(c);
    }
}

void AnsiParser::abandon(QChar c, TerminalSink &sink)
{
    // The state changes first, so that step() reads c as ground text, or as a new sequence if it
    // is an ESC, and cannot end up here again.
    state_ = State::Ground;
    run_.append(sequence_);
    sequence_.clear();
    step(c, sink);
}

void AnsiParser::step(QChar c, TerminalSink &sink)
{
    switch (state_) {
    case State::Ground:
        ground(c, sink);
        return;
    case State::Escape:
        // These introducers also lie in the 0x30-0x7e range tested last, so they have to be tested
        // before it.
        if (c == u'[') {
            state_ = State::Csi;
            csi_intermediate_ = false;
            sequence_.append(c);
        } else if (c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_') {
            state_ = State::String;
            sequence_.append(c);
        } else if (in_range(c, 0x20, 0x2f)) {
            state_ = State::EscapeIntermediate;
            sequence_.append(c);
        } else if (in_range(c, 0x30, 0x7e)) {
            // A complete two-character sequence (ESC =, ESC >, ESC 7, ...): nothing we draw.
            state_ = State::Ground;
            sequence_.clear();
        } else {
            abandon(c, sink);
        }
        return;
    case State::EscapeIntermediate:
        if (in_range(c, 0x20, 0x2f)) {
            sequence_.append(c);
        } else if (in_range(c, 0x30, 0x7e)) {
            // Character-set choices and the like (ESC ( B): consumed.
            state_ = State::Ground;
            sequence_.clear();
        } else {
            abandon(c, sink);
        }
        return;
    case State::Csi:
        // The final byte is tested before the length, so a sequence that has just reached the
        // limit can still end normally.
        if (in_range(c, 0x40, 0x7e)) {
            finish_csi(c, sink);
        } else if (sequence_.size() >= MAX_CSI_LENGTH) {
            abandon(c, sink);
        } else if (in_range(c, 0x30, 0x3f) && !csi_intermediate_) {
            sequence_.append(c);
        } else if (in_range(c, 0x20, 0x2f)) {
            csi_intermediate_ = true;
            sequence_.append(c);
        } else {
            abandon(c, sink);
        }
        return;
    case State::String:
        if (c == BEL) {
            state_ = State::Ground;
            sequence_.clear();
        } else if (c == ESC) {
            state_ = State::StringEscape;
            sequence_.append(c);
        } else if (c.unicode() < 0x20 || sequence_.size() >= MAX_STRING_LENGTH) {
            // Any control character breaks the string, so an unclosed one holds back output no
            // further than the next line end.
            abandon(c, sink);
        } else {
            sequence_.append(c);
        }
        return;
    case State::StringEscape:
        if (c == u'\\') {
            state_ = State::Ground;
            sequence_.clear();
        } else {
            // The string never ended: show it, then read the ESC again as a new start.
            sequence_.chop(1);
            state_ = State::Ground;
            run_.append(sequence_);
            sequence_.clear();
            // Reading ESC starts a new sequence_, so c is judged as the character after it: in ESC
            // ] 0 ; t ESC [ the last two characters open a CSI sequence.
            step(QChar(ESC), sink);
            step(c, sink);
        }
        return;
    }
}

void AnsiParser::finish_csi(QChar final_byte, TerminalSink &sink)
{
    state_ = State::Ground;
    // A view into sequence_ without ESC and [, so sequence_ must not change before the end of this
    // method.
    const QStringView parameters = QStringView(sequence_).mid(2);
    bool interpreted = !csi_intermediate_ && is_letter(final_byte);
    for (QChar c : parameters) {
        if (!(c.isDigit() && c.unicode() < 0x80) && c != u';') {
            // Private or sub-parameter forms (ESC[?2004h, ESC[38:2:...m): well-formed,
            // not ours to interpret, never shown.
            interpreted = false;
            break;
        }
    }
    if (!csi_intermediate_ && parameters.startsWith(u'?')
        && (final_byte == u'h' || final_byte == u'l'))
        set_private_modes(parameters.mid(1), final_byte == u'h', sink);
    if (interpreted) {
        if (final_byte == u'm') {
            // select_graphic_rendition() writes style_ directly. The old style is put back so that
            // set_style() can flush run_ in it. With no net change, as for ESC[31;0m in the
            // default style, the run stays in one piece.
            const TerminalStyle before = style_;
            select_graphic_rendition(parameters);
            if (!(style_ == before)) {
                const TerminalStyle after = style_;
                style_ = before;
                set_style(after, sink);
            }
        } else if (final_byte == u'J') {
            const std::vector<int> numbers = numbers_of(parameters);
            if (numbers.empty() || numbers.front() == 2) {
                flush(sink);
                sink.clear_screen();
            }
        }
    }
    sequence_.clear();
}

// One sequence may carry several modes, as ESC[?1049;2004h does; other numbers are ignored. The
// three alternate screen numbers share one flag, so ?47h after ?1049h sends no second notice.
void AnsiParser::set_private_modes(QStringView parameters, bool on, TerminalSink &sink)
{
    for (QStringView field : parameters.split(u';')) {
        if (field == u"2004") {
            bracketed_paste_ = on;
        } else if (field == u"1049" || field == u"1047" || field == u"47") {
            if (on && !alternate_screen_) {
                flush(sink);
                sink.alternate_screen();
            }
            alternate_screen_ = on;
        }
    }
}

// Without a sink nothing can be shown here. Clearing alternate_screen_ lets the next stream's
// switch be announced again.
void AnsiParser::end_of_stream()
{
    state_ = State::Ground;
    sequence_.clear();
    csi_intermediate_ = false;
    run_.clear();
    bracketed_paste_ = false;
    alternate_screen_ = false;
}

void AnsiParser::select_graphic_rendition(QStringView parameters)
{
    std::vector<int> numbers = numbers_of(parameters);
    // A bare ESC[m resets, as ESC[0m does.
    if (numbers.empty())
        numbers.push_back(0);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const int n = numbers[i];
        if (n == 0) {
            style_ = TerminalStyle{};
        } else if (n == 1) {
            style_.bold = true;
        } else if (n == 22) {
            style_.bold = false;
        } else if (n >= 30 && n <= 37) {
            style_.foreground = {TerminalColor::Kind::Palette, std::uint32_t(n - 30)};
        } else if (n >= 90 && n <= 97) {
            style_.foreground = {TerminalColor::Kind::Palette, std::uint32_t(n - 90 + 8)};
        } else if (n == 39) {
            style_.foreground = {};
        } else if (n == 38 || n == 48) {
            // Extended colours carry their own numbers: 5;n or 2;r;g;b. Background (48) is
            // read the same way and ignored, like every background colour.
            const std::size_t rest = numbers.size() - i - 1;
            // For 38;5;208 rest is 2 and entry 208 is chosen; i then skips both numbers, so they
            // are not read as parameters of their own. An index above 255 is skipped too but
            // leaves the colour alone.
            if (rest >= 2 && numbers[i + 1] == 5) {
                const int index = numbers[i + 2];
                if (n == 38 && index <= 255)
                    style_.foreground = {TerminalColor::Kind::Palette, std::uint32_t(index)};
                i += 2;
            } else if (rest >= 4 && numbers[i + 1] == 2) {
                // The limit keeps a channel from spilling into its neighbour: 38;2;300;135;0 gives
                // 0xff8700.
                const auto channel
                    = [&](std::size_t k) { return std::uint32_t(std::min(numbers[i + k], 255)); };
                if (n == 38)
                    style_.foreground = {TerminalColor::Kind::Rgb,
                                         (channel(2) << 16) | (channel(3) << 8) | channel(4)};
                i += 4;
            } else {
                // Incomplete: what follows belongs to it, not to separate parameters.
                i = numbers.size();
            }
        }
    }
}

} // namespace corvane
