/*
 * Turns JSON into the compact text a request sends, either by dumping an already built value or by
 * re-serialising typed text without building a document. For typed text the parser drives a writer
 * through SAX events, and the writer appends straight to the body's string, so number spellings
 * and member order survive. A number too large for a double ends the first pass; the text is then
 * parsed again from a copy with such numbers replaced, through an adapter that is given the
 * originals. Failures leave as Error.
 */
#include "core/http/json_body.h"

#include "core/error.h"
#include "core/http/wide_numbers.h"

#include <charconv>
#include <optional>
#include <vector>

namespace corvane {

namespace {

// SAX handler writing the compact form: no white space, strings escaped the way the library's
// own writer does (quote, backslash and control characters only), numbers as received.
class CompactWriter : public JsonSaxTypes
{
public:
    explicit CompactWriter(std::string &out)
        : out_(out)
    {}

    const std::string &error() const { return error_; }
    bool number_overflow() const { return number_overflow_; }

    bool null() { return scalar("null"); }
    bool boolean(bool value) { return scalar(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) { return integer(value); }
    bool number_unsigned(number_unsigned_t value) { return integer(value); }

    // The converted double is ignored and the source spelling copied: 1.10 stays 1.10, and an
    // integer beyond 64 bits, which the parser reports as a float, keeps all its digits.
    bool number_float(number_float_t, const string_t &raw)
    {
        begin_value();
        for (const char c : raw) {
            const bool kept
                = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E';
            // The parser spells the decimal point in the C locale's way, which may be ",".
            out_.push_back(kept ? c : '.');
        }
        return true;
    }

    bool string(string_t &value)
    {
        begin_value();
        quoted(value);
        return true;
    }

    bool binary(binary_t &) { return false; } // only binary formats produce these

    bool start_object(std::size_t) { return open('{'); }
    bool end_object() { return close('}'); }
    bool start_array(std::size_t) { return open('['); }
    bool end_array() { return close(']'); }

    bool key(string_t &name)
    {
        separate();
        quoted(name);
        out_.push_back(':');
        after_key_ = true;
        return true;
    }

    // Returning false ends the parse. The message is copied because the exception belongs to the
    // parser, and the overflow flag tells from_text whether a second pass is worthwhile.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        error_ = e.what();
        number_overflow_ = is_number_overflow(e);
        return false;
    }

private:
    // A comma before every element or member but the first of its container.
    void separate()
    {
        if (!has_items_.empty()) {
            if (has_items_.back())
                out_.push_back(',');
            has_items_.back() = true;
        }
    }

    // A value after a key takes no comma, since key() already placed it. In {"a":[1,2]} the
    // bracket only clears after_key_, 1 marks the array as non-empty, and 2 gets the comma.
    void begin_value()
    {
        if (after_key_)
            after_key_ = false;
        else
            separate();
    }

    bool scalar(const char *text)
    {
        begin_value();
        out_.append(text);
        return true;
    }

    template <typename T> bool integer(T value)
    {
        begin_value();
        // The longest 64-bit values take 20 characters, sign included, so the conversion always
        // fits.
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, value);
        out_.append(buf, res.ptr);
        return true;
    }

    bool open(char bracket)
    {
        begin_value();
        out_.push_back(bracket);
        has_items_.push_back(false);
        return true;
    }

    bool close(char bracket)
    {
        // The parent's flag was set when this container began, so a following sibling gets its
        // comma.
        has_items_.pop_back();
        out_.push_back(bracket);
        return true;
    }

    void quoted(const std::string &s)
    {
        static constexpr char HEX[] = "0123456789abcdef";
        out_.push_back('"');
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                out_.append("\\\"");
                break;
            case '\\':
                out_.append("\\\\");
                break;
            case '\b':
                out_.append("\\b");
                break;
            case '\f':
                out_.append("\\f");
                break;
            case '\n':
                out_.append("\\n");
                break;
            case '\r':
                out_.append("\\r");
                break;
            case '\t':
                out_.append("\\t");
                break;
            default:
                if (c < 0x20) {
                    out_.append("\\u00");
                    out_.push_back(HEX[c >> 4]);
                    out_.push_back(HEX[c & 0xF]);
                } else {
                    out_.push_back(ch); // UTF-8, already checked by the parser
                }
            }
        }
        out_.push_back('"');
    }

    std::string &out_;
    std::vector<bool> has_items_; // one entry per open container
    bool after_key_ = false;
    std::string error_;
    bool number_overflow_ = false;
};

template <typename Sax> bool parse(std::string_view text, Sax &sax)
{
    try {
        return nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
    } catch (const nlohmann::json::exception &e) {
        throw Error(e.what());
    }
}

} // namespace

// Ill-formed UTF-8 in a string becomes U+FFFD; the library's default handler would throw instead.
JsonBody::JsonBody(const Json &value)
    : text_(value.dump(-1, ' ', false, Json::error_handler_t::replace))
{}

JsonBody JsonBody::from_text(std::string_view text)
{
    JsonBody body;
    std::optional<CompactWriter> writer(std::in_place, body.text_);
    bool ok = parse(text, *writer);
    if (!ok && writer->number_overflow()) {
        std::vector<std::string> originals;
        const std::string copy = stand_in_wide_numbers(text, originals);
        // The first pass stopped midway, so its partial output must go, and a new writer drops the
        // open containers, pending key and error left behind.
        body.text_.clear();
        writer.emplace(body.text_);
        WideNumberSax<CompactWriter> wide(*writer, originals);
        ok = parse(copy, wide);
    }
    if (!ok)
        throw Error(writer->error());
    return body;
}

} // namespace corvane
