/*
 * Turns the quoted remainder and line number of a syntax error message into a code point offset in
 * the text sent. The line number sets where the search starts, the opening part of the quote finds
 * the byte, and the text before that byte is counted in characters.
 */
#include "core/db/sql/near_position.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace corvane {

namespace {

std::size_t code_points(std::string_view utf8)
{
    // Continuation bytes (10xxxxxx) are skipped, so a two-byte character such as C3 A9 counts
    // once.
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::optional<std::size_t> near_position(std::string_view sent, std::string_view message)
{
    constexpr std::string_view NEAR = " near '";
    constexpr std::string_view AT_LINE = "' at line ";
    const std::size_t near = message.rfind(NEAR);
    const std::size_t at_line = message.rfind(AT_LINE);
    // The closing mark must follow the opening one, or the length computed below would wrap
    // around.
    if (near == std::string_view::npos || at_line == std::string_view::npos
        || at_line < near + NEAR.size())
        return std::nullopt;
    const std::string_view quoted
        = message.substr(near + NEAR.size(), at_line - near - NEAR.size());
    const std::string_view digits = message.substr(at_line + AT_LINE.size());
    std::size_t line = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
    if (error != std::errc() || line == 0)
        return std::nullopt;
    // The start of that line of the text.
    std::size_t line_start = 0;
    for (std::size_t n = 1; n < line; ++n) {
        const std::size_t next = sent.find('\n', line_start);
        if (next == std::string_view::npos)
            return std::nullopt;
        line_start = next + 1;
    }
    if (quoted.empty())
        return code_points(sent);
    // The server cuts the quote (at 80 characters in current versions, perhaps inside a
    // character); a prefix of it finds the place.
    std::string_view probe = quoted.substr(0, std::min<std::size_t>(quoted.size(), 40));
    // Drops a multi-byte last character, cut or whole: continuation bytes first, then the lead
    // byte. 39 ASCII bytes followed by C3 leave 39.
    while (!probe.empty() && (static_cast<unsigned char>(probe.back()) & 0xC0) == 0x80)
        probe.remove_suffix(1);
    if (!probe.empty() && (static_cast<unsigned char>(probe.back()) & 0xC0) == 0xC0)
        probe.remove_suffix(1);
    const std::size_t found = sent.find(probe, line_start);
    if (probe.empty() || found == std::string_view::npos)
        return std::nullopt;
    return code_points(sent.substr(0, found));
}

} // namespace corvane
