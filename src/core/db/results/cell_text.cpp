/*
 * Turns one BSON value into cell text. bson_cell_text_utf8 first offers the value to
 * append_scalar, which writes everything except a document or array and returns false for those
 * two. append_container then walks them, handing each child back to append_scalar in nested mode,
 * where texts and special types are quoted. The helpers append to an output string the caller
 * owns, and nothing is kept between calls.
 */
#include "core/db/results/cell_text.h"

#include "core/db/mongo/relaxed_literal.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace corvane {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_hex(std::string &out, const std::uint8_t *data, std::uint32_t size)
{
    out.reserve(out.size() + 2 * std::size_t{size});
    for (std::uint32_t i = 0; i < size; ++i) {
        out += HEX_DIGITS[data[i] >> 4];
        out += HEX_DIGITS[data[i] & 0xF];
    }
}

template <typename Int> void append_integer(std::string &out, Int value)
{
    // The longest value is the smallest 64-bit integer, 20 characters with its sign, so to_chars
    // cannot run out of room. It writes no terminating NUL, which is why the append stops at
    // r.ptr.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t days, std::int64_t &year, unsigned &month, unsigned &day)
{
    // Moves day 0 to 0000-03-01. With years starting in March the leap day is the last day of a
    // year, so month lengths need no leap-year case. 1970-01-01 becomes 719468.
    days += 719468;
    // An era is 400 years or 146097 days. Division truncates toward zero, so negative days are
    // shifted first to round down; doe then stays within 0 to 146096. For 719468 the era is 4 and
    // doe is 135080.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last term keeps day 146096, the leap day
    // that closes an era, in year 399 instead of 400. For 135080 this gives 369, and doy becomes
    // 306.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counted from March, five months in a row span 153 days, so this line and the next map a day
    // to its month without a table. Day 306 gives mp 10 and day 1, and month 10 - 9 = 1 is
    // January.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began before them, hence the extra
    // one: 369 + 1600 + 1 = 1970.
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// Scalars: the same text at the top level and (quoted unless a literal) inside documents.
// Returns false for a document or array, which the caller writes itself.
bool append_scalar(std::string &out, const bson_iter_t &iter, bool nested)
{
    // For values that have no literal form of their own. Numbers, booleans and null bypass it and
    // look the same at both levels.
    const auto quoted = [&out, nested](const std::string &text) {
        if (nested)
            append_relaxed_text(out, text);
        else
            out += text;
    };
    switch (bson_iter_type(&iter)) {
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        // The length is passed along everywhere below because a BSON string may hold NUL bytes,
        // which would cut a plain C string short.
        const char *text = bson_iter_utf8(&iter, &length);
        if (nested)
            append_relaxed_text(out, std::string_view(text, length));
        else
            out.append(text, length);
        return true;
    }
    case BSON_TYPE_INT32:
        append_integer(out, bson_iter_int32(&iter));
        return true;
    case BSON_TYPE_INT64:
        append_integer(out, bson_iter_int64(&iter));
        return true;
    case BSON_TYPE_DOUBLE:
        append_relaxed_double(out, bson_iter_double(&iter));
        return true;
    case BSON_TYPE_BOOL:
        out += bson_iter_bool(&iter) ? "True" : "False";
        return true;
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
        out += "None";
        return true;
    case BSON_TYPE_OID: {
        // 24 hex digits and the terminating NUL that bson_oid_to_string writes.
        char hex[25];
        bson_oid_to_string(bson_iter_oid(&iter), hex);
        quoted(hex);
        return true;
    }
    case BSON_TYPE_DATE_TIME:
        quoted(iso_utc_millis(bson_iter_date_time(&iter)));
        return true;
    case BSON_TYPE_BINARY: {
        bson_subtype_t subtype{};
        std::uint32_t size = 0;
        const std::uint8_t *data = nullptr;
        bson_iter_binary(&iter, &subtype, &size, &data);
        std::string hex;
        append_hex(hex, data, size);
        quoted(hex);
        return true;
    }
    case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t value{};
        char text[BSON_DECIMAL128_STRING];
        bson_iter_decimal128(&iter, &value);
        bson_decimal128_to_string(&value, text);
        quoted(text);
        return true;
    }
    case BSON_TYPE_REGEX: {
        const char *options = nullptr;
        const char *pattern = bson_iter_regex(&iter, &options);
        quoted(std::string("/") + pattern + "/" + (options ? options : ""));
        return true;
    }
    case BSON_TYPE_CODE: {
        std::uint32_t length = 0;
        const char *code = bson_iter_code(&iter, &length);
        quoted(std::string(code, length));
        return true;
    }
    case BSON_TYPE_CODEWSCOPE: {
        std::uint32_t length = 0, scope_length = 0;
        const std::uint8_t *scope = nullptr;
        const char *code = bson_iter_codewscope(&iter, &length, &scope_length, &scope);
        // Only the code is shown; the scope is fetched because the call returns both together.
        quoted(std::string(code, length));
        return true;
    }
    case BSON_TYPE_SYMBOL: {
        std::uint32_t length = 0;
        const char *symbol = bson_iter_symbol(&iter, &length);
        quoted(std::string(symbol, length));
        return true;
    }
    case BSON_TYPE_TIMESTAMP: {
        std::uint32_t seconds = 0, increment = 0;
        bson_iter_timestamp(&iter, &seconds, &increment);
        std::string text = "Timestamp(";
        append_integer(text, seconds);
        text += ", ";
        append_integer(text, increment);
        text += ')';
        quoted(text);
        return true;
    }
    case BSON_TYPE_DBPOINTER: {
        std::uint32_t length = 0;
        const char *collection = nullptr;
        const bson_oid_t *oid = nullptr;
        bson_iter_dbpointer(&iter, &length, &collection, &oid);
        char hex[25];
        bson_oid_to_string(oid, hex);
        std::string text = "DBPointer(";
        // The collection name is quoted inside the text already. In nested mode the whole
        // DBPointer text is quoted once more, so reading the line back yields this exact text.
        append_relaxed_text(text, std::string_view(collection, length));
        text += ", ";
        text += hex;
        text += ')';
        quoted(text);
        return true;
    }
    case BSON_TYPE_MINKEY:
        quoted("MinKey");
        return true;
    case BSON_TYPE_MAXKEY:
        quoted("MaxKey");
        return true;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
        return false;
    default: // BSON_TYPE_EOD and types this library does not know
        quoted("None");
        return true;
    }
}

// Documents and arrays with an explicit stack: a server may send nesting of any depth.
void append_container(std::string &out, const bson_iter_t &iter)
{
    // One open container: the position among its children, which closing bracket it needs, and
    // whether a comma is due before the next child.
    struct Frame
    {
        bson_iter_t children;
        bool array;
        bool first;
    };
    std::vector<Frame> stack;
    const auto open = [&stack, &out](const bson_iter_t &at) {
        Frame frame{};
        frame.array = bson_iter_type(&at) == BSON_TYPE_ARRAY;
        frame.first = true;
        out += frame.array ? '[' : '{';
        // A malformed embedded value (the outer document's validation missed it) is written
        // as empty rather than walked.
        if (bson_iter_recurse(&at, &frame.children))
            stack.push_back(frame);
        else
            out += frame.array ? ']' : '}';
    };
    open(iter);
    while (!stack.empty()) {
        Frame &top = stack.back();
        // The iterator stops at the end and also at corrupt data. Both close the bracket, so the
        // brackets stay balanced.
        if (!bson_iter_next(&top.children)) {
            out += top.array ? ']' : '}';
            stack.pop_back();
            continue;
        }
        if (!top.first)
            out += ", ";
        top.first = false;
        if (!top.array) {
            append_relaxed_text(out, std::string_view(bson_iter_key(&top.children),
                                                      bson_iter_key_len(&top.children)));
            out += ": ";
        }
        const bson_iter_t child = top.children; // `top` dies when open() grows the stack
        // A nested container becomes the new top and is finished before its parent goes on. The
        // parent's iterator waits in its frame, already on this child, so the next step there
        // moves to the sibling.
        if (!append_scalar(out, child, true))
            open(child);
    }
}

} // namespace

std::string iso_utc_millis(std::int64_t millis)
{
    constexpr std::int64_t ms_per_day = 86400000;
    std::int64_t days = millis / ms_per_day;
    std::int64_t rest = millis % ms_per_day;
    // Division truncates toward zero, so dates before 1970 leave a negative remainder; borrowing
    // one day makes it a time of day again. For -1 the rest becomes 86399999 and the day -1, which
    // is 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += ms_per_day;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    const auto ms = static_cast<unsigned>(rest % 1000);
    const auto seconds = static_cast<unsigned>(rest / 1000);
    char buf[64];
    // Years outside 0000-9999 take the expanded form that ISO 8601 and JavaScript use.
    const auto y = static_cast<long long>(year);
    // The width 7 counts the sign, so year 10000 is written as +010000 and year -1 as -000001. A
    // 64-bit millisecond count reaches about 292 million years, so the whole text stays far below
    // 64 bytes.
    int n = (year >= 0 && year <= 9999) ? std::snprintf(buf, sizeof buf, "%04lld", y)
                                        : std::snprintf(buf, sizeof buf, "%+07lld", y);
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n),
                       "-%02u-%02uT%02u:%02u:%02u.%03uZ", month, day, seconds / 3600,
                       seconds / 60 % 60, seconds % 60, ms);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string bson_cell_text_utf8(const bson_iter_t &iter)
{
    std::string out;
    if (!append_scalar(out, iter, false))
        append_container(out, iter);
    return out;
}

QString bson_cell_text(const bson_iter_t &iter)
{
    // fromStdString decodes UTF-8 and puts replacement characters where bytes are invalid, while
    // the UTF-8 variant keeps those bytes.
    return QString::fromStdString(bson_cell_text_utf8(iter));
}

} // namespace corvane
