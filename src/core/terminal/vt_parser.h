// The byte-level state machine of a VT500-series terminal as xterm reads it: UTF-8 text, C0 and
// C1 controls, ESC, CSI (private markers, intermediates, ':' sub-parameters), OSC ended by BEL
// or ST, and DCS/SOS/PM/APC strings skipped whole. Keeps its state between chunks, so where the
// stream is cut never matters. One thread.
//
// Ours rather than Debian's libvterm: on the same recorded 32 MB stream libvterm's screen layer
// took about 2.5x our time (and keeps no scrollback unless the caller stores every line it
// pushes out), and on the recorded vttest screens it drew two rows of DEC line-drawing
// characters half as plain letters (q, `) where xterm.js and ours draw lines. Its cells and
// damage would have needed translating into ours anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct VtSequence
{
    static constexpr int MAX_PARAMS = 32;
    static constexpr int MAX_INTERMEDIATES = 2;

    char marker = 0; // private marker of a CSI: '?', '>', '<', '=' or 0
    char intermediates[MAX_INTERMEDIATES] = {};
    int intermediate_count = 0;
    int params[MAX_PARAMS] = {};
    int param_count = 0;
    // Bit i: params[i] was joined to the one before it by ':' (SGR 38:2::r:g:b, 4:3).
    std::uint32_t sub_params = 0;

    // A parameter, or `fallback` when it was left out or given as 0 (the usual "default 1").
    int param(int index, int fallback) const
    {
        return index < param_count && params[index] != 0 ? params[index] : fallback;
    }
    char intermediate() const { return intermediate_count == 1 ? intermediates[0] : 0; }
    bool is_sub(int index) const { return index < 32 && (sub_params >> index) & 1u; }
};

class VtHandler
{
public:
    virtual ~VtHandler() = default;
    // Printable characters (never controls), in order.
    virtual void print(const char32_t *chars, std::size_t count) = 0;
    // A C0 or C1 control that is not a sequence introducer.
    virtual void execute(char32_t control) = 0;
    virtual void esc_dispatch(const VtSequence &sequence, char final_byte) = 0;
    virtual void csi_dispatch(const VtSequence &sequence, char final_byte) = 0;
    // OSC, DCS, SOS, PM and APC strings are read to their end and dropped (window titles,
    // colour queries and the like have no place in this terminal), all but OSC 52, the one
    // a program may use to copy text: its body ("52;" and the rest) when the string ended
    // properly and held at most VtParser::MAX_OSC_BYTES of ASCII.
    virtual void osc_dispatch(std::string_view) {}
};

class VtParser
{
public:
    void feed(const unsigned char *bytes, std::size_t size, VtHandler &handler);
    void reset();

    // Room for OSC 52 with 1 MiB of text in base64, and its selection names.
    static constexpr std::size_t MAX_OSC_BYTES = (1u << 20) / 3 * 4 + 64;

private:
    enum class State : std::uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        String,       // OSC, DCS, SOS, PM, APC body
        StringEscape, // ESC inside a string: ST if '\' follows
    };

    void step(char32_t c, VtHandler &handler);
    void to_escape();
    void to_csi();
    void param_digit(char32_t c);
    void flush_run(VtHandler &handler);
    void start_string(bool osc);
    void collect_osc(char32_t c);
    void end_string(VtHandler &handler);

    // Printable characters are handed over in runs, so the handler's per-call cost is paid once
    // per run rather than once per character.
    static constexpr std::size_t PRINT_RUN = 1024;
    char32_t run_[PRINT_RUN];
    std::size_t run_count_ = 0;

    State state_ = State::Ground;
    VtSequence seq_;
    bool param_started_ = false;
    bool string_is_osc_ = false;
    // The OSC being read, while it can still be an OSC 52 within MAX_OSC_BYTES.
    std::string osc_;
    bool osc_collecting_ = false;

    // UTF-8 decoding: the character being assembled and the bytes still needed.
    char32_t utf8_code_ = 0;
    int utf8_needed_ = 0;
    unsigned char utf8_low_ = 0x80, utf8_high_ = 0xbf; // allowed range of the next byte
};

} // namespace corvane
