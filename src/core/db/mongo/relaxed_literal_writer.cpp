#include "core/db/mongo/relaxed_literal.h"

#include "core/db/mongo/utf8_sequence.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace corvane {

namespace {

void append_scalar(std::string &out, const Json &value)
{
    char buf[24];
    switch (value.type()) {
    case Json::value_t::boolean:
        out += value.get<bool>() ? "True" : "False";
        break;
    case Json::value_t::number_integer: {
        const auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>());
        out.append(buf, r.ptr);
        break;
    }
    case Json::value_t::number_unsigned: {
        const auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>());
        out.append(buf, r.ptr);
        break;
    }
    case Json::value_t::number_float:
        append_relaxed_double(out, value.get<double>());
        break;
    case Json::value_t::string:
        append_relaxed_text(out, value.get_ref<const std::string &>());
        break;
    case Json::value_t::binary: {
        static constexpr char hex[] = "0123456789abcdef";
        std::string text;
        for (const std::uint8_t byte : value.get_binary()) {
            text += hex[byte >> 4];
            text += hex[byte & 0xF];
        }
        append_relaxed_text(out, text);
        break;
    }
    default: // null, and a discarded value
        out += "None";
        break;
    }
}

} // namespace

void append_relaxed_text(std::string &out, std::string_view utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '\'';
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b >= 0x20 && b < 0x7F && b != '\\' && b != '\'') {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = decode_utf8(utf8, i, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (cp == '\\' || cp == '\'') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            out += "\\x";
            out += hex[cp >> 4];
            out += hex[cp & 0xF];
        } else if (cp == 0x2028 || cp == 0x2029) {
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(utf8.substr(i, len));
        }
        i += len;
    }
    out += '\'';
}

void append_relaxed_double(std::string &out, double value)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
    out += digits;
    if (digits.find_first_of(".en") == digits.npos)
        out += ".0";
}

std::string write_relaxed_literal(const Json &value)
{
    // An explicit stack instead of recursion: a value built elsewhere may be nested to any depth.
    struct Frame
    {
        const Json *container;
        Json::const_iterator next;
    };
    std::string out;
    std::vector<Frame> stack;
    const Json *current = &value;
    for (;;) {
        if (current) {
            if (current->is_object() || current->is_array()) {
                const bool object = current->is_object();
                out += object ? '{' : '[';
                stack.push_back({current, current->cbegin()});
            } else {
                append_scalar(out, *current);
            }
            current = nullptr;
        }
        if (stack.empty())
            break;
        Frame &top = stack.back();
        if (top.next == top.container->cend()) {
            out += top.container->is_object() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (top.next != top.container->cbegin())
            out += ", ";
        if (top.container->is_object()) {
            append_relaxed_text(out, top.next.key());
            out += ": ";
        }
        current = &*top.next;
        ++top.next;
    }
    return out;
}

} // namespace corvane
