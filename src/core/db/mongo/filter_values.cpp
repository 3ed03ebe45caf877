/*
 * Packs object ids, dates and regular expressions into binary Json values and unpacks them again.
 * Each builder marks its bytes with a subtype; the matching reader checks that mark and the layout
 * before decoding, and gives nullopt for other values, so readers can be tried in turn.
 */
#include "core/db/mongo/filter_values.h"

#include <algorithm>

namespace corvane {

Json object_id_value(const std::array<std::uint8_t, 12> &bytes)
{
    return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), OBJECT_ID_SUBTYPE);
}

Json date_value(std::int64_t millis_since_epoch)
{
    // Unsigned, so that the shifts work on the plain bit pattern of dates before 1970: -1 becomes
    // eight 0xFF bytes, which date_of turns back into -1.
    const auto bits = static_cast<std::uint64_t>(millis_since_epoch);
    std::vector<std::uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    return Json::binary(std::move(bytes), DATE_SUBTYPE);
}

Json regex_value(const std::string &pattern, const std::string &options)
{
    std::vector<std::uint8_t> bytes(pattern.begin(), pattern.end());
    // Written even when there are no options, because regex_of splits at the first NUL: "ab" with
    // "i" is stored as 61 62 00 69.
    bytes.push_back(0);
    bytes.insert(bytes.end(), options.begin(), options.end());
    return Json::binary(std::move(bytes), REGEX_SUBTYPE);
}

std::optional<RegexParts> regex_of(const Json &value)
{
    if (!value.is_binary() || !value.get_binary().has_subtype()
        || value.get_binary().subtype() != REGEX_SUBTYPE)
        return std::nullopt;
    const auto &bytes = value.get_binary();
    const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (nul == bytes.end())
        return std::nullopt;
    return RegexParts{std::string(bytes.begin(), nul), std::string(nul + 1, bytes.end())};
}

std::optional<std::array<std::uint8_t, 12>> object_id_of(const Json &value)
{
    // The type is tested first because get_binary() throws on other values; the size test keeps
    // the copy below inside the 12-byte array.
    if (!value.is_binary() || !value.get_binary().has_subtype()
        || value.get_binary().subtype() != OBJECT_ID_SUBTYPE || value.get_binary().size() != 12)
        return std::nullopt;
    std::array<std::uint8_t, 12> bytes{};
    std::copy(value.get_binary().begin(), value.get_binary().end(), bytes.begin());
    return bytes;
}

std::optional<std::int64_t> date_of(const Json &value)
{
    if (!value.is_binary() || !value.get_binary().has_subtype()
        || value.get_binary().subtype() != DATE_SUBTYPE || value.get_binary().size() != 8)
        return std::nullopt;
    // The highest byte comes first: a final 03 E8 gives 3 * 256 + 232 = 1000.
    std::uint64_t bits = 0;
    for (const std::uint8_t byte : value.get_binary())
        bits = (bits << 8) | byte;
    return static_cast<std::int64_t>(bits);
}

} // namespace corvane
