// Reads and writes the relaxed literal notation of filters and cells (Python-style literals).
// Pure functions; any thread.
#pragma once

#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Containers nested deeper than this are refused by both filter readings: Python's own parser
// stops at the same depth, and it keeps every later recursive walk of the value (BSON building,
// writing) far from the stack's end.
inline constexpr int MAX_LITERAL_DEPTH = 200;

// The value of `text` in the relaxed notation, or nullopt when it is not one. Accepted: texts in
// single or double quotes with Python's backslash escapes (except \N{...} and surrogate code
// points), True/False/None, integers in decimal or 0x hexadecimal within 64 bits, fractions,
// a leading + or - on numbers, [lists], (tuples, with at least one comma) as arrays, {objects}
// with text keys, and a trailing comma in any container. Every text this accepts reads to the
// same value under Python's ast.literal_eval; the reverse does not hold.
std::optional<Json> read_relaxed_literal(std::string_view text);

// One line: objects as {'key': value, ...}, arrays as [a, b], texts as append_relaxed_text
// writes them, True/False/None, numbers as append_relaxed_double and digits. Reads back through
// read_relaxed_literal to an equal value (except NaN and infinities, which no literal holds).
// Iterative, so any depth is written.
std::string write_relaxed_literal(const Json &value);

// A text in single quotes: backslash before ' and \, \t \n \r, \xNN for the other control
// characters (C0, DEL, C1), \u2028 and \u2029 so the result stays on one line; everything else
// as it is. Invalid UTF-8 sequences become U+FFFD.
void append_relaxed_text(std::string &out, std::string_view utf8);

// The shortest digits that read back to the same double, with ".0" added when they would
// otherwise read as an integer; "nan", "inf" and "-inf" for the values without a literal.
void append_relaxed_double(std::string &out, double value);

// How a filter text read, or where reading stopped (a byte offset into the text) and why.
struct FilterReading
{
    std::optional<Json> value;
    std::size_t stop = 0;
    std::string reason;
};

// A MongoDB filter (or sort, or projection) text: exactly "{}" is the empty filter; otherwise
// JSON, else the relaxed notation widened to what users type in the MongoDB shell: true, false
// and null beside True, False and None; keys without quotes ({age: 30, $or: [...]});
// ObjectId("<24 hex digits>") and ISODate("<ISO 8601>") as the values of filter_values.h;
// NumberLong(<integer>) as the integer; regular expression literals (/^ab/i) as a member's
// {"$regex": "^ab", "$options": "i"}, inside an array as regex_value. Extended JSON is not
// interpreted: "$oid" stays a member
// name. When neither reading accepts the text, the shell reading's stop and reason.
FilterReading read_filter_text(std::string_view text);

// "reading stopped at line L, column C (reason)" for a stop in `text` (columns in characters).
std::string reading_stop_text(std::string_view text, std::size_t stop, const std::string &reason);

// read_filter_text's value; throws corvane::Error naming where reading stopped when there is
// none.
Json read_filter(const std::string &text);

} // namespace corvane
