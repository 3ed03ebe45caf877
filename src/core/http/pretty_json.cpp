#include "core/http/pretty_json.h"

#include "core/http/wide_numbers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace corvane {

namespace {

constexpr std::size_t INDENT = 4;
constexpr std::size_t MIN_LIMIT = std::size_t{64} << 20;
constexpr std::size_t MAX_LIMIT = std::size_t{1} << 30;
constexpr std::size_t LIMIT_FACTOR = 16;

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string &out, std::uint32_t unit)
{
    const char esc[6] = {'\\',
                         'u',
                         HEX[(unit >> 12) & 0xF],
                         HEX[(unit >> 8) & 0xF],
                         HEX[(unit >> 4) & 0xF],
                         HEX[unit & 0xF]};
    out.append(esc, sizeof esc);
}

bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Decodes the UTF-8 sequence starting at s[i] (a byte >= 0x80). Returns the code point and
// sets `length`; an ill-formed sequence yields U+FFFD for its first byte alone.
std::uint32_t decode_utf8(std::string_view s, std::size_t i, std::size_t &length)
{
    const auto at = [&](std::size_t k) -> unsigned char {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    const unsigned char c0 = at(0);
    length = 1;
    if (c0 >= 0xC2 && c0 <= 0xDF && is_continuation(at(1))) {
        length = 2;
        return (std::uint32_t(c0 & 0x1F) << 6) | (at(1) & 0x3F);
    }
    if (c0 >= 0xE0 && c0 <= 0xEF && is_continuation(at(1)) && is_continuation(at(2))) {
        const unsigned char c1 = at(1);
        const bool ok = (c0 != 0xE0 || c1 >= 0xA0) && (c0 != 0xED || c1 <= 0x9F);
        if (ok) {
            length = 3;
            return (std::uint32_t(c0 & 0x0F) << 12) | (std::uint32_t(c1 & 0x3F) << 6)
                   | (at(2) & 0x3F);
        }
    }
    if (c0 >= 0xF0 && c0 <= 0xF4 && is_continuation(at(1)) && is_continuation(at(2))
        && is_continuation(at(3))) {
        const unsigned char c1 = at(1);
        const bool ok = (c0 != 0xF0 || c1 >= 0x90) && (c0 != 0xF4 || c1 <= 0x8F);
        if (ok) {
            length = 4;
            return (std::uint32_t(c0 & 0x07) << 18) | (std::uint32_t(c1 & 0x3F) << 12)
                   | (std::uint32_t(at(2) & 0x3F) << 6) | (at(3) & 0x3F);
        }
    }
    return 0xFFFD;
}

bool needs_escape(unsigned char c)
{
    return c < 0x20 || c >= 0x7F || c == '"' || c == '\\';
}

void append_quoted(std::string &out, std::string_view s)
{
    out.push_back('"');
    std::size_t run = 0; // start of the pending run of characters that need no escape
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!needs_escape(c)) {
            ++i;
            continue;
        }
        out.append(s.data() + run, i - run);
        std::size_t length = 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (c < 0x80) {
                append_u_escape(out, c);
            } else {
                const std::uint32_t cp = decode_utf8(s, i, length);
                if (cp > 0xFFFF) {
                    const std::uint32_t v = cp - 0x10000;
                    append_u_escape(out, 0xD800 + (v >> 10));
                    append_u_escape(out, 0xDC00 + (v & 0x3FF));
                } else {
                    append_u_escape(out, cp);
                }
            }
        }
        i += length;
        run = i;
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// SAX handler that writes the pretty form as the parser reports values. Open containers live
// on an explicit stack, so depth costs memory, never call depth. Once the output passes the
// limit it is dropped and the parse goes on only to learn whether the body is valid.
class PrettyWriter : public JsonSaxTypes
{
public:
    PrettyWriter(std::string &out, std::size_t limit)
        : out_(out)
        , limit_(limit)
    {}

    bool overflowed() const { return overflowed_; }
    const std::string &error() const { return error_; }
    bool number_overflow() const { return number_overflow_; }

    bool null() { return scalar("null"); }
    bool boolean(bool value) { return scalar(value ? "true" : "false"); }

    bool number_integer(number_integer_t value) { return integer(value); }
    bool number_unsigned(number_unsigned_t value) { return integer(value); }

    // `raw` is the number as received: it keeps every digit of integers too large for 64 bits
    // (the parser hands those over as floats) and the exact text of fractions and exponents.
    bool number_float(number_float_t, const string_t &raw)
    {
        if (!begin_value())
            return true;
        for (const char c : raw) {
            const bool kept
                = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E';
            // The parser spells the decimal point in the C locale's way, which the application
            // may have changed to ",".
            out_.push_back(kept ? c : '.');
        }
        return end_write();
    }

    bool string(string_t &value)
    {
        if (!begin_value())
            return true;
        append_quoted(out_, value);
        return end_write();
    }

    bool binary(binary_t &) { return false; } // only binary formats produce these

    bool start_object(std::size_t) { return open('{', true); }
    bool end_object() { return close('}'); }
    bool start_array(std::size_t) { return open('[', false); }
    bool end_array() { return close(']'); }

    bool key(string_t &name)
    {
        if (overflowed_)
            return true;
        next_line();
        append_quoted(out_, name);
        out_.append(": ");
        return end_write();
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        error_ = e.what();
        number_overflow_ = is_number_overflow(e);
        return false;
    }

private:
    struct Frame
    {
        bool object;
        bool has_items;
    };

    // Starts a scalar or container in its place: array elements begin on a line of their own,
    // object members already have their key written. False when the output was dropped.
    bool begin_value()
    {
        if (overflowed_)
            return false;
        if (!stack_.empty() && !stack_.back().object)
            next_line();
        return true;
    }

    void next_line()
    {
        Frame &frame = stack_.back();
        if (frame.has_items)
            out_.push_back(',');
        frame.has_items = true;
        out_.push_back('\n');
        out_.append(stack_.size() * INDENT, ' ');
    }

    bool scalar(const char *text)
    {
        if (!begin_value())
            return true;
        out_.append(text);
        return end_write();
    }

    template <typename T> bool integer(T value)
    {
        if (!begin_value())
            return true;
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, value);
        out_.append(buf, res.ptr);
        return end_write();
    }

    bool open(char bracket, bool object)
    {
        if (begin_value())
            out_.push_back(bracket);
        // The frame is needed even after an overflow, to keep the parse's bookkeeping simple.
        stack_.push_back({object, false});
        return end_write();
    }

    bool close(char bracket)
    {
        const bool had_items = stack_.back().has_items;
        stack_.pop_back();
        if (overflowed_)
            return true;
        if (had_items) {
            out_.push_back('\n');
            out_.append(stack_.size() * INDENT, ' ');
        }
        out_.push_back(bracket);
        return end_write();
    }

    bool end_write()
    {
        if (!overflowed_ && out_.size() > limit_) {
            overflowed_ = true;
            std::string().swap(out_);
        }
        return true;
    }

    std::string &out_;
    std::size_t limit_;
    bool overflowed_ = false;
    bool number_overflow_ = false;
    std::vector<Frame> stack_;
    std::string error_;
};

} // namespace

std::size_t pretty_json_limit(std::size_t input_size)
{
    if (input_size > MAX_LIMIT / LIMIT_FACTOR)
        return MAX_LIMIT;
    return std::max(MIN_LIMIT, input_size * LIMIT_FACTOR);
}

namespace {

// One pass of the parser over `body` into `writer`; false when the body is not JSON.
template <typename Sax> bool parse(std::string_view body, Sax &sax, std::string &error)
{
    try {
        return nlohmann::json::sax_parse(body.begin(), body.end(), &sax);
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        // The parser reports through parse_error; anything else still means "not JSON".
        error = e.what();
        return false;
    }
}

} // namespace

PrettyJson pretty_json(std::string_view body, std::size_t max_output)
{
    PrettyJson result;
    // Typical bodies grow by a factor of two to three; reserving avoids most reallocation.
    result.text.reserve(std::min(max_output, body.size() * 3 + 16));
    std::optional<PrettyWriter> writer(std::in_place, result.text, max_output);
    std::string failure;
    bool ok = parse(body, *writer, failure);
    if (!ok && writer->number_overflow()) {
        // Rare, so the common body pays nothing for it: a second pass with the wide numbers
        // standing in for numbers the parser takes, written back as received.
        std::vector<std::string> originals;
        const std::string copy = stand_in_wide_numbers(body, originals);
        result.text.clear();
        failure.clear();
        writer.emplace(result.text, max_output);
        WideNumberSax<PrettyWriter> wide(*writer, originals);
        ok = parse(copy, wide, failure);
    }
    if (!ok) {
        result.outcome = PrettyJson::Outcome::NotJson;
        result.error = writer->error().empty() ? failure : writer->error();
        std::string().swap(result.text);
    } else if (writer->overflowed()) {
        result.outcome = PrettyJson::Outcome::TooLarge;
        std::string().swap(result.text);
    } else {
        result.outcome = PrettyJson::Outcome::Written;
    }
    return result;
}

std::string pretty_json_object(const std::vector<std::pair<std::string, std::string>> &fields)
{
    if (fields.empty())
        return "{}";
    std::string out = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out.append(i ? ",\n    " : "\n    ");
        append_quoted(out, fields[i].first);
        out.append(": ");
        append_quoted(out, fields[i].second);
    }
    out.append("\n}");
    return out;
}

} // namespace corvane
