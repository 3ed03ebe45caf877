// The part of a long cell text that the results table shows: painting and measuring a cell
// costs time in proportion to its text, so a value of megabytes would make every repaint slow.
// Editing, copying and export use the whole value. Pure functions; any thread.
#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

namespace corvane {

// UTF-16 units of a cell text shown at most; a longer text shows this many and "…".
inline constexpr qsizetype SHOWN_CELL_TEXT_LIMIT = 10'000;

// The text as shown: whole when it fits the limit, else its first SHOWN_CELL_TEXT_LIMIT units
// (one fewer when that would split a surrogate pair) and "…". Only the shown part of `utf8` is
// decoded.
QString shown_cell_text(std::string_view utf8);
QString shown_cell_text(const QString &text);

// True when shown_cell_text() cuts the text.
bool cell_text_is_cut(std::string_view utf8);
bool cell_text_is_cut(const QString &text);

// Characters (code points) of the whole text.
std::size_t cell_text_characters(std::string_view utf8);
std::size_t cell_text_characters(const QString &text);

// The tooltip of a cut cell, naming the whole text's length in characters.
QString cut_cell_tooltip(std::size_t characters);

} // namespace corvane
