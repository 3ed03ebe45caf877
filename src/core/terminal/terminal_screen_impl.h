// Inside of TerminalScreen: the grid, cursor, modes and the sequence handlers. Only the screen's
// own source files include this. One thread.
#pragma once

#include "core/terminal/terminal_screen.h"
#include "core/terminal/vt_parser.h"

#include <array>

namespace corvane {

// Width in cells of a character: 0 for combining marks, 2 for East Asian wide and full-width
// characters and emoji, 1 otherwise.
int terminal_char_width(char32_t c);

class TerminalScreen::Impl final : public VtHandler
{
public:
    struct Pen
    {
        std::uint32_t fg = 0;
        std::uint32_t bg = 0;
        std::uint16_t attrs = 0;
    };
    struct Charsets
    {
        std::array<char, 4> g{'B', 'B', 'B', 'B'};
        int gl = 0;            // G0 or G1 (SI / SO), or G2/G3 by LS2/LS3
        int single_shift = -1; // SS2 / SS3 for the next character
    };
    struct SavedCursor
    {
        int row = 0;
        int column = 0;
        bool pending_wrap = false;
        Pen pen;
        Charsets charsets;
        bool origin = false;
    };
    struct Buffer
    {
        std::vector<TerminalLine> lines;
        SavedCursor saved;
    };

    Impl(int columns, int rows);

    // VtHandler
    void print(const char32_t *chars, std::size_t count) override;
    void execute(char32_t control) override;
    void esc_dispatch(const VtSequence &seq, char final_byte) override;
    void csi_dispatch(const VtSequence &seq, char final_byte) override;
    void osc_dispatch(std::string_view body) override;

    void resize(int columns, int rows);
    void full_reset();
    TerminalDamage take_damage();

    // Everything below is state read by TerminalScreen's accessors and the handlers.
    int cols_;
    int rows_;
    Buffer main_;
    Buffer alt_;
    Buffer *active_ = &main_;

    // Scrollback of the main screen: a ring of at most SCROLLBACK_LINES lines.
    std::vector<TerminalLine> history_;
    std::size_t history_start_ = 0;

    int row_ = 0;
    int col_ = 0;
    bool pending_wrap_ = false;
    bool cursor_visible_ = true;
    int top_ = 0;
    int bottom_ = 0;
    Pen pen_;
    Charsets charsets_;
    TerminalModes modes_;
    std::vector<bool> tab_stops_;
    char32_t last_printed_ = 0; // for REP

    std::vector<bool> dirty_;
    bool all_dirty_ = true;
    int history_added_ = 0;
    TerminalCursor last_cursor_{};

    std::function<void(const QByteArray &)> reply_;
    std::function<void(const QString &)> copy_;
    VtParser parser_;

private:
    TerminalLine &line_at(int row) { return active_->lines[std::size_t(row)]; }
    TerminalCell blank() const { return {U' ', 0, pen_.bg, 0, 1}; }
    void blank_line(TerminalLine &line) const;
    void touch(int row) { dirty_[std::size_t(row)] = true; }
    void touch_rows(int first, int last);
    void send(const QByteArray &bytes);

    // Cells
    void put_char(char32_t c, int width);
    bool write_run(const char32_t *chars, std::size_t count, std::size_t &done);
    void add_mark(char32_t mark);
    void erase_cells(int row, int from, int to); // [from, to)
    void split_wide_at(TerminalLine &line, int column);
    void insert_chars(int count);
    void delete_chars(int count);

    // Lines
    void index();
    void reverse_index();
    void scroll_up(int top, int bottom, int count, bool keep_history);
    void scroll_down(int top, int bottom, int count);
    void push_history(TerminalLine &line);
    void erase_display(int mode);
    void erase_line(int mode);

    // Cursor
    void move_to(int row, int column);        // screen coordinates, clamped
    void move_to_origin(int row, int column); // honours origin mode
    void clamp_row_to_region(int delta);
    void save_cursor();
    void restore_cursor();
    void tab_forward(int count);
    void tab_backward(int count);
    void reset_tabs(int from_column);

    // Modes
    void set_modes(const VtSequence &seq, bool on);
    void set_private_mode(int mode, bool on);
    void switch_screen(bool alternate, bool clear);
    void select_graphic_rendition(const VtSequence &seq);
    void device_status(const VtSequence &seq);
    void soft_reset();
    void designate(char intermediate, char final_byte);
    void screen_alignment();
    char32_t translate(char32_t c);
};

} // namespace corvane
