/*
 * Reads literal text typed by a user into Json values: Python literals in strict mode, and the
 * MongoDB shell's forms as well in shell mode. A Reader walks the text with one cursor; its read
 * functions call each other by the next character, move the cursor past what they accept and
 * return false to give up. The first failure noted, with its byte offset, survives the way back to
 * the caller. Filter text is tried as plain JSON first and goes to a shell-mode Reader only when
 * that fails. read_filter() turns a final failure into an Error naming line and column.
 */
#include "core/db/mongo/relaxed_literal.h"

#include "core/db/mongo/filter_values.h"
#include "core/db/mongo/utf8_sequence.h"
#include "core/error.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace corvane {

namespace {

// Expects a code point already checked to be at most 0x10FFFF and no surrogate. The lead byte
// carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Recursive descent, bounded by MAX_LITERAL_DEPTH. Outside brackets Python ends a logical line
// at a line break, so only blanks may separate a sign from its number there.
class Reader
{
public:
    // `shell`: also the MongoDB shell's forms (see read_filter_text).
    Reader(std::string_view text, bool shell)
        : s_(text)
        , shell_(shell)
    {}

    // Runs once per Reader: neither the cursor nor the noted failure is reset.
    std::optional<Json> read_document()
    {
        // The whole text is checked before any reading. The readers below can then copy bytes from
        // 0x80 up without decoding them, and a '\0' from peek() can only mean the end of the text.
        for (std::size_t i = 0; i < s_.size();) {
            char32_t cp = 0;
            const std::size_t len = decode_utf8(s_, i, cp);
            if (len == 0 || cp == 0) {
                fail(i, cp == 0 && len != 0 ? "a NUL character" : "bytes that are not UTF-8");
                return std::nullopt;
            }
            i += len;
        }
        // The order matters: blanks may come before line breaks, but not after them. " \n{}" is
        // read, while "\n {}" stops at the blank, since no value starts with one.
        while (peek() == ' ' || peek() == '\t')
            ++pos_;
        while (peek() == '\n' || peek() == '\r')
            ++pos_;
        Json value;
        if (!read_value(value, 0)) {
            // Takes effect only when no inner reader gave a reason, as with "-0x", where
            // read_number() returns a bare false.
            fail(pos_, "unexpected text");
            return std::nullopt;
        }
        for (; pos_ < s_.size(); ++pos_) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\f' && c != '\n' && c != '\r') {
                fail(pos_, "text after the value");
                return std::nullopt;
            }
        }
        return value;
    }

    // Where reading stopped and why; only meaningful after read_document() failed.
    std::size_t stop() const { return stop_; }
    const char *reason() const { return reason_; }

private:
    // Notes the first failure: the innermost reader that refuses notes it before its callers.
    bool fail(std::size_t at, const char *reason)
    {
        if (!reason_) {
            stop_ = at;
            reason_ = reason;
        }
        // The constant false lets callers write "return fail(...)" or "condition || fail(...)".
        return false;
    }

    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    // `depth` is the number of brackets open around the cursor. At 0 a line break stops the
    // skipping; inside brackets it is a blank like the others. A caller that has just passed an
    // opening bracket must therefore hand in depth + 1.
    void skip_space(int depth)
    {
        for (; pos_ < s_.size(); ++pos_) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\f' || (depth > 0 && (c == '\n' || c == '\r')))
                continue;
            break;
        }
    }

    // `member`: the value of an object member (where a regular expression becomes the
    // {"$regex": ...} document a query operator takes).
    bool read_value(Json &out, int depth, bool member = false)
    {
        const char c = peek();
        if (c == '\'' || c == '"')
            return read_string(out);
        if (c == '/' && shell_)
            return read_regex(out, member);
        if (c == '[')
            return read_sequence(out, ']', depth);
        if (c == '(')
            return read_sequence(out, ')', depth);
        if (c == '{')
            return read_object(out, depth);
        // One sign at most, and it must belong to a number: "- 5" gives -5, while "--5" and "-(5)"
        // are refused.
        if (c == '+' || c == '-') {
            ++pos_;
            skip_space(depth);
            const char d = peek();
            if (!is_digit(d) && d != '.')
                return fail(pos_, "expected a number after the sign");
            return read_number(out, c == '-');
        }
        if (is_digit(c) || c == '.') {
            // read_number() may move the cursor before it gives up, so the start is kept to make
            // the message point at the number's first character.
            const std::size_t start = pos_;
            return read_number(out, false) || fail(start, "not a number");
        }
        return read_word(out, depth);
    }

    bool read_sequence(Json &out, char close, int depth)
    {
        // The bracket at the cursor would be level depth + 1, so the outermost one, read at depth
        // 0, counts as level 1. The check comes before the bracket is consumed, which puts the
        // reported position on it.
        if (depth + 1 > MAX_LITERAL_DEPTH)
            return fail(pos_, "nesting deeper than 200 levels");
        ++pos_;
        out = Json::array();
        bool comma = false;
        skip_space(depth + 1);
        // "()" and "(x)" are no arrays: only a comma makes parentheses a tuple.
        if (peek() == close && close == ']') {
            ++pos_;
            return true;
        }
        // "()" also gets here and fails in read_value(), because ")" starts no value. The same
        // goes for "[,]": an item must come before each comma.
        for (;;) {
            Json item;
            if (!read_value(item, depth + 1))
                return false;
            out.push_back(std::move(item));
            skip_space(depth + 1);
            if (peek() == ',') {
                ++pos_;
                comma = true;
                skip_space(depth + 1);
                // A single trailing comma is allowed: "[1,]" has one item, and "(1,)" is the
                // one-item tuple that "(1)" is not.
                if (peek() == close)
                    break;
                continue;
            }
            if (peek() == close)
                break;
            return fail(pos_, close == ']' ? "expected \",\" or \"]\"" : "expected \",\" or \")\"");
        }
        ++pos_;
        // The cursor is already past the closing bracket, hence pos_ - 1 to report the bracket
        // itself.
        return close == ']' || comma || fail(pos_ - 1, "parentheses without a comma");
    }

    bool read_object(Json &out, int depth)
    {
        if (depth + 1 > MAX_LITERAL_DEPTH)
            return fail(pos_, "nesting deeper than 200 levels");
        ++pos_;
        out = Json::object();
        skip_space(depth + 1);
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            Json key;
            if (peek() == '\'' || peek() == '"') {
                if (!read_string(key))
                    return false;
            } else if (!shell_ || !read_bare_key(key)) {
                // read_bare_key() refuses without moving the cursor or noting a reason, so this
                // message points at the start of the key in both modes.
                return fail(pos_, "expected a quoted key");
            }
            skip_space(depth + 1);
            if (peek() != ':')
                return fail(pos_, "expected \":\"");
            ++pos_;
            skip_space(depth + 1);
            Json item;
            // The member flag reaches only the direct value. In {"a": [/x/]} the array reads its
            // items with the flag off, so that /x/ becomes a BSON regular expression.
            if (!read_value(item, depth + 1, true))
                return false;
            // As in a Python dict, a repeated key keeps its first place and takes the last value.
            out[key.get_ref<const std::string &>()] = std::move(item);
            skip_space(depth + 1);
            if (peek() == ',') {
                ++pos_;
                skip_space(depth + 1);
                if (peek() == '}')
                    break;
                continue;
            }
            if (peek() == '}')
                break;
            return fail(pos_, "expected \",\" or \"}\"");
        }
        ++pos_;
        return true;
    }

    // A shell regular expression literal, /pattern/flags: a "/" ends it unless a backslash
    // escapes it or it stands inside a [character class]. An escaped "/" is a plain "/" in the
    // pattern; every other escape stays for the server's regular expression engine. The flags
    // are those MongoDB's $options knows. As a member value it becomes {"$regex": pattern,
    // "$options": flags} (no "$options" without flags); inside an array ($in, $nin, $all), where
    // a document would be matched as a document, a BSON regular expression.
    bool read_regex(Json &out, bool member)
    {
        // Failures about the whole literal are reported at its opening "/", not where the text or
        // line ran out.
        const std::size_t start = pos_++;
        std::string pattern;
        bool in_class = false;
        for (;;) {
            const char c = peek();
            if (pos_ >= s_.size() || c == '\n' || c == '\r')
                return fail(start, "a regular expression without its closing \"/\"");
            ++pos_;
            if (c == '\\') {
                if (pos_ >= s_.size() || peek() == '\n' || peek() == '\r')
                    return fail(start, "a regular expression without its closing \"/\"");
                // Both characters of an escape are consumed here, so an escaped bracket never
                // changes in_class and an escaped "/" never ends the pattern. "\/" adds "/" alone,
                // "\d" adds both characters.
                if (peek() != '/')
                    pattern += c;
                pattern += s_[pos_++];
                continue;
            }
            if (c == '/' && !in_class)
                break;
            if (c == '[')
                in_class = true;
            else if (c == ']')
                in_class = false;
            pattern += c;
        }
        if (pattern.empty())
            return fail(start, "an empty regular expression");
        std::string flags;
        // Setting bit 0x20 folds capitals onto small letters, so the loop also takes capitals.
        // "/x/I" is then refused as an unknown flag instead of ending the literal before the "I".
        while (pos_ < s_.size() && ((s_[pos_] | 0x20) >= 'a' && (s_[pos_] | 0x20) <= 'z')) {
            const char flag = s_[pos_];
            if (std::string_view("imsx").find(flag) == std::string_view::npos)
                return fail(pos_, "a regular expression flag other than i, m, s and x");
            if (flags.find(flag) != std::string::npos)
                return fail(pos_, "a regular expression flag given twice");
            flags += flag;
            ++pos_;
        }
        // BSON wants regular expression options in alphabetical order: "/x/mi" gives "im".
        std::sort(flags.begin(), flags.end());
        if (!member) {
            out = regex_value(pattern, flags);
            return true;
        }
        out = Json::object();
        out["$regex"] = std::move(pattern);
        if (!flags.empty())
            out["$options"] = std::move(flags);
        return true;
    }

    // The cast makes bytes from 0x80 up compare as large values even where char is signed. Digits
    // are left out here; read_bare_key() accepts them from the second character on, so a1 is a key
    // and 1a is not.
    static bool is_key_start(char c)
    {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || c == '_' || c == '$' || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
    }

    // A key without quotes, as the shell takes it: a JavaScript name ($ and _ included; any
    // non-ASCII letter is let through as part of it).
    bool read_bare_key(Json &out)
    {
        if (!is_key_start(peek()))
            return false;
        const std::size_t start = pos_;
        // A dot ends the name, so a dotted path needs quotes: a.b: 1 stops at the dot with a
        // missing ":".
        while (pos_ < s_.size() && (is_key_start(s_[pos_]) || is_digit(s_[pos_])))
            ++pos_;
        out = std::string(s_.substr(start, pos_ - start));
        return true;
    }

    // Takes exactly `count` digits or none: the cursor moves only on success. Eight digits, the
    // longest request, just fill the 32 bits of cp. "41" gives 4 * 16 + 1 = 65.
    bool read_hex_digits(std::size_t count, char32_t &cp)
    {
        if (s_.size() - pos_ < count)
            return false;
        cp = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const int v = hex_value(s_[pos_ + k]);
            if (v < 0)
                return false;
            cp = cp * 16 + static_cast<char32_t>(v);
        }
        pos_ += count;
        return true;
    }

    // Starts on the character after the backslash, which the caller has checked to exist. Simple
    // escapes append their character and return at once; numeric ones leave the switch with cp set
    // and share the range check and the UTF-8 encoding at the end.
    bool read_escape(std::string &text)
    {
        const char e = s_[pos_];
        char32_t cp = 0;
        switch (e) {
        // A backslash before a line break joins the lines and adds nothing to the text. "\r\n"
        // counts as one break; its "\n" left behind would end the string as unclosed.
        case '\n':
            ++pos_;
            return true;
        case '\r':
            ++pos_;
            if (peek() == '\n')
                ++pos_;
            return true;
        case '\\':
        case '\'':
        case '"':
            text += e;
            ++pos_;
            return true;
        case 'a':
            text += '\a';
            ++pos_;
            return true;
        case 'b':
            text += '\b';
            ++pos_;
            return true;
        case 'f':
            text += '\f';
            ++pos_;
            return true;
        case 'n':
            text += '\n';
            ++pos_;
            return true;
        case 'r':
            text += '\r';
            ++pos_;
            return true;
        case 't':
            text += '\t';
            ++pos_;
            return true;
        case 'v':
            text += '\v';
            ++pos_;
            return true;
        // The two digits name a code point, not a raw byte: "\xE9" is U+00E9 and is stored as the
        // two bytes C3 A9, which keeps the text valid UTF-8.
        case 'x':
            ++pos_;
            if (!read_hex_digits(2, cp))
                return false;
            break;
        case 'u':
            ++pos_;
            if (!read_hex_digits(4, cp))
                return false;
            break;
        case 'U':
            ++pos_;
            if (!read_hex_digits(8, cp))
                return false;
            break;
        case 'N':
            return false;
        default:
            if (e >= '0' && e <= '7') {
                // Up to three octal digits: "\101" is 1 * 64 + 0 * 8 + 1 = 65, "A". In "\1012" the
                // final 2 is ordinary text.
                for (int k = 0; k < 3 && peek() >= '0' && peek() <= '7'; ++k, ++pos_)
                    cp = cp * 8 + static_cast<char32_t>(peek() - '0');
                break;
            }
            // Python keeps an unknown escape as written; the character after the backslash is
            // then read as usual.
            text += '\\';
            return true;
        }
        // A lone surrogate has no UTF-8 form (and Python does not pair two escaped halves).
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        append_utf8(text, cp);
        return true;
    }

    // Only the quote character that opened the text closes it, so the other kind may stand inside
    // unescaped. `out` is set only once the closing quote has been found.
    bool read_string(Json &out)
    {
        const std::size_t start = pos_;
        const char quote = s_[pos_++];
        std::string text;
        for (;;) {
            if (pos_ >= s_.size())
                return fail(start, "a text without its closing quote");
            const char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                break;
            }
            // Refused inside brackets too: depth plays no part within a text, and only an escaped
            // line break may cross lines.
            if (c == '\n' || c == '\r')
                return fail(start, "a text without its closing quote");
            if (c == '\\') {
                // The backslash's own offset is kept, because read_escape() may have moved past it
                // before refusing.
                const std::size_t escape = pos_;
                ++pos_;
                if (pos_ >= s_.size() || !read_escape(text))
                    return fail(escape, "an escape that is not allowed");
                continue;
            }
            text += c;
            ++pos_;
        }
        out = std::move(text);
        return true;
    }

    // The sign comes apart from an unsigned magnitude, so the range runs from -2^63 to 2^64 - 1.
    // Results from 0 up are stored unsigned, and a negative zero is plain 0. False means the value
    // is below that range.
    static bool make_integer(Json &out, bool negative, std::uint64_t magnitude)
    {
        constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
        if (!negative || magnitude == 0) {
            out = magnitude;
        } else if (magnitude < min_magnitude) {
            out = -static_cast<std::int64_t>(magnitude);
        } else if (magnitude == min_magnitude) {
            // 2^63 has no positive std::int64_t form, so casting and negating as above would not
            // work; -9223372036854775808 is set directly.
            out = std::numeric_limits<std::int64_t>::min();
        } else {
            return false;
        }
        return true;
    }

    // Starts on a digit or a dot, with the sign already consumed. A fraction or an exponent makes
    // the result a double, anything else an integer. Several refusals return false without a
    // reason and leave the message to the callers.
    bool read_number(Json &out, bool negative)
    {
        const std::size_t start = pos_;
        if (peek() == '0' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'X')) {
            pos_ += 2;
            std::uint64_t magnitude = 0;
            const std::size_t digits = pos_;
            for (int v = 0; pos_ < s_.size() && (v = hex_value(s_[pos_])) >= 0; ++pos_) {
                // Checked before the multiplication: at most 2^60 - 1 may be held here, and (2^60
                // - 1) * 16 + 15 is exactly 2^64 - 1. Leading zeros do not count towards the
                // limit.
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() >> 4))
                    return false;
                magnitude = magnitude * 16 + static_cast<std::uint64_t>(v);
            }
            // "0x" with no digit after it is refused; "0x1F" gives 31.
            return pos_ > digits && make_integer(out, negative, magnitude);
        }
        while (is_digit(peek()))
            ++pos_;
        const std::size_t int_end = pos_;
        bool fraction = false;
        if (peek() == '.') {
            ++pos_;
            fraction = true;
            while (is_digit(peek()))
                ++pos_;
            // Length 1 means the dot stood alone. "5." and ".5" both pass.
            if (pos_ - start == 1)
                return fail(start, "not a number");
        }
        if (peek() == 'e' || peek() == 'E') {
            std::size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == '+' || s_[p] == '-'))
                ++p;
            // The exponent is consumed only if a digit follows. In "1e+" the cursor stays on the
            // "e": the number is the integer 1, and the caller then refuses the leftover. "1e5" is
            // a double even without a dot.
            if (p < s_.size() && is_digit(s_[p])) {
                while (p < s_.size() && is_digit(s_[p]))
                    ++p;
                pos_ = p;
                fraction = true;
            }
        }
        if (fraction) {
            double value = 0;
            const auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, value);
            // Out of range (Python's inf or a rounded-away 0.0) is refused rather than guessed.
            if (ec != std::errc() || end != s_.data() + pos_ || !std::isfinite(value))
                return false;
            // Negating the double keeps the sign of zero, so "-0.0" stays -0.0, unlike the integer
            // "-0".
            out = negative ? -value : value;
            return true;
        }
        const std::string_view digits = s_.substr(start, int_end - start);
        // "007" is refused, but "0" and "000" pass as zero.
        if (digits.size() > 1 && digits[0] == '0' && digits.find_first_not_of('0') != digits.npos)
            return false; // Python refuses leading zeros on a non-zero integer
        std::uint64_t magnitude = 0;
        const auto [end, ec]
            = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        // The range error covers integers above 2^64 - 1, which are refused rather than turned
        // into a double.
        if (ec != std::errc() || end != digits.data() + digits.size())
            return false;
        return make_integer(out, negative, magnitude);
    }

    // Takes the longest run of word characters before comparing, so "Trueish" is one unknown word
    // and not True with text behind it. Any character that starts no other value ends up here too,
    // as an empty word.
    bool read_word(Json &out, int depth)
    {
        const std::size_t start = pos_;
        while (pos_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (!(c >= 0x80 || c == '_' || is_digit(static_cast<char>(c))
                  || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')))
                break;
            ++pos_;
        }
        // A view into the text itself, so it stays valid as the name in read_shell_call() while
        // the cursor moves on.
        const std::string_view word = s_.substr(start, pos_ - start);
        if (word == "True" || (shell_ && word == "true"))
            out = true;
        else if (word == "False" || (shell_ && word == "false"))
            out = false;
        else if (word == "None" || (shell_ && word == "null"))
            out = nullptr;
        else if (shell_ && (word == "ObjectId" || word == "ISODate" || word == "NumberLong"))
            return read_shell_call(out, word, depth);
        else
            return fail(start, word.empty() ? "unexpected character" : "an unknown word");
        return true;
    }

    // ObjectId("<24 hex digits>"), ISODate("<ISO 8601 date or time>") (UTC unless the text
    // names an offset), NumberLong(<integer>) or NumberLong("<integer>").
    bool read_shell_call(Json &out, std::string_view name, int depth)
    {
        skip_space(depth);
        if (peek() != '(')
            return fail(pos_, "expected \"(\"");
        ++pos_;
        skip_space(depth + 1);
        // Complaints about the content come after the whole call has been read, so the argument's
        // position is kept for them.
        const std::size_t argument = pos_;
        Json value;
        if (peek() == '\'' || peek() == '"') {
            if (!read_string(value))
                return false;
        } else if (name == "NumberLong") {
            // Any value is let through here and its type is judged after the ")": NumberLong(5.0)
            // is read in full, then refused because a double is no integer.
            if (!read_value(value, depth + 1))
                return false;
        } else {
            return fail(pos_, "expected a quoted text");
        }
        skip_space(depth + 1);
        if (peek() != ')')
            return fail(pos_, "expected \")\"");
        ++pos_;
        if (name == "NumberLong") {
            if (value.is_number_integer())
                out = std::move(value);
            else if (value.is_string())
                out = read_integer_text(value.get_ref<const std::string &>());
            // `out` arrives as a fresh null from the callers. It is still null here if the
            // argument was neither integer nor text, or if read_integer_text() gave up, so one
            // test covers these cases.
            if (!out.is_number_integer())
                return fail(argument, "NumberLong needs an integer");
            return true;
        }
        const std::string &text = value.get_ref<const std::string &>();
        if (name == "ObjectId") {
            std::array<std::uint8_t, 12> bytes{};
            // The length test sits ahead of the store, so a text of any other length fails in the
            // first round and i / 2 stays below 12. A pair such as "5f" gives 5 * 16 + 15 = 95.
            for (std::size_t i = 0; i < text.size(); i += 2) {
                const int high = hex_value(text[i]);
                const int low = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
                if (text.size() != 24 || high < 0 || low < 0)
                    return fail(argument, "ObjectId needs 24 hexadecimal digits");
                bytes[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
            }
            // An empty text never enters the loop and is caught only here.
            if (text.size() != 24)
                return fail(argument, "ObjectId needs 24 hexadecimal digits");
            out = object_id_value(bytes);
            return true;
        }
        QDateTime when = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
        if (!when.isValid())
            return fail(argument, "ISODate needs an ISO 8601 date");
        // The shell reads a time without an offset as UTC, not as local time.
        if (when.timeSpec() == Qt::LocalTime)
            when.setTimeSpec(Qt::UTC);
        // Changing the time spec keeps the clock reading: 12:00 without an offset counts as 12:00
        // UTC, while 12:00+02:00 is 10:00 UTC. The value handed on is in milliseconds since the
        // Unix epoch.
        out = date_value(when.toMSecsSinceEpoch());
        return true;
    }

    // The whole text must be one integer in the std::int64_t range. std::from_chars skips no
    // blanks and takes no plus sign, so " 5", "5 " and "+5" are refused. A null Json stands for
    // failure.
    static Json read_integer_text(const std::string &text)
    {
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty())
            return Json();
        return value;
    }

    // Only a view: the text must outlive the Reader.
    std::string_view s_;
    bool shell_;
    std::size_t pos_ = 0;
    std::size_t stop_ = 0;
    // Null until a failure is noted, which is how fail() tells the first one from later ones.
    const char *reason_ = nullptr;
};

} // namespace

// Shell forms are refused here, so "true" or an unquoted key gives no value. The stop position is
// dropped with the Reader; callers learn only that reading failed.
std::optional<Json> read_relaxed_literal(std::string_view text)
{
    return Reader(text, false).read_document();
}

FilterReading read_filter_text(std::string_view text)
{
    if (text == "{}")
        return {Json::object(), 0, {}};
    // The parser calls the guard at each opening bracket with the number of brackets already open,
    // 0 for the outermost, so this limit matches the Reader's. Returning false merely drops parts
    // of the value, which is why too_deep is tested again after parsing.
    bool too_deep = false;
    const Json::parser_callback_t guard
        = [&too_deep](int depth, Json::parse_event_t event, Json &) {
              if ((event == Json::parse_event_t::object_start
                   || event == Json::parse_event_t::array_start)
                  && depth >= MAX_LITERAL_DEPTH)
                  too_deep = true;
              return !too_deep;
          };
    // With exceptions off, a syntax error comes back as a discarded value, which sends the text on
    // to the shell reader.
    Json parsed = Json::parse(text, guard, /*allow_exceptions=*/false);
    if (!parsed.is_discarded() && !too_deep)
        return {std::move(parsed), 0, {}};
    // A failure reported to the user is always this Reader's; the JSON parser's own position is
    // not used.
    Reader shell(text, true);
    if (auto value = shell.read_document())
        return {std::move(*value), 0, {}};
    return {std::nullopt, shell.stop(), shell.reason() ? shell.reason() : "unexpected text"};
}

std::string reading_stop_text(std::string_view text, std::size_t stop, const std::string &reason)
{
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < stop && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // Columns count characters, not bytes.
    std::size_t column = 1;
    // UTF-8 continuation bytes have the form 10xxxxxx and add 0, so a two-byte letter moves the
    // column by one.
    for (std::size_t i = line_start; i < stop && i < text.size(); ++i)
        column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return "reading stopped at line " + std::to_string(line) + ", column " + std::to_string(column)
           + " (" + reason + ")";
}

// Gives a value or throws, so callers have no empty result to handle.
Json read_filter(const std::string &text)
{
    FilterReading reading = read_filter_text(text);
    if (!reading.value)
        throw Error("The filter cannot be read: "
                        + reading_stop_text(text, reading.stop, reading.reason) + ".",
                    "MongoDB query: read filter");
    return std::move(*reading.value);
}

} // namespace corvane
