// Turns decoded shell output into styled text runs and terminal actions (line break,
// backspace, clear screen), with no widget involved. Keeps an unfinished escape sequence for
// the next chunk, so the result never depends on where the output was cut. One thread.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

namespace corvane {

struct TerminalColor
{
    enum class Kind : std::uint8_t { Default, Palette, Rgb };
    Kind kind = Kind::Default;
    std::uint32_t value = 0; // palette index 0-255, or 0xRRGGBB

    bool operator==(const TerminalColor &) const = default;
};

struct TerminalStyle
{
    bool bold = false;
    TerminalColor foreground;

    bool operator==(const TerminalStyle &) const = default;
};

// The 16 basic colours (SGR 30-37, 90-97) as #rrggbb.
extern const std::array<const char *, 16> ANSI_COLORS;

// 0xRRGGBB of an entry of the xterm 256-colour palette; 0-15 are ANSI_COLORS.
std::uint32_t xterm_palette_rgb(int index);

// Receives what the parser found, in order.
class TerminalSink
{
public:
    virtual ~TerminalSink() = default;
    // Printable text in a style. It holds line feeds only when the style is the default one,
    // so inserting it whole gives the line breaks the default format as well.
    virtual void text(QStringView run, const TerminalStyle &style) = 0;
    // A line feed while a non-default style is selected; drawn in the default style.
    virtual void line_break() = 0;
    virtual void backspace() = 0;
    virtual void clear_screen() = 0;
    // A program switched to the alternate screen (ESC[?1049h, ?1047h or ?47h) to draw a full
    // screen, which a transcript cannot show. Once per switch; the text before it is handed
    // over first.
    virtual void alternate_screen() {}
};

class AnsiParser
{
public:
    void feed(QStringView chunk, TerminalSink &sink);

    const TerminalStyle &style() const { return style_; }
    // Whether the remote asked for pastes to be bracketed (ESC[?2004h, until ESC[?2004l).
    bool bracketed_paste() const { return bracketed_paste_; }

    // The stream ended: an unfinished escape sequence is dropped, and the remote's modes end
    // with it. The selected style stays.
    void end_of_stream();

private:
    enum class State : std::uint8_t {
        Ground,
        Escape,             // after ESC
        EscapeIntermediate, // ESC and intermediate bytes, waiting for the final byte
        Csi,                // ESC [ ...
        String,             // OSC, DCS, SOS, PM or APC body
        StringEscape,       // ESC inside a string: ST (ESC \) or a broken string
    };

    void step(QChar c, TerminalSink &sink);
    void ground(QChar c, TerminalSink &sink);
    void flush(TerminalSink &sink);
    // An escape sequence that turned out malformed: its characters are shown as text and
    // the character that broke it is read again from the ground state.
    void abandon(QChar c, TerminalSink &sink);
    void finish_csi(QChar final_byte, TerminalSink &sink);
    void select_graphic_rendition(QStringView parameters);
    void set_style(const TerminalStyle &style, TerminalSink &sink);
    void set_private_modes(QStringView parameters, bool on, TerminalSink &sink);

    State state_ = State::Ground;
    QString sequence_; // the escape sequence collected so far, ESC included
    bool csi_intermediate_ = false;
    QString run_; // text waiting to be handed over in style_
    TerminalStyle style_;
    bool bracketed_paste_ = false;
    bool alternate_screen_ = false;
};

} // namespace corvane
