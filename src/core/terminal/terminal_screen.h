// The screen of the full-screen terminal mode: turns the shell's output bytes into a grid of
// styled cells, a cursor, modes and a scrollback, the way xterm does for TERM=xterm-256color.
// No widget and no QtGui. One thread: the view's (UI) thread owns, feeds and reads it.
//
// How a widget uses it:
//  - set_reply_handler(): the bytes the terminal answers (device status and attribute reports)
//    go back to the shell as if typed.
//  - feed(bytes) with every chunk of output, in order; chunks may be cut anywhere, even inside
//    a UTF-8 character or an escape sequence.
//  - take_damage() after feeding (or on a timer): which visible rows changed since the last take,
//    or `all` after a switch of screens, a resize or a reverse-video change. Repaint only those
//    rows plus the cells under the old and the new cursor. `history_added` counts the lines
//    that went into the scrollback, so a view scrolled back can keep showing the same lines.
//  - line(row) for the visible rows (0 = top), scrollback_line(i) for the history
//    (0 = oldest, scrollback_size() - 1 = the line just above the screen). A cell holds one
//    character; a double-width character fills a cell with `width == 2` followed by a cell
//    with `width == 0`; combining marks are in TerminalLine::text(column).
//  - cursor() for the cursor; modes() for how keys and pastes must be sent (cursor keys,
//    keypad, bracketed paste) and for which screen is shown.
//  - resize(columns, rows) when the widget's size in cells changes, then tell the shell.
#pragma once

#include "core/terminal/ansi_parser.h" // TerminalColor, xterm_palette_rgb

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace corvane {

namespace cell_attr {
enum : std::uint16_t {
    Bold = 1 << 0,
    Dim = 1 << 1,
    Italic = 1 << 2,
    Underline = 1 << 3,
    Blink = 1 << 4,
    Inverse = 1 << 5,
    Invisible = 1 << 6,
    Strike = 1 << 7,
    // Not renditions: the cell has combining marks (TerminalLine::text gives them).
    HasMarks = 1 << 15,
};
}

// One character position. Colours are packed (kind in the top byte, palette index or 0xRRGGBB
// below); foreground() and background() unpack them.
struct TerminalCell
{
    char32_t ch = U' ';   // 0 in the right half of a double-width character
    std::uint32_t fg = 0; // packed TerminalColor; 0 is the default colour
    std::uint32_t bg = 0;
    std::uint16_t attrs = 0; // cell_attr flags
    std::uint8_t width = 1;  // 1, 2 (left half of a wide character) or 0 (its right half)

    static constexpr std::uint32_t pack(TerminalColor c)
    {
        return (std::uint32_t(c.kind) << 24) | (c.value & 0xffffff);
    }
    static constexpr TerminalColor unpack(std::uint32_t packed)
    {
        return {TerminalColor::Kind(packed >> 24), packed & 0xffffff};
    }
    TerminalColor foreground() const { return unpack(fg); }
    TerminalColor background() const { return unpack(bg); }

    bool operator==(const TerminalCell &) const = default;
};

// How a line is drawn: DEC double-width and double-height lines (ESC # 3/4/5/6).
enum class LineSize : std::uint8_t { Normal, DoubleWidth, DoubleHeightTop, DoubleHeightBottom };

struct TerminalLine
{
    std::vector<TerminalCell> cells;
    // Combining marks of cells flagged HasMarks, by column; usually empty.
    std::vector<std::pair<int, std::u32string>> marks;
    bool wrapped = false; // the text goes on in the next line (auto-wrap, not a line feed)
    LineSize size = LineSize::Normal;

    // The character of a cell with its combining marks; empty for the right half of a wide one.
    QString text(int column) const;
    // The whole line as text, wide characters once, trailing blanks dropped.
    QString to_string() const;
};

struct TerminalCursor
{
    int row = 0;
    int column = 0;
    bool visible = true; // DECTCEM
    // The last column was written with auto-wrap on: the next character starts the next line.
    bool pending_wrap = false;
};

struct TerminalModes
{
    bool application_cursor_keys = false; // DECCKM: arrows send ESC O x instead of ESC [ x
    bool application_keypad = false;      // DECKPAM / DECKPNM
    bool bracketed_paste = false;         // 2004: wrap pastes in ESC[200~ ... ESC[201~
    bool alternate_screen = false;        // 1049 / 1047 / 47: no scrollback while shown
    bool reverse_video = false;           // DECSCNM: swap default foreground and background
    bool origin = false;                  // DECOM
    bool auto_wrap = true;                // DECAWM
    bool insert = false;                  // IRM
    bool linefeed_newline = false;        // LNM: Return sends CR LF
    bool focus_events = false;            // 1004
    // Mouse reporting asked for (9, 1000, 1002, 1003; 0 off) and its encoding (1006 SGR).
    int mouse_tracking = 0;
    bool mouse_sgr = false;
    // 40: DECCOLM (ESC[?3h / ESC[?3l) is honoured: it clears the screen, homes the cursor and
    // resets the margins. The column count stays the view's.
    bool allow_column_switch = false;
};

struct TerminalDamage
{
    bool all = false;       // repaint everything
    std::vector<bool> rows; // per visible row when not `all`
    int history_added = 0;  // lines pushed into the scrollback since the last take
    bool cursor = false;    // the cursor moved or changed visibility

    bool any() const;
};

class TerminalScreen
{
public:
    static constexpr int DEFAULT_COLUMNS = 80;
    static constexpr int DEFAULT_ROWS = 24;
    static constexpr int SCROLLBACK_LINES = 10000;
    // Combining marks kept on one cell (tmux keeps as many); later ones are dropped, so a
    // stream of marks cannot grow one cell without bound.
    static constexpr int MAX_MARKS_PER_CELL = 10;

    explicit TerminalScreen(int columns = DEFAULT_COLUMNS, int rows = DEFAULT_ROWS);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen &) = delete;
    TerminalScreen &operator=(const TerminalScreen &) = delete;

    // Output of the shell, in order. Split-invariant: any cut gives the same screen.
    void feed(QByteArrayView bytes);
    // Answers to the shell (DA, DSR/CPR, DECREQTPARM...), called from inside feed().
    void set_reply_handler(std::function<void(const QByteArray &)> handler);
    // Text a program asks to copy (OSC 52, base64 of UTF-8, at most MAX_COPY_BYTES once
    // decoded; larger or malformed copies are dropped), called from inside feed(). Whether it
    // reaches a clipboard is the widget's choice. A request to read the clipboard (OSC 52 with
    // "?") is never answered.
    void set_copy_handler(std::function<void(const QString &)> handler);
    static constexpr int MAX_COPY_BYTES = 1 << 20;

    int columns() const;
    int rows() const;
    // Sizes are bounded to 1..1000; the main screen keeps its text (no reflow), lines that no
    // longer fit above the cursor go to the scrollback and come back when the screen grows.
    void resize(int columns, int rows);

    const TerminalLine &line(int row) const; // visible row of the screen shown
    int scrollback_size() const;             // main screen only; the alternate has none
    const TerminalLine &scrollback_line(int index) const;
    void clear_scrollback();

    TerminalCursor cursor() const;
    const TerminalModes &modes() const;

    TerminalDamage take_damage();
    bool has_damage() const;

    // RIS: a fresh terminal of the same size; the scrollback stays.
    void reset();

private:
    class Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace corvane
