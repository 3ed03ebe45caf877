// Lets nlohmann's SAX parser read numbers beyond the range of a double (1e400, an integer of
// 400 digits): JSON allows them, the parser refuses them. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// What a wide number is replaced with before parsing: a number token the parser accepts and
// hands to number_float together with its text.
inline constexpr std::string_view WIDE_NUMBER_STAND_IN = "0.0";

// A copy of `text` in which every well-formed number token outside the range of a double is
// replaced by the stand-in. `originals` receives, in order, the received text of every stand-in
// token of the copy, including those that were the stand-in to begin with.
std::string stand_in_wide_numbers(std::string_view text, std::vector<std::string> &originals);

// Whether a parse failed only because a number was outside the range of a double.
inline bool is_number_overflow(const nlohmann::detail::exception &e)
{
    return e.id == 406;
}

// The value types nlohmann's SAX parser expects a handler to name.
struct JsonSaxTypes
{
    using Json = nlohmann::json;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;
};

// Passes every SAX event on to `Inner`, giving each stand-in number its received text back.
template <typename Inner> class WideNumberSax : public JsonSaxTypes
{
public:
    WideNumberSax(Inner &inner, const std::vector<std::string> &originals)
        : inner_(inner)
        , originals_(originals)
    {}

    bool null() { return inner_.null(); }
    bool boolean(bool value) { return inner_.boolean(value); }
    bool number_integer(number_integer_t value) { return inner_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return inner_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t &raw)
    {
        if (next_ < originals_.size() && is_stand_in(raw))
            return inner_.number_float(value, originals_[next_++]);
        return inner_.number_float(value, raw);
    }
    bool string(string_t &value) { return inner_.string(value); }
    bool binary(binary_t &value) { return inner_.binary(value); }
    bool start_object(std::size_t n) { return inner_.start_object(n); }
    bool key(string_t &name) { return inner_.key(name); }
    bool end_object() { return inner_.end_object(); }
    bool start_array(std::size_t n) { return inner_.start_array(n); }
    bool end_array() { return inner_.end_array(); }
    bool parse_error(std::size_t position, const std::string &token,
                     const nlohmann::detail::exception &e)
    {
        return inner_.parse_error(position, token, e);
    }

private:
    // The parser spells the decimal point the C locale's way, which may be ",".
    static bool is_stand_in(const string_t &raw)
    {
        return raw.size() == 3 && raw[0] == '0' && (raw[1] == '.' || raw[1] == ',')
               && raw[2] == '0';
    }

    Inner &inner_;
    const std::vector<std::string> &originals_;
    std::size_t next_ = 0;
};

} // namespace corvane
