// The text a MongoDB value shows in a results cell and in the export. Pure functions; any thread.
#pragma once

#include <bson/bson.h>

#include <QString>

#include <cstdint>
#include <string>

namespace corvane {

// Cell text of the value at `iter` (a field that a document lacks is the caller's empty text):
// texts as they are; "True"/"False"; "None" for null and undefined; integers as digits; doubles
// in the shortest form that reads back to the same number ("1.0", "1e+16", "nan", "inf");
// ObjectId as 24 lower-case hex digits; dates as ISO 8601 UTC with milliseconds
// ("2024-01-02T03:04:05.678Z", years outside 0-9999 as a sign and six digits); binary data as
// lower-case hex of its bytes (any subtype); decimal128 as libbson writes it; regular expressions
// as /pattern/options; JavaScript code and symbols as their text; timestamps as
// "Timestamp(seconds, increment)"; DBPointer as "DBPointer('collection', <hex>)"; "MinKey" and
// "MaxKey". Documents and arrays are one line in the relaxed literal notation; inside them texts,
// numbers, booleans and null are literals and every other value is written as a quoted text of
// its own cell text, so the whole line reads back through read_relaxed_literal.
QString bson_cell_text(const bson_iter_t &iter);

// The same as UTF-8 bytes (invalid UTF-8 of a top-level text is passed through unchanged).
std::string bson_cell_text_utf8(const bson_iter_t &iter);

// ISO 8601 UTC with milliseconds of a BSON date (milliseconds since the Unix epoch).
std::string iso_utc_millis(std::int64_t millis_since_epoch);

} // namespace corvane
