#include "core/http/wide_numbers.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace corvane {

namespace {

bool is_number_char(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t)
{
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && is_digit(t[i]))
            ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-')
        ++i;
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    // Leftover characters refuse the token: in "01" the zero is taken alone, so i stops at 1 of 2.
    return i == t.size();
}

bool beyond_double(std::string_view t)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc::result_out_of_range;
}

} // namespace

std::string stand_in_wide_numbers(std::string_view text, std::vector<std::string> &originals)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        std::size_t end = i + 1;
        if (c == '"') {
            // Strings are copied whole: their content is never a number.
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
        } else if (c == '-' || is_digit(c)) {
            while (end < text.size() && is_number_char(text[end]))
                ++end;
            const std::string_view token = text.substr(i, end - i);
            // A literal 0.0 is recorded too, or the later restoring would slip by one: [1e400,
            // 0.0, 5] becomes [0.0, 0.0, 5] with originals "1e400" and "0.0".
            if (is_json_number(token) && (token == WIDE_NUMBER_STAND_IN || beyond_double(token))) {
                originals.emplace_back(token);
                out.append(WIDE_NUMBER_STAND_IN);
                i = end;
                continue;
            }
        }
        out.append(text.substr(i, end - i));
        i = end;
    }
    return out;
}

} // namespace corvane
