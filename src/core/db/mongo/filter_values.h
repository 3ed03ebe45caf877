// MongoDB shell values in a filter read from the editor (ObjectId("..."), ISODate("..."), a
// regular expression inside an array): JSON
// has no type for them, so they travel inside Json as binary values with a subtype of ours. No
// JSON or relaxed-notation reading makes a binary value, so a member a user wrote (such as
// "$oid") can never turn into one. Pure; any thread.
#pragma once

#include "core/json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

inline constexpr std::uint64_t OBJECT_ID_SUBTYPE = 1; // 12 bytes
inline constexpr std::uint64_t DATE_SUBTYPE
    = 2; // 8 bytes: milliseconds since the epoch, big-endian
inline constexpr std::uint64_t REGEX_SUBTYPE = 3; // the pattern, a NUL, the options

Json object_id_value(const std::array<std::uint8_t, 12> &bytes);
Json date_value(std::int64_t millis_since_epoch);
// `pattern` holds no NUL; `options` are flag letters.
Json regex_value(const std::string &pattern, const std::string &options);

// The value's parts when it is one of the above.
std::optional<std::array<std::uint8_t, 12>> object_id_of(const Json &value);
std::optional<std::int64_t> date_of(const Json &value);
struct RegexParts
{
    std::string pattern;
    std::string options;
};
std::optional<RegexParts> regex_of(const Json &value);

} // namespace corvane
